// Writing a file so that it either appears complete or not at all: the bytes go to a
// temporary file beside it, which replaces the old file only once everything is on disk.
// An interrupted or failing write therefore never destroys an earlier good file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace borvane::ops {

class ReplacingFile {
public:
    // Creates the temporary file in the folder of final_path; check IsOpen().
    explicit ReplacingFile(const char* final_path);
    // Removes the temporary file unless Commit succeeded.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Appends length bytes in as few system calls as the system allows.
    bool Write(const uint8_t* data, std::size_t length);
    // Flushes to disk, closes and renames over final_path. False when any step fails;
    // final_path then keeps what it held before.
    bool Commit();

private:
    std::string final_path_;
    std::string temp_path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace borvane::ops
