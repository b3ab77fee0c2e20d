// The kernel's one serial link on the Win32 communications functions: CreateFile on the
// COM device with no sharing, the line settings through the DCB, the read time-outs as
// COMMTIMEOUTS (the driver times the interval, per-byte and constant parts), and
// overlapped transfers.
//
// Every wait watches the host's stop event beside the transfer's own event, so a stop
// request ends a read or a write at once: the transfer is cancelled and its completion
// collected before the call returns, so the driver never writes into a caller's buffer
// afterwards. A transfer that the device fails (a USB adapter unplugged, the far side of
// a mapped pseudo-terminal closed) marks the line down until the port is opened again.
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "link/port_name.h"
#include "link/serial_contract.h"
#include "link/serial_port.h"
#include "system_error.h"

namespace borvane::link {
namespace {

using contract::IsStandardRate;
using contract::kErrorCaption;
using contract::kOpenFailedText;
constexpr DWORD kWaitLimitMs = 60000;
constexpr DWORD kQueueSize = 8960;

struct SerialLink {
    HANDLE port = INVALID_HANDLE_VALUE;
    DCB line{};  // kept from the open so that a baud change alters only the rate
    HANDLE read_event = nullptr;
    HANDLE write_event = nullptr;
    int baud = 0;
    bool line_down = false;       // a transfer failed on the device; until the next open
    bool output_pending = false;  // a write gave up with bytes possibly still queued
};

SerialLink g_link;

bool PortHeld() {
    return g_link.port != INVALID_HANDLE_VALUE && g_link.port != nullptr;
}

// The device to open: the one mapping of port names the front ends show too.
std::string DevicePath(const char* port) {
    char path[512];
    PortDevicePath(port, path, sizeof path);
    return path;
}

void CloseHandleField(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

int FailOpen(const std::string& text, int code) {
    if (PortHeld()) CloseHandle(g_link.port);
    g_link.port = INVALID_HANDLE_VALUE;
    host::ShowMessage(text.c_str(), kErrorCaption);
    return code;
}

// Applies line with its rate, then reads the device's state back: a driver that put
// another rate in place of the one asked for has failed the change.
bool ApplyLine(DCB line) {
    if (!SetCommState(g_link.port, &line)) return false;
    DCB applied{};
    applied.DCBlength = sizeof applied;
    return GetCommState(g_link.port, &applied) && applied.BaudRate == line.BaudRate;
}

enum class WaitResult { Done, TimedOut, Stopped, Failed };

// A read that the COMMTIMEOUTS end early has done its job with what arrived; some
// drivers (Wine's) report that as a failure with a time-out error, not as a short count.
bool IsTimeoutError(DWORD error) {
    return error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT || error == WAIT_TIMEOUT ||
           error == ERROR_COUNTER_TIMEOUT;
}

// Waits for an overlapped transfer on event, the stop event beside it. When the wait
// does not end with the transfer done, the transfer is cancelled and its completion
// collected, so nothing lands in the caller's buffer later.
WaitResult WaitTransfer(HANDLE event, OVERLAPPED& overlapped, DWORD& count) {
    const std::array<HANDLE, 2> handles{event, host::StopEventFd()};
    const DWORD w = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                           FALSE, kWaitLimitMs);
    if (w == WAIT_OBJECT_0 && !host::StopRequested()) {
        if (!GetOverlappedResult(g_link.port, &overlapped, &count, FALSE) &&
            !IsTimeoutError(GetLastError())) {
            return WaitResult::Failed;
        }
        return WaitResult::Done;
    }
    CancelIo(g_link.port);
    GetOverlappedResult(g_link.port, &overlapped, &count, TRUE);
    if (w == WAIT_OBJECT_0 + 1 || host::StopRequested()) return WaitResult::Stopped;
    return w == WAIT_TIMEOUT ? WaitResult::TimedOut : WaitResult::Failed;
}

}  // namespace

int OpenComPort(const char* port, int baud) {
    CloseComPort();
    g_link.line_down = false;
    g_link.output_pending = false;

    const std::string path = DevicePath(port);
    if (path.empty()) {
        return FailOpen(std::string(kOpenFailedText) + contract::kNoPortNameText,
                        BORVANE_OPEN_PORT_FAILED);
    }
    // No sharing: while the kernel holds the port, no other program may open it.
    g_link.port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (g_link.port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        std::string reason = borvane::platform::SystemErrorText(error);
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            reason += " (is another program using the port?)";
        }
        return FailOpen(std::string(kOpenFailedText) + " " + path + ": " + reason,
                        BORVANE_OPEN_PORT_FAILED);
    }
    if (!SetupComm(g_link.port, kQueueSize, kQueueSize)) {
        return FailOpen(contract::kSetupFailedText, BORVANE_GET_PORT_STATE_FAILED);
    }
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(g_link.port, &line)) {
        return FailOpen(contract::kGetStateFailedText, BORVANE_GET_PORT_STATE_FAILED);
    }
    line.BaudRate = static_cast<DWORD>(baud);
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    line.XonLim = 0;
    line.XoffLim = 0;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.XonChar = 0;
    line.XoffChar = 0;
    line.ErrorChar = 0;
    if (!IsStandardRate(baud) || !ApplyLine(line)) {
        return FailOpen(contract::kSetStateFailedText, BORVANE_SET_PORT_STATE_FAILED);
    }
    g_link.line = line;
    g_link.baud = baud;

    const ReadTimeouts t{};
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = t.interval;
    timeouts.ReadTotalTimeoutMultiplier = t.per_byte;
    timeouts.ReadTotalTimeoutConstant = t.constant;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(g_link.port, &timeouts)) {
        return FailOpen(contract::kSetTimeoutsFailedText, BORVANE_SET_TIMEOUTS_FAILED);
    }
    SetCommMask(g_link.port, EV_RXCHAR);
    // Only what the handset sent before this session is stale. Bytes an earlier session
    // wrote (the reset that ended it) may still be on their way and must arrive.
    PurgeComm(g_link.port, PURGE_RXABORT | PURGE_RXCLEAR);

    g_link.read_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_link.write_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_link.read_event == nullptr || g_link.write_event == nullptr) {
        CloseHandleField(g_link.read_event);
        CloseHandleField(g_link.write_event);
        return FailOpen(contract::kGetStateFailedText, BORVANE_GET_PORT_STATE_FAILED);
    }
    host::SleepMs(500);

    // A device without modem lines (a pseudo-terminal mapped as a COM port) has none to
    // raise: only a refusal other than "not supported" is a failure.
    if (!EscapeCommFunction(g_link.port, SETRTS) || !EscapeCommFunction(g_link.port, SETDTR)) {
        const DWORD error = GetLastError();
        if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
            error != ERROR_INVALID_PARAMETER && error != ERROR_GEN_FAILURE) {
            return BORVANE_SET_RTS_DTR_FAILED;
        }
    }
    return 0;
}

int CloseComPort() {
    const bool held = PortHeld();
    if (held) {
        ComPortPurge();
        CloseHandle(g_link.port);
    }
    g_link.port = INVALID_HANDLE_VALUE;
    CloseHandleField(g_link.read_event);
    CloseHandleField(g_link.write_event);
    g_link.line_down = false;
    g_link.output_pending = false;
    return held ? 1 : 0;
}

bool IsPortOpen() {
    return PortHeld();
}

bool PortLineDown() {
    return !PortHeld() || g_link.line_down;
}

bool ComPortWrite(const uint8_t* data, std::size_t length) {
    char text[64];
    if (!PortHeld() || g_link.line_down) {
        std::snprintf(text, sizeof text, contract::kWriteFailedFormat,
                      static_cast<int>(!PortHeld() ? ERROR_INVALID_HANDLE : ERROR_GEN_FAILURE));
        host::ShowMessage(text, kErrorCaption);
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 20));
        OVERLAPPED overlapped{};
        overlapped.hEvent = g_link.write_event;
        ResetEvent(g_link.write_event);
        DWORD count = 0;
        if (!WriteFile(g_link.port, data + done, piece, &count, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                g_link.line_down = true;
                std::snprintf(text, sizeof text, contract::kWriteFailedFormat,
                              static_cast<int>(error));
                host::ShowMessage(text, kErrorCaption);
                return false;
            }
            const WaitResult w = WaitTransfer(g_link.write_event, overlapped, count);
            if (w == WaitResult::Failed) {
                g_link.line_down = true;
                std::snprintf(text, sizeof text, contract::kWriteFailedFormat,
                              static_cast<int>(GetLastError()));
                host::ShowMessage(text, kErrorCaption);
                return false;
            }
            if (w != WaitResult::Done) {
                g_link.output_pending = true;
                host::ShowMessage(contract::kWriteWaitFailedText, kErrorCaption);
                return false;
            }
        }
        if (count == 0) {
            g_link.output_pending = done > 0;
            host::ShowMessage(contract::kWriteWaitFailedText, kErrorCaption);
            return false;
        }
        done += count;
    }
    return true;
}

std::size_t ComPortRead(uint8_t* destination, std::size_t length) {
    if (!PortHeld() || g_link.line_down || length == 0 || destination == nullptr) return 0;
    // The driver's time-outs are set for one read of the whole length.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 20));
    OVERLAPPED overlapped{};
    overlapped.hEvent = g_link.read_event;
    ResetEvent(g_link.read_event);
    DWORD count = 0;
    if (!ReadFile(g_link.port, destination, wanted, &count, &overlapped)) {
        const DWORD error = GetLastError();
        if (IsTimeoutError(error)) return count;
        if (error != ERROR_IO_PENDING) {
            g_link.line_down = true;
            return 0;
        }
        const WaitResult w = WaitTransfer(g_link.read_event, overlapped, count);
        if (w == WaitResult::Stopped) return 0;
        if (w == WaitResult::Failed) {
            g_link.line_down = true;
            return 0;
        }
        if (w == WaitResult::TimedOut) {
            char text[64];
            std::snprintf(text, sizeof text, "WaitForSingleObject failed, Error code: %d",
                          static_cast<int>(WAIT_TIMEOUT));
            host::ShowMessage(text, kErrorCaption);
            return 0;
        }
    }
    return count;
}

void ComPortPurge() {
    if (!PortHeld()) return;
    // Writes return once the driver has taken their bytes; clearing its transmit side
    // as well would throw away bytes already handed to a pseudo-terminal's far side,
    // for example the 'R' that ends a speed change, unless a write gave up.
    DWORD flags = PURGE_RXABORT | PURGE_RXCLEAR;
    if (g_link.output_pending) flags |= PURGE_TXABORT | PURGE_TXCLEAR;
    PurgeComm(g_link.port, flags);
    g_link.output_pending = false;
}

int ComPortSetBaud(int baud) {
    ComPortPurge();
    DCB line = g_link.line;
    line.BaudRate = static_cast<DWORD>(baud);
    if (!PortHeld() || !IsStandardRate(baud) || !ApplyLine(line)) {
        // A refused rate leaves the port at the rate it had.
        if (PortHeld()) SetCommState(g_link.port, &g_link.line);
        host::ShowMessage(contract::kSetRateFailedText, kErrorCaption);
        return BORVANE_SET_PORT_STATE_FAILED;
    }
    g_link.line = line;
    g_link.baud = baud;
    return 0;
}

bool ComPortSetReadTimeout(uint32_t constant_ms) {
    COMMTIMEOUTS timeouts{};
    if (!PortHeld() || !GetCommTimeouts(g_link.port, &timeouts)) {
        host::ShowMessage(contract::kSetTimeoutsFailedText, kErrorCaption);
        return false;
    }
    timeouts.ReadTotalTimeoutConstant = constant_ms;
    if (!SetCommTimeouts(g_link.port, &timeouts)) {
        host::ShowMessage(contract::kSetTimeoutsFailedText, kErrorCaption);
        return false;
    }
    return true;
}

ReadTimeouts CurrentReadTimeouts() {
    ReadTimeouts t{};
    COMMTIMEOUTS timeouts{};
    if (PortHeld() && GetCommTimeouts(g_link.port, &timeouts)) {
        t.interval = timeouts.ReadIntervalTimeout;
        t.per_byte = timeouts.ReadTotalTimeoutMultiplier;
        t.constant = timeouts.ReadTotalTimeoutConstant;
    }
    return t;
}

LineSettings CurrentLineSettings() {
    LineSettings s;
    DCB line{};
    line.DCBlength = sizeof line;
    if (!PortHeld() || !GetCommState(g_link.port, &line)) return s;
    s.valid = true;
    s.baud = IsStandardRate(static_cast<int>(line.BaudRate)) ? static_cast<int>(line.BaudRate) : 0;
    s.data_bits = line.ByteSize;
    s.parity = line.fParity != 0 && line.Parity != NOPARITY;
    s.two_stop_bits = line.StopBits == TWOSTOPBITS;
    s.hardware_flow = line.fOutxCtsFlow != 0 || line.fRtsControl == RTS_CONTROL_HANDSHAKE;
    s.software_flow = line.fOutX != 0 || line.fInX != 0;
    s.raw = line.fBinary != 0 && line.fNull == 0 && line.fErrorChar == 0;
    return s;
}

}  // namespace borvane::link
