// Record checksums: a record whose checksum disagrees with its bytes refuses the file,
// images and the loader alike, unless the caller accepts such files; and the stateless
// pre-flight check gives the same verdict and reason without touching the kernel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "borvane.h"
#include "image_fixture.h"
#include "support/srecord_writer.h"

namespace imagetest {
namespace {

constexpr uint32_t A = 0x10000;  // one device: 8 blocks of 256 bytes
constexpr uint32_t kLoaderBase = 0x00800100;

// The record line with its checksum replaced by `written`; `right` receives the
// checksum its bytes call for.
std::string WithChecksum(const std::string& line, uint8_t written, uint8_t& right) {
    const std::size_t end = line.find('\n');
    right = static_cast<uint8_t>(std::stoul(line.substr(end - 2, 2), nullptr, 16));
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", written);
    std::string out = line;
    out.replace(end - 2, 2, digits);
    return out;
}

std::string Line(int type, uint32_t address, const std::vector<uint8_t>& data) {
    return testsupport::SRecordLine(type, address, data);
}

std::string Reason(unsigned line, uint8_t written, uint8_t right) {
    char text[96];
    std::snprintf(text, sizeof text, "line %u: checksum 0x%02X, the record adds up to 0x%02X", line,
                  written, right);
    return text;
}

// A file of seven lines with one of them (1-based `bad_line`, 0 for none) given a wrong
// checksum: S0, S3, S1, S3 of 43 bytes (the widest), S2, S3, S7.
struct Fixture {
    std::string text;
    std::string reason;  // "" for a good file
};

Fixture ImageFile(unsigned bad_line) {
    const std::vector<std::string> lines = {
        Line(0, 0, {'f', 'w'}),
        Line(3, A, Bytes(16, 0x20)),
        Line(1, 0x1234, Bytes(4, 0x01)),
        Line(3, A + 0x10, Bytes(43, 0x90)),
        Line(2, 0x123456, Bytes(3, 7)),
        Line(3, A + 0x3B, Bytes(5, 0xF0)),
        Line(7, 0, {}),
    };
    Fixture f;
    for (unsigned i = 0; i < lines.size(); ++i) {
        if (i + 1 == bad_line) {
            uint8_t right = 0;
            // Any wrong value will do; this one differs from the right one in every case.
            std::string line = WithChecksum(lines[i], 0x00, right);
            if (right == 0x00) line = WithChecksum(lines[i], 0x5A, right);
            const uint8_t written = right == 0x00 ? 0x5A : 0x00;
            f.reason = Reason(bad_line, written, right);
            f.text += line;
        } else {
            f.text += lines[i];
        }
    }
    return f;
}

class ChecksumTest : public ImageTest {
protected:
    void SetUp() override { Configure({Uniform(A, 8, 0x100)}); }
    void TearDown() override { dl_SetAcceptBadChecksums(0); }

    std::string Check(const std::string& path, int accept, int* status) {
        char reason[256];
        std::memset(reason, 'X', sizeof reason);
        *status = dl_CheckMotFile(path.c_str(), accept, reason, sizeof reason);
        return reason;
    }
};

TEST_F(ChecksumTest, ImageRecordsOfEveryTypeAreChecked) {
    struct Case {
        const char* name;
        unsigned bad_line;
    } cases[] = {
        {"a good file", 0},        {"the S0 header", 1},        {"an S3 record", 2},
        {"an S1 record", 3},       {"the widest S3 record", 4}, {"an S2 record", 5},
        {"the last S3 record", 6}, {"the S7 end record", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = ImageFile(c.bad_line);
        const std::string path = Put("image.mot", f.text);
        hooks_.log.clear();
        if (f.reason.empty()) {
            EXPECT_EQ(dl_ConvertImg(path.c_str()), 0) << hooks_.log;
            EXPECT_EQ(Marks(0, 8), "x.......");
            EXPECT_FALSE(hooks_.LogContains("checksum")) << hooks_.log;
        } else {
            EXPECT_EQ(dl_ConvertImg(path.c_str()), -318);
            EXPECT_TRUE(hooks_.LogContains("-- " + path + " " + f.reason + "\r\n")) << hooks_.log;
            EXPECT_EQ(Marks(0, 8), "........") << "a refused file leaves nothing marked";
            EXPECT_EQ(dl_GetConvertImgLen(), 0);
        }
        EXPECT_TRUE(hooks_.messages.empty());

        // Accepted on request, with a note that names the file and the first bad record.
        hooks_.log.clear();
        dl_SetAcceptBadChecksums(1);
        EXPECT_EQ(dl_ConvertImg(path.c_str()), 0) << hooks_.log;
        dl_SetAcceptBadChecksums(0);
        EXPECT_EQ(Marks(0, 8), "x.......");
        EXPECT_EQ(dl_GetConvertImgLen(), 0x40);
        if (!f.reason.empty()) {
            EXPECT_TRUE(hooks_.LogContains(
                "-- " + path + ": 1 record with a wrong checksum accepted (first: " + f.reason +
                ")\r\n"))
                << hooks_.log;
        }

        // The pre-flight check says the same, whatever the kernel holds.
        int status = 1;
        EXPECT_EQ(Check(path, 0, &status), f.reason);
        EXPECT_EQ(status, f.reason.empty() ? 0 : -318);
        const std::string note = Check(path, 1, &status);
        EXPECT_EQ(status, 0);
        if (!f.reason.empty()) {
            EXPECT_EQ(note, "1 record with a wrong checksum accepted (first: " + f.reason + ")");
        }
    }
}

TEST_F(ChecksumTest, LowerCaseDigitsAndCrLfLinesCarryTheSameChecksums) {
    std::string text = testsupport::SRecordLine(0, 0, Bytes(2), {.line_end = "\r\n"});
    text +=
        testsupport::SRecordLine(3, A, Bytes(37, 0xA0), {.line_end = "\r\n", .lower_hex = true});
    text += testsupport::SRecordLine(7, 0, nullptr, 0, {.line_end = "\r\n"});
    const std::string path = Put("image.mot", text);
    EXPECT_EQ(dl_ConvertImg(path.c_str()), 0) << hooks_.log;
    int status = 1;
    EXPECT_EQ(Check(path, 0, &status), "");
    EXPECT_EQ(status, 0);
}

TEST_F(ChecksumTest, SeveralWrongRecordsAreCountedWhenAccepted) {
    uint8_t right = 0;
    const std::string text = Line(0, 0, {}) + WithChecksum(Line(3, A, Bytes(8)), 0x11, right) +
                             WithChecksum(Line(3, A + 8, Bytes(8)), 0x11, right) +
                             WithChecksum(Line(3, A + 16, Bytes(8)), 0x11, right) + Line(7, 0, {});
    const std::string path = Put("image.mot", text);
    dl_SetAcceptBadChecksums(1);
    EXPECT_EQ(dl_ConvertImg(path.c_str()), 0);
    EXPECT_TRUE(hooks_.LogContains(": 3 records with wrong checksums accepted (first: line 2: "))
        << hooks_.log;
}

TEST_F(ChecksumTest, LoaderRecordsAreCheckedWithTheLoadersOwnCode) {
    uint8_t right = 0;
    const std::string bad = WithChecksum(Line(3, kLoaderBase + 16, Bytes(16, 0x30)), 0x00, right);
    const std::string text =
        Line(0, 0, {'l', 'd'}) + Line(3, kLoaderBase, Bytes(16)) + bad + Line(7, kLoaderBase, {});
    const std::string path = Put("r_INTEL.mot", text);
    const std::string reason = Reason(3, 0x00, right);

    EXPECT_EQ(dl_ConvertLd(), -317);
    EXPECT_EQ(borvane::Kernel().Loader.Length, 0u);
    EXPECT_TRUE(hooks_.LogContains("-- " + path + " " + reason + "\r\n")) << hooks_.log;
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].first, "convet Loader Mot to Binary Error!");

    hooks_.log.clear();
    hooks_.messages.clear();
    dl_SetAcceptBadChecksums(1);
    EXPECT_EQ(dl_ConvertLd(), 0);
    EXPECT_EQ(borvane::Kernel().Loader.Length, 32u);
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_TRUE(hooks_.LogContains(
        "-- " + path + ": 1 record with a wrong checksum accepted (first: " + reason + ")\r\n"))
        << hooks_.log;

    int status = 0;
    EXPECT_EQ(Check(path, 0, &status), reason);
    EXPECT_EQ(status, -318);
}

// The pre-flight check leaves the kernel as it was: the image, its source, the plan, the
// progress value and the switch.
TEST_F(ChecksumTest, PreflightCheckChangesNothing) {
    const std::string good = Put("good.mot", ImageFile(0).text);
    const std::string bad = Put("bad.mot", ImageFile(4).text);
    ASSERT_EQ(dl_ConvertImg(good.c_str()), 0);
    const std::string log = hooks_.log;
    int status = 0;
    EXPECT_NE(Check(bad, 0, &status), "");
    EXPECT_EQ(Check(good, 1, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Marks(0, 8), "x.......");
    EXPECT_EQ(dl_GetDlProgress(), -5);
    EXPECT_EQ(borvane::Kernel().ImageSourcePath, good.c_str());
    EXPECT_EQ(hooks_.log, log) << "the check logs nothing";
    // The switch is the caller's: the check's argument does not set it.
    EXPECT_EQ(dl_ConvertImg(bad.c_str()), -318);
}

TEST_F(ChecksumTest, PreflightCheckRefusesWhatTheConversionRefusesWithoutALayout) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"a broken record", Line(0, 0, {}) + "S3090001000000\n" + Line(7, 0, {}),
         "line 2: record length disagrees with its count"},
        {"a bad digit", Line(0, 0, {}) + "S30700010000G000F0\n" + Line(7, 0, {}),
         "line 2: bad hexadecimal digit"},
        {"no data", Line(0, 0, {}) + Line(7, 0, {}), "no S3 data records"},
        {"no end", Line(0, 0, {}) + Line(3, A, Bytes(4)),
         "no S7 end record: the file is incomplete"},
        {"data after the end", Line(7, 0, {}) + Line(3, A, Bytes(4)),
         "no data before the S7 end record: nothing to program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        EXPECT_EQ(Check(Put("x.mot", c.text), 0, &status), c.reason);
        EXPECT_EQ(status, -318);
    }
    int status = 0;
    const std::string missing = (dir_.path() / "missing.mot").string();
    EXPECT_EQ(Check(missing, 0, &status).rfind("cannot open: ", 0), 0u);
    EXPECT_EQ(status, -318);
    EXPECT_EQ(Check(dir_.path().string(), 0, &status), "not a regular file");
    EXPECT_EQ(status, -318);
    // A short reason field gets a cut, terminated reason; none at all is fine too.
    char small[8];
    EXPECT_EQ(dl_CheckMotFile(Put("x.mot", ImageFile(2).text).c_str(), 0, small, sizeof small),
              -318);
    EXPECT_STREQ(small, "line 2:");
    EXPECT_EQ(dl_CheckMotFile(Put("x.mot", ImageFile(2).text).c_str(), 0, nullptr, 0), -318);
    EXPECT_EQ(dl_CheckMotFile(nullptr, 0, small, sizeof small), -318);
}

}  // namespace
}  // namespace imagetest
