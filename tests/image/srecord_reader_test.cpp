#include "image/srecord_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image_fixture.h"

namespace imagetest {
namespace {

using borvane::image::LineReader;

// Lines must come out the same whatever the block size, however they fall across the
// block ends, and long lines must be cut rather than handed over in pieces.
TEST_F(ImageTest, LineReaderIsIndependentOfBlockSize) {
    constexpr std::size_t kKept = LineReader::kKeptChars;
    const std::string at_limit(kKept, 'a');
    const std::string over_limit(kKept + 1, 'b');
    const std::string very_long = "S3" + std::string(5000, '1');
    const std::string text = "S0030000FC\r\n\nS3\n" + at_limit + "\n" + over_limit + "\r\n" +
                             very_long + "\nS7\r\n\r\n" + at_limit + "\r\nend";
    const std::vector<std::pair<std::string, bool>> expected = {
        {"S0030000FC", false},
        {"", false},
        {"S3", false},
        {at_limit, false},
        {over_limit.substr(0, kKept), true},
        {very_long.substr(0, kKept), true},
        {"S7", false},
        {"", false},
        {at_limit, true},  // 128 characters and a CR: too long to hold
        {"end", false},
    };
    const std::string path = Put("lines.txt", text);
    for (std::size_t block : {1u, 2u, 7u, 129u, 4096u, 1u << 20}) {
        SCOPED_TRACE(block);
        LineReader reader(block);
        ASSERT_EQ(reader.Open(path.c_str()), LineReader::OpenResult::Opened);
        std::vector<std::pair<std::string, bool>> got;
        std::string_view line;
        bool overlong = false;
        while (reader.Next(line, overlong) == LineReader::Result::Line) {
            got.emplace_back(std::string(line), overlong);
            EXPECT_EQ(reader.line_number(), got.size());
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(reader.Next(line, overlong), LineReader::Result::End);
    }
}

// Every digit in either case decodes, and a character just outside the digit ranges is
// refused wherever in the record it stands.
TEST(S3RecordTest, DigitsDecodeAndNeighboursOfTheDigitRangesAreRefused) {
    using borvane::image::DecodeData;
    using borvane::image::ParseS3;
    using borvane::image::RecordError;
    using borvane::image::S3Record;
    // "S3", count 0x10, address 0a1B2c3D, 11 data bytes, checksum.
    const std::string good = "S3100a1B2c3D0123456789ABCDEFabcdef00";
    S3Record record;
    ASSERT_EQ(ParseS3(good, record), RecordError::None);
    EXPECT_EQ(record.address, 0x0A1B2C3Du);
    ASSERT_EQ(record.length, 11u);
    std::vector<uint8_t> out(11);
    ASSERT_TRUE(DecodeData(record, out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD,
                                         0xEF}));

    for (char bad : std::string("/:@G`g \x7F\x80\xFF\0", 11)) {
        for (std::size_t at = 2; at < good.size(); ++at) {
            std::string line = good;
            line[at] = bad;
            SCOPED_TRACE(testing::Message()
                         << "character " << int(static_cast<unsigned char>(bad)) << " at " << at);
            S3Record r;
            const RecordError error = ParseS3(line, r);
            if (error == RecordError::None) {
                EXPECT_FALSE(DecodeData(r, out.data()));
            } else {
                EXPECT_EQ(error, RecordError::BadDigit);
            }
        }
    }
}

TEST_F(ImageTest, LineReaderReportsFilesItCannotRead) {
    LineReader reader;
    EXPECT_EQ(reader.Open((dir_ / "absent").c_str()), LineReader::OpenResult::CannotOpen);
    EXPECT_EQ(reader.Open(dir_.path().c_str()), LineReader::OpenResult::NotRegular);
    EXPECT_EQ(reader.Open("/dev/zero"), LineReader::OpenResult::NotRegular);
    std::string_view line;
    bool overlong = false;
    EXPECT_EQ(reader.Next(line, overlong), LineReader::Result::ReadError);
}

}  // namespace
}  // namespace imagetest
