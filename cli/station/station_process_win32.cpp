// A station's workers on Windows: CreateProcessW with three anonymous pipes (the output,
// the channel, the requests on standard input), a thread per pipe read that hands what
// it reads to the station's thread, the process handle for the end.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "station_process.h"

namespace cli {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::wstring SelfPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"borvane.exe";
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// One word of a command line as the C runtime splits it again: quoted when it holds a
// space, a tab or a quote (or is empty), a quote escaped, and the backslashes before a
// quote (or before the closing one) doubled.
void AppendWord(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) line += L' ';
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

void CloseOnce(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

std::string LastErrorText(const char* what) {
    return std::string(what) + ": error " + std::to_string(GetLastError());
}

// What the readers hand to the station's thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<WorkerGroup::Piece> pieces;

    void Put(WorkerGroup::Piece piece) {
        std::lock_guard lock(mutex);
        pieces.push_back(std::move(piece));
        ready.notify_one();
    }
};

struct Worker {
    HANDLE process = nullptr;
    HANDLE requests = nullptr;  // the write end of its standard input
    std::thread readers[2];     // its output, its channel
    bool open[2] = {false, false};
    bool reaped = false;
    WorkerEnd end;
};

// Reads pipe until it ends, handing each piece to inbox; the pipe is closed then.
void ReadPipe(HANDLE pipe, int worker, bool channel, std::shared_ptr<Inbox> inbox) {
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) break;  // ended
        if (n == 0) continue;
        WorkerGroup::Piece piece;
        piece.worker = worker;
        piece.channel = channel;
        piece.data.assign(buffer, n);
        inbox->Put(std::move(piece));
    }
    CloseHandle(pipe);
    WorkerGroup::Piece end;
    end.worker = worker;
    end.channel = channel;
    end.closed = true;
    inbox->Put(std::move(end));
}

void Request(HANDLE pipe, const std::string& line) {
    if (pipe == nullptr) return;
    DWORD written = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

struct WorkerGroup::Platform {
    // Shared with the readers, which may outlive the group when a worker still runs.
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::vector<std::unique_ptr<Worker>> workers;
};

WorkerGroup::WorkerGroup() : platform_(std::make_unique<Platform>()) {}

WorkerGroup::~WorkerGroup() {
    for (auto& w : platform_->workers) {
        // A worker still running hears the end of its requests as a stop.
        CloseOnce(w->requests);
        for (auto& reader : w->readers) {
            if (reader.joinable()) reader.detach();
        }
        CloseOnce(w->process);
    }
}

int WorkerGroup::Start(const std::vector<std::string>& args, std::string* error) {
    // The station's ends are not inherited; the worker's ends are made inheritable just
    // for this CreateProcessW and closed here after it. Workers are started one after the
    // other from this one thread, so no worker inherits another's pipe, which would keep
    // that pipe open past its worker's end.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE out_read = nullptr, out_write = nullptr;
    HANDLE chan_read = nullptr, chan_write = nullptr;
    HANDLE req_read = nullptr, req_write = nullptr;
    const auto close_all = [&] {
        for (HANDLE* h : {&out_read, &out_write, &chan_read, &chan_write, &req_read, &req_write})
            CloseOnce(*h);
    };
    if (!CreatePipe(&out_read, &out_write, &sa, 0) ||
        !CreatePipe(&chan_read, &chan_write, &sa, 0) ||
        !CreatePipe(&req_read, &req_write, &sa, 0)) {
        *error = LastErrorText("CreatePipe");
        close_all();
        return -1;
    }
    for (HANDLE h : {out_write, chan_write, req_read}) {
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }

    const std::wstring program = SelfPath();
    std::wstring line;
    AppendWord(line, program);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool channel = i > 0 && args[i - 1] == "--worker-channel";
        AppendWord(line, channel ? std::to_wstring(reinterpret_cast<uintptr_t>(chan_write))
                                 : Wide(args[i]));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = req_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    PROCESS_INFORMATION pi{};
    // No console: the operator's Ctrl-C reaches the station alone, which passes it on.
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
    if (!started) {
        *error = LastErrorText("CreateProcessW");
        close_all();
        return -1;
    }
    CloseHandle(pi.hThread);
    CloseOnce(out_write);
    CloseOnce(chan_write);
    CloseOnce(req_read);

    auto& workers = platform_->workers;
    const int index = static_cast<int>(workers.size());
    auto w = std::make_unique<Worker>();
    w->process = pi.hProcess;
    w->requests = req_write;
    w->open[0] = w->open[1] = true;
    w->readers[0] = std::thread(ReadPipe, out_read, index, false, platform_->inbox);
    w->readers[1] = std::thread(ReadPipe, chan_read, index, true, platform_->inbox);
    workers.push_back(std::move(w));
    return index;
}

std::vector<WorkerGroup::Piece> WorkerGroup::Wait(int timeout_ms) {
    Inbox& inbox = *platform_->inbox;
    std::vector<Piece> pieces;
    {
        std::unique_lock lock(inbox.mutex);
        inbox.ready.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&inbox] { return !inbox.pieces.empty(); });
        pieces.assign(std::make_move_iterator(inbox.pieces.begin()),
                      std::make_move_iterator(inbox.pieces.end()));
        inbox.pieces.clear();
    }
    for (const Piece& piece : pieces) {
        if (!piece.closed) continue;
        Worker& w = *platform_->workers[piece.worker];
        const int p = piece.channel ? 1 : 0;
        w.open[p] = false;
        if (w.readers[p].joinable()) w.readers[p].join();  // it has just ended
    }
    return pieces;
}

bool WorkerGroup::Open(int i, bool channel) const {
    return platform_->workers[i]->open[channel ? 1 : 0];
}

void WorkerGroup::Drain(int i) {
    Request(platform_->workers[i]->requests, "drain\n");
}

void WorkerGroup::Stop(int i, int signal) {
    Request(platform_->workers[i]->requests, "stop " + std::to_string(signal) + "\n");
}

bool WorkerGroup::Ended(int i, WorkerEnd* end) {
    Worker& w = *platform_->workers[i];
    if (!w.reaped) {
        if (WaitForSingleObject(w.process, 0) != WAIT_OBJECT_0) return false;
        w.reaped = true;
        DWORD code = 1;
        GetExitCodeProcess(w.process, &code);
        CloseOnce(w.process);
        CloseOnce(w.requests);
        if (code <= 255) {
            w.end.exit_code = static_cast<int>(code);
            w.end.text = "exit status " + std::to_string(code);
        } else {
            // An exception's code, or a value a killer chose: no exit status of ours.
            char text[40];
            std::snprintf(text, sizeof text, "exit code 0x%08lX", static_cast<unsigned long>(code));
            w.end.exit_code = 1;
            w.end.text = text;
        }
    }
    *end = w.end;
    return true;
}

long CurrentProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

int OpenWorkerChannel(int value) {
    if (value < 0) return -1;
    return _open_osfhandle(static_cast<intptr_t>(value), _O_WRONLY | _O_BINARY);
}

void ListenToStation(void (*on_stop)(int), void (*on_drain)(int)) {
    std::thread([on_stop, on_drain] {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        std::string pending;
        char buffer[256];
        for (;;) {
            DWORD n = 0;
            if (in == nullptr || in == INVALID_HANDLE_VALUE ||
                !ReadFile(in, buffer, sizeof buffer, &n, nullptr) || n == 0) {
                // The station has gone: stop as a station that was ended would ask.
                on_stop(SIGTERM);
                return;
            }
            pending.append(buffer, n);
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                const std::string request = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                int signal = 0;
                if (request == "drain") {
                    if (on_drain != nullptr) on_drain(0);
                } else if (std::sscanf(request.c_str(), "stop %d", &signal) == 1 && signal > 0) {
                    on_stop(signal);
                }
            }
        }
    }).detach();
}

}  // namespace cli
