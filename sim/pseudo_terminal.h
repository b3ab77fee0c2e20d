// The simulator's end of the serial line: the master side of a pseudo-terminal, the
// simulator's own descriptor of the slave side (so that the master never sees a hang-up
// when the host closes), and an inotify watch on the slave's path, which is the only way
// to learn when the host opens or closes the line.
#pragma once

#include <string>

namespace handset_sim {

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair in raw mode, master non-blocking. False with *error on failure.
    bool Open(std::string* error);
    // Hangs up: closes the master and the own slave descriptor; the watch stays so that
    // closes by the host are still counted.
    void HangUp();

    // Drops what the host has not read yet of what the simulator sent.
    void DiscardUnreadByHost();

    int master() const { return master_; }
    int watch() const { return inotify_; }
    const std::string& slave_path() const { return slave_path_; }

    struct WatchEvents {
        int opens = 0;
        int closes = 0;
    };
    // Drains the inotify descriptor.
    WatchEvents ReadWatchEvents();

private:
    int master_ = -1;
    int own_slave_ = -1;
    int inotify_ = -1;
    std::string slave_path_;
    int own_closes_pending_ = 0;  // our own close after a hang-up is not the host's
};

}  // namespace handset_sim
