// Our own INI reader with the results of the private profile functions: section and
// key names compare without regard to case; a missing file, section or key gives the
// default; integers are decimal or hexadecimal with a "0x" prefix; texts are cut to the
// buffer size - 1; section lists are NUL-separated strings ended by an empty string and
// cut to the buffer size. Files are read, never written.
//
// The file form: lines end with LF, CRLF or CR; lines whose first non-blank character is
// ';' or '#' are comments; "[name]" opens a section; "key=value" is an entry, with blanks
// around key and value trimmed and one pair of surrounding double quotes removed from the
// value. Of two sections (or two keys in a section) with the same name, the first is
// read. Entries before the first section are ignored. A line without '=' is listed by
// GetSection but has no value (GetString and GetInt give the default). Only regular files
// are read; anything else reads as a missing file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace borvane::profile {

// The key's text (or def) into buffer, cut to size - 1 characters, NUL-terminated.
// Returns the number of characters stored.
std::size_t GetString(const char* section, const char* key, const char* def, char* buffer,
                      std::size_t size, const char* path);

// The key's value as an integer (decimal, or hexadecimal after "0x"), or def when the
// key is absent. The value is returned as the 32-bit pattern it denotes ("-1" is
// 0xFFFFFFFF); reading stops at the first character that is not a digit, so an empty or
// non-numeric value gives 0.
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
