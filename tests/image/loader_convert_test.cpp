/*
 * Tests dl_ConvertLd, which reads r_INTEL.mot from the scratch start directory into the kernel's
 * Loader record. Data bytes are placed at their address minus the base address, Length ends at the
 * last S3 record before the final S7, and bytes no record writes stay zero up to kLoaderCapacity.
 * LoaderTest writes the file with Put and reads Loader().Data back through Data and ZerosFrom. A
 * refused file gives -317, one message box, a logged reason and a Length of 0, and a second
 * conversion replaces the first one whole.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "borvane.h"
#include "image_fixture.h"

namespace imagetest {
namespace {

// Base address of every loader record here; a record at kBase + 0x100 lands at offset 0x100 of
// Loader().Data.
constexpr uint32_t kBase = 0x00800100;

class LoaderTest : public ImageTest {
protected:
    // dl_ConvertLd takes no path, so the text goes under the fixed loader name, and each call
    // replaces the previous file.
    int Convert(const std::string& text) {
        Put("r_INTEL.mot", text);
        return dl_ConvertLd();
    }
    const borvane::LoaderImage& Loader() { return borvane::Kernel().Loader; }
    // No bound is checked here: offset + n must stay within kLoaderCapacity.
    std::vector<uint8_t> Data(uint32_t offset, std::size_t n) {
        const uint8_t* p = Loader().Data.get() + offset;
        return {p, p + n};
    }
    // Shows that no byte from offset up to the capacity was written, and that none was left over
    // from an earlier conversion.
    bool ZerosFrom(uint32_t offset) {
        const uint8_t* p = Loader().Data.get();
        return std::all_of(p + offset, p + borvane::kLoaderCapacity,
                           [](uint8_t b) { return b == 0; });
    }
};

// Smallest case: one three-byte record at the base gives Length 3, and a success raises no message
// box.
TEST_F(LoaderTest, ThreeByteLoader) {
    ASSERT_EQ(Convert(S0("loader") + S3(kBase, {0x12, 0x34, 0x56}) + S7(kBase)), 0);
    EXPECT_EQ(Loader().BaseAddr, kBase);
    EXPECT_EQ(Loader().Length, 3u);
    EXPECT_EQ(Data(0, 3), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
    EXPECT_TRUE(ZerosFrom(3));
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(LoaderTest, GapsStayZeroAndLengthEndsAtTheLastRecordBeforeS7) {
    // The second record lies higher than the third: Length follows the third.
    ASSERT_EQ(Convert(S0() + S3(kBase, Bytes(32, 1)) + S3(kBase + 0x200, Bytes(16, 0x70)) +
                      S3(kBase + 0x100, Bytes(8, 0x40)) + S7(kBase)),
              0);
    // The third record starts at offset 0x100 and holds 8 bytes, so Length is 0x100 + 8 = 0x108,
    // though the record at 0x200 ends higher, at 0x210.
    EXPECT_EQ(Loader().Length, 0x108u);
    EXPECT_EQ(Data(0, 32), Bytes(32, 1));
    // Offsets 32 to 0xFF lie between the first and third records; no record writes them, so they
    // stay zero.
    EXPECT_EQ(Data(32, 0x100 - 32), std::vector<uint8_t>(0x100 - 32, 0));
    EXPECT_EQ(Data(0x100, 8), Bytes(8, 0x40));
    EXPECT_EQ(Data(0x200, 16), Bytes(16, 0x70));
    // 0x200 + 16 = 0x210 ends the highest record; every byte above it is zero.
    EXPECT_TRUE(ZerosFrom(0x210));
}

TEST_F(LoaderTest, LengthEndsAtTheLastRecordBeforeTheLastS7) {
    // First case: the first S7 alone would give 8, but another record and S7 follow, so Length is
    // 8 + 8 = 16.
    struct Case {
        const char* name;
        std::string text;
        uint32_t length;
    } cases[] = {
        {"the last S7 counts", S0() + S3(kBase, Bytes(8)) + S7() + S3(kBase + 8, Bytes(8)) + S7(),
         16},
        {"all 8192 bytes",
         [] {
             std::string t = S0();
             // 256 records of 32 bytes fill offsets 0 to 8191, exactly the loader's capacity, so
             // Length reaches 8192.
             for (uint32_t at = 0; at < 8192; at += 32) t += S3(kBase + at, Bytes(32));
             return t + S7();
         }(),
         8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Convert(c.text), 0);
        EXPECT_EQ(Loader().Length, c.length);
    }
}

TEST_F(LoaderTest, MissingOrUnfitLoaderFilesGiveMinus317) {
    EXPECT_EQ(dl_ConvertLd(), -317) << "no r_INTEL.mot in the start directory";
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].first, "convet Loader Mot to Binary Error!");
    EXPECT_EQ(hooks_.messages[0].second, "Memory Error");

    std::string bad_digit = S3(kBase + 8, Bytes(8));
    // "S3", the count and the 8-digit address take indexes 0 to 11, so index 14 is the first digit
    // of the second data byte.
    bad_digit[14] = 'X';
    // Range cases: 4 bytes at offset 8190 end at 8194, past the capacity. Count 04 cannot hold a
    // 4-byte address and a checksum.
    struct Case {
        const char* name;
        std::string text;
        const char* log;
    } cases[] = {
        {"a single line", S0(), "no second line"},
        {"second line not an S3 record", S0() + S7() + S3(kBase, Bytes(4)) + S7(),
         "line 2: not an S3 record"},
        {"second line a broken S3 record", S0() + "S3\n" + S7(), "line 2: record length disagrees"},
        {"record below the base address",
         S0() + S3(kBase, Bytes(4)) + S3(kBase - 4, Bytes(4)) + S7(),
         "line 3: record outside the loader's 8192 bytes"},
        {"record past 8192 bytes", S0() + S3(kBase, Bytes(4)) + S3(kBase + 8190, Bytes(4)) + S7(),
         "line 3: record outside the loader's 8192 bytes"},
        {"record far above", S0() + S3(kBase, Bytes(4)) + S3(0xFFFFFFF0, Bytes(4)) + S7(),
         "line 3: record outside the loader's 8192 bytes"},
        {"bad digit", S0() + S3(kBase, Bytes(4)) + bad_digit + S7(),
         "line 3: bad hexadecimal digit"},
        {"count below 5", S0() + S3(kBase, Bytes(4)) + "S30400800100\n" + S7(),
         "line 3: record count below 5"},
        // Loaders that would send nothing.
        {"no S7 record: cut short", S0() + S3(kBase, Bytes(32)) + S3(kBase + 32, Bytes(32)),
         "-- no S7 end record: the file is incomplete\r\n"},
        {"S7 before any data record", S7() + S3(kBase, Bytes(8)),
         "-- no data before the S7 end record: nothing to send\r\n"},
        {"only a record without data", S0() + S3(kBase, {}) + S7(), "-- no S3 data records\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hooks are cleared per case, so the log check and the single-message check see only this
        // conversion.
        hooks_.messages.clear();
        hooks_.log.clear();
        EXPECT_EQ(Convert(c.text), -317);
        EXPECT_TRUE(hooks_.LogContains(c.log)) << hooks_.log;
        ASSERT_EQ(hooks_.messages.size(), 1u);
        EXPECT_EQ(hooks_.messages[0].first, "convet Loader Mot to Binary Error!");
        EXPECT_EQ(Loader().Length, 0u);
    }
}

TEST_F(LoaderTest, NonRegularLoaderFilesAreRefusedBeforeTheyAreOpened) {
    // A link to a device, then a folder. (A FIFO goes the same way as for the image: the
    // loader file is opened twice, so a FIFO could not feed it without a race.)
    const std::string path = (dir_ / "r_INTEL.mot").string();
    // A link to a character device: it must be refused by what the path points at, before anything
    // is read.
    std::filesystem::create_symlink("/dev/null", path);
    EXPECT_EQ(dl_ConvertLd(), -317);
    std::filesystem::remove(path);
    // Writing a file inside r_INTEL.mot makes that name a folder.
    dir_.Write("r_INTEL.mot/inner", "");
    EXPECT_EQ(dl_ConvertLd(), -317);
    // Both refusals log the same line with the full path, and each raises its own message box,
    // hence two messages.
    EXPECT_EQ(hooks_.log,
              "-- " + path + ": not a regular file\r\n-- " + path + ": not a regular file\r\n");
    ASSERT_EQ(hooks_.messages.size(), 2u);
    EXPECT_EQ(hooks_.messages[1].first, "convet Loader Mot to Binary Error!");
    EXPECT_EQ(Loader().Length, 0u);
}

// A 64-byte loader followed by a 4-byte one: Length drops to 4, and ZerosFrom(4) shows the first
// loader's bytes 4 to 63 were cleared, not left behind.
TEST_F(LoaderTest, ConvertingAgainReplacesTheEarlierLoader) {
    ASSERT_EQ(Convert(S0() + S3(kBase, Bytes(32, 7)) + S3(kBase + 32, Bytes(32, 7)) + S7()), 0);
    ASSERT_EQ(Convert(S0() + S3(kBase, Bytes(4, 9)) + S7()), 0);
    EXPECT_EQ(Loader().Length, 4u);
    EXPECT_TRUE(ZerosFrom(4));
}

}  // namespace
}  // namespace imagetest
