#include "profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "binary_file.h"
#include <vector>

// This reader stands alone: the handset simulator and the dialog link it without the
// rest of the kernel, so it uses nothing but the standard library and POSIX.
namespace borvane::profile {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Only regular files are read: a directory, a FIFO or a device is treated like a
// missing file, so a wrong name can neither block the reader nor feed it endless data.
// One byte more than the limit is asked for, to tell a file of exactly the limit from a
// longer one.
std::string ReadFile(const char* path, bool& truncated) {
    std::string content;
    truncated = false;
    if (path == nullptr || path[0] == '\0') return content;
    const int fd = ::open(path, platform::kOpenReadNoWait);
    if (fd < 0) return content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const std::size_t want = kMaxFileBytes + 1;
        const std::size_t expected =
            st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{4096};
        content.resize(expected < want ? expected : want);
        std::size_t got = 0;
        for (;;) {
            if (got == content.size()) {
                if (content.size() == want) break;
                // The file grew since fstat: read on, up to the limit.
                content.resize(content.size() * 2 < want ? content.size() * 2 : want);
            }
            const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got > kMaxFileBytes) {
            got = kMaxFileBytes;
            truncated = true;
        }
        content.resize(got);
    }
    ::close(fd);
    return content;
}

// Appends strings to a NUL-separated list that must fit `size` bytes including the
// empty string that ends it. A string that does not fit is cut (and ends the list);
// returns the characters stored before the final NUL.
class ListWriter {
public:
    ListWriter(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

    // False once the list is full.
    bool Add(std::string_view s) {
        if (full_ || s.empty()) return !full_;
        // One byte for the string's NUL, one for the list's final NUL.
        if (size_ < used_ + 3) {
            full_ = true;
            return false;
        }
        const std::size_t room = size_ - used_ - 2;
        const std::size_t n = s.size() < room ? s.size() : room;
        std::memcpy(buffer_ + used_, s.data(), n);
        used_ += n;
        buffer_[used_++] = '\0';
        if (n < s.size()) full_ = true;
        return !full_;
    }

    std::size_t Finish() {
        if (size_ == 0) return 0;
        buffer_[used_] = '\0';
        // An empty list still reads as an empty string followed by the end mark.
        if (used_ == 0 && size_ >= 2) buffer_[1] = '\0';
        return used_;
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool full_ = false;
};

// Reads like atoi with a "0x" prefix for hexadecimal: optional sign, then digits up to
// the first one that does not belong; no digits gives 0. The result wraps to 32 bits,
// so "-1" is 0xFFFFFFFF and an overlong number cannot overflow.
uint32_t ParseInt(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        for (i += 2; i < s.size(); ++i) {
            const char c = s[i];
            uint32_t digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                break;
            }
            value = value * 16u + digit;
        }
    } else {
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            value = value * 10u + static_cast<uint32_t>(s[i] - '0');
        }
    }
    return negative ? 0u - value : value;
}

// True when the digits ParseInt reads denote a value above 32 bits (sign aside).
bool ExceedsInt32(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    uint64_t value = 0;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        for (i += 2; i < s.size(); ++i) {
            const char c = s[i];
            const bool digit =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!digit) break;
            const uint64_t d = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            value = value * 16u + d;
            if (value > 0xFFFFFFFFull) return true;
        }
    } else {
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            value = value * 10u + static_cast<uint64_t>(s[i] - '0');
            if (value > 0xFFFFFFFFull) return true;
        }
    }
    return false;
}

// Lines end at LF, CR or CRLF. A NUL byte also ends a line: names and values travel as
// NUL-terminated strings, so a NUL inside one could only cut it or split a list entry.
// Gives the next line from pos, trimmed, and moves pos past it; false at the end.
bool NextLine(std::string_view text, std::size_t& pos, std::size_t end, std::string_view& line) {
    if (pos >= end) return false;
    std::size_t stop = pos;
    while (stop < end) {
        const unsigned char c = static_cast<unsigned char>(text[stop]);
        if (c <= '\r' && (c == '\n' || c == '\r' || c == '\0')) break;
        ++stop;
    }
    line = Trim(text.substr(pos, stop - pos));
    pos = stop + 1;
    return true;
}

bool IsComment(std::string_view line) {
    return line.empty() || line.front() == ';' || line.front() == '#';
}

// "[name]" opens a section. A header without its ']' is neither a section nor an entry.
bool IsHeader(std::string_view line, std::string_view& name) {
    if (line.empty() || line.front() != '[') return false;
    const std::size_t close = line.rfind(']');
    if (close == std::string_view::npos) return false;
    name = Trim(line.substr(1, close - 1));
    return true;
}

}  // namespace

ParsedIni::ParsedIni(const char* path) {
    text_ = ReadFile(path, truncated_);
    Parse();
}

std::string_view ParsedIni::View(Span span) const {
    return std::string_view(text_).substr(span.begin, span.length);
}

void ParsedIni::Parse() {
    const std::string_view text(text_);
    const auto offset = [&](std::size_t at) {
        return static_cast<uint32_t>(at < text.size() ? at : text.size());
    };
    std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    std::string_view line;
    std::string_view name;
    for (std::size_t start = pos; NextLine(text, pos, text.size(), line); start = pos) {
        if (!IsHeader(line, name)) continue;
        // Entries before the first section belong to no section and cannot be read.
        if (!sections_.empty()) sections_.back().body_end = offset(start);
        Section section;
        section.name = Span{offset(static_cast<std::size_t>(name.data() - text.data())),
                            static_cast<uint32_t>(name.size())};
        section.body_begin = offset(pos);
        section.body_end = offset(text.size());
        sections_.push_back(section);
    }
}

uint32_t ParsedIni::IndexEntries(Section& section) const {
    if (section.entry_count != kNotIndexed) return section.entry_count;
    const std::string_view text(text_);
    const auto span = [&](std::string_view piece) {
        return Span{static_cast<uint32_t>(piece.data() - text.data()),
                    static_cast<uint32_t>(piece.size())};
    };
    section.first_entry = static_cast<uint32_t>(entries_.size());
    std::size_t pos = section.body_begin;
    std::string_view line;
    while (NextLine(text, pos, section.body_end, line)) {
        // A broken header line ("[name" without ']') is passed over like a comment.
        if (IsComment(line) || line.front() == '[') continue;
        Entry entry;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            entry.key = span(line);
            entry.value = Span{0, kNoValue};
        } else {
            entry.key = span(Trim(line.substr(0, eq)));
            std::string_view value = Trim(line.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            entry.value = span(value);
        }
        entries_.push_back(entry);
    }
    section.entry_count = static_cast<uint32_t>(entries_.size()) - section.first_entry;
    return section.entry_count;
}

// Only the first section of a given name is consulted, and within it the first entry of
// a given key: an INI file that repeats a section or a key reads as its first one, as
// the files written for this kernel expect.
ParsedIni::Section* ParsedIni::FindSection(const char* name) const {
    if (name == nullptr) return nullptr;
    const std::string_view wanted(name);
    for (Section& s : sections_) {
        if (SameName(View(s.name), wanted)) return &s;
    }
    return nullptr;
}

const ParsedIni::Entry* ParsedIni::FindValue(const char* section, const char* key) const {
    Section* s = FindSection(section);
    if (s == nullptr || key == nullptr) return nullptr;
    const std::string_view wanted(key);
    const uint32_t count = IndexEntries(*s);
    const Entry* entries = entries_.data() + s->first_entry;
    for (uint32_t i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        // The length alone passes over most entries of a long section.
        if (e.key.length != wanted.size() || !SameName(View(e.key), wanted)) continue;
        return e.value.length != kNoValue ? &e : nullptr;
    }
    return nullptr;
}

std::size_t ParsedIni::GetString(const char* section, const char* key, const char* def,
                                 char* buffer, std::size_t size) const {
    if (buffer == nullptr || size == 0) return 0;
    const Entry* e = FindValue(section, key);
    const std::string_view text = e != nullptr     ? View(e->value)
                                  : def != nullptr ? std::string_view(def)
                                                   : std::string_view();
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

uint32_t ParsedIni::GetInt(const char* section, const char* key, uint32_t def) const {
    const Entry* e = FindValue(section, key);
    return e != nullptr ? ParseInt(View(e->value)) : def;
}

bool ParsedIni::HasValue(const char* section, const char* key) const {
    return FindValue(section, key) != nullptr;
}

bool ParsedIni::HasSection(const char* section) const {
    return FindSection(section) != nullptr;
}

std::vector<std::string> ParsedIni::SectionNameList() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& s : sections_) {
        if (s.name.length != 0) names.emplace_back(View(s.name));
    }
    return names;
}

std::size_t ParsedIni::CountEntries(const char* section) const {
    Section* s = FindSection(section);
    return s != nullptr ? IndexEntries(*s) : 0;
}

bool ParsedIni::IntFits(const char* section, const char* key, std::string& value) const {
    const Entry* e = FindValue(section, key);
    if (e == nullptr || !ExceedsInt32(View(e->value))) return true;
    value = View(e->value);
    return false;
}

std::size_t ParsedIni::GetSection(const char* section, char* buffer, std::size_t size) const {
    if (buffer == nullptr) return 0;
    ListWriter list(buffer, size);
    if (Section* s = FindSection(section)) {
        const uint32_t count = IndexEntries(*s);
        std::string line;
        for (uint32_t i = 0; i < count; ++i) {
            const Entry& e = entries_[s->first_entry + i];
            line = View(e.key);
            if (e.value.length != kNoValue) {
                line += '=';
                line += View(e.value);
            }
            if (!list.Add(line)) break;
        }
    }
    return list.Finish();
}

std::size_t ParsedIni::GetSectionNames(char* buffer, std::size_t size) const {
    if (buffer == nullptr) return 0;
    ListWriter list(buffer, size);
    for (const Section& s : sections_) {
        // A nameless section ("[]") is not listed: it would read as the list's end.
        if (!list.Add(View(s.name))) break;
    }
    return list.Finish();
}

std::size_t GetString(const char* section, const char* key, const char* def, char* buffer,
                      std::size_t size, const char* path) {
    if (buffer == nullptr || size == 0) return 0;
    return ParsedIni(path).GetString(section, key, def, buffer, size);
}

uint32_t GetInt(const char* section, const char* key, uint32_t def, const char* path) {
    return ParsedIni(path).GetInt(section, key, def);
}

std::size_t GetSection(const char* section, char* buffer, std::size_t size, const char* path) {
    if (buffer == nullptr) return 0;
    return ParsedIni(path).GetSection(section, buffer, size);
}

std::size_t GetSectionNames(char* buffer, std::size_t size, const char* path) {
    if (buffer == nullptr) return 0;
    return ParsedIni(path).GetSectionNames(buffer, size);
}

std::size_t CountListEntries(const char* list, std::size_t length) {
    if (list == nullptr) return 0;
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < length && list[pos] != '\0') {
        ++count;
        while (pos < length && list[pos] != '\0') ++pos;
        ++pos;
    }
    return count;
}

}  // namespace borvane::profile
