// What the serial link promises on every platform, written once: the rates a port is
// opened or switched at, and the texts of its failures. serial_port.cpp (termios) and
// serial_port_win32.cpp (the Windows communications functions) each implement the
// operations of serial_port.h with their system's calls and take the rates and texts
// from here, so that the two cannot drift apart.
#pragma once

#include <array>

namespace borvane::link::contract {

// The rates a serial driver is expected to take exactly. Any other rate is refused
// before the driver sees it: some drivers (Wine's among them) set a rate they do not
// know as 38400 and report success.
inline constexpr std::array<int, 22> kStandardRates{
    50,   75,   110,   134,   150,   200,    300,    600,    1200,   1800,   2400,
    4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600,
};

constexpr bool IsStandardRate(int baud) {
    for (const int rate : kStandardRates) {
        if (rate == baud) return true;
    }
    return false;
}

// The position of a standard rate in kStandardRates, for a platform's table of its own
// rate constants in the same order; -1 for any other rate.
constexpr int RateIndex(int baud) {
    for (std::size_t i = 0; i < kStandardRates.size(); ++i) {
        if (kStandardRates[i] == baud) return static_cast<int>(i);
    }
    return -1;
}

// Caption of every message of the serial link.
inline constexpr const char* kErrorCaption = "Error";
// The port cannot be opened; the device and the reason follow.
inline constexpr const char* kOpenFailedText = "Could NOT open Serial port, Error:";
// No port name was given; follows kOpenFailedText.
inline constexpr const char* kNoPortNameText = " no port name given";
// The driver's queues cannot be set up (Windows' SetupComm; termios has no such step).
inline constexpr const char* kSetupFailedText = "performing SetupComm";
// The port's state cannot be read when it is opened.
inline constexpr const char* kGetStateFailedText = "performing GetCommState";
// The line settings or the rate are refused when the port is opened.
inline constexpr const char* kSetStateFailedText = "Performing SetCommState Failed, Error:";
// A rate change is refused.
inline constexpr const char* kSetRateFailedText = "performing SetCommState";
// The read time-outs are refused.
inline constexpr const char* kSetTimeoutsFailedText = "Performing SetCommTimeouts Failed, Error:";
// A write fails; printf form with the system's error number.
inline constexpr const char* kWriteFailedFormat = "WriteFile Error: %d";
// A write does not complete.
inline constexpr const char* kWriteWaitFailedText = "WriteFile: Waiting Error!";

}  // namespace borvane::link::contract
