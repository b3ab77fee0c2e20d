// dl_ConvertImg: an S-record firmware file into the flash devices' image buffers, with
// the devices' ranges and the block plan.
//
// S3 records carry the data and S7 records close the ranges; every other line is passed over
// (S1 and S2 data records are counted for the log). A file the devices cannot hold as it stands
// is refused whole with BORVANE_CONVERT_IMAGE_FAILED and a log line naming the file and line: a
// record partly or wholly outside every device's buffer, a count below 5, more than 43 data
// bytes, a character that is not a hexadecimal digit (either case is accepted), or a line whose
// length disagrees with its count. So is a file that would program nothing, with a log line
// that says why: one without S3 data (not an S-record file, or one of 16- or 24-bit records
// only), one without an S7 record (cut short, as an interrupted copy leaves it), or one whose
// data all follows its S7 record. Only regular files are read: a FIFO, a device or a folder is
// refused before it is opened for reading.
//
// Every record's checksum is compared with its bytes, in records of every type: a record whose
// checksum differs refuses the file like a broken record ("line N: checksum 0xAA, the record
// adds up to 0xBB"), because a file damaged in transfer would otherwise be programmed and pass
// its block-sample check. A caller that takes files from generators that write no checksums
// turns this off (dl_SetAcceptBadChecksums); the log then says how many records had a wrong
// checksum.
//
// Earlier records of a refused file may already sit in the buffers; the image
// bookkeeping is reset again so that nothing of it is marked or in range.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "image/block_plan.h"
#include "image/srecord_reader.h"
#include "state/kernel_state.h"

namespace borvane::image {
namespace {

// True when no two devices in use overlap. Then the device that holds an address is the
// only one that does, and records that follow one another in one device can skip the
// device search (see DeviceCache).
bool DevicesAreDisjoint(const KernelConfig& k, uint32_t devices) {
    for (uint32_t d = 0; d < devices; ++d) {
        const FlashDevice& dev = k.Device[d];
        const uint64_t d_end = uint64_t{dev.PhyStartAddr} + dev.PhyLen;
        for (uint32_t e = d + 1; e < devices; ++e) {
            const FlashDevice& other = k.Device[e];
            const uint64_t e_end = uint64_t{other.PhyStartAddr} + other.PhyLen;
            if (dev.PhyStartAddr < e_end && other.PhyStartAddr < d_end) return false;
        }
    }
    return true;
}

// True when every device's blocks follow one another upwards without overlapping. Then
// the block that holds an address is the only one that does, and consecutive records
// in one block can skip the block search (see BlockCache).
bool BlocksAreOrdered(const KernelConfig& k, uint32_t devices) {
    for (uint32_t d = 0; d < devices; ++d) {
        const FlashDevice& dev = k.Device[d];
        const uint32_t count = dev.BlockCount();
        for (uint32_t i = 0; i + 1 < count; ++i) {
            if (uint64_t{dev.BlockStart[i]} + dev.BlockSize[i] > dev.BlockStart[i + 1])
                return false;
        }
    }
    return true;
}

// The device the last record went to, and the addresses its buffer can take. Images
// are written a device at a time, so most records land where the one before did.
struct DeviceCache {
    bool valid = false;
    uint32_t index = 0;
    uint64_t start = 0;  // PhyStartAddr
    uint64_t end = 0;    // PhyStartAddr + the bytes its buffer holds (at most PhyLen)

    bool Takes(uint32_t address, uint32_t length) const {
        return valid && address >= start && address < end && uint64_t{address} + length <= end;
    }
};

// The block the last record fell into. Images are mostly written in address order, so
// most records land in the block of the record before; with an ordered plan such a
// record would mark nothing new.
struct BlockCache {
    bool valid = false;
    uint32_t device = 0;
    uint64_t start = 0;
    uint64_t end = 0;

    bool Covers(uint32_t d, uint32_t address, uint32_t length) const {
        return valid && d == device && address >= start && uint64_t{address} + length <= end;
    }
};

// The erased state (0xFF) of the image buffers, written by the conversion itself: each
// buffer is filled up to where records reach, just before their bytes go in, and what
// no record reached is filled at the end. Records in address order, as images are
// written, then leave no byte to fill twice, and a gap is filled while the records
// around it are still in the cache; the buffers hold 0xFF everywhere else when the
// conversion returns, as if they had been filled first.
class ErasedFill {
public:
    ErasedFill(KernelConfig& k, uint32_t devices) : k_(k), devices_(devices) {
        for (uint32_t d = 0; d < devices_; ++d) {
            const FlashDevice& dev = k_.Device[d];
            limit_[d] = dev.ImageBuffer ? std::min(dev.PhyLen, dev.BufferLen) : 0;
        }
    }
    ErasedFill(const ErasedFill&) = delete;
    ErasedFill& operator=(const ErasedFill&) = delete;

    // Before bytes go to [offset, end) of device d's buffer (inside it): every byte below
    // end has then been filled or written by a record.
    void Before(uint32_t d, uint32_t offset, uint32_t end) {
        uint32_t& filled = filled_[d];
        if (end <= filled) return;
        if (offset > filled)
            std::memset(k_.Device[d].ImageBuffer.get() + filled, 0xFF, offset - filled);
        filled = end;
    }

    // Every byte is to be filled again (the records placed so far are taken back).
    void Restart() { filled_.fill(0); }

    // Fills what no record reached. Later records would overwrite the fill, so this
    // comes once the conversion has placed its last record.
    void Complete() {
        for (uint32_t d = 0; d < devices_; ++d) {
            if (filled_[d] < limit_[d]) {
                std::memset(k_.Device[d].ImageBuffer.get() + filled_[d], 0xFF,
                            limit_[d] - filled_[d]);
            }
            filled_[d] = limit_[d];
        }
    }

private:
    KernelConfig& k_;
    const uint32_t devices_;
    std::array<uint32_t, kMaxDevices> filled_{};  // filled or written below this offset
    std::array<uint32_t, kMaxDevices> limit_{};   // the bytes the buffer holds
};

// One conversion. The kernel record and the number of devices are taken once: nothing
// changes them while a file is read, and the loop over a million records should not
// ask a million times.
class ImageConversion {
public:
    explicit ImageConversion(const char* path)
        : path_(path), k_(Kernel()), devices_(DevicesInUse()), fill_(k_, devices_) {}

    // Converts the file into buffers that a reset left unfilled (BufferFill::ByTheConversion)
    // and fills them, whatever the result.
    int Run() {
        const int status = Convert();
        fill_.Complete();
        return status;
    }

private:
    int Convert() {
        switch (reader_.Open(path_)) {
            case LineReader::OpenResult::Opened: break;
            case LineReader::OpenResult::NotRegular:
                host::Log("-- %s: not a regular file\r\n", path_);
                host::SetReason(std::string(path_) + ": not a regular file");
                return BORVANE_CONVERT_IMAGE_FAILED;
            case LineReader::OpenResult::CannotOpen:
                host::SetReason(std::string(path_) + ": cannot open: " + std::strerror(errno));
                return BORVANE_CONVERT_IMAGE_FAILED;
        }
        disjoint_ = DevicesAreDisjoint(k_, devices_);
        ordered_ = disjoint_ && BlocksAreOrdered(k_, devices_);
        std::string_view line;
        bool overlong = false;
        bool guessed = false;
        for (;;) {
            LineReader::Result got = reader_.NextGuessed(line, overlong, guessed);
            if (got == LineReader::Result::Line && guessed) {
                // Every guessed line is an S3 record; only a refused one can be
                // other than what a search finds, and is then taken again as searched.
                if (PlaceRecord(line) == nullptr) continue;
                got = reader_.Rescan(line, overlong);
            }
            if (got == LineReader::Result::End) break;
            if (got == LineReader::Result::ReadError) {
                const char* why = std::strerror(errno);
                host::Log("-- %s: read error (%s)\r\n", path_, why);
                host::SetReason(std::string(path_) + ": read error (" + why + ")");
                return Reject();
            }
            if (line.size() < 2 || line[0] != 'S') continue;
            if (line[1] == '3') {
                if (const char* refused = PlaceRecord(line)) return RejectLine(refused);
            } else {
                if (const char* refused = CheckChecksum(line)) return RejectLine(refused);
                if (line[1] == '7') {
                    CloseRanges();
                    saw_end_ = true;
                } else {
                    ignored_.Count(line);
                }
            }
        }
        return Finish();
    }

    // Compares the checksum of a record other than S3: nullptr, or why the file is refused.
    const char* CheckChecksum(std::string_view line) {
        uint8_t written = 0;
        uint8_t right = 0;
        if (!RecordChecksum(line, written, right) || written == right) return nullptr;
        return WrongChecksum(written, right);
    }

    // A wrong checksum: counted when such files are accepted, else the refusal's text.
    const char* WrongChecksum(uint8_t written, uint8_t right) {
        if (accept_bad_checksums_) {
            wrong_checksums_.Add(reader_.line_number(), written, right);
            return nullptr;
        }
        refusal_ = ChecksumText(written, right);
        return refusal_.c_str();
    }

    // A file that would program nothing is not a success: an operator would see a
    // download pass and a verification agree while the handset was left as it was.
    int Finish() {
        const std::string ignored = ignored_.Text();
        if (placed_bytes_ == 0) {
            return RejectFile("no S3 data records" + (ignored.empty() ? "" : "; " + ignored));
        }
        if (!saw_end_) return RejectFile("no S7 end record: the file is incomplete");
        uint64_t in_range = 0;
        for (uint32_t d = 0; d < devices_; ++d) in_range += k_.Device[d].ImageLen;
        if (in_range == 0) {
            return RejectFile("no data before the S7 end record: nothing to program");
        }
        if (!ignored.empty()) host::Log("-- %s\r\n", ignored.c_str());
        if (wrong_checksums_.count() != 0) {
            host::Log("-- %s: %s\r\n", path_, wrong_checksums_.Note().c_str());
        }
        return 0;
    }

    // A record line refused: the log line and the reason name the file and the line.
    int RejectLine(const char* why) {
        host::Log("-- %s line %u: %s\r\n", path_, reader_.line_number(), why);
        host::SetReason(std::string(path_) + " line " + std::to_string(reader_.line_number()) +
                        ": " + why);
        return Reject();
    }

    // The file as a whole refused: the log line says why, the reason names the file too.
    int RejectFile(const std::string& why) {
        host::Log("-- %s\r\n", why.c_str());
        host::SetReason(std::string(path_) + ": " + why);
        return Reject();
    }

    // A rejected file leaves no half image behind: nothing marked, nothing in range.
    int Reject() {
        ResetImageBookkeeping(BufferFill::ByTheConversion);
        fill_.Restart();
        return BORVANE_CONVERT_IMAGE_FAILED;
    }

    // The device whose buffer takes the record, or kMaxDevices when none does. The
    // search gives the highest-numbered device that holds the address.
    uint32_t DeviceFor(uint32_t address, uint32_t length) {
        if (device_.Takes(address, length)) return device_.index;
        const uint32_t d = FindDevice(address);
        const FlashDevice& dev = k_.Device[d];
        const uint64_t limit = std::min(dev.PhyLen, dev.BufferLen);
        const uint64_t offset = uint64_t{address} - dev.PhyStartAddr;
        if (d >= devices_ || !dev.ImageBuffer || address < dev.PhyStartAddr || offset >= limit ||
            offset + length > limit) {
            return kMaxDevices;
        }
        device_.valid = disjoint_;
        device_.index = d;
        device_.start = dev.PhyStartAddr;
        device_.end = dev.PhyStartAddr + limit;
        return d;
    }

    // Places one S3 record: nullptr, or why it was refused.
    const char* PlaceRecord(std::string_view line) {
        S3Record record;
        const RecordError error = ParseS3(line, record);
        if (error != RecordError::None) return RecordErrorText(error);

        const uint32_t address = record.address;
        const uint32_t d = DeviceFor(address, record.length);
        if (d >= kMaxDevices) return "record outside the flash devices";
        FlashDevice& dev = k_.Device[d];
        const uint32_t offset = address - dev.PhyStartAddr;
        fill_.Before(d, offset, offset + record.length);
        uint8_t right = 0;
        if (!DecodeData(record, dev.ImageBuffer.get() + offset, &right)) {
            return RecordErrorText(RecordError::BadDigit);
        }
        if (record.checksum != right) {
            if (const char* refused = WrongChecksum(record.checksum, right)) return refused;
        }

        touched_[d] = true;
        if (dev.LowestAddr == kNoAddress || dev.LowestAddr >= address) dev.LowestAddr = address;
        if (!block_.Covers(d, address, record.length)) {
            const uint32_t block = MarkBlocks(address, record.length, MarkMode::Program);
            const uint32_t start = dev.BlockStart[block];
            const uint32_t size = dev.BlockSize[block];
            block_.valid =
                ordered_ && address >= start && uint64_t{address} < uint64_t{start} + size;
            block_.device = d;
            block_.start = start;
            block_.end = uint64_t{start} + size;
        }
        dev.WriteCursor = offset + record.length;
        placed_bytes_ += record.length;
        return nullptr;
    }

    // The range of each device reaches from its lowest address to the end of the last
    // record placed in it. A second S7 record measures again rather than adding on, so
    // that a range never reaches past what the file wrote.
    void CloseRanges() {
        for (uint32_t d = 0; d < devices_; ++d) {
            if (!touched_[d]) continue;
            FlashDevice& dev = k_.Device[d];
            dev.ImageLen = dev.PhyStartAddr + dev.WriteCursor - dev.LowestAddr;
        }
    }

    const char* path_;
    KernelConfig& k_;
    const uint32_t devices_;
    ErasedFill fill_;
    LineReader reader_;
    std::array<bool, kMaxDevices> touched_{};
    bool disjoint_ = false;
    bool ordered_ = false;
    DeviceCache device_;
    BlockCache block_;
    uint64_t placed_bytes_ = 0;
    bool saw_end_ = false;
    IgnoredRecords ignored_;
    const bool accept_bad_checksums_ = AcceptBadChecksums();
    WrongChecksums wrong_checksums_;
    std::string refusal_;
};

}  // namespace
}  // namespace borvane::image

extern "C" BORVANE_API int dl_ConvertImg(const char* path) {
    using namespace borvane;
    host::BeginStep();
    StartTimer();
    // The conversion fills the buffers as it places the records, and the rest before it
    // returns, whatever it returns.
    image::ResetImageBookkeeping(image::BufferFill::ByTheConversion);
    Kernel().ImageSourcePath = path;
    const char* shown = path != nullptr ? path : "";
    host::Log("\r\n-- Convert %s ...\r\n", shown);
    SetProgress(BORVANE_PROGRESS_CONVERTING);
    if (path == nullptr) {
        image::ResetImageBookkeeping();
        host::SetReason("no firmware file named");
        return BORVANE_CONVERT_IMAGE_FAILED;
    }

    const int status = image::ImageConversion(path).Run();
    if (status != 0) return status;

    host::Log("-- Convert elapse time (%.2f s)\r\n", ElapsedSeconds());
    SetProgress(BORVANE_PROGRESS_CONVERTED);
    return 0;
}
