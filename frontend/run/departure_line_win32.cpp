// The port between two handsets on Windows: the COM device opened raw at the boot ROM's
// 115200 baud, 8N1, no flow control. Reads never wait in the driver (a read takes what has
// arrived and returns), so that a wait ends on time whatever the driver makes of read
// time-outs; Drain looks again every 20 ms until its time is up.
#include <windows.h>

#include <algorithm>

#include "serial_ports.h"
#include "watch_loop.h"

namespace frontend::run {

namespace {

constexpr DWORD kLookMs = 20;

// A read that a time-out ended is no failure: some drivers (Wine's) report it as one.
bool IsTimeoutError(DWORD error) {
    return error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT || error == WAIT_TIMEOUT ||
           error == ERROR_COUNTER_TIMEOUT;
}

class Win32PortLine : public DepartureLine {
public:
    explicit Win32PortLine(std::string device) : device_(std::move(device)) {}
    ~Win32PortLine() override { Close(); }

    bool Open(std::string* error) override {
        Close();
        port_ = CreateFileA(device_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        if (port_ == INVALID_HANDLE_VALUE) {
            *error = "cannot open " + device_ + ": error " + std::to_string(GetLastError());
            return false;
        }
        DCB line{};
        line.DCBlength = sizeof line;
        if (GetCommState(port_, &line)) {
            line.BaudRate = CBR_115200;
            line.fBinary = TRUE;
            line.fParity = FALSE;
            line.fOutxCtsFlow = FALSE;
            line.fOutxDsrFlow = FALSE;
            line.fDtrControl = DTR_CONTROL_ENABLE;
            line.fDsrSensitivity = FALSE;
            line.fOutX = FALSE;
            line.fInX = FALSE;
            line.fRtsControl = RTS_CONTROL_ENABLE;
            line.fAbortOnError = FALSE;
            line.ByteSize = 8;
            line.Parity = NOPARITY;
            line.StopBits = ONESTOPBIT;
            SetCommState(port_, &line);
        }
        // A read returns at once with what has arrived; a write that the line does not
        // take within 100 ms is given up.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.WriteTotalTimeoutConstant = 100;
        if (!SetCommTimeouts(port_, &timeouts)) {
            *error = "cannot set the read time-outs of " + device_ + ": error " +
                     std::to_string(GetLastError());
            Close();
            return false;
        }
        return true;
    }

    void Close() override {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

    int Drain(int ms) override {
        if (port_ == INVALID_HANDLE_VALUE) return -1;
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(std::max(ms, 0));
        for (;;) {
            const int n = ReadWhatCame();
            if (n != 0) return n;
            const ULONGLONG now = GetTickCount64();
            if (now >= until) return 0;
            Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kLookMs, until - now)));
        }
    }

    void WakeUp() override {
        if (port_ == INVALID_HANDLE_VALUE) return;
        const unsigned char byte = 0x13;
        DWORD written = 0;
        // A byte the line does not take now is of no use later: no retry.
        WriteFile(port_, &byte, 1, &written, nullptr);
    }

private:
    // Reads and drops what has arrived: how many bytes, -1 when the line has failed.
    int ReadWhatCame() {
        char buffer[256];
        int total = 0;
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(port_, buffer, sizeof buffer, &n, nullptr)) {
                if (IsTimeoutError(GetLastError())) return total;
                return total > 0 ? total : -1;  // hung up or gone
            }
            if (n == 0) return total;
            total += static_cast<int>(n);
        }
    }

    const std::string device_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<DepartureLine> MakePortLine(const std::string& port) {
    return std::make_unique<Win32PortLine>(ports::PortDevicePath(port));
}

}  // namespace frontend::run
