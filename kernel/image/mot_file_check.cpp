// dl_CheckMotFile: the checks of an S-record file that need no flash layout, for a front
// end's pre-flight before any link is opened. It reads the file and nothing else: the
// kernel's state, the log and the last failure reason stay as they were.
//
// It refuses what the conversions refuse whatever the layout: a record line that is not
// a sound S3 record, a record whose checksum disagrees with its bytes (unless accepted), a
// file without S3 data, without an S7 record, or with no data before its S7 record, and a
// path that is not a regular file. Whether the records fit the flash devices is left to
// the conversion.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "borvane.h"
#include "image/srecord_reader.h"

namespace borvane::image {
namespace {

constexpr std::size_t kCheckReadBlock = 1u << 20;

std::string AtLine(uint32_t line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

// 0 or BORVANE_CONVERT_IMAGE_FAILED; reason says why, or notes accepted checksums.
int CheckMotFile(const char* path, bool accept_bad_checksums, std::string& reason) {
    if (path == nullptr) {
        reason = "no file named";
        return BORVANE_CONVERT_IMAGE_FAILED;
    }
    LineReader reader(kCheckReadBlock);
    switch (reader.Open(path)) {
        case LineReader::OpenResult::Opened: break;
        case LineReader::OpenResult::NotRegular:
            reason = "not a regular file";
            return BORVANE_CONVERT_IMAGE_FAILED;
        case LineReader::OpenResult::CannotOpen:
            reason = std::string("cannot open: ") + std::strerror(errno);
            return BORVANE_CONVERT_IMAGE_FAILED;
    }

    WrongChecksums wrong;
    bool saw_data = false;
    bool saw_end = false;
    bool data_before_end = false;
    uint8_t data[kMaxRecordData];
    std::string_view line;
    bool overlong = false;
    for (;;) {
        const LineReader::Result got = reader.Next(line, overlong);
        if (got == LineReader::Result::End) break;
        if (got == LineReader::Result::ReadError) {
            reason = std::string("read error: ") + std::strerror(errno);
            return BORVANE_CONVERT_IMAGE_FAILED;
        }
        if (line.size() < 2 || line[0] != 'S') continue;
        uint8_t written = 0;
        uint8_t right = 0;
        if (line[1] == '3') {
            S3Record record;
            const RecordError error = ParseS3(line, record);
            if (error == RecordError::None && !DecodeData(record, data, &right)) {
                reason = AtLine(reader.line_number(), RecordErrorText(RecordError::BadDigit));
                return BORVANE_CONVERT_IMAGE_FAILED;
            }
            if (error != RecordError::None) {
                reason = AtLine(reader.line_number(), RecordErrorText(error));
                return BORVANE_CONVERT_IMAGE_FAILED;
            }
            written = record.checksum;
            if (record.length > 0) {
                saw_data = true;
                if (!saw_end) data_before_end = true;
            }
        } else {
            if (!RecordChecksum(line, written, right)) written = right = 0;
            if (line[1] == '7') saw_end = true;
        }
        if (written != right) {
            if (!accept_bad_checksums) {
                reason = AtLine(reader.line_number(), ChecksumText(written, right));
                return BORVANE_CONVERT_IMAGE_FAILED;
            }
            wrong.Add(reader.line_number(), written, right);
        }
    }
    if (!saw_data) {
        reason = "no S3 data records";
    } else if (!saw_end) {
        reason = "no S7 end record: the file is incomplete";
    } else if (!data_before_end) {
        reason = "no data before the S7 end record: nothing to program";
    } else {
        reason = wrong.Note();
        return 0;
    }
    return BORVANE_CONVERT_IMAGE_FAILED;
}

}  // namespace
}  // namespace borvane::image

extern "C" BORVANE_API int dl_CheckMotFile(const char* path, int accept_bad_checksums, char* reason,
                                           int reason_size) {
    std::string text;
    const int status = borvane::image::CheckMotFile(path, accept_bad_checksums != 0, text);
    if (reason != nullptr && reason_size > 0) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(reason_size) - 1);
        std::memcpy(reason, text.data(), n);
        reason[n] = '\0';
    }
    return status;
}
