// Reading a small file that lies beside the work: a backup's manifest, a station's
// profile, a token file. Such a file is looked at before it is opened and read only when
// it is a regular file of at most a given size: a FIFO would wait for a writer for ever,
// a device such as /dev/zero never ends, and a huge file would fill the memory.
#pragma once

#include <cstddef>
#include <string>

namespace frontend::support {

// What a side file is commonly allowed to hold.
inline constexpr std::size_t kSideFileLimit = 1024 * 1024;

enum class SideFileRead {
    kRead,     // *text holds the whole file
    kMissing,  // no file of that name
    kRefused,  // not a regular file, too large, or unreadable: *error says why
};

// Reads the regular file at path, of at most limit bytes, into *text. The file is looked
// at (stat) before it is opened, opened without waiting and without following a final
// symbolic link's swap (the open file is checked again), and read no further than the
// limit. *error names the path and the cause.
SideFileRead ReadSideFile(const std::string& path, std::size_t limit, std::string* text,
                          std::string* error);

}  // namespace frontend::support
