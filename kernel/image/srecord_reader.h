// Reading S-record text: a line reader that pulls the file in large blocks, and the
// decoding of S3 data records. Shared by the image and the loader conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "image/hex_digits.h"

namespace borvane::image {

// The most data bytes one S3 record may carry. The firmware files this kernel reads are
// made for a line limit of 99 characters: "S3", the count, the 8 address digits and 2
// digits per byte must fit, 12 + 2n <= 99, n <= 43. A record of 43 bytes is 100
// characters with its checksum, which conversion does not need. A longer record is
// refused rather than cut, so that no data is silently lost.
inline constexpr uint32_t kMaxRecordData = 43;

enum class RecordError {
    None,
    CountBelowFive,  // the count cannot even cover the address and the checksum
    TooManyBytes,    // more than kMaxRecordData data bytes
    BadDigit,        // a character that is not a hexadecimal digit
    LengthMismatch,  // the line holds fewer or more characters than its count says
};

// A short text for log lines, e.g. "bad hexadecimal digit".
const char* RecordErrorText(RecordError error);

// An S3 record whose header has been checked: the count agrees with the line and the
// count, address and checksum are hexadecimal. The data digits are decoded separately,
// straight into their destination, once the caller knows where they may go.
struct S3Record {
    uint32_t address = 0;
    uint32_t length = 0;           // data bytes, count - 5
    const char* digits = nullptr;  // 2 * length hexadecimal characters
    uint32_t header_sum = 0;       // the count and the four address bytes, added up
    uint8_t checksum = 0;          // the record's last byte, as written
};

// The checksum a record's bytes call for: the one's complement of the low byte of the
// sum of its count, address and data bytes.
inline uint8_t ChecksumFor(uint32_t sum) {
    return static_cast<uint8_t>(~sum & 0xFFu);
}

// Checks an S3 line (without its line end) and fills record. The record is exactly
// 4 + 2 * count characters long: "S3", the count, then count bytes as digit pairs
// (address, data, checksum). The checksum is compared once the data is decoded
// (DecodeData gives the data's sum). Inline, as it runs once per record of files of a
// million records.
inline RecordError ParseS3(std::string_view line, S3Record& record) {
    if (line.size() < 4) return RecordError::LengthMismatch;
    const uint8_t ch = Digit(line[2]);
    const uint8_t cl = Digit(line[3]);
    if ((ch | cl) & kBadDigit) return RecordError::BadDigit;
    const uint32_t count = (uint32_t{ch} << 4) | cl;
    if (count < 5) return RecordError::CountBelowFive;
    if (count - 5 > kMaxRecordData) return RecordError::TooManyBytes;
    if (line.size() != 4 + 2 * std::size_t{count}) return RecordError::LengthMismatch;

    uint32_t address = 0;
    const bool address_ok = DecodeHex32(line.data() + 4, &address);
    const uint8_t sum_high = Digit(line[line.size() - 2]);
    const uint8_t sum_low = Digit(line[line.size() - 1]);
    if (!address_ok || ((sum_high | sum_low) & kBadDigit)) return RecordError::BadDigit;

    record.address = address;
    record.length = count - 5;
    record.digits = line.data() + 12;
    // The four address bytes added pairwise, then the two pair sums.
    const uint32_t pairs = (address & 0x00FF00FFu) + ((address >> 8) & 0x00FF00FFu);
    record.header_sum = count + (pairs & 0xFFFFu) + (pairs >> 16);
    record.checksum = static_cast<uint8_t>((sum_high << 4) | sum_low);
    return RecordError::None;
}

// Decodes record.length bytes of data into out and gives the checksum the record's
// bytes call for in *right. False on a non-hexadecimal digit; out may then hold part of
// the data.
inline bool DecodeData(const S3Record& record, uint8_t* out, uint8_t* right) {
    uint32_t sum = record.header_sum;
    const bool valid = DecodeHexSum(record.digits, record.length, out, &sum);
    *right = ChecksumFor(sum);
    return valid;
}

inline bool DecodeData(const S3Record& record, uint8_t* out) {
    return DecodeHex(record.digits, record.length, out);
}

// The checksum of a record line of any type ("S0" .. "S9"), as written and as its bytes
// call for. Records other than S3 carry no data for the conversions, but a wrong
// checksum there says as much about the file as one in a data record. A line that is
// not a well-formed record (a count that disagrees with its length, a character that is
// not a hexadecimal digit) has no checksum to compare: false.
bool RecordChecksum(std::string_view line, uint8_t& written, uint8_t& right);

// The refusal text for a record whose checksum is wrong, without its line:
// "checksum 0xAA, the record adds up to 0xBB", where 0xBB is the checksum its bytes call
// for.
std::string ChecksumText(uint8_t written, uint8_t right);

// Whether the conversions accept records whose checksum is wrong (dl_SetAcceptBadChecksums):
// some generators write no checksums at all. Off unless a caller turns it on; dl_Exit
// leaves it as it is.
bool AcceptBadChecksums();

// The wrong checksums a file had when they are accepted, for the note that says so.
class WrongChecksums {
public:
    void Add(uint32_t line, uint8_t written, uint8_t right) {
        if (count_++ == 0)
            first_ = "line " + std::to_string(line) + ": " + ChecksumText(written, right);
    }
    uint32_t count() const { return count_; }
    // "2 records with wrong checksums accepted (first: line 7: checksum 0x00, the record
    // adds up to 0x5A)", or "" when there were none.
    std::string Note() const;

private:
    uint32_t count_ = 0;
    std::string first_;
};

// Counts the data records with 16- and 24-bit addresses (S1, S2), which no conversion
// places, so that a log line can say how many a file held.
class IgnoredRecords {
public:
    // Counts the line if it is an S1 or S2 record.
    void Count(std::string_view line) {
        if (line.size() >= 2 && line[0] == 'S') {
            if (line[1] == '1') ++s1_;
            if (line[1] == '2') ++s2_;
        }
    }
    // "2 S1 records and 1 S2 record ignored", or "" when there were none.
    std::string Text() const;

private:
    uint32_t s1_ = 0;
    uint32_t s2_ = 0;
};

// Reads a file line by line with read(2) in large blocks, without an allocation per
// line. Lines end at '\n'; a '\r' before it is dropped. Lines longer than kKeptChars
// are handed over cut to kKeptChars characters with `overlong` set, so that a record
// line of any length is seen as too long rather than in pieces.
class LineReader {
public:
    static constexpr std::size_t kKeptChars = 128;

    // Reads up to block_size bytes at once (less for a smaller file).
    explicit LineReader(std::size_t block_size = 1u << 20);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    enum class OpenResult {
        Opened,
        CannotOpen,  // missing or unreadable (errno says why)
        NotRegular,  // a FIFO, a device, a folder: refused before it is opened for reading
    };

    // Opens a regular file. The path is examined before it is opened, because opening a
    // FIFO for reading waits for a writer, possibly for ever; it is then opened without
    // waiting and examined again, in case it was replaced in between.
    OpenResult Open(const char* path);

    enum class Result { Line, End, ReadError };

    // The next line, valid until the next call. line_number counts from 1.
    Result Next(std::string_view& line, bool& overlong);
    uint32_t line_number() const { return line_number_; }

    // As Next, but the end of an S3 record's line is first looked for where its count
    // puts it, 4 + 2 * count characters on, and the text is searched only when no line
    // end ("\n" or "\r\n") stands there; `guessed` tells that the line was found so.
    // Such a line is the one Next would give when none of its characters after "S3" is a
    // '\n', which holds whenever they are all hexadecimal digits, as they are in every
    // record that converts. A caller that finds otherwise, or refuses the line for any
    // reason, calls Rescan for the line as Next finds it.
    Result NextGuessed(std::string_view& line, bool& overlong, bool& guessed);

    // The line NextGuessed last gave, again, as Next finds it. Only right after it.
    Result Rescan(std::string_view& line, bool& overlong);

private:
    bool Fill();

    int fd_ = -1;
    std::size_t block_size_;    // the most read at once
    std::size_t capacity_ = 0;  // read size the buffer holds, besides kKeptChars
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;  // first unconsumed byte
    std::size_t end_ = 0;    // one past the last byte read
    bool eof_ = false;
    bool failed_ = false;
    uint32_t line_number_ = 0;
    std::size_t line_begin_ = 0;  // where the line NextGuessed gave begins
};

inline LineReader::Result LineReader::NextGuessed(std::string_view& line, bool& overlong,
                                                  bool& guessed) {
    guessed = false;
    const char* p = buffer_.get() + begin_;
    const std::size_t held = end_ - begin_;
    if (held >= 4 && p[0] == 'S' && p[1] == '3') {
        const uint8_t high = Digit(p[2]);
        const uint8_t low = Digit(p[3]);
        const uint32_t count = (uint32_t{high} << 4) | low;
        // A line whose count cannot be a record's is searched for, to be refused as such.
        if (((high | low) & kBadDigit) == 0 && count >= 5 && count - 5 <= kMaxRecordData) {
            const std::size_t len = 4 + 2 * std::size_t{count};
            std::size_t next = 0;
            if (len < held && p[len] == '\n') {
                next = len + 1;
            } else if (len + 1 < held && p[len] == '\r' && p[len + 1] == '\n') {
                next = len + 2;
            }
            if (next != 0) {
                overlong = false;
                guessed = true;
                line = std::string_view(p, len);
                line_begin_ = begin_;
                begin_ += next;
                ++line_number_;
                return Result::Line;
            }
        }
    }
    return Next(line, overlong);
}

}  // namespace borvane::image
