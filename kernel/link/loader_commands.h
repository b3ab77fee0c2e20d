// Loader command set: reads, queries, stamps, whole-flash read-back, reset, speed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace borvane::link {

// Reads a reply whose length the command fixes (a read, a query) into destination and
// returns the bytes received. A pause inside the reply ends one port read at the read
// interval (20 ms), but not the reply: the rest is awaited until the reply's whole
// time-out (per byte for length bytes, plus the constant, from the start) has passed. On
// Linux the interval is timed behind the terminal layer and the scheduler, where a busy
// host holds up a reply that the handset sends without a break (the handset simulator, a
// process on the same host, is stalled for over 20 ms twice in every 10 s at a load of 15
// on two cores). A reply that stops for good fails once that time-out has passed; one
// that never starts fails after a single wait, as before.
std::size_t ReadReply(uint8_t* destination, std::size_t length);

// 'r' command: up to 8192 bytes (the reply buffer) at address into destination; the
// walks ask for at most 1024 at a time. 0 or BORVANE_READ_FAILED.
int ReadFlash(uint8_t* destination, uint32_t address, uint32_t length);

// Reads every device whole into its image buffer, every block marked 'x' and each
// range set to the whole device. 0 or BORVANE_READ_FAILED.
int ReadAllRegions();

// Frame builders shared by the command modules.
inline void PutByte(uint8_t*& p, uint8_t value) {
    *p++ = value;
}
inline void PutU32(uint8_t*& p, uint32_t value) {
    *p++ = static_cast<uint8_t>(value);
    *p++ = static_cast<uint8_t>(value >> 8);
    *p++ = static_cast<uint8_t>(value >> 16);
    *p++ = static_cast<uint8_t>(value >> 24);
}

// Flash type letter ('I', 'A', 'M') and program method letter ('W', 'B').
uint8_t FlashTypeLetter(const char* flash_type);
uint8_t ProgramMethodLetter(const char* program_op);

}  // namespace borvane::link
