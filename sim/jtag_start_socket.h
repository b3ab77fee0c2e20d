// The socket on which the emulator simulator asks the simulated handset to start its
// loader, as a JTAG start would: a client sends "START\n" and gets "OK\n" once the start
// has happened, or "ERROR\n" for any other line and for a start the handset cannot take
// (no handset on the line). A Unix socket at a path, or a TCP socket on 127.0.0.1 for an
// emulator library that cannot reach a Unix socket (a Windows one under Wine). The
// socket is served from the simulator's poll loop.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace handset_sim {

class JtagStartSocket {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // on_start runs for each START before its reply is sent, so that a client that
    // reads "OK\n" finds the start done; it returns false when the start is refused.
    using OnStart = std::function<bool(TimePoint)>;
    // A Unix socket at path (none when path is empty).
    JtagStartSocket(std::string path, OnStart on_start);
    // A TCP socket on 127.0.0.1 at tcp_port, 0 for a port the system chooses (none when
    // tcp_port is negative).
    JtagStartSocket(int tcp_port, OnStart on_start);
    ~JtagStartSocket();  // Close
    JtagStartSocket(const JtagStartSocket&) = delete;
    JtagStartSocket& operator=(const JtagStartSocket&) = delete;

    // Listens at the path, replacing a socket left there by an earlier run, or at the
    // TCP port. True with nothing done when there is neither; false with *error when it
    // cannot listen.
    bool Open(std::string* error);
    // The TCP port listened at (0 for a Unix socket or before Open).
    int tcp_port() const { return bound_port_; }
    // Closes the clients and the socket and removes the socket's path. Idempotent.
    void Close();

    // Appends this round's poll entries (the listening socket and every client) and
    // returns the index of the first; Serve takes the same vector after the poll.
    std::size_t AddPollEntries(std::vector<pollfd>& entries) const;
    void Serve(const std::vector<pollfd>& entries, std::size_t first, TimePoint now);

private:
    struct Client {
        int fd = -1;
        std::string line;
    };

    void AcceptClients();
    // Returns false when the client is finished.
    bool ServeClient(Client& client, TimePoint now);

    bool OpenUnix(std::string* error);
    bool OpenTcp(std::string* error);

    std::string path_;
    int requested_port_ = -1;
    int bound_port_ = 0;
    OnStart on_start_;
    int listen_fd_ = -1;
    std::vector<Client> clients_;
};

}  // namespace handset_sim
