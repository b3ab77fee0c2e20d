/*
 * Tests dl_ConvertImg, which reads an S-record file into per-device image buffers across three
 * uniform devices at A, B and C. For each device it fills ImageBuffer (0xFF where no record
 * writes), sets BlockMark to 'x' for each block that data touches, and records LowestAddr and
 * ImageLen; dl_GetConvertImgBlock and dl_GetConvertImgLen total these. A refused file returns
 * -318, leaves every buffer erased with no marks and an empty range, and logs its reason after the
 * "Convert" line. The last test compares the buffers byte for byte with the output of srec_cat,
 * when that tool is installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "borvane.h"
#include "image_fixture.h"

namespace imagetest {
namespace {

constexpr uint32_t A = 0x10000;     // device 0: 8 blocks of 256 bytes
constexpr uint32_t B = 0x01000000;  // device 1: 4 blocks of 256 bytes
constexpr uint32_t C = 0x02000000;  // device 2: 2 blocks of 256 bytes, never written
// LowestAddr of a device no record reached, as the tests expect it after a conversion.
constexpr uint32_t kNone = 0xFFFFFFFFu;

class ConvertTest : public ImageTest {
protected:
    void SetUp() override {
        Configure({Uniform(A, 8, 0x100), Uniform(B, 4, 0x100), Uniform(C, 2, 0x100)});
    }

    int Convert(const std::string& text) {
        path_ = Put("image.mot", text);
        return dl_ConvertImg(path_.c_str());
    }

    // address must lie inside the device: the offset into its buffer is address minus
    // PhyStartAddr.
    std::vector<uint8_t> At(std::size_t device, uint32_t address, std::size_t n) {
        const auto& d = Dev(device);
        const uint8_t* p = d.ImageBuffer.get() + (address - d.PhyStartAddr);
        return {p, p + n};
    }

    // True when all PhyLen bytes are 0xFF, which is what a device no record of the current file
    // wrote must hold.
    bool AllErased(std::size_t device) {
        const auto& d = Dev(device);
        return std::all_of(d.ImageBuffer.get(), d.ImageBuffer.get() + d.PhyLen,
                           [](uint8_t b) { return b == 0xFF; });
    }

    std::string path_;
};

TEST_F(ConvertTest, RecordsInAnyOrderRangeEndsAtTheLastRecordPlaced) {
    // The records are out of address order. LowestAddr is A, but ImageLen is 16 because the range
    // ends at the record placed last before S7, the one at A. The record at A + 0x100 is still
    // written and marks block 1.
    ASSERT_EQ(Convert(S0() + S3(A + 0x100, Bytes(16, 0x40)) + S3(A, Bytes(16, 0x80)) + S7()), 0);
    EXPECT_EQ(Dev(0).LowestAddr, A);
    EXPECT_EQ(Dev(0).ImageLen, 16u);
    EXPECT_EQ(At(0, A + 0x100, 16), Bytes(16, 0x40));
    EXPECT_EQ(At(0, A, 16), Bytes(16, 0x80));
    EXPECT_EQ(At(0, A + 16, 4), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(Marks(0, 8), "xx......");
    // Tests expect the path read and progress -5 after a success; refusals below expect -6.
    EXPECT_EQ(borvane::Kernel().ImageSourcePath, path_.c_str());
    EXPECT_EQ(dl_GetDlProgress(), -5);
    EXPECT_TRUE(hooks_.LogContains("\r\n-- Convert " + path_ + " ...\r\n"));
    EXPECT_TRUE(hooks_.LogContains("-- Convert elapse time ("));
    EXPECT_TRUE(hooks_.LogContains(" s)\r\n"));
}

TEST_F(ConvertTest, RecordsSpreadOverDevicesEachWithItsOwnRange) {
    // A + 0x1F8 for 16 bytes runs to A + 0x208, across the block boundary at A + 0x200. Device 0's
    // last record ends at A + 0x210, giving 0x18 bytes. Device 1's last record is B + 0x40 for 32
    // bytes, giving 0x20 bytes, though B + 0x300 still marks block 3.
    ASSERT_EQ(Convert(S0() + S3(A + 0x1F8, Bytes(16)) + S3(B + 0x300, Bytes(8)) +
                      S3(B + 0x40, Bytes(32)) + S3(A + 0x208, Bytes(8)) + S7()),
              0);
    EXPECT_EQ(Marks(0, 8), ".xx.....") << "a record across a block end marks both blocks";
    EXPECT_EQ(Dev(0).LowestAddr, A + 0x1F8);
    EXPECT_EQ(Dev(0).ImageLen, 0x18u);
    EXPECT_EQ(Marks(1, 4), "x..x");
    EXPECT_EQ(Dev(1).LowestAddr, B + 0x40);
    EXPECT_EQ(Dev(1).ImageLen, 0x20u);
    // The untouched device keeps an empty range and its blocks do not count.
    EXPECT_EQ(Dev(2).LowestAddr, kNone);
    EXPECT_EQ(Dev(2).ImageLen, 0u);
    // A mark set by hand on a device without a range is not counted: the totals stay 4 blocks and
    // 0x18 + 0x20 = 0x38 bytes.
    Dev(2).BlockMark[0] = 'x';
    EXPECT_EQ(dl_GetConvertImgBlock(), 4);
    EXPECT_EQ(dl_GetConvertImgLen(), 0x38);
}

// A file that would program nothing is refused, however it came to be: not an S-record
// file at all, standard S-records with 16- or 24-bit addresses only, or a firmware file
// cut short before its end record (an interrupted copy).
TEST_F(ConvertTest, FilesThatProgramNothingAreRefused) {
    std::string firmware = S0("fw");
    // 32 records of 32 bytes cover A to A + 0x3FF with no S7, the cut-short firmware case.
    for (uint32_t at = 0; at < 0x400; at += 32) firmware += S3(A + at, Bytes(32, 0x10));
    // Fixed S1, S2, S9 and S8 lines. Their S1 and S2 records are counted in the "ignored" note,
    // but none of their data is placed.
    const std::string s1 = "S1130000000102030405060708090A0B0C0D0E0F74\n";
    const std::string s2 = "S2140100000102030405060708090A0B0C0D0E0F72\n";
    const std::string s9 = "S9030000FC\n";
    const std::string s8 = "S804000000FB\n";
    const std::string no_data = "-- no S3 data records\r\n";
    const std::string no_end = "-- no S7 end record: the file is incomplete\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    } cases[] = {
        {"an empty file", "", no_data},
        {"a binary file",
         std::string("\x7F"
                     "ELF\x02\x01\x01\x00\xFF\xFE\x00\x10",
                     12),
         no_data},
        {"a text file", "This is not a firmware file.\nSee the release notes.\n", no_data},
        {"only S1 records", S0() + s1 + s1 + s9, "-- no S3 data records; 2 S1 records ignored\r\n"},
        {"only S2 records", S0() + s2 + s8, "-- no S3 data records; 1 S2 record ignored\r\n"},
        {"S1 and S2 records", s1 + s2 + s2 + s2 + s8,
         "-- no S3 data records; 1 S1 record and 3 S2 records ignored\r\n"},
        {"S3 records without data", S0() + S3(A, {}) + S3(B, {}) + S7(), no_data},
        {"only a header and an end record", S0() + S7(), no_data},
        {"a firmware file cut before its S7 record", firmware, no_end},
        {"the S7 record before every data record", S0() + S7() + S3(A, Bytes(16)) + S3(B, Bytes(4)),
         "-- no data before the S7 end record: nothing to program\r\n"},
    };
    // Every refusal must leave the same state: progress -6, no marks, an empty range, zero totals
    // and an erased buffer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.log.clear();
        EXPECT_EQ(Convert(c.text), -318);
        EXPECT_TRUE(hooks_.LogContains("\r\n-- Convert " + path_ + " ...\r\n" + c.reason))
            << hooks_.log;
        EXPECT_EQ(dl_GetDlProgress(), -6);
        EXPECT_EQ(Marks(0, 8), "........");
        EXPECT_EQ(Marks(1, 4), "....");
        EXPECT_EQ(Dev(0).LowestAddr, kNone);
        EXPECT_EQ(dl_GetConvertImgBlock(), 0);
        EXPECT_EQ(dl_GetConvertImgLen(), 0);
        EXPECT_TRUE(AllErased(0));
    }
}

TEST_F(ConvertTest, S1AndS2RecordsBesideS3DataAreCountedAsIgnored) {
    const std::string s1 = "S1130000000102030405060708090A0B0C0D0E0F74\n";
    const std::string s2 = "S2140100000102030405060708090A0B0C0D0E0F72\n";
    // One S1 and two S2 records around a single S3: the S3 data is placed, and the log counts the
    // others.
    ASSERT_EQ(Convert(S0() + s2 + S3(A, Bytes(8)) + s1 + s2 + S7()), 0) << hooks_.log;
    EXPECT_EQ(Dev(0).ImageLen, 8u);
    EXPECT_TRUE(hooks_.LogContains("-- 1 S1 record and 2 S2 records ignored\r\n")) << hooks_.log;

    hooks_.log.clear();
    // With no S1 or S2 records present, no "ignored" note is logged.
    ASSERT_EQ(Convert(S0() + S3(A, Bytes(8)) + S7()), 0);
    EXPECT_FALSE(hooks_.LogContains("ignored")) << hooks_.log;
}

TEST_F(ConvertTest, RangeIsMeasuredAtTheS7AndASecondS7DoesNotAddOn) {
    // The record at A + 0x40 holds 16 bytes and comes before the second S7, so the range is A to A
    // + 0x50. The third S7 adds nothing.
    ASSERT_EQ(Convert(S3(A, Bytes(16)) + S7() + S3(A + 0x40, Bytes(16)) + S7() + S7()), 0);
    EXPECT_EQ(Dev(0).ImageLen, 0x50u);
    // Here the record at A + 0x40 comes after the last S7, so the range stops at A + 0x10, yet the
    // file is still accepted.
    ASSERT_EQ(Convert(S3(A, Bytes(16)) + S7() + S3(A + 0x40, Bytes(16))), 0);
    EXPECT_EQ(Dev(0).ImageLen, 0x10u) << "records after the last S7 are not in the range";
}

TEST_F(ConvertTest, EachConversionStartsFromACleanSlate) {
    // The first file reaches device 0's block 7 and device 1. The second must clear both, so the
    // byte at A + 0x700 is 0xFF again.
    ASSERT_EQ(Convert(S3(A + 0x700, Bytes(4)) + S3(B, Bytes(4)) + S7()), 0);
    ASSERT_EQ(Convert(S3(A, Bytes(4, 9)) + S7()), 0);
    EXPECT_EQ(Marks(0, 8), "x.......");
    EXPECT_EQ(Marks(1, 4), "....");
    EXPECT_EQ(Dev(1).LowestAddr, kNone);
    EXPECT_EQ(Dev(1).ImageLen, 0u);
    EXPECT_TRUE(AllErased(1));
    EXPECT_EQ(At(0, A + 0x700, 4), std::vector<uint8_t>(4, 0xFF));
}

// The buffers hold what the records of the new file wrote and 0xFF everywhere else,
// over an earlier image that wrote every byte of the devices: whatever the order of the
// records and their gaps, and however the conversion ends.
TEST_F(ConvertTest, EveryByteNoRecordWritesIsErasedHoweverTheConversionEnds) {
    // Writes 0x55 over every byte of all three devices (0x800, 0x400 and 0x200 bytes), so any byte
    // the next conversion neither writes nor erases shows up.
    const auto fill_devices = [this] {
        std::string text;
        for (uint32_t at = 0; at < 0x800; at += 32) text += S3(A + at, Bytes(32, 0x55));
        for (uint32_t at = 0; at < 0x400; at += 32) text += S3(B + at, Bytes(32, 0x55));
        for (uint32_t at = 0; at < 0x200; at += 32) text += S3(C + at, Bytes(32, 0x55));
        ASSERT_EQ(Convert(text + S7()), 0);
    };
    struct Record {
        uint32_t address;
        std::vector<uint8_t> data;
    };
    struct Case {
        const char* name;
        std::vector<Record> records;  // in file order; none: the file is missing
        bool with_s7;
        int status;
    } cases[] = {
        {"ascending with gaps",
         {{A + 0x10, Bytes(8, 1)},
          {A + 0x18, Bytes(8, 2)},
          {A + 0x300, Bytes(4, 3)},
          {B + 0x3FC, Bytes(4, 4)}},
         true,
         0},
        {"descending and overlapping",
         {{A + 0x7F0, Bytes(16, 1)},
          {A + 0x400, Bytes(8, 2)},
          {A + 0x404, Bytes(8, 3)},
          {A, Bytes(1, 4)}},
         true,
         0},
        {"far ahead, then back into the gap",
         {{A + 0x700, Bytes(4, 1)}, {A + 0x20, Bytes(4, 2)}, {A + 0x702, Bytes(4, 3)}},
         true,
         0},
        {"refused after data was placed",
         {{A + 0x10, Bytes(8)}, {0x05000000, Bytes(4)}},
         true,
         -318},
        {"without an S7 record", {{A + 0x10, Bytes(8)}}, false, -318},
        {"missing", {}, true, -318},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from fully written devices, so each outcome is checked against the
        // worst leftover state.
        fill_devices();
        std::string text;
        for (const Record& r : c.records) text += S3(r.address, r.data);
        if (c.records.empty()) {
            const std::string missing = (dir_ / "missing.mot").string();
            EXPECT_EQ(dl_ConvertImg(missing.c_str()), c.status);
        } else {
            EXPECT_EQ(Convert(text + (c.with_s7 ? S7() : "")), c.status);
        }
        for (std::size_t d = 0; d < 3; ++d) {
            const auto& dev = Dev(d);
            // Expected image: 0xFF, then each record's bytes at its offset in file order, so a
            // later overlapping record wins. For A + 0x400 and A + 0x404, bytes 4 to 7 come from
            // the second record.
            std::vector<uint8_t> expected(dev.PhyLen, 0xFF);
            for (const Record& r : c.records) {
                if (c.status != 0) break;  // nothing of a refused file stays
                if (r.address < dev.PhyStartAddr || r.address >= dev.PhyStartAddr + dev.PhyLen)
                    continue;
                std::copy(r.data.begin(), r.data.end(),
                          expected.begin() + (r.address - dev.PhyStartAddr));
            }
            EXPECT_EQ(At(d, dev.PhyStartAddr, dev.PhyLen), expected) << "device " << d;
        }
    }
    fill_devices();
    // A null path must still erase what fill_devices wrote.
    EXPECT_EQ(dl_ConvertImg(nullptr), -318);
    EXPECT_TRUE(AllErased(0) && AllErased(1) && AllErased(2));
}

TEST_F(ConvertTest, AcceptedLineForms) {
    std::string crlf = S3(A, Bytes(4, 0xA0));
    // A CR inserted before the final newline makes a CRLF line end.
    crlf.insert(crlf.size() - 1, "\r");
    std::string s7_without_line_end = S7();
    s7_without_line_end.pop_back();
    // A 5000-character S0 line, far longer than any data record may be, must be passed over like
    // the other non-S3 lines.
    const std::string long_header = "S0" + std::string(5000, '4') + "\n";
    struct Case {
        const char* name;
        std::string text;
        uint32_t len;  // bytes expected at A, values 0xA0, 0xA1, ...
    } cases[] = {
        {"upper case", S3(A, Bytes(4, 0xA0)) + S7(), 4},
        {"lower case digits", S3(A, Bytes(43, 0xA0), true) + S7(), 43},
        {"CRLF line ends", crlf + S7(), 4},
        {"last line without a line end", S3(A, Bytes(4, 0xA0)) + s7_without_line_end, 4},
        {"43 data bytes, the most a record may carry", S3(A, Bytes(43, 0xA0)) + S7(), 43},
        {"a record without data beside one with data",
         S3(A + 0x10, {}) + S3(A, Bytes(4, 0xA0)) + S7(), 4},
        {"other record types and stray lines are ignored",
         "S1130000FFFFFFFF\nS2080100000102\nS5030001FB\nS804000000FB\nS9030000FC\n\n"
         "garbage\nS\n" +
             long_header + S3(A, Bytes(4, 0xA0)) + S7(),
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly len bytes from A and 0xFF right after them, so nothing extra
        // was placed.
        ASSERT_EQ(Convert(c.text), 0) << hooks_.log;
        EXPECT_EQ(Dev(0).LowestAddr, A);
        EXPECT_EQ(Dev(0).ImageLen, c.len);
        EXPECT_EQ(At(0, A, c.len), Bytes(c.len, 0xA0));
        EXPECT_EQ(At(0, A + c.len, 1)[0], 0xFF);
    }
}

TEST_F(ConvertTest, FilesOutsideTheDataModelAreRejectedWhole) {
    const auto corrupt = [](std::string line, std::size_t at, char c) {
        line[at] = c;
        return line;
    };
    std::string short_line = S3(A + 0x20, Bytes(4));
    // Removes the two checksum digits before the line end, so the line is one byte shorter than
    // its count says.
    short_line.erase(short_line.size() - 3, 2);
    std::string long_line = S3(A + 0x20, Bytes(4));
    // Two extra digits before the line end give one byte more than the count covers.
    long_line.insert(long_line.size() - 1, "00");
    struct Case {
        const char* name;
        std::string bad_line;
        const char* reason;
    } cases[] = {
        {"outside every device", S3(0x05000000, Bytes(4)), "record outside the flash devices"},
        {"partly past a device's end", S3(A + 0x7F8, Bytes(16)),
         "record outside the flash devices"},
        {"just past a device's end, no data", S3(A + 0x800, {}),
         "record outside the flash devices"},
        {"count below 5", "S30400010000\n", "record count below 5"},
        {"44 data bytes", S3(A, Bytes(44)), "more than 43 data bytes in a record"},
        {"bad digit in the data", corrupt(S3(A + 0x20, Bytes(4)), 14, 'G'),
         "bad hexadecimal digit"},
        {"bad digit in the address", corrupt(S3(A + 0x20, Bytes(4)), 6, 'z'),
         "bad hexadecimal digit"},
        {"bad digit in the count", corrupt(S3(A + 0x20, Bytes(4)), 3, ' '),
         "bad hexadecimal digit"},
        {"too few digits for the count", short_line, "record length disagrees with its count"},
        {"more digits than the count", long_line, "record length disagrees with its count"},
        {"a record line of 300 characters", "S315" + std::string(296, '0') + "\n",
         "record length disagrees with its count"},
        {"a NUL inside a record", corrupt(S3(A + 0x20, Bytes(4)), 16, '\0'),
         "bad hexadecimal digit"},
        // A line end where the count does not put it, and another one where it does:
        // the line still ends at the first, as written.
        {"a record cut short by a line end", "S30900010020\n001122334\n",
         "record length disagrees with its count"},
        {"a record cut short by a CRLF line end", "S30900010020\r\n00112233\r\n",
         "record length disagrees with its count"},
        {"a record outside the devices cut short", "S30905000000\n001122334\n",
         "record length disagrees with its count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks_.log.clear();
        ASSERT_EQ(Convert(S0() + S3(A, Bytes(16)) + c.bad_line + S3(B, Bytes(4)) + S7()), -318);
        EXPECT_TRUE(hooks_.LogContains("-- " + path_ + " line 3: " + c.reason + "\r\n"))
            << hooks_.log;
        EXPECT_EQ(dl_GetDlProgress(), -6);
        // Nothing of the rejected file is left to program.
        EXPECT_EQ(Marks(0, 8), "........");
        EXPECT_EQ(Dev(0).LowestAddr, kNone);
        EXPECT_EQ(dl_GetConvertImgBlock(), 0);
        EXPECT_TRUE(AllErased(0));
    }
}

TEST_F(ConvertTest, UnreadableFilesGiveMinus318) {
    const std::string missing = (dir_ / "missing.mot").string();
    // A missing file still logs the "Convert" line before failing, and sets progress to -6.
    EXPECT_EQ(dl_ConvertImg(missing.c_str()), -318);
    EXPECT_TRUE(hooks_.LogContains("\r\n-- Convert " + missing + " ...\r\n"));
    EXPECT_EQ(dl_GetDlProgress(), -6);
    EXPECT_EQ(dl_ConvertImg(nullptr), -318);
}

// A path that names a FIFO, a device or a folder is refused before it is opened for
// reading: opening a FIFO would wait for a writer for ever, and a device may never end.
TEST_F(ConvertTest, NonRegularFilesAreRefusedBeforeTheyAreOpened) {
    const std::string image = S0() + S3(A, Bytes(16)) + S7();
    const std::string fifo = (dir_ / "image.fifo").string();
    // The feeder ensures that opening the FIFO would yield a complete image instead of blocking. A
    // -318 therefore shows the path was refused by its type, not by a failed read.
    FifoFeeder feeder(fifo, image);
    for (const std::string& path : {fifo, std::string("/dev/null"), dir_.path().string()}) {
        SCOPED_TRACE(path);
        hooks_.log.clear();
        EXPECT_EQ(dl_ConvertImg(path.c_str()), -318);
        EXPECT_TRUE(hooks_.LogContains("\r\n-- Convert " + path + " ...\r\n-- " + path +
                                       ": not a regular file\r\n"))
            << hooks_.log;
        EXPECT_EQ(dl_GetDlProgress(), -6);
        EXPECT_EQ(dl_GetConvertImgBlock(), 0);
    }
}

// --- Against an independent converter -------------------------------------------

bool HaveOracle() {
    // Asks the shell whether srec_cat is on the path; exit status zero means it was found.
    return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty vector, which then fails the size check.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    return out;
}

TEST_F(ConvertTest, MatchesAnIndependentConverterOnGeneratedImages) {
    if (!HaveOracle()) GTEST_SKIP() << "srec_cat is not installed";
    // Two devices with a boot-block layout and a uniform one, 64 KiB and 32 KiB.
    Configure({{0x00100000, 0x10000, 6, 0x2000, 8, 0x800, 1}, Uniform(0x00400000, 8, 0x1000)});
    // A fixed seed gives the same generated files on each run with the same standard library.
    std::mt19937 rng(1212);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Records with random lengths and gaps, shuffled, except that each device's
        // highest record comes last so that the range reaches the top of the data.
        std::vector<std::string> body;
        std::vector<std::string> last;
        uint32_t lowest[2] = {};
        uint32_t top_end[2] = {};
        for (int d = 0; d < 2; ++d) {
            const auto& dev = Dev(d);
            // Data starts within the first 0x400 bytes. It stops between 0x101 and 0x800 below the
            // device end, so even a 43-byte last record cannot cross the end.
            uint32_t at = dev.PhyStartAddr + rng() % 0x400;
            lowest[d] = at;
            const uint32_t end = dev.PhyStartAddr + dev.PhyLen - 0x800 + rng() % 0x700;
            std::string top;
            while (at < end) {
                std::vector<uint8_t> data(1 + rng() % 43);
                for (auto& b : data) b = static_cast<uint8_t>(rng());
                // A record goes to body only once the next one is made, so each device's highest
                // record ends up in last instead.
                if (!top.empty()) body.push_back(top);
                top = S3(at, data);
                at += static_cast<uint32_t>(data.size());
                top_end[d] = at;
                // One record in eight is followed by a gap of up to 299 bytes, which the buffer
                // must keep at 0xFF.
                if (rng() % 8 == 0) at += rng() % 300;
            }
            last.push_back(top);
        }
        // Only body is shuffled. The two highest records come last, so each device's range reaches
        // top_end.
        std::shuffle(body.begin(), body.end(), rng);
        std::string text = S0("generated");
        for (const auto& line : body) text += line;
        for (const auto& line : last) text += line;
        text += S7(0x00100000);
        ASSERT_EQ(Convert(text), 0);

        for (int d = 0; d < 2; ++d) {
            SCOPED_TRACE(d);
            const auto& dev = Dev(d);
            const std::string out = (dir_ / ("oracle" + std::to_string(d) + ".bin")).string();
            char range[128];
            std::snprintf(range, sizeof range, "0x%X 0x%X", dev.PhyStartAddr,
                          dev.PhyStartAddr + dev.PhyLen);
            // srec_cat crops the file to the device's range, fills gaps with 0xFF and shifts the
            // data to offset 0. The result is a binary of PhyLen bytes to compare with
            // ImageBuffer.
            const std::string cmd = "srec_cat '" + path_ + "' -Motorola -crop " + range +
                                    " -fill 0xFF " + range + " -offset -" +
                                    std::to_string(dev.PhyStartAddr) + " -o '" + out +
                                    "' -Binary 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            const std::vector<uint8_t> expected = ReadAll(out);
            ASSERT_EQ(expected.size(), dev.PhyLen);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), dev.ImageBuffer.get()));
            // LowestAddr must be the first generated start, and LowestAddr + ImageLen the end of
            // the highest record.
            EXPECT_EQ(dev.LowestAddr, lowest[d]);
            EXPECT_EQ(dev.LowestAddr + dev.ImageLen, top_end[d]);
        }
    }
}

}  // namespace
}  // namespace imagetest
