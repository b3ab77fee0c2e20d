// An exclusive lock on a flash state file for as long as one simulator uses it, so that
// two simulators never load the same flash and then each save their own copy over the
// other's. Every save replaces the state file by a rename, so a lock on the file itself
// would be gone after the first save; the lock is held on a lock file beside it,
// STATE_FILE.lock, which also holds the holder's process id for the refusal message.
#pragma once

#include <string>

namespace handset_sim {

class StateFileLock {
public:
    StateFileLock() = default;
    ~StateFileLock();  // releases
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;

    // Takes the lock for state_file without waiting. False with *error when another
    // process (or another simulator in this one) holds it: "flash state file F is in use
    // by process N (NAME)", the name as /proc tells it and left out when it does not;
    // or when the lock file cannot be created or locked.
    bool Acquire(const std::string& state_file, std::string* error);
    // Removes the lock file and releases the lock; nothing when not held.
    void Release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace handset_sim
