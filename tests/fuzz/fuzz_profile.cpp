// Fuzz target for the INI reader: the input becomes an INI file, and every reader
// function runs over it with names taken from the file itself as well as fixed ones.
// Buffers carry guard bytes past their size, so an overrun is caught even without a
// sanitizer; a broken promise of the reader ends the process.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "profile.h"

namespace {

using namespace borvane::profile;

constexpr char kGuard = '\x5A';

using fuzzsupport::Require;

// Checks the list form: inside the buffer, ends with an empty string at `n`, and the
// count agrees with a walk over the strings.
void CheckList(const std::vector<char>& buf, size_t size, size_t n) {
    for (size_t i = size; i < buf.size(); ++i) Require(buf[i] == kGuard, "list overran");
    if (size == 0) {
        Require(n == 0, "list length for size 0");
        return;
    }
    Require(n < size, "list length beyond buffer");
    Require(buf[n] == '\0', "list not ended");
    size_t strings = 0;
    for (size_t pos = 0; pos < n;) {
        const size_t len = std::strlen(&buf[pos]);
        Require(len > 0, "empty string inside a list");
        ++strings;
        pos += len + 1;
        Require(pos <= n, "string runs past the list");
    }
    Require(CountListEntries(buf.data(), n) == strings, "count disagrees");
}

std::vector<std::string> SplitList(const std::vector<char>& buf, size_t n) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < n && buf[pos] != '\0';) {
        out.emplace_back(&buf[pos]);
        pos += out.back().size() + 1;
    }
    return out;
}

// `parsed` is one reading of the same file, asked in the harness's order: its sections
// are indexed one after another, and it must answer as a fresh reading does.
void ExerciseString(const char* section, const char* key, const char* path,
                    const ParsedIni& parsed) {
    for (size_t size : {0, 1, 5, 256}) {
        std::vector<char> buf(size + 8, kGuard);
        const size_t n = GetString(section, key, "default", buf.data(), size, path);
        for (size_t i = size; i < buf.size(); ++i) Require(buf[i] == kGuard, "string overran");
        std::vector<char> again(size + 8, kGuard);
        Require(parsed.GetString(section, key, "default", again.data(), size) == n && again == buf,
                "parsed file disagrees on a string");
        if (size == 0) {
            Require(n == 0, "string length for size 0");
            continue;
        }
        Require(n < size && buf[n] == '\0' && std::strlen(buf.data()) == n, "string length");
    }
    Require(GetInt(section, key, 7, path) == parsed.GetInt(section, key, 7),
            "parsed file disagrees on an integer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string scratch;
    scratch = fuzzsupport::WriteScratch("input.ini", data, size);
    const char* path = scratch.c_str();
    const ParsedIni parsed(path);

    for (size_t list_size : {0, 1, 2, 3, 17, 1024}) {
        std::vector<char> names(list_size + 8, kGuard);
        CheckList(names, list_size, GetSectionNames(names.data(), list_size, path));
    }

    std::vector<char> names(1024 + 8, kGuard);
    const size_t n = GetSectionNames(names.data(), 1024, path);
    std::vector<std::string> sections = SplitList(names, n);
    if (sections.size() > 3) sections.resize(3);
    for (const char* fixed : {"FLASH_DEVICE_0", "SKIP_PROGRAM_REGION"}) {
        sections.emplace_back(fixed);
    }

    for (const std::string& section : sections) {
        for (size_t list_size : {0, 2, 9}) {
            std::vector<char> entries(list_size + 8, kGuard);
            CheckList(entries, list_size,
                      GetSection(section.c_str(), entries.data(), list_size, path));
        }
        std::vector<char> entries(1024 + 8, kGuard);
        const size_t len = GetSection(section.c_str(), entries.data(), 1024, path);
        CheckList(entries, 1024, len);
        std::vector<char> again(1024 + 8, kGuard);
        Require(parsed.GetSection(section.c_str(), again.data(), 1024) == len && again == entries,
                "parsed file disagrees on a section");
        std::vector<std::string> keys;
        for (std::string entry : SplitList(entries, len)) {
            keys.push_back(entry.substr(0, entry.find('=')));
            if (keys.size() == 3) break;
        }
        keys.emplace_back("PhyLen");
        for (const std::string& key : keys) {
            ExerciseString(section.c_str(), key.c_str(), path, parsed);
        }
    }
    return 0;
}
