/*
 * Turns S-record text lines into data the conversions can check: error texts, a checksum verdict
 * for any record line, and short notes on accepted bad checksums and ignored S1/S2 records.
 * LineReader reads one regular file through a single buffer and splits it at '\n'. Open must come
 * first, and it resets the reader so the same object can read another file. Next hands out views
 * into the buffer that stay valid only until the next call. Rescan steps back one line and reads
 * it again.
 */
#include "image/srecord_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "binary_file.h"

namespace borvane::image {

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

// Returns false, giving no verdict, for a line under 6 characters, an odd digit count, more than
// 128 bytes, a bad digit, or a count byte that disagrees with the line. For "S5030003F9" there are
// 4 bytes (03 00 03 F9), and bytes[0] is 3, which equals count - 1; the sum is 03+00+03 = 6,
// written is 0xF9, and right is ChecksumFor(6).
bool RecordChecksum(std::string_view line, uint8_t& written, uint8_t& right) {
    if (line.size() < 6 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return false;
    uint32_t sum = 0;
    uint8_t bytes[128];
    const std::size_t count = (line.size() - 2) / 2;
    if ((line.size() - 2) % 2 != 0 || count > sizeof bytes) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t hi = Digit(line[2 + 2 * i]);
        const uint8_t lo = Digit(line[3 + 2 * i]);
        if ((hi | lo) & kBadDigit) return false;
        bytes[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    // The count byte counts the bytes after it: address, data and checksum.
    if (bytes[0] != count - 1) return false;
    for (std::size_t i = 0; i + 1 < count; ++i) sum += bytes[i];
    written = bytes[count - 1];
    right = ChecksumFor(sum);
    return true;
}

std::string ChecksumText(uint8_t written, uint8_t right) {
    char text[64];
    std::snprintf(text, sizeof text, "checksum 0x%02X, the record adds up to 0x%02X", written,
                  right);
    return text;
}

std::string WrongChecksums::Note() const {
    if (count_ == 0) return {};
    return std::to_string(count_) +
           (count_ == 1 ? " record with a wrong checksum" : " records with wrong checksums") +
           " accepted (first: " + first_ + ")";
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

// stat comes before open, so a FIFO or device is refused without ever being opened for reading.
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
    // Checking again on the open descriptor catches a path that changed to a non-regular file
    // between stat and open; errno is saved because close may overwrite it.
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
    // The buffer only grows across opens, and it keeps room for kKeptChars of a carried partial
    // line plus one spare byte.
    if (!buffer_ || block > capacity_) {
        buffer_.reset(new char[block + kKeptChars + 1]);
        capacity_ = block;
    }
    return OpenResult::Opened;
}

// A zero-byte read and an error both end the file; failed_ marks the error so Next can report
// ReadError rather than End. EINTR retries the read.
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
            // A final line without '\n' is still returned; End comes only once nothing is left.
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

        // A line longer than kKeptChars is cut to kKeptChars and flagged overlong, and its '\r' is
        // then left in place.
        std::size_t len = stop - begin_;
        if (len > kKeptChars) {
            len = kKeptChars;
            overlong = true;
        }
        if (!overlong && len > 0 && base[begin_ + len - 1] == '\r') --len;
        line = std::string_view(base + begin_, len);
        // If the line ended at end of file with no '\n', begin_ lands on end_ so the next call
        // returns End.
        begin_ = stop < end_ ? stop + 1 : end_;
        ++line_number_;
        return Result::Line;
    }
}

// Rewinds to line_begin_ and undoes the line count, so the same line is read again with the same
// number.
LineReader::Result LineReader::Rescan(std::string_view& line, bool& overlong) {
    begin_ = line_begin_;
    --line_number_;
    return Next(line, overlong);
}

}  // namespace borvane::image
