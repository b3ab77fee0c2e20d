// The one serial link of the kernel: raw 8N1, no flow control, exclusive use, and read
// time-outs with the interval / per-byte / constant semantics the protocol layers rely
// on. Protocol code reaches the port only through these functions. Two files implement
// them with their system's calls, serial_port.cpp (termios and ppoll) and
// serial_port_win32.cpp (the Windows communications functions with overlapped I/O); the
// rates and the failure texts they share are in serial_contract.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace borvane::link {

// Read time-outs in milliseconds.
struct ReadTimeouts {
    uint32_t interval = 20;    // longest gap between two received bytes
    uint32_t per_byte = 10;    // added per requested byte
    uint32_t constant = 3000;  // added once per read
};

inline constexpr uint32_t kNormalReadTimeout = 3000;
inline constexpr uint32_t kProgramReadTimeout = 24576;
inline constexpr uint32_t kReadBackTimeout = 8192;
inline constexpr uint32_t kFactoryCheckTimeout = 16384;

// dl_OpenComPort: 0, BORVANE_OPEN_PORT_FAILED, BORVANE_GET_PORT_STATE_FAILED,
// BORVANE_SET_PORT_STATE_FAILED, BORVANE_SET_TIMEOUTS_FAILED or BORVANE_SET_RTS_DTR_FAILED,
// each with its message. The message of BORVANE_OPEN_PORT_FAILED names the device and the
// system's reason after "Could NOT open Serial port, Error:", with the process holding a busy
// port when it can be found.
int OpenComPort(const char* port, int baud);
// dl_CloseComPort.
int CloseComPort();
bool IsPortOpen();
// True when no port is open or the line hung up since the open: a wait for data can
// then never succeed, so callers that repeat reads without limit stop repeating.
bool PortLineDown();

// ComPortWrite: true once every byte has left the host; false on failure (a message
// has been shown), on a hang-up, or when a stop is requested.
bool ComPortWrite(const uint8_t* data, std::size_t length);
// ComPortRead: bytes received (0..length, length at most 1024 for protocol reads but
// any length is safe); 0 also on failure, hang-up or stop.
std::size_t ComPortRead(uint8_t* destination, std::size_t length);
void ComPortPurge();
// 0, or BORVANE_SET_PORT_STATE_FAILED for a rate the port refuses or that is not a standard rate.
int ComPortSetBaud(int baud);
// Replaces the constant part of the read time-out; true when applied.
bool ComPortSetReadTimeout(uint32_t constant_ms);
ReadTimeouts CurrentReadTimeouts();

// The line settings as the device reports them, for checks by the caller.
struct LineSettings {
    bool valid = false;  // false when no port is open
    int baud = 0;        // 0 when the device's rate is not a standard one
    int data_bits = 0;
    bool parity = false;
    bool two_stop_bits = false;
    bool hardware_flow = false;
    bool software_flow = false;
    bool raw = false;
};
LineSettings CurrentLineSettings();

}  // namespace borvane::link
