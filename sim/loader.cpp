/*
 * Implements the loader's state machine on a PacedLine. The caller asks NextFrameLength how many
 * input bytes make the next frame, passes the whole frame to HandleFrame, and calls RunTimers at
 * NextDeadline. mode_ decides whether a frame is a command, a data chunk of the current program
 * command, or the 'R' that confirms a speed change. Commands act on FlashMemory, record frames and
 * violations in ProtocolLog, and answer on the line. Per-kind counters that Start never resets
 * select which reply an injected fault replaces.
 */
#include "loader.h"

#include <algorithm>

#include "chunk_checksum.h"

namespace handset_sim {
namespace {

using std::chrono::milliseconds;

// A chunk frame is 'M', then min(kMaxChunk, remaining) data bytes, then a 4-byte checksum.
constexpr std::size_t kMaxChunk = 8192;
// A read command asks for at most 1 KiB; anything past this is a corrupted frame that
// would otherwise make the handset stream for minutes.
constexpr uint32_t kMaxReadLength = 1u << 20;

constexpr milliseconds kSpeedReplyDelay{50};
// The host sleeps and purges after a speed command before it listens for 'H', so the
// loader repeats 'H' until the host confirms with 'R'.
constexpr milliseconds kSpeedReplyRepeat{200};

// Reads a little-endian value from at..at+3. Callers pass only offsets that the frame length from
// NextFrameLength covers; the 9-byte 'r' frame, for example, holds the address at 1 and the length
// at 5.
uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

Loader::Loader(PacedLine& line, FlashMemory& flash, ProtocolLog& log, Settings settings)
    : line_(line), flash_(flash), log_(log), settings_(std::move(settings)) {}

void Loader::Start(TimePoint now) {
    running_ = true;
    mode_ = Mode::kCommand;
    speed_reply_at_.reset();
    // Every block becomes eligible again for the program command's own erase.
    touched_.assign(flash_.BlockCount(), false);
    if (!settings_.no_version_text) {
        const std::string& text = settings_.version_text;
        line_.Send(
            {reinterpret_cast<const uint8_t*>(text.data()), std::min(text.size(), kMaxVersionText)},
            now);
    }
}

void Loader::Halt() {
    running_ = false;
    mode_ = Mode::kCommand;
    speed_reply_at_.reset();
}

uint8_t Loader::WrongLetter() const {
    // 'R' is the success reply, so a "wrong" 'R' would not be wrong; 'S' replaces it.
    return settings_.wrong_letter == 'R' ? 'S' : settings_.wrong_letter;
}

// ---- framing -----------------------------------------------------------------------

std::size_t Loader::NextFrameLength() {
    const uint8_t head = line_.InputByte(0);
    // Leaving the waiting mode lets the same head byte fall through below and be framed as a
    // command.
    if (mode_ == Mode::kProgram && head != 'M') {
        log_.Violation("expected a data chunk, got " + Hex(head));
        mode_ = Mode::kCommand;
    } else if (mode_ == Mode::kSpeedAwaitConfirm && head != 'R') {
        log_.Violation("expected 'R' after the speed change, got " + Hex(head));
        mode_ = Mode::kCommand;
        speed_reply_at_.reset();
    }
    // With 10000 bytes remaining, the first chunk frame is 1 + 8192 + 4 = 8197 bytes and the next
    // is 1 + 1808 + 4 = 1813.
    if (mode_ == Mode::kProgram)
        return 1 + std::min<std::size_t>(kMaxChunk, program_remaining_) + 4;
    if (mode_ == Mode::kSpeedAwaitConfirm) return 1;
    switch (head) {
        case 'r': return 9;
        case 'q': return 5;
        case 'b': return 4;
        case 'e': return 6;
        case 'p': return 11;
        // Lengths include the command letter. An unknown letter is framed as one byte, so
        // HandleFrame logs it and the next byte starts a fresh frame.
        default: return 1;
    }
}

Loader::Outcome Loader::HandleFrame(const std::vector<uint8_t>& frame, TimePoint now) {
    if (mode_ == Mode::kProgram) {
        HandleChunk(frame, now);
        return Outcome::kRuns;
    }
    if (mode_ == Mode::kSpeedAwaitConfirm) {
        // Any single byte here is the 'R', since NextFrameLength already rejected others. The pace
        // switched when 'H' was first sent, so nothing else changes.
        log_.RecordFrame('R', frame);
        mode_ = Mode::kCommand;
        speed_reply_at_.reset();
        return Outcome::kRuns;
    }
    switch (frame[0]) {
        case 'r': HandleRead(frame, now); break;
        case 'q':
            log_.RecordFrame('q', frame);
            line_.Send(settings_.flash_id, now);
            break;
        // No reply is sent; the caller acts on kReset.
        case '0': log_.RecordFrame('0', frame); return Outcome::kReset;
        case 'b': HandleSpeed(frame, now); break;
        case 'e': HandleErase(frame, now); break;
        case 'p': HandleProgram(frame, now); break;
        default: log_.Violation("unknown command letter " + Hex(frame[0])); break;
    }
    return Outcome::kRuns;
}

// ---- commands ----------------------------------------------------------------------

// The program command erases first, so that a one-shot download (which never erases
// separately) does not AND new data into old. Only blocks not yet erased or programmed
// since the loader started are erased: an image that starts inside a block arrives as
// pieces straddling two blocks, and the second piece must not wipe what the first wrote.
void Loader::EraseUntouchedBlocks(uint32_t address, uint32_t length) {
    const uint64_t begin = address;
    // 64-bit so the sum cannot wrap: address 0xFFFFF000 with length 0x2000 gives end 0x100001000,
    // not 0x1000.
    const uint64_t end = begin + length;
    for (std::size_t i = 0; i < flash_.BlockCount(); ++i) {
        const FlashBlock block = flash_.Block(i);
        const uint64_t block_end = uint64_t{block.start} + block.size;
        // Half-open overlap test of [block.start, block_end) against [begin, end).
        if (block.start >= end || block_end <= begin) continue;
        if (!touched_[i]) {
            flash_.EraseBlock(i);
            log_.BlockErased();
        }
        // Marked either way, so later program commands over this block keep what earlier chunks
        // wrote.
        touched_[i] = true;
    }
}

void Loader::HandleRead(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('r', frame);
    ++reads_seen_;
    const uint32_t address = Le32(frame, 1);
    uint32_t length = Le32(frame, 5);
    // The read is logged and gets no reply at all.
    if (length > kMaxReadLength) {
        log_.Violation("read of " + std::to_string(length) + " bytes at " + Hex(address));
        return;
    }
    // A zero-length read stays empty, but the counter has still advanced.
    if (settings_.short_read_at == reads_seen_ && length > 0) --length;
    std::vector<uint8_t> data(length);
    flash_.Read(address, length, data.data());
    line_.Send(data, now);
}

void Loader::HandleErase(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('e', frame);
    ++erases_seen_;
    const uint32_t address = Le32(frame, 1);
    if (const auto block = flash_.BlockAt(address)) {
        flash_.EraseBlock(*block);
        log_.BlockErased();
        // An explicit erase marks the block, so a following program command does not erase it
        // again.
        touched_[*block] = true;
    } else {
        log_.Violation("erase at " + Hex(address) + " outside the flash");
    }
    // The erase itself always happens; only the reply is withheld or wrong.
    if (settings_.no_reply_at_erase == erases_seen_) return;
    line_.Send(settings_.wrong_reply_at_erase == erases_seen_ ? WrongLetter() : uint8_t{'R'}, now);
}

void Loader::FinishBlock(TimePoint now) {
    ++blocks_seen_;
    mode_ = Mode::kCommand;
    // Mode returns to command before any reply, so a withheld 'T' still ends the program command.
    if (settings_.no_reply_at_block == blocks_seen_) return;
    line_.Send(settings_.wrong_reply_at_block == blocks_seen_ ? WrongLetter() : uint8_t{'T'}, now);
}

void Loader::HandleProgram(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('p', frame);
    program_address_ = Le32(frame, 1);
    program_remaining_ = Le32(frame, 5);
    // A zero-length program gets only the final reply, with no erase, and is not counted as a
    // program command.
    if (program_remaining_ == 0) {
        FinishBlock(now);
        return;
    }
    // A wrapping range is only logged; the command proceeds.
    if (uint64_t{program_address_} + program_remaining_ > (1ull << 32)) {
        log_.Violation("program range at " + Hex(program_address_) + " wraps the address space");
    }
    log_.ProgramCommandTaken();
    EraseUntouchedBlocks(program_address_, program_remaining_);
    mode_ = Mode::kProgram;
}

void Loader::HandleChunk(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('M', frame);
    ++chunks_seen_;
    // The frame is 'M' plus the data plus 4 checksum bytes, so an 8197-byte frame gives count
    // 8192.
    const std::size_t count = frame.size() - 5;
    const uint8_t* data = frame.data() + 1;
    const uint32_t received = Le32(frame, 1 + count);
    if (!ChunkChecksumMatches(data, count, received)) {
        log_.Violation("chunk " + std::to_string(chunks_seen_) + " at " + Hex(program_address_) +
                       " has checksum " + Hex(received) + ", expected " +
                       Hex(ChunkChecksum(data, count)));
        // On a bad checksum nothing is programmed, address and remaining stay put, and the command
        // ends with the wrong letter.
        mode_ = Mode::kCommand;
        line_.Send(WrongLetter(), now);
        return;
    }
    // A nonzero result is logged as reaching outside the flash; the address and remaining count
    // still advance.
    if (flash_.Program(program_address_, data, count) != 0) {
        log_.Violation("chunk " + std::to_string(chunks_seen_) + " at " + Hex(program_address_) +
                       " reaches outside the flash");
    }
    program_address_ += static_cast<uint32_t>(count);
    program_remaining_ -= static_cast<uint32_t>(count);
    // An injected fault ends the program command: the host gives up on it.
    if (settings_.no_reply_at_chunk == chunks_seen_) {
        mode_ = Mode::kCommand;
        return;
    }
    if (settings_.wrong_reply_at_chunk == chunks_seen_) {
        mode_ = Mode::kCommand;
        line_.Send(WrongLetter(), now);
        return;
    }
    // The last chunk gets 'R' and then 'T' from FinishBlock.
    line_.Send('R', now);
    if (program_remaining_ == 0) FinishBlock(now);
}

void Loader::HandleSpeed(const std::vector<uint8_t>& frame, TimePoint now) {
    log_.RecordFrame('b', frame);
    // The divisor is big-endian in bytes 1 and 2; 0x00 0x07 gives 13000000 / 112 = 116071 on a
    // paced line.
    const uint32_t divisor = uint32_t{frame[1]} << 8 | frame[2];
    // An unpaced line (pace 0) stays unpaced, and divisor 0 keeps the current pace; the command
    // still waits for 'R'.
    speed_baud_ = line_.pace();
    if (divisor == 0) {
        log_.Violation("speed command with divisor 0");
    } else if (line_.pace() != 0) {
        speed_baud_ = 13'000'000u / (16u * divisor);
    }
    mode_ = Mode::kSpeedAwaitConfirm;
    // No immediate reply; RunTimers sends the first 'H' at this deadline.
    speed_reply_at_ = now + kSpeedReplyDelay;
}

void Loader::RunTimers(TimePoint now) {
    if (!speed_reply_at_ || *speed_reply_at_ > now) return;
    if (running_ && mode_ == Mode::kSpeedAwaitConfirm) {
        line_.SetPace(speed_baud_);  // 'H' already travels at the new speed
        line_.Send('H', now);
        speed_reply_at_ = now + kSpeedReplyRepeat;
    } else {
        // A halted loader or a confirmation that has already arrived just clears the timer.
        speed_reply_at_.reset();
    }
}

}  // namespace handset_sim
