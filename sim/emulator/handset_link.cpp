/*
 * Opens one stream connection to the simulated handset, over loopback TCP or a Unix socket, and
 * sends a start request. It then reads until a newline or 64 bytes and classifies the reply.
 * NativeSocket, CloseSocket, WaitReadable and kSendFlags hide the platform differences.
 * SocketLibrary keeps Winsock started across the exchange, and Connection closes its socket on
 * every return path. Each call connects afresh and keeps no state between calls.
 */
#include "handset_link.h"

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace emulator_sim {
namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
void CloseSocket(NativeSocket s) {
    closesocket(s);
}
int WaitReadable(NativeSocket s, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, timeout_ms);
}
constexpr int kSendFlags = 0;
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
void CloseSocket(NativeSocket s) {
    ::close(s);
}
int WaitReadable(NativeSocket s, int timeout_ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}
// A peer that has closed makes send fail instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

// Winsock is started for as long as one connection needs it.
class SocketLibrary {
public:
#if defined(_WIN32)
    SocketLibrary() {
        WSADATA data{};
        ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~SocketLibrary() {
        if (ok_) WSACleanup();
    }
#else
    SocketLibrary() = default;
#endif
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    bool ok() const {
        return ok_;
    }

private:
    // On non-Windows builds there is nothing to start, so ok() is always true.
    bool ok_ = true;
};

class Connection {
public:
    Connection() = default;
    ~Connection() {
        if (fd_ != kNoSocket) CloseSocket(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Loopback only: the simulated handset runs on this machine.
    bool ConnectLoopback(int port) {
        if (port <= 0 || port > 65535) return false;
        // The socket is stored before connect, so the destructor closes it even when connecting
        // fails.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ == kNoSocket) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool ConnectUnix(const std::string& path) {
#if defined(_WIN32)
        (void)path;
        return false;
#else
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path and its terminating NUL must fit in sun_path.
        if (path.empty() || path.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // SOCK_CLOEXEC keeps the socket out of processes started through exec.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd_ != kNoSocket &&
               ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
#endif
    }

    NativeSocket fd() const {
        return fd_;
    }

private:
    NativeSocket fd_ = kNoSocket;
};

}  // namespace

std::string StartHandsetLoader(const BoardFile& board) {
    // The library is declared before the connection, so the socket is closed before WSACleanup
    // runs.
    SocketLibrary library;
    if (!library.ok()) return "no-socket";
    Connection c;
    // A nonzero port wins, and the Unix path is then ignored.
    const bool connected = board.handset_port != 0 ? c.ConnectLoopback(board.handset_port)
                                                   : c.ConnectUnix(board.handset_socket);
    if (!connected) return "no-socket";
    static constexpr char kStart[] = "START\n";
    constexpr int kStartLength = static_cast<int>(sizeof kStart - 1);
    // A short send counts as failure; there is no retry.
    if (::send(c.fd(), kStart, kStartLength, kSendFlags) != kStartLength) return "send-failed";
    std::string reply;
    // Reading stops at 64 bytes even without a newline. Sixty-four bytes with no newline ends as
    // "refused".
    while (reply.find('\n') == std::string::npos && reply.size() < 64) {
        // The timeout applies to each wait rather than the whole exchange. poll returns 0 on
        // timeout and -1 on error.
        if (WaitReadable(c.fd(), board.start_timeout_ms) <= 0) return "no-answer";
        char buffer[64];
        const auto n = ::recv(c.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return "no-answer";
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // Only an exact match passes, so bytes read past the newline, as in "OK\nX", give "refused".
    return reply == "OK\n" ? "ok" : "refused";
}

}  // namespace emulator_sim
