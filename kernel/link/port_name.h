// Port names: the kernel's own copy of a caller's 16-byte port name field, and the
// mapping of a name to the device path the serial link opens.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

namespace borvane::link {

inline constexpr std::size_t kPortNameSize = 16;
using PortName = std::array<char, kPortNameSize>;

// A zero-filled 16-byte field holding the caller's name. The copy stops at the caller's
// terminator, so a caller whose field is shorter than 16 bytes (a string literal, say)
// is not read past its end; a name that fills all 16 bytes loses its last character so
// that the field always ends inside itself. A null pointer gives an empty name, which the
// port layer refuses like any other port it cannot open.
inline PortName CopyPortName(const char* caller_field) {
    PortName local{};
    if (caller_field != nullptr) {
        const std::size_t n = strnlen(caller_field, kPortNameSize - 1);
        std::memcpy(local.data(), caller_field, n);
    }
    return local;
}

// Maps a port name (at most its first 15 characters are read) to a device path:
// "COM1".."COM9" and "\\.\COMn" (n from 1) to /dev/ttyS(n-1); any other name, a null
// one included (an empty path), is taken as it stands. out holds out_size bytes, at
// least 1.
void PortDevicePath(const char* port, char* out, std::size_t out_size);

}  // namespace borvane::link
