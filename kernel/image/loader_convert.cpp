// dl_ConvertLd: the loader file "r_INTEL.mot" of the start directory into the loader
// image that the boot handshake sends.
//
// The loader must fit its 8192-byte buffer as written: a record below the base address or past
// 8192 bytes from it, a broken record (the same rules as for firmware images), or a second line
// that is not an S3 record refuses the file with BORVANE_CONVERT_LOADER_FAILED and the same
// message as a missing file, plus a log line naming the line. So does a loader that would send
// nothing, with a log line saying why: no S3 data, no S7 record (the file was cut short), or no
// data record before the S7 record; and a path that names a FIFO, a device or a folder, refused
// before it is opened for reading. A record whose checksum disagrees with its bytes refuses the
// file as well (the log line gives both), unless the caller accepts such files
// (dl_SetAcceptBadChecksums): a loader damaged in transfer would be sent to the handset and
// fail there with no hint why. Length never exceeds what was written, and it is 0 after a
// refusal.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "image/srecord_reader.h"
#include "state/kernel_state.h"

namespace borvane::image {
namespace {

constexpr const char* kLoaderFile = "r_INTEL.mot";
constexpr std::size_t kLoaderReadBlock = 64 * 1024;

int LoaderFailed() {
    host::ShowMessage("convet Loader Mot to Binary Error!", "Memory Error");
    return BORVANE_CONVERT_LOADER_FAILED;
}

// Logs "-- <path><what>", makes it the failure's reason and shows the failure.
int Refuse(const char* path, const std::string& what) {
    host::Log("-- %s%s\r\n", path, what.c_str());
    host::SetReason(path + what);
    return LoaderFailed();
}

// Opens the loader file, or shows the failure.
int OpenLoader(LineReader& reader, const char* path) {
    const LineReader::OpenResult result = reader.Open(path);
    if (result == LineReader::OpenResult::Opened) return 0;
    if (result == LineReader::OpenResult::NotRegular) {
        host::Log("-- %s: not a regular file\r\n", path);
        host::SetReason(std::string(path) + ": not a regular file");
    } else {
        host::SetReason(std::string(path) + ": cannot open: " + std::strerror(errno));
    }
    return LoaderFailed();
}

// Byte 0 of the loader image stands for the address of the record on the file's second
// line (the first is the header record). A second line that is not a sound S3 record
// gives no base address, and the file is refused.
int ReadBaseAddress(const char* path, uint32_t& base) {
    LineReader reader(kLoaderReadBlock);
    if (const int status = OpenLoader(reader, path); status != 0) return status;
    std::string_view line;
    bool overlong = false;
    for (int i = 0; i < 2; ++i) {
        if (reader.Next(line, overlong) != LineReader::Result::Line) {
            return Refuse(path, ": no second line to take the loader's address from");
        }
    }
    if (line.size() < 2 || line[0] != 'S' || line[1] != '3') {
        return Refuse(path, " line 2: not an S3 record");
    }
    S3Record record;
    if (const RecordError error = ParseS3(line, record); error != RecordError::None) {
        return Refuse(path, std::string(" line 2: ") + RecordErrorText(error));
    }
    base = record.address;
    return 0;
}

int ConvertLoader() {
    host::BeginStep();
    LoaderImage& loader = Kernel().Loader;
    if (!loader.Data) {
        loader.Data.reset(new (std::nothrow) uint8_t[kLoaderCapacity]);
        if (!loader.Data) {
            host::ShowMessage("-- Malloc the loader memory Error!", "Memory Error");
            return BORVANE_ALLOC_LOADER_FAILED;
        }
    }
    uint8_t* data = loader.Data.get();
    std::memset(data, 0, kLoaderCapacity);
    loader.BaseAddr = 0;
    loader.Length = 0;

    char path[kPathSize];
    if (!StartPath(kLoaderFile, path)) {
        return Refuse(Names().StartDirectory, std::string("/") + kLoaderFile + ": path too long");
    }
    uint32_t base = 0;
    if (const int status = ReadBaseAddress(path, base); status != 0) return status;
    loader.BaseAddr = base;

    LineReader reader(kLoaderReadBlock);
    if (const int status = OpenLoader(reader, path); status != 0) return status;
    const auto refuse = [&](const char* what) {
        loader.Length = 0;
        return Refuse(path, " line " + std::to_string(reader.line_number()) + ": " + what);
    };

    // Length is the end of the last data record read before an S7 record.
    bool have_record = false;
    bool saw_end = false;
    uint64_t placed_bytes = 0;
    IgnoredRecords ignored;
    const bool accept_bad_checksums = AcceptBadChecksums();
    WrongChecksums wrong_checksums;
    // True when the record's checksum may stand: right, or accepted and counted.
    const auto checksum_stands = [&](uint8_t written, uint8_t right) {
        if (written == right) return true;
        if (!accept_bad_checksums) return false;
        wrong_checksums.Add(reader.line_number(), written, right);
        return true;
    };
    uint32_t last_end = 0;
    std::string_view line;
    bool overlong = false;
    for (;;) {
        const LineReader::Result got = reader.Next(line, overlong);
        if (got == LineReader::Result::End) break;
        if (got == LineReader::Result::ReadError) return refuse(std::strerror(errno));
        if (line.size() < 2 || line[0] != 'S') continue;
        if (line[1] == '3') {
            S3Record record;
            const RecordError error = ParseS3(line, record);
            if (error != RecordError::None) return refuse(RecordErrorText(error));
            const uint64_t offset = uint64_t{record.address} - base;
            if (record.address < base || offset + record.length > kLoaderCapacity) {
                return refuse("record outside the loader's 8192 bytes");
            }
            uint8_t right = 0;
            if (!DecodeData(record, data + offset, &right)) {
                return refuse(RecordErrorText(RecordError::BadDigit));
            }
            if (!checksum_stands(record.checksum, right)) {
                return refuse(ChecksumText(record.checksum, right).c_str());
            }
            have_record = true;
            placed_bytes += record.length;
            last_end = static_cast<uint32_t>(offset + record.length);
        } else {
            uint8_t written = 0;
            uint8_t right = 0;
            if (RecordChecksum(line, written, right) && !checksum_stands(written, right)) {
                return refuse(ChecksumText(written, right).c_str());
            }
            if (line[1] == '7') {
                loader.Length = have_record ? last_end : 0;
                saw_end = true;
            } else {
                ignored.Count(line);
            }
        }
    }

    // A loader of no bytes would be sent as an empty frame, and the failure would show
    // only later, as a handset that does not answer.
    const auto nothing = [&](const std::string& why) {
        host::Log("-- %s\r\n", why.c_str());
        host::SetReason(std::string(path) + ": " + why);
        loader.Length = 0;
        return LoaderFailed();
    };
    const std::string ignored_text = ignored.Text();
    if (placed_bytes == 0) {
        return nothing("no S3 data records" + (ignored_text.empty() ? "" : "; " + ignored_text));
    }
    if (!saw_end) return nothing("no S7 end record: the file is incomplete");
    if (loader.Length == 0) return nothing("no data before the S7 end record: nothing to send");
    if (!ignored_text.empty()) host::Log("-- %s\r\n", ignored_text.c_str());
    if (wrong_checksums.count() != 0) {
        host::Log("-- %s: %s\r\n", path, wrong_checksums.Note().c_str());
    }
    return 0;
}

}  // namespace
}  // namespace borvane::image

extern "C" BORVANE_API int dl_ConvertLd(void) {
    return borvane::image::ConvertLoader();
}
