// Opening files as bytes. The Windows C runtime opens a file in text mode unless told
// otherwise, which turns "\r\n" into "\n" on reading, "\n" into "\r\n" on writing and
// ends reading at a 0x1A byte: a backup or an image would gain and lose bytes. Every
// kernel file is therefore opened with these flags, never with bare O_RDONLY.
#pragma once

#include <fcntl.h>

namespace borvane::platform {

#if defined(_WIN32)
// O_NOINHERIT is the runtime's close-on-exec; there is no FIFO to keep from blocking.
inline constexpr int kOpenRead = O_RDONLY | O_BINARY | O_NOINHERIT;
inline constexpr int kOpenReadNoWait = kOpenRead;
inline constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
#else
inline constexpr int kOpenRead = O_RDONLY | O_CLOEXEC;
// O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
inline constexpr int kOpenReadNoWait = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
inline constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

// Readies a regular file opened with kOpenReadNoWait for reading it from start to end:
// its reads wait again (the flag mattered only for the open), and the system is told
// to read ahead.
inline void PrepareSequentialRead(int fd) {
#if defined(_WIN32)
    (void)fd;
#else
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

}  // namespace borvane::platform
