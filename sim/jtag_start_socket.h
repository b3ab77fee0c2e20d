// The Unix socket on which the emulator simulator asks the simulated handset to start its
// loader, as a JTAG start would: a client sends "START\n" and gets "OK\n" once the start
// has happened, or "ERROR\n" for any other line. The socket is served from the
// simulator's poll loop.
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
    // on_start runs for each START before its "OK\n" is sent, so that a client that
    // reads the reply finds the start done.
    JtagStartSocket(std::string path, std::function<void(TimePoint)> on_start);
    ~JtagStartSocket();  // Close
    JtagStartSocket(const JtagStartSocket&) = delete;
    JtagStartSocket& operator=(const JtagStartSocket&) = delete;

    // Listens at the path, replacing a socket left there by an earlier run. True with
    // nothing done when the path is empty; false with *error when it cannot listen.
    bool Open(std::string* error);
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

    std::string path_;
    std::function<void(TimePoint)> on_start_;
    int listen_fd_ = -1;
    std::vector<Client> clients_;
};

}  // namespace handset_sim
