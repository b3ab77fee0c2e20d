// Loader command set: reads, queries, stamps, whole-flash read-back, reset, speed.
#pragma once

#include <cstdint>

namespace borvane::link {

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
