// A file the tool writes so that it appears under its name only once it is complete: the
// bytes go to a temporary file beside it, which replaces the name at Commit. A run that
// fails or is killed midway leaves an earlier file of that name as it was; the temporary
// file of a killed run is removed by the next write to that name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cli {

class ReplacingOutput {
public:
    // Creates the temporary file beside path; error() tells when that failed.
    explicit ReplacingOutput(std::string path);
    // Removes the temporary file unless Commit succeeded.
    ~ReplacingOutput();
    ReplacingOutput(const ReplacingOutput&) = delete;
    ReplacingOutput& operator=(const ReplacingOutput&) = delete;

    // Appends bytes; false (with error()) when the file cannot take them.
    bool Write(const void* data, std::size_t length);
    // Closes the file and gives it its name; with sync set, its bytes and then its name
    // are flushed to disk first.
    // Empty on success, else what failed, with the system's reason.
    std::string Commit(bool sync);

    const std::string& error() const { return error_; }
    // The temporary files of ended processes that the constructor removed beside path.
    const std::vector<std::string>& removed() const { return removed_; }

private:
    void Fail(const char* what);

    std::string path_;
    std::string temp_;
    std::string error_;
    std::vector<std::string> removed_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace cli
