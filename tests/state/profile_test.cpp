// The INI reader: names, defaults, integers, texts and the NUL-separated lists.
#include "profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace borvane::profile;

// Creates a uniquely named temporary file holding the given bytes and deletes it when the object
// goes out of scope, so each test reads a file of its own.
class IniFile {
public:
    explicit IniFile(const std::string& content) {
        // mkstemp replaces the trailing X characters of this writable buffer in place, giving a
        // name that no existing file has.
        std::string pattern = (fs::temp_directory_path() / "borvane-ini-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        // Only the name is kept; the descriptor is closed and the file is reopened as a stream to
        // write the content.
        if (fd >= 0) close(fd);
        path_ = pattern;
        // Binary mode writes CR bytes, lone CRs and embedded NULs exactly as given, which several
        // tests depend on.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    }
    ~IniFile() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        fs::remove(path_, ec);
    }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// The buffer is one byte longer than the size passed and filled with '#', so a write past size
// shows as a changed final byte; the returned count must equal the length up to the first NUL.
std::string String(const char* section, const char* key, const char* def, const char* path,
                   std::size_t size = 256) {
    std::vector<char> buf(size + 1, '#');
    const std::size_t n = GetString(section, key, def, buf.data(), size, path);
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
    EXPECT_EQ(n, std::string(buf.data()).size());
    return buf.data();
}

// Decodes a list into its strings, checking that it stays inside `size` bytes and ends
// with the empty string.
std::vector<std::string> List(std::size_t n, const std::vector<char>& buf, std::size_t size) {
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer";
    std::vector<std::string> out;
    // With size 0 not even the end mark fits, so no check on n applies.
    if (size == 0) return out;
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[n], '\0');
    std::size_t pos = 0;
    // Each step moves past one string and its NUL: after "A=1" and "B=22" pos is 4, then 9.
    while (pos < n && buf[pos] != '\0') {
        out.emplace_back(&buf[pos]);
        pos += out.back().size() + 1;
    }
    EXPECT_EQ(pos, n);
    // The count must agree with the strings decoded here.
    EXPECT_EQ(CountListEntries(buf.data(), n), out.size());
    return out;
}

std::vector<std::string> Section(const char* section, const char* path, std::size_t size = 1024) {
    std::vector<char> buf(size + 1, '#');
    const std::size_t n = GetSection(section, buf.data(), size, path);
    return List(n, buf, size);
}

std::vector<std::string> Names(const char* path, std::size_t size = 1024) {
    std::vector<char> buf(size + 1, '#');
    const std::size_t n = GetSectionNames(buf.data(), size, path);
    return List(n, buf, size);
}

const char* const kSample =
    "\xEF\xBB\xBF; leading comment\r\n"
    "Orphan=before any section\r\n"
    "[Alpha]\r\n"
    "  Name =  spaced value  \r\n"
    "Quoted=\"  kept inside  \"\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Eq=a=b\r\n"
    "NoValue\r\n"
    "# hash comment=1\r\n"
    "; semi comment=1\r\n"
    "name=second occurrence\r\n"
    "\tTabbed\t=\tt\t\n"
    "[ beta ]\n"
    "Hex=0x1F\n"
    "HexUpper=0XfF\n"
    "Dec=1234\n"
    "Neg=-1\n"
    "NegHex=-0x10\n"
    "Plus=+7\n"
    "Trailing=12abc\n"
    "Words=abc\n"
    "Empty=\n"
    "Big=4294967297\n"
    "HexOnly=0x\n"
    "Quoted=\"42\"\n"
    "Spaced = 99 \r"
    "[alpha]\n"
    "Late=in the second alpha\n"
    "[Lonely\n"
    "Stray=after a broken header\n";

// The cases show that section and key names match regardless of case, spaces and tabs around names
// and values are trimmed, quotes are removed only when both ends have one, and a commented or
// keyless line gives the default.
TEST(ProfileString, ReadsValuesByCaseInsensitiveNames) {
    IniFile ini(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Alpha", "Name", "spaced value"},
        {"ALPHA", "name", "spaced value"},  // first occurrence wins
        {"alpha", "Quoted", "  kept inside  "},
        {"alpha", "Half", "\"open"},
        {"alpha", "Empty", ""},
        {"alpha", "Eq", "a=b"},
        {"alpha", "NoValue", "dflt"},  // listed, but has no value
        {"alpha", "# hash comment", "dflt"},
        {"alpha", "Tabbed", "t"},
        {"BETA", "hex", "0x1F"},
        {"beta", "Spaced", "99"},   // lone CR ends a line
        {"alpha", "Late", "dflt"},  // only the first [alpha] is consulted
        {"alpha", "Orphan", "dflt"},
        {"Lonely", "Stray", "dflt"},
        {"Missing", "Name", "dflt"},
        {"alpha", "Missing", "dflt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.section, c.key, "dflt", ini.path()), c.expected)
            << "[" << c.section << "] " << c.key;
    }
}

TEST(ProfileString, CutsToBufferAndHandlesDegenerateArguments) {
    IniFile ini(kSample);
    // With size 7, the six characters of "spaced" fill the buffer and the NUL takes the last byte.
    EXPECT_EQ(String("alpha", "Name", "", ini.path(), 7), "spaced");
    // A one-byte buffer has room only for the NUL.
    EXPECT_EQ(String("alpha", "Name", "", ini.path(), 1), "");
    // The default is cut like a found value: four bytes hold "def" and its NUL.
    EXPECT_EQ(String("alpha", "Missing", "default text", ini.path(), 4), "def");
    EXPECT_EQ(String("alpha", "Missing", nullptr, ini.path()), "");
    EXPECT_EQ(String(nullptr, "Name", "d", ini.path()), "d");
    EXPECT_EQ(String("alpha", nullptr, "d", ini.path()), "d");
    char untouched = '#';
    // Size 0 writes nothing, not even a NUL, and returns 0.
    EXPECT_EQ(GetString("alpha", "Name", "", &untouched, 0, ini.path()), 0u);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(GetString("alpha", "Name", "", nullptr, 10, ini.path()), 0u);
}

// Values wrap to 32 bits: -1 gives 0xFFFFFFFF, -0x10 gives 0xFFFFFFF0, and 4294967297, one more
// than 2^32, gives 1. Reading stops at the first non-digit, a present but empty or non-numeric
// value gives 0 rather than the default, and a quoted number is read.
TEST(ProfileInt, ParsesLikeThePlatformReader) {
    IniFile ini(kSample);
    struct Case {
        const char* key;
        uint32_t expected;
    } cases[] = {
        {"Hex", 0x1F},
        {"HexUpper", 0xFF},
        {"Dec", 1234},
        {"Neg", 0xFFFFFFFFu},
        {"NegHex", 0xFFFFFFF0u},
        {"Plus", 7},
        {"Trailing", 12},
        {"Words", 0},
        {"Empty", 0},
        {"Big", 1},
        {"HexOnly", 0},
        {"Quoted", 42},
        {"Spaced", 99},
        {"Absent", 0xDEADBEEFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetInt("beta", c.key, 0xDEADBEEFu, ini.path()), c.expected) << c.key;
    }
    // A key without '=' has no value: the default, not 0.
    EXPECT_EQ(GetInt("alpha", "NoValue", 5, ini.path()), 5u);
}

TEST(ProfileFile, MissingDirectoryOrEmptyPathGivesDefaults) {
    const fs::path temp = fs::temp_directory_path();
    const std::string missing = (temp / "borvane-no-such-file.ini").string();
    const std::string dir = temp.string();
    // A missing file, a directory, an empty path and a null path all give defaults and empty
    // lists.
    for (const char* path : {missing.c_str(), dir.c_str(), "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(String("a", "b", "dflt", path), "dflt");
        EXPECT_EQ(GetInt("a", "b", 77, path), 77u);
        EXPECT_TRUE(Section("a", path).empty());
        EXPECT_TRUE(Names(path).empty());
    }
}

TEST(ProfileLists, ListSectionsAndEntriesInFileOrder) {
    IniFile ini(kSample);
    // Names come in file order with duplicates kept, and the spaces inside "[ beta ]" are trimmed.
    EXPECT_EQ(Names(ini.path()), (std::vector<std::string>{"Alpha", "beta", "alpha"}));
    // Only the first matching section is listed; comments are left out, a keyless line appears as
    // its bare name, and each entry is rebuilt from the trimmed key, '=', and the value without
    // its quotes.
    EXPECT_EQ(Section("ALPHA", ini.path()),
              (std::vector<std::string>{"Name=spaced value", "Quoted=  kept inside  ",
                                        "Half=\"open", "Empty=", "Eq=a=b", "NoValue",
                                        "name=second occurrence", "Tabbed=t"}));
    EXPECT_TRUE(Section("Missing", ini.path()).empty());
}

TEST(ProfileLists, CutListsToFitTheBuffer) {
    IniFile ini("[S]\nA=1\nB=22\nC=333\n[T]\n[Umbrella]\n");
    // "A=1\0B=22\0C=333\0\0" needs 16 bytes.
    struct Case {
        std::size_t size;
        std::vector<std::string> expected;
    } cases[] = {
        {16, {"A=1", "B=22", "C=333"}},
        {15, {"A=1", "B=22", "C=33"}},
        {11, {"A=1", "B=22"}},
        {10, {"A=1", "B=22"}},
        {9, {"A=1", "B=2"}},
        {7, {"A=1", "B"}},
        {6, {"A=1"}},
        {5, {"A=1"}},
        {4, {"A="}},
        {3, {"A"}},
        {2, {}},
        {1, {}},
        {0, {}},
    };
    // Strings are cut from the end: size 9 fits "A=1\0B=2\0" and the end mark, 4 + 4 + 1 bytes,
    // while size 2 fits nothing, since "A\0" plus the end mark needs 3.
    for (const Case& c : cases) {
        // The lower-case "s" still finds "[S]".
        EXPECT_EQ(Section("s", ini.path(), c.size), c.expected) << "size " << c.size;
    }
    // Eight bytes hold "S\0T\0Um\0" and the end mark, so the third name is cut to two letters.
    EXPECT_EQ(Names(ini.path(), 8), (std::vector<std::string>{"S", "T", "Um"}));
}

TEST(ProfileLists, NamelessSectionIsNotListed) {
    IniFile ini("[]\nK=v\n[X]\n");
    // "[]" has an empty name: it is left out of the list, yet its keys are found under the empty
    // name.
    EXPECT_EQ(Names(ini.path()), (std::vector<std::string>{"X"}));
    EXPECT_EQ(String("", "K", "d", ini.path()), "v");
}

TEST(ProfileLists, CountStopsAtTheEndMarkAndTheLength) {
    // The array holds "a", "bb", an empty string that ends the list, then bytes that are not
    // counted.
    const char list[] = "a\0bb\0\0ignored\0";
    EXPECT_EQ(CountListEntries(list, 5), 2u);
    EXPECT_EQ(CountListEntries(list, sizeof list), 2u);
    EXPECT_EQ(CountListEntries(list, 3), 2u);  // the second string is cut by the length
    // A zero length or a null list counts nothing.
    EXPECT_EQ(CountListEntries(list, 0), 0u);
    EXPECT_EQ(CountListEntries(nullptr, 10), 0u);
}

TEST(ProfileFile, NulBytesEndLines) {
    // The explicit length keeps the NUL after "A=x" inside the string, where a C string would end.
    IniFile ini(std::string("[S]\nA=x\0hidden\nB=2\n", 19));
    EXPECT_EQ(String("S", "A", "", ini.path()), "x");
    // The NUL ends the line, so "hidden" is read as a keyless line of its own.
    EXPECT_EQ(Section("S", ini.path()), (std::vector<std::string>{"A=x", "hidden", "B=2"}));
}

// Initialisation looks up a hundred values or so; a parsed file answers them all from
// the one reading it made.
TEST(ProfileParsed, AnswersEveryLookUpFromOneReading) {
    IniFile ini(kSample);
    const ParsedIni parsed(ini.path());
    // The file is rewritten after parsing; the parsed object must still answer from the text it
    // read.
    std::ofstream(ini.path(), std::ios::binary | std::ios::trunc) << "[beta]\nHex=0x2\n";

    EXPECT_EQ(parsed.GetInt("beta", "Hex", 0), 0x1Fu);
    EXPECT_EQ(GetInt("beta", "Hex", 0, ini.path()), 2u) << "the free functions read again";
    char text[64];
    // The return is the copied length, 12 for "spaced value".
    EXPECT_EQ(parsed.GetString("ALPHA", "name", "d", text, sizeof text), 12u);
    EXPECT_STREQ(text, "spaced value");
    // A keyless line gives the default, so "d" with length 1.
    EXPECT_EQ(parsed.GetString("alpha", "NoValue", "d", text, sizeof text), 1u);
    EXPECT_STREQ(text, "d");
    // HasValue is true for a present but empty value, and false for a keyless line or a key found
    // only in the second [alpha].
    EXPECT_TRUE(parsed.HasValue("alpha", "Empty"));
    EXPECT_FALSE(parsed.HasValue("alpha", "NoValue"));
    EXPECT_FALSE(parsed.HasValue("alpha", "Late"));

    std::vector<char> names(1024 + 1, '#');
    EXPECT_EQ(List(parsed.GetSectionNames(names.data(), 1024), names, 1024),
              (std::vector<std::string>{"Alpha", "beta", "alpha"}));
    std::vector<char> entries(12 + 1, '#');
    // Twelve bytes hold "Hex=0x1F\0" (9), "H\0" (2) and the end mark (1).
    EXPECT_EQ(List(parsed.GetSection("beta", entries.data(), 12), entries, 12),
              (std::vector<std::string>{"Hex=0x1F", "H"}));
    EXPECT_FALSE(parsed.truncated());

    // A default-built object has no text, so it answers with defaults and reports no cut.
    const ParsedIni none;
    EXPECT_EQ(none.GetInt("beta", "Hex", 9), 9u);
    EXPECT_FALSE(none.truncated());
}

TEST(ProfileParsed, FilesBeyondTheSizeLimitAreCutAndSaySo) {
    const std::string head = "[A]\nK=1\n;";
    const std::string tail = "\n[B]\nL=2\n";
    // head is 9 bytes, so the dashes continue its comment line and the final newline lands on the
    // last allowed byte, making the file exactly kMaxFileBytes long.
    std::string exact = head + std::string(kMaxFileBytes - head.size() - 1, '-') + "\n";
    ASSERT_EQ(exact.size(), kMaxFileBytes);
    {
        IniFile ini(exact);
        const ParsedIni parsed(ini.path());
        EXPECT_FALSE(parsed.truncated());
        EXPECT_EQ(parsed.GetInt("A", "K", 0), 1u);
    }
    exact.pop_back();
    // Dropping that newline and adding the tail puts the tail's leading newline in the last
    // allowed byte, so "[B]" begins just past the limit.
    IniFile ini(exact + tail);
    const ParsedIni parsed(ini.path());
    EXPECT_TRUE(parsed.truncated());
    EXPECT_EQ(parsed.GetInt("A", "K", 0), 1u);
    EXPECT_EQ(parsed.GetInt("B", "L", 0), 0u) << "beyond the cut";
}

}  // namespace
