// Programming the image block by block: a header per block, checksummed data chunks
// each acknowledged 'R', and a final 'T' per block.
#include "link/flash_program.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "image/block_walk.h"
#include "image/marked_runs.h"
#include "link/loader_commands.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

namespace borvane::link {
namespace {

constexpr uint32_t kChunkLimit = 8192;
constexpr uint8_t kErasedByte = 0xFF;

// A block's final reply, read after its last chunk. Progress counts the walk's own
// blocks; the first bytes of a marked block sent with the piece before it do not count.
int AwaitBlockWritten(uint32_t running_block, bool counts) {
    uint8_t reply = 0;
    if (ComPortRead(&reply, 1) != 1) {
        host::ReportFailure("\r\n-- Receive sector[i] time-out.\r\n",
                            "\r\n-- Receive sector[i] time-out.\r\n", "Sector Error");
        return BORVANE_SECTOR_RESPONSE_TIMEOUT;
    }
    if (reply != 'T') {
        char text[96];
        std::snprintf(text, sizeof text, "Receive sector[%d] error status:0x%x\r\n\r\n",
                      static_cast<int>(running_block), static_cast<unsigned>(reply));
        const std::string line = std::string("-- ") + text;
        host::ReportFailure(line.c_str(), text, "Sector Error");
        return BORVANE_SECTOR_RESPONSE_WRONG;
    }
    host::LogText("*");
    if (counts) AddProgress(1);
    return 0;
}

}  // namespace

uint32_t ChunkChecksum(const uint8_t* data, std::size_t length, uint8_t next) {
    uint32_t sum = 0;
    const std::size_t whole_words = length / 2;
    for (std::size_t j = 0; j < whole_words; ++j) {
        const uint32_t word = uint32_t{data[2 * j]} | (uint32_t{data[2 * j + 1]} << 8);
        sum += static_cast<uint32_t>(j) * word;
    }
    if (length % 2 != 0) {
        const uint32_t word = uint32_t{data[length - 1]} | (uint32_t{next} << 8);
        sum += static_cast<uint32_t>(whole_words) * word;
    }
    return sum;
}

int ProgramBlock(const uint8_t* buffer, uint32_t buffer_len, uint32_t device_start,
                 uint32_t address, uint32_t length, const char* flash_type,
                 const char* program_op) {
    std::array<uint8_t, 11> header{};
    uint8_t* p = header.data();
    PutByte(p, 'p');
    PutU32(p, address);
    PutU32(p, length);
    PutByte(p, FlashTypeLetter(flash_type));
    PutByte(p, ProgramMethodLetter(program_op));

    // The source must lie inside the device's buffer; a span that leaves it is refused
    // before anything is sent.
    const uint64_t offset = static_cast<uint64_t>(address) - device_start;
    if (address < device_start || buffer == nullptr || offset + length > buffer_len) {
        host::ReportFailure("-- program block outside the image buffer.\r\n", nullptr, nullptr);
        return BORVANE_SMALL_BLOCK_WRONG;
    }
    ComPortWrite(header.data(), header.size());
    if (length == 0) return 0;

    const uint8_t* source = buffer + offset;
    const uint8_t* buffer_end = buffer + buffer_len;
    // Each chunk frame is assembled whole and leaves in one write.
    std::array<uint8_t, kChunkLimit + 5> frame{};
    uint32_t left = length;
    for (int chunk = 0; left > 0; ++chunk) {
        const uint32_t n = std::min(kChunkLimit, left);
        // For an odd length the last word's high byte is the byte after the chunk, or
        // the erased state when the chunk ends the buffer.
        const uint8_t next = source + n < buffer_end ? source[n] : kErasedByte;
        p = frame.data();
        PutByte(p, 'M');
        std::memcpy(p, source, n);
        p += n;
        PutU32(p, ChunkChecksum(source, n, next));
        ComPortWrite(frame.data(), n + 5);

        uint8_t reply = 0;
        if (ComPortRead(&reply, 1) != 1) {
            host::ReportFailure("-- target receive sblock[i] time-out.\r\n",
                                "target receive sblock[i] time-out.\r\n", "Small blocks Error");
            return BORVANE_SMALL_BLOCK_TIMEOUT;
        }
        if (reply != 'R') {
            char line[96];
            std::snprintf(line, sizeof line, "-- target receive sblock[%d] error status:0x%x\r\n",
                          chunk, static_cast<unsigned>(reply));
            char text[96];
            std::snprintf(text, sizeof text, "target receive sblock[%d] error status: %d\r\n",
                          chunk, static_cast<int>(static_cast<int8_t>(reply)));
            host::ReportFailure(line, text, "Small blocks Response Error");
            return BORVANE_SMALL_BLOCK_WRONG;
        }
        source += n;
        left -= n;
    }
    return 0;
}

}  // namespace borvane::link

extern "C" int dl_ProgramFlash(void) {
    using namespace borvane;
    using namespace borvane::link;
    KernelConfig& k = Kernel();
    host::LogText("-- Programming flash ... \r\n");
    StartTimer();
    SetProgress(BORVANE_PROGRESS_PROGRAMMING);
    ComPortSetReadTimeout(kProgramReadTimeout);

    uint32_t running_block = 0;
    for (uint32_t d = 0; d < DevicesInUse(); ++d) {
        const FlashDevice& dev = k.Device[d];
        if (dev.LowestAddr == kNoAddress || dev.ImageLen == 0) continue;
        // The range is sent from the device's buffer; whatever of it lies outside the
        // buffer has no bytes to send and is left out.
        const uint64_t offset = static_cast<uint64_t>(dev.LowestAddr) - dev.PhyStartAddr;
        if (!dev.ImageBuffer || dev.LowestAddr < dev.PhyStartAddr || offset >= dev.BufferLen) {
            continue;
        }
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(dev.ImageLen, dev.BufferLen - offset));
        int failure = 0;
        image::WalkBlocks(
            dev, dev.LowestAddr, length, [&](uint32_t block, uint32_t address, uint32_t piece) {
                // Only the runs of the piece that lie in marked blocks are sent; a piece
                // that starts on a block boundary is one such run or none.
                image::ForEachMarkedRun(
                    dev, block, address, piece, [&](uint32_t start, uint32_t bytes, bool own) {
                        if (failure != 0) return;
                        failure =
                            ProgramBlock(dev.ImageBuffer.get(), dev.BufferLen, dev.PhyStartAddr,
                                         start, bytes, dev.FlashType, dev.ProgramOp);
                        if (failure == 0) failure = AwaitBlockWritten(running_block, own);
                    });
                ++running_block;
                return failure == 0;
            });
        if (failure != 0) return failure;
    }
    ComPortSetReadTimeout(kNormalReadTimeout);
    host::Log("\r\n-- Programming flash elapse time (%.2f s)\r\n", ElapsedSeconds());
    return 0;
}
