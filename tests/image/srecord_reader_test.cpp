#include "image/srecord_reader.h"

#include <gtest/gtest.h>

#include <cstring>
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

// The wide decoder and the plain one agree on every input: the same bytes for digits
// in either case wherever they stand in a record, and a refusal for every character
// that is not a digit in every position (every lane of a wide step and the tail), for
// every record length up to the largest.
TEST(S3RecordTest, WideAndPlainDecodersAgreeOnEveryCharacterInEveryPosition) {
    using borvane::image::DecodeHex;
    using borvane::image::DecodeHexScalar;
    const std::string digits = "0123456789ABCDEFabcdef";
    std::string valid_chars;
    std::string invalid_chars;
    for (int c = 0; c < 256; ++c) {
        (digits.find(static_cast<char>(c)) != std::string::npos ? valid_chars : invalid_chars) +=
            static_cast<char>(c);
    }
    ASSERT_EQ(valid_chars.size(), 22u);
    // The value of a digit as the record format defines it.
    const auto value = [](char c) {
        return c <= '9' ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
    };

    constexpr uint32_t kMost = borvane::image::kMaxRecordData;
    for (uint32_t n = 0; n <= kMost; ++n) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        // Digits in every position: each rotation of the digit list across the record.
        for (std::size_t shift = 0; shift < digits.size(); ++shift) {
            std::string text(2 * n, '0');
            std::vector<uint8_t> expected(n);
            for (std::size_t i = 0; i < text.size(); ++i) {
                text[i] = digits[(i + shift) % digits.size()];
            }
            for (uint32_t b = 0; b < n; ++b) {
                expected[b] =
                    static_cast<uint8_t>(value(text[2 * b]) << 4 | value(text[2 * b + 1]));
            }
            // One byte past the record on each side shows a write outside it.
            std::vector<uint8_t> wide(n + 2, 0x5A), plain(n + 2, 0x5A);
            uint32_t wide_sum = 7;
            uint32_t plain_sum = 7;
            ASSERT_TRUE(borvane::image::DecodeHexSum(text.data(), n, wide.data() + 1, &wide_sum));
            ASSERT_TRUE(DecodeHexScalar(text.data(), n, plain.data() + 1, &plain_sum));
            uint32_t sum = 7;
            for (uint8_t b : expected) sum += b;
            // A checksum needs the low byte of the sum only.
            EXPECT_EQ(wide_sum & 0xFF, sum & 0xFF);
            EXPECT_EQ(plain_sum & 0xFF, sum & 0xFF);
            EXPECT_EQ(std::vector<uint8_t>(wide.begin() + 1, wide.end() - 1), expected);
            EXPECT_EQ(wide, plain);
            EXPECT_EQ(wide.front(), 0x5A);
            EXPECT_EQ(wide.back(), 0x5A);
        }
        // Every other character, in every position, is refused by both.
        std::vector<uint8_t> out(n + 1);
        for (std::size_t at = 0; at < 2 * n; ++at) {
            for (char bad : invalid_chars) {
                std::string text(2 * n, 'f');
                text[at] = bad;
                const bool wide = DecodeHex(text.data(), n, out.data());
                const bool plain = DecodeHexScalar(text.data(), n, out.data());
                if (wide || plain) {
                    ADD_FAILURE() << "character " << int(static_cast<unsigned char>(bad)) << " at "
                                  << at << ": wide " << wide << ", plain " << plain;
                }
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
