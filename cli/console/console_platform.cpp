#include "console_platform.h"

#include <signal.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

constexpr std::size_t kDefaultWidth = 79;

void (*g_on_stop)(int) = nullptr;

#if defined(_WIN32)

// Runs on a thread the system starts for the event. TRUE keeps the default handler
// (which ends the process at once) from running: the tool stops the kernel first.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (g_on_stop == nullptr) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: g_on_stop(SIGINT); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: g_on_stop(SIGTERM); return TRUE;
        default: return FALSE;
    }
}

#else

void OnSignal(int signal) {
    if (g_on_stop != nullptr) g_on_stop(signal);
}

void OnBrokenPipe(int) {}

#endif

}  // namespace

#if defined(_WIN32)

void InstallStopHandlers(void (*on_stop)(int signal)) {
    g_on_stop = on_stop;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StandardErrorIsTerminal() {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(err, &mode) == 0) return false;
    // The progress line and the station's view are redrawn with terminal sequences, which
    // a console carries out only in this mode (Windows 10 and later). A console that cannot
    // gets the lines of a standard error that is no terminal instead of the sequences.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t TerminalLineWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return kDefaultWidth;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 10 ? static_cast<std::size_t>(columns - 1) : kDefaultWidth;
}

void LeaveNow(int code) {
    _exit(code);
}

#else

void InstallStopHandlers(void (*on_stop)(int signal)) {
    g_on_stop = on_stop;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A handler, not SIG_IGN: a write to a reader that has gone then fails with EPIPE
    // instead of ending the run, and the simulator started later gets the default again.
    struct sigaction pipe {};
    pipe.sa_handler = OnBrokenPipe;
    sigemptyset(&pipe.sa_mask);
    pipe.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &pipe, nullptr);
}

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalLineWidth() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col - 1;
    return kDefaultWidth;
}

void LeaveNow(int code) {
    _exit(code);
}

#endif

}  // namespace cli
