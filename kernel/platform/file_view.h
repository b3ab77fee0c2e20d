// A read-only view of a regular file's bytes in the process's memory, for reading a large
// file once from start to end without copying it through a buffer. A hint-driven seam: a
// platform or a file that cannot be mapped says so, and the caller reads the file instead.
#pragma once

#include <cstddef>

namespace borvane::platform {

class FileView {
public:
    FileView() = default;
    ~FileView() { Unmap(); }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Maps the first `size` bytes (size > 0, at most the file's length) of the regular
    // file open for reading on fd, read-only. False when it cannot be mapped; the caller
    // then reads through fd. fd stays the caller's; the view does not need it once made.
    bool Map(int fd, std::size_t size);
    // Drops the view (also done by the destructor).
    void Unmap();

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Has [offset, offset + length) read and mapped now, in one step rather than a fault
    // per page. False when part of it lies beyond the end of the file as it is now (it
    // was shortened since Map): those bytes cannot be read, and touching them would be a
    // fault. True where the platform only takes the request as a hint.
    bool Load(std::size_t offset, std::size_t length);
    // The bytes of [offset, offset + length) will not be read again soon: their pages may
    // leave the process's resident memory (the system keeps them cached). Reading them
    // later still gives the same bytes. Whole pages inside the range only.
    void Release(std::size_t offset, std::size_t length);

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace borvane::platform
