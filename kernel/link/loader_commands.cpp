// The loader's command set: memory reads, flash queries, stamp records, whole-flash
// read-back, reset and speed change.
#include "link/loader_commands.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "borvane.h"
#include "host/host.h"
#include "image/block_plan.h"
#include "image/block_walk.h"
#include "link/loader_session.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

namespace borvane::link {
namespace {

constexpr std::size_t kReadReplyCapacity = 8192;
constexpr std::size_t kQueryReplyCapacity = 32;
constexpr uint32_t kReadPiece = 1024;

int ReportShortReply() {
    host::ReportFailure("-- read flash data return error.\r\n", "read flash data return error.\r\n",
                        "Read Data");
    return BORVANE_READ_FAILED;
}

}  // namespace

std::size_t ReadReply(uint8_t* destination, std::size_t length) {
    using Clock = std::chrono::steady_clock;
    const ReadTimeouts timeouts = CurrentReadTimeouts();
    const auto deadline =
        Clock::now() +
        std::chrono::milliseconds(uint64_t{timeouts.per_byte} * length + timeouts.constant);
    std::size_t got = ComPortRead(destination, length);
    // Nothing at all within the whole time-out, a hang-up or a stop: no second wait.
    if (got == 0 || got == length) return got;
    while (got < length) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        // A read waits the rest's per-byte part plus the constant: the constant is cut so
        // that the two end at the reply's deadline.
        const uint64_t per_byte = uint64_t{timeouts.per_byte} * (length - got);
        if (per_byte >= static_cast<uint64_t>(left)) break;
        // For example, take 2 ms per byte, a 100-byte reply and a 500 ms constant: the deadline is
        // 700 ms away. If 60 bytes are in after 250 ms, 450 ms remain; the 40 missing bytes claim
        // 80 of them, and the constant becomes 370.
        ComPortSetReadTimeout(static_cast<uint32_t>(static_cast<uint64_t>(left) - per_byte));
        const std::size_t more = ComPortRead(destination + got, length - got);
        if (more == 0) break;
        got += more;
    }
    // The cut constant must not outlive this reply: later commands time out from the original
    // value again.
    ComPortSetReadTimeout(timeouts.constant);
    return got;
}

// A case-insensitive prefix match, so "AMD29LV" gives 'A'. A null, empty or unknown name gives
// 'I', just as ProgramMethodLetter gives 'W'.
uint8_t FlashTypeLetter(const char* flash_type) {
    if (flash_type == nullptr) return 'I';
    if (strncasecmp(flash_type, "intel", 5) == 0) return 'I';
    if (strncasecmp(flash_type, "amd", 3) == 0) return 'A';
    if (strncasecmp(flash_type, "mitsubishi", 10) == 0) return 'M';
    return 'I';
}

uint8_t ProgramMethodLetter(const char* program_op) {
    if (program_op == nullptr) return 'W';
    if (strncasecmp(program_op, "word", 4) == 0) return 'W';
    if (strncasecmp(program_op, "buffer", 6) == 0) return 'B';
    return 'W';
}

// The frame is 'r', then address and length, each 32-bit little-endian. destination is written
// only once the whole reply is in, so a short reply leaves it as it was.
int ReadFlash(uint8_t* destination, uint32_t address, uint32_t length) {
    // The reply buffer bounds what one command may ask for.
    if (destination == nullptr || length > kReadReplyCapacity) return ReportShortReply();
    std::array<uint8_t, 9> frame{};
    uint8_t* p = frame.data();
    PutByte(p, 'r');
    PutU32(p, address);
    PutU32(p, length);
    ComPortWrite(frame.data(), frame.size());

    std::array<uint8_t, kReadReplyCapacity> reply{};
    if (ReadReply(reply.data(), length) < length) return ReportShortReply();
    host::LogText("*");
    std::memcpy(destination, reply.data(), length);
    return 0;
}

// Widens the plan to every byte of every device, then reads each device in 1024-byte pieces into
// its buffer. The first failing piece returns its code.
int ReadAllRegions() {
    KernelConfig& k = Kernel();
    image::ResetImageBookkeeping();
    SetProgress(BORVANE_PROGRESS_READING_BACK);
    const uint32_t devices = DevicesInUse();
    for (uint32_t d = 0; d < devices; ++d) {
        FlashDevice& dev = k.Device[d];
        const uint32_t blocks = dev.BlockCount();
        for (uint32_t b = 0; b < blocks; ++b) dev.BlockMark[b] = kMarkProgram;
        dev.LowestAddr = dev.PhyStartAddr;
        dev.ImageLen = dev.PhyLen;
    }
    ComPortSetReadTimeout(kReadBackTimeout);

    uint32_t pieces = 0;
    for (uint32_t d = 0; d < devices; ++d) {
        FlashDevice& dev = k.Device[d];
        // Never past the device, nor past the buffer that receives it.
        const uint32_t span = dev.ImageBuffer ? std::min(dev.PhyLen, dev.BufferLen) : 0;
        for (uint32_t offset = 0; offset < span;) {
            const uint32_t piece = std::min(kReadPiece, span - offset);
            const uint32_t address = dev.PhyStartAddr + offset;
            if (const int r = ReadFlash(dev.ImageBuffer.get() + offset, address, piece); r != 0) {
                return r;
            }
            offset += piece;
            ++pieces;
            // One step per block read; a block smaller than a piece counts one per piece.
            const uint32_t block = image::BlockIndexIn(dev, address);
            // A 64 KiB block spans 64 pieces, so a step is added every 64th piece; a 512-byte
            // block gives 0, which is raised to 1. pieces runs across all devices, so the test
            // uses the running total.
            const uint32_t per_block = std::max<uint32_t>(1, dev.BlockSize[block] / kReadPiece);
            if (pieces % per_block == 0) AddProgress(1);
        }
    }
    ComPortSetReadTimeout(kNormalReadTimeout);
    return 0;
}

}  // namespace borvane::link

extern "C" {

int dl_QueryFlashID(unsigned char* dst, unsigned int address, int length) {
    using namespace borvane;
    using namespace borvane::link;
    std::array<uint8_t, 5> frame{};
    uint8_t* p = frame.data();
    PutByte(p, 'q');
    PutU32(p, address);
    ComPortWrite(frame.data(), frame.size());

    // The reply buffer holds 32 bytes; a longer request is read as 32.
    const std::size_t wanted = std::clamp<int>(length, 0, static_cast<int>(kQueryReplyCapacity));
    std::array<uint8_t, kQueryReplyCapacity> reply{};
    // A zero or negative length asks for nothing: no byte is read, the check passes, and only the
    // 'q' frame has been sent.
    if (ReadReply(reply.data(), wanted) < wanted) return ReportShortReply();
    if (dst != nullptr && wanted > 0) std::memcpy(dst, reply.data(), wanted);
    return 0;
}

// Queries two addresses for 4 bytes each into scratch and keeps nothing; it returns 0 whatever the
// queries return.
int dl_QueryFlashInfo(void) {
    std::array<unsigned char, 4> scratch{};
    dl_QueryFlashID(scratch.data(), 0x00000000u, 4);
    dl_QueryFlashID(scratch.data(), 0x02000000u, 4);
    return 0;
}

// Reads the four stamp records into TargetStamp[0..3] in the order of the four address fields.
// Each is recorded as read right after its own read succeeds, so a failure at index 2 returns with
// 0 and 1 recorded.
int dl_CheckTargetVerStamp(void) {
    using namespace borvane;
    KernelConfig& k = Kernel();
    const std::array<uint32_t, 4> addresses{k.VerHwIdAddr, k.VerSwIdAddr, k.TimeStampIdAddr,
                                            k.SeedIdAddr};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (const int r = link::ReadFlash(k.TargetStamp[i].data(), addresses[i], kStampSize);
            r != 0) {
            return r;
        }
        link::RecordStampRead(i);
    }
    return 0;
}

// Returns 1 when the byte '0' went out and 0 when the write failed, the reverse of the
// 0-on-success codes around it.
int dl_ResetTarget(void) {
    borvane::host::LogText("-- Reset the target \r\n");
    const uint8_t reset = '0';
    return borvane::link::ComPortWrite(&reset, 1) ? 1 : 0;
}

int dl_Baudrate(int baud, int option) {
    using namespace borvane;
    using namespace borvane::link;
    if (baud <= 0) {
        host::ShowMessage("performing SetCommState", "Error");
        return BORVANE_SET_PORT_STATE_FAILED;
    }
    // For 115200, 13000000 / 1843200 is 7 in integer division; the frame carries only its low 16
    // bits, high byte first.
    const uint32_t divisor = 13000000u / (16u * static_cast<uint32_t>(baud));
    const std::array<uint8_t, 4> frame{0x62, static_cast<uint8_t>(divisor >> 8),
                                       static_cast<uint8_t>(divisor), static_cast<uint8_t>(option)};
    ComPortWrite(frame.data(), frame.size());
    // The handset gets 6 s at the old rate before this side switches; its 'H' is then expected at
    // the new rate.
    host::SleepMs(6000);
    if (const int r = ComPortSetBaud(baud); r != 0) return r;

    uint8_t reply = 0;
    const std::size_t got = ComPortRead(&reply, 1);
    host::SleepMs(1000);
    // A missing or wrong byte returns with this port already at the new rate.
    if (got != 1 || reply != 'H') return BORVANE_BAUD_NOT_CONFIRMED;

    const uint8_t confirm = 'R';
    ComPortWrite(&confirm, 1);
    ComPortPurge();
    host::SleepMs(50);
    uint8_t discard = 0;
    // Discards whatever arrives after the 'R' until one read comes back empty; each empty read
    // waits out the current read timeout.
    while (ComPortRead(&discard, 1) == 1) {
    }
    return 0;
}

int dl_GetDlProgress(void) {
    return borvane::Progress();
}

}  // extern "C"
