#include "state/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// This reader stands alone: the handset simulator and the dialog link it without the
// rest of the kernel, so it uses nothing but the standard library and POSIX.
namespace borvane::profile {
namespace {

// An INI file larger than this is not a configuration file; the rest is ignored rather
// than read into memory.
constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;

struct Entry {
    std::string key;
    std::string value;
    bool has_value = false;  // a line without '=' lists as an entry but has no value
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

using Sections = std::vector<Section>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Only regular files are read: a directory, a FIFO or a device is treated like a
// missing file, so a wrong name can neither block the reader nor feed it endless data.
std::string ReadFile(const char* path) {
    std::string content;
    if (path == nullptr || path[0] == '\0') return content;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char chunk[4096];
        while (content.size() < kMaxFileBytes) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            content.append(chunk, static_cast<std::size_t>(n));
        }
        if (content.size() > kMaxFileBytes) content.resize(kMaxFileBytes);
    }
    ::close(fd);
    return content;
}

// Lines end at LF, CR or CRLF. A NUL byte also ends a line: names and values travel as
// NUL-terminated strings, so a NUL inside one could only cut it or split a list entry.
Sections Parse(std::string_view text) {
    Sections sections;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') {
            ++end;
        }
        const std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            // A header without its ']' is neither a section nor an entry.
            if (close == std::string_view::npos) continue;
            sections.push_back(Section{std::string(Trim(line.substr(1, close - 1))), {}});
            continue;
        }
        // Entries before the first section belong to no section and cannot be read.
        if (sections.empty()) continue;
        Entry entry;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            entry.key = std::string(line);
        } else {
            entry.key = std::string(Trim(line.substr(0, eq)));
            std::string_view value = Trim(line.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            entry.value = std::string(value);
            entry.has_value = true;
        }
        sections.back().entries.push_back(std::move(entry));
    }
    return sections;
}

// Like the platform's reader, only the first section of a given name is consulted, and
// within it the first entry of a given key.
const Section* FindSection(const Sections& sections, const char* name) {
    if (name == nullptr) return nullptr;
    for (const Section& s : sections) {
        if (SameName(s.name, name)) return &s;
    }
    return nullptr;
}

const Entry* FindValue(const Sections& sections, const char* section, const char* key) {
    const Section* s = FindSection(sections, section);
    if (s == nullptr || key == nullptr) return nullptr;
    for (const Entry& e : s->entries) {
        if (SameName(e.key, key)) return e.has_value ? &e : nullptr;
    }
    return nullptr;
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

}  // namespace

std::size_t GetString(const char* section, const char* key, const char* def, char* buffer,
                      std::size_t size, const char* path) {
    if (buffer == nullptr || size == 0) return 0;
    const Sections sections = Parse(ReadFile(path));
    const Entry* e = FindValue(sections, section, key);
    const std::string_view text = e != nullptr ? std::string_view(e->value)
                                  : def != nullptr ? std::string_view(def)
                                                   : std::string_view();
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

uint32_t GetInt(const char* section, const char* key, uint32_t def, const char* path) {
    const Sections sections = Parse(ReadFile(path));
    const Entry* e = FindValue(sections, section, key);
    return e != nullptr ? ParseInt(e->value) : def;
}

std::size_t GetSection(const char* section, char* buffer, std::size_t size, const char* path) {
    if (buffer == nullptr) return 0;
    ListWriter list(buffer, size);
    const Sections sections = Parse(ReadFile(path));
    if (const Section* s = FindSection(sections, section)) {
        std::string line;
        for (const Entry& e : s->entries) {
            line = e.key;
            if (e.has_value) {
                line += '=';
                line += e.value;
            }
            if (!list.Add(line)) break;
        }
    }
    return list.Finish();
}

std::size_t GetSectionNames(char* buffer, std::size_t size, const char* path) {
    if (buffer == nullptr) return 0;
    ListWriter list(buffer, size);
    const Sections sections = Parse(ReadFile(path));
    for (const Section& s : sections) {
        // A nameless section ("[]") is not listed: it would read as the list's end.
        if (!list.Add(s.name)) break;
    }
    return list.Finish();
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
