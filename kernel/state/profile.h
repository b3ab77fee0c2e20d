// Our own INI reader with the results of the private profile functions: section and
// key names compare without regard to case; a missing file, section or key gives the
// default; integers are decimal or hexadecimal with a "0x" prefix; texts are cut to the
// buffer size - 1; section lists are NUL-separated strings ended by an empty string and
// cut to the buffer size. Files are read, never written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace borvane::profile {

// The key's text (or def) into buffer, cut to size - 1 characters, NUL-terminated.
// Returns the number of characters stored.
std::size_t GetString(const char* section, const char* key, const char* def, char* buffer,
                      std::size_t size, const char* path);

// The key's value as an integer (decimal, or hexadecimal after "0x"), or def when the
// key is absent. The value is returned as the 32-bit pattern it denotes.
uint32_t GetInt(const char* section, const char* key, uint32_t def, const char* path);

// A section's entries as "key=value" strings, each NUL-terminated, the list ended by an
// empty string; cut so that everything fits size bytes. Returns the characters stored,
// not counting the final NUL.
std::size_t GetSection(const char* section, char* buffer, std::size_t size, const char* path);

// The names of all sections, in the same list form.
std::size_t GetSectionNames(char* buffer, std::size_t size, const char* path);

// Counts the strings of a NUL-separated list as the functions above produce it.
std::size_t CountListEntries(const char* list, std::size_t length);

}  // namespace borvane::profile
