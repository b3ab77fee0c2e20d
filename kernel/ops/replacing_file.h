// Writing a file so that it either appears complete or not at all: the bytes go to a
// temporary file beside it, which replaces the old file only once everything is on disk.
// An interrupted or failing write therefore never destroys an earlier good file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // Flushes the file to disk, closes it, renames it over final_path and flushes the
    // folder, so the new name survives a power loss. False when any step before the
    // rename's completion fails; final_path then keeps what it held before.
    bool Commit();

    const std::string& path() const { return final_path_; }
    // After a failure: whether the temporary file was ever created, and the system's
    // error number of the step that failed.
    bool created() const { return created_; }
    int error() const { return error_; }

private:
    bool Fail(int error);

    std::string final_path_;
    std::string temp_path_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
    int error_ = 0;
};

// Logs why file could not be written, with its path and the system's reason:
// "-- cannot create <path>: <reason>\r\n" when it could not be created, "-- cannot
// write <path>: <reason>\r\n" when writing or committing failed. Returns code.
int ReportFileFailure(const ReplacingFile& file, int code);

// Creates the temporary file for a kernel file name (see ResolveKernelFile). Null, after
// a log line naming the path and the reason, when the name makes no path or the file
// cannot be created there.
std::unique_ptr<ReplacingFile> CreateKernelFile(const char* name);

}  // namespace borvane::ops
