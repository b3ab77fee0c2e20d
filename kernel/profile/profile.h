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
// are read; anything else reads as a missing file. Only the first kMaxFileBytes of a file
// are read.
//
// The free functions read and parse the file on every call, which suits a caller that
// wants a value or two. A caller that reads many values of one file parses it once into a
// ParsedIni and asks that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace borvane::profile {

// An INI file larger than this is not a configuration file: only this much of it is read.
inline constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;

// One reading of an INI file, parsed, answering look-ups as the free functions below do
// for the file as it was when it was read. Movable, not copyable; not for use from two
// threads at once.
class ParsedIni {
public:
    // No file: every look-up gives its default.
    ParsedIni() = default;
    // Reads and parses the file; a missing or unreadable file, or one that is not a
    // regular file, reads as an empty one.
    explicit ParsedIni(const char* path);
    ParsedIni(ParsedIni&&) = default;
    ParsedIni& operator=(ParsedIni&&) = default;
    ParsedIni(const ParsedIni&) = delete;
    ParsedIni& operator=(const ParsedIni&) = delete;

    // True when the file was larger than kMaxFileBytes and only its first kMaxFileBytes
    // were read (a line cut there ends the file).
    bool truncated() const { return truncated_; }

    std::size_t GetString(const char* section, const char* key, const char* def, char* buffer,
                          std::size_t size) const;
    uint32_t GetInt(const char* section, const char* key, uint32_t def) const;
    std::size_t GetSection(const char* section, char* buffer, std::size_t size) const;
    std::size_t GetSectionNames(char* buffer, std::size_t size) const;
    // True when the section holds the key with a value ("key=", even empty, counts).
    bool HasValue(const char* section, const char* key) const;
    // True when a section of that name exists.
    bool HasSection(const char* section) const;
    // The names of all sections, in file order, however many there are (GetSectionNames
    // cuts the list at its buffer's size).
    std::vector<std::string> SectionNameList() const;
    // The number of entries GetSection lists for the section, however long they are.
    std::size_t CountEntries(const char* section) const;
    // False when the key's value is a number whose digits denote more than 32 bits can
    // hold (its sign aside), such as "0x100000000": GetInt would give it wrapped. value
    // then receives the value as written. True when it fits, or the key is absent.
    bool IntFits(const char* section, const char* key, std::string& value) const;

private:
    // The sections are indexed when the file is read, the entries of a section when it is
    // first looked up: the bulk of a large file in a section nobody asks about costs
    // nothing beyond its bytes, and a section asked about often is read only once. Names
    // and values are kept as offsets into text_ (every piece handed out, trimmed and
    // without its quotes, is a stretch of its line), a few words per entry.
    struct Span {
        uint32_t begin = 0;
        uint32_t length = 0;
    };
    static constexpr uint32_t kNoValue = 0xFFFFFFFFu;     // Span length: no '=' on the line
    static constexpr uint32_t kNotIndexed = 0xFFFFFFFFu;  // entry count: not indexed yet
    struct Entry {
        Span key;
        Span value;
    };
    struct Section {
        Span name;
        uint32_t body_begin = 0;  // the line after the header
        uint32_t body_end = 0;    // the next section's header, or the end of the text
        uint32_t first_entry = 0;
        uint32_t entry_count = kNotIndexed;
    };

    void Parse();
    Section* FindSection(const char* name) const;
    // The section's entries in file order, indexed on first use: a count, starting at
    // entries_[section.first_entry].
    uint32_t IndexEntries(Section& section) const;
    const Entry* FindValue(const char* section, const char* key) const;
    std::string_view View(Span span) const;

    std::string text_;
    mutable std::vector<Section> sections_;
    mutable std::vector<Entry> entries_;
    bool truncated_ = false;
};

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
