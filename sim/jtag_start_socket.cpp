/*
 * Serves the JTAG start request on either a Unix socket at a path or a loopback TCP port,
 * whichever the constructor chose, and Open sets it up. The listening socket and all client
 * sockets are non-blocking, so the owner's poll loop calls AddPollEntries before each poll and
 * Serve afterwards with the same vector and index. Serve accepts waiting clients, splits what each
 * sends into lines, runs on_start for a "START" line and answers "OK" or "ERROR". A client that
 * closes, fails to read or cannot be written to is closed and dropped.
 */
#include "jtag_start_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace handset_sim {
namespace {

// A request is one short word; a longer line is kept only this far, enough to tell that
// it is not a request.
constexpr std::size_t kMaxLine = 64;

}  // namespace

JtagStartSocket::JtagStartSocket(std::string path, OnStart on_start)
    : path_(std::move(path)), on_start_(std::move(on_start)) {}

JtagStartSocket::JtagStartSocket(int tcp_port, OnStart on_start)
    : requested_port_(tcp_port), on_start_(std::move(on_start)) {}

JtagStartSocket::~JtagStartSocket() {
    Close();
}

bool JtagStartSocket::Open(std::string* error) {
    if (!path_.empty()) return OpenUnix(error);
    if (requested_port_ >= 0) return OpenTcp(error);
    // With neither a path nor a non-negative port there is nothing to listen on, and this counts
    // as success so the simulator runs without a start socket.
    return true;
}

// Loopback only: a start socket reachable from other machines would let anyone on the
// network restart the handset.
bool JtagStartSocket::OpenTcp(std::string* error) {
    // Negative ports never reach here because Open checks for >= 0. Port 0 passes, and the system
    // then binds a free port that getsockname reads back, for example 0 requested and 41234 bound,
    // so bound_port_ holds the real number.
    if (requested_port_ > 65535) {
        *error = "TCP port out of range: " + std::to_string(requested_port_);
        return false;
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // Lets a fixed port be bound again soon after an earlier run closed it.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(requested_port_));
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 4) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(requested_port_) + ": " +
                 std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    bound_port_ = ntohs(address.sin_port);
    return true;
}

bool JtagStartSocket::OpenUnix(std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=; the memcpy copies size() + 1 bytes to
    // include it.
    if (path_.size() >= sizeof address.sun_path) {
        *error = "socket path too long: " + path_;
        return false;
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Without this, bind fails because the path already exists.
    unlink(path_.c_str());  // a socket left by an earlier run
    if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 4) != 0) {
        *error = "cannot listen on " + path_ + ": " + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    return true;
}

void JtagStartSocket::Close() {
    for (auto& client : clients_) close(client.fd);
    clients_.clear();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        // Only the Unix form leaves a file to remove.
        if (!path_.empty()) unlink(path_.c_str());
    }
    // After Close, tcp_port() reports 0 as it does before Open.
    bound_port_ = 0;
}

std::size_t JtagStartSocket::AddPollEntries(std::vector<pollfd>& entries) const {
    const std::size_t first = entries.size();
    if (listen_fd_ < 0) return first;
    entries.push_back({listen_fd_, POLLIN, 0});
    // Slot layout: the listener is at first and client i at first + 1 + i. Serve depends on this,
    // so clients_ must not change between the two calls except inside Serve.
    for (const auto& client : clients_) entries.push_back({client.fd, POLLIN, 0});
    return first;
}

void JtagStartSocket::Serve(const std::vector<pollfd>& entries, std::size_t first, TimePoint now) {
    if (listen_fd_ < 0) return;
    if (first < entries.size() && (entries[first].revents & POLLIN)) AcceptClients();
    // Clients accepted just now are polled on the next round.
    std::vector<Client> kept;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        const std::size_t slot = first + 1 + i;
        auto& client = clients_[i];
        // The fd comparison keeps a client accepted in this round from being matched with an
        // unrelated entry that the owner appended after these. A client is served only when its
        // own slot has events; POLLHUP or POLLERR also count, and read then returns 0 or fails.
        if (slot < entries.size() && entries[slot].fd == client.fd && entries[slot].revents != 0 &&
            !ServeClient(client, now)) {
            close(client.fd);
            continue;
        }
        kept.push_back(std::move(client));
    }
    clients_ = std::move(kept);
}

void JtagStartSocket::AcceptClients() {
    for (;;) {
        // Drains every pending connection; the non-blocking listener makes accept4 fail once none
        // remain, and any failure ends the loop.
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        clients_.push_back({fd, {}});
    }
}

bool JtagStartSocket::ServeClient(Client& client, TimePoint now) {
    std::array<char, 256> buffer{};
    for (;;) {
        const ssize_t n = read(client.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        // 0 means the peer closed; any error other than EINTR or EAGAIN also ends the client.
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c != '\n') {
                // Overlong lines stop growing at kMaxLine, which bounds memory and still leaves
                // them unequal to "START", so they get "ERROR".
                if (client.line.size() < kMaxLine) client.line.push_back(c);
                continue;
            }
            // Accepts "START\r\n" from clients that end lines with CRLF.
            if (!client.line.empty() && client.line.back() == '\r') client.line.pop_back();
            // on_start runs only for an exact "START", and its false also yields "ERROR". Several
            // lines in one read each get their own reply, in order.
            const bool started = client.line == "START" && on_start_(now);
            client.line.clear();
            const char* reply = started ? "OK\n" : "ERROR\n";
            // MSG_NOSIGNAL turns writing to a client that already closed into a failed send
            // instead of SIGPIPE, and the client is dropped.
            if (send(client.fd, reply, std::strlen(reply), MSG_NOSIGNAL) < 0) return false;
        }
    }
}

}  // namespace handset_sim
