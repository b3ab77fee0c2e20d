#include "image/srecord_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "binary_file.h"

namespace borvane::image {
namespace {

constexpr std::array<uint8_t, 256> MakeHexTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kBadDigit;
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
    return table;
}

constexpr std::array<uint8_t, 256> kHexValue = MakeHexTable();

inline uint8_t Digit(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

static_assert(std::endian::native == std::endian::little,
              "the eight-character decoder reads characters as a little-endian word");

constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of x (all bytes below 0x80) that lies in [lo, hi].
inline uint64_t InRange(uint64_t x, uint8_t lo, uint8_t hi) {
    return (x + kEachByte * (0x80 - lo)) & ~(x + kEachByte * (0x7F - hi)) & kHighBits;
}

// Decodes 8 hexadecimal characters into 4 bytes, all characters checked at once.
// Decoding costs more than anything else in a conversion, so it works on eight
// characters per step rather than one.
inline bool DecodeHex8(const char* p, uint8_t* out) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    const uint64_t is_digit = InRange(x, '0', '9');
    const uint64_t is_letter = InRange(x | (kEachByte * 0x20), 'a', 'f');
    const bool valid = (x & kHighBits) == 0 && (is_digit | is_letter) == kHighBits;
    // Byte values: the low nibble, plus 9 for letters ('A' = 0x41 -> 1 + 9).
    uint64_t v = (x & (kEachByte * 0x0F)) + (is_letter >> 7) * 9;
    // Characters come first-digit-first: pair them into bytes, then close the gaps.
    v = ((v & 0x00FF00FF00FF00FFull) << 4) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
    const uint32_t bytes = static_cast<uint32_t>(v);
    std::memcpy(out, &bytes, sizeof bytes);
    return valid;
}

}  // namespace

const char* RecordErrorText(RecordError error) {
    switch (error) {
        case RecordError::None: return "no error";
        case RecordError::CountBelowFive: return "record count below 5";
        case RecordError::TooManyBytes: return "more than 43 data bytes in a record";
        case RecordError::BadDigit: return "bad hexadecimal digit";
        case RecordError::LengthMismatch: return "record length disagrees with its count";
    }
    return "bad record";
}

RecordError ParseS3(std::string_view line, S3Record& record) {
    if (line.size() < 4) return RecordError::LengthMismatch;
    const uint8_t ch = Digit(line[2]);
    const uint8_t cl = Digit(line[3]);
    if ((ch | cl) & kBadDigit) return RecordError::BadDigit;
    const uint32_t count = (uint32_t{ch} << 4) | cl;
    if (count < 5) return RecordError::CountBelowFive;
    if (count - 5 > kMaxRecordData) return RecordError::TooManyBytes;
    if (line.size() != 4 + 2 * std::size_t{count}) return RecordError::LengthMismatch;

    uint8_t a[4];
    const bool address_ok = DecodeHex8(line.data() + 4, a);
    const uint8_t checksum = Digit(line[line.size() - 2]) | Digit(line[line.size() - 1]);
    if (!address_ok || (checksum & kBadDigit)) return RecordError::BadDigit;

    record.address = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
    record.length = count - 5;
    record.digits = line.data() + 12;
    return RecordError::None;
}

bool DecodeData(const S3Record& record, uint8_t* out) {
    const char* p = record.digits;
    bool valid = true;
    uint32_t i = 0;
    for (; i + 4 <= record.length; i += 4) valid &= DecodeHex8(p + 2 * i, out + i);
    uint8_t bad = valid ? 0 : kBadDigit;
    for (; i < record.length; ++i) {
        const uint8_t hi = Digit(p[2 * i]);
        const uint8_t lo = Digit(p[2 * i + 1]);
        bad |= hi | lo;
        out[i] = static_cast<uint8_t>((hi << 4) | (lo & 0x0F));
    }
    return (bad & kBadDigit) == 0;
}

std::string IgnoredRecords::Text() const {
    std::string text;
    const auto add = [&text](uint32_t count, const char* type) {
        if (count == 0) return;
        if (!text.empty()) text += " and ";
        text += std::to_string(count) + " " + type + (count == 1 ? " record" : " records");
    };
    add(s1_, "S1");
    add(s2_, "S2");
    if (!text.empty()) text += " ignored";
    return text;
}

LineReader::LineReader(std::size_t block_size) : block_size_(block_size) {}

LineReader::~LineReader() {
    if (fd_ >= 0) ::close(fd_);
}

LineReader::OpenResult LineReader::Open(const char* path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    begin_ = end_ = 0;
    eof_ = failed_ = false;
    line_number_ = 0;
    struct stat st {};
    if (::stat(path, &st) != 0) return OpenResult::CannotOpen;
    if (!S_ISREG(st.st_mode)) return OpenResult::NotRegular;
    const int fd = ::open(path, platform::kOpenReadNoWait);
    if (fd < 0) return OpenResult::CannotOpen;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return OpenResult::NotRegular;
    }
    platform::PrepareSequentialRead(fd);
    fd_ = fd;
    // A small file needs no more buffer than its own size.
    const std::size_t block =
        std::min(block_size_, std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 4096));
    if (!buffer_ || block > capacity_) {
        buffer_.reset(new char[block + kKeptChars + 1]);
        capacity_ = block;
    }
    return OpenResult::Opened;
}

bool LineReader::Fill() {
    const std::size_t capacity = capacity_ + kKeptChars;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.get() + end_, capacity - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        eof_ = true;
        failed_ = got < 0;
        return false;
    }
}

LineReader::Result LineReader::Next(std::string_view& line, bool& overlong) {
    overlong = false;
    if (fd_ < 0) return Result::ReadError;
    std::size_t scan = begin_;
    for (;;) {
        char* base = buffer_.get();
        const void* nl = end_ > scan ? std::memchr(base + scan, '\n', end_ - scan) : nullptr;
        std::size_t stop = 0;
        if (nl != nullptr) {
            stop = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        } else if (eof_) {
            if (failed_) return Result::ReadError;
            if (begin_ == end_ && !overlong) return Result::End;
            stop = end_;
        } else {
            // An unfinished line: keep at most kKeptChars of it at the front of the
            // buffer (a longer one is overlong whatever follows) and read on.
            std::size_t partial = end_ - begin_;
            if (partial > kKeptChars) {
                partial = kKeptChars;
                overlong = true;
            }
            std::memmove(base, base + begin_, partial);
            begin_ = 0;
            end_ = partial;
            scan = partial;
            Fill();
            continue;
        }

        std::size_t len = stop - begin_;
        if (len > kKeptChars) {
            len = kKeptChars;
            overlong = true;
        }
        if (!overlong && len > 0 && base[begin_ + len - 1] == '\r') --len;
        line = std::string_view(base + begin_, len);
        begin_ = stop < end_ ? stop + 1 : end_;
        ++line_number_;
        return Result::Line;
    }
}

}  // namespace borvane::image
