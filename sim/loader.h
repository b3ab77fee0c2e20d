// The simulated handset's loader: the framing of its commands on the line and the
// commands themselves, which read, erase and program the flash it is given. Once
// started it sends its version text and answers read ('r'), query ('q'), reset ('0'),
// speed ('b'), erase ('e') and program ('p', then data chunks 'M') commands.
//
// After a speed command the loader offers 'H' about 50 ms later and again every 200 ms
// until the host's 'R', because the host purges its input before it listens; 'H' already
// travels at the new speed, 13000000 / (16 * divisor) on a paced line. The program
// command erases each block its range overlaps that was not erased or programmed since
// the loader started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash_memory.h"
#include "paced_line.h"
#include "protocol_log.h"

namespace handset_sim {

class Loader {
public:
    static constexpr std::size_t kMaxVersionText = 12;

    struct Settings {
        std::string version_text{};       // sent on start, at most kMaxVersionText bytes of it
        std::vector<uint8_t> flash_id{};  // the answer to 'q'
        // Injected faults. Counts K are 1-based over the loader's whole life; 0 is off. A
        // chunk fault ends the program command, as a host that sees it gives up the block.
        int wrong_reply_at_chunk = 0;  // K-th chunk answered with the wrong letter
        int wrong_reply_at_block = 0;  // K-th block's final reply is the wrong letter, not 'T'
        int wrong_reply_at_erase = 0;  // K-th erase answered with the wrong letter, not 'R'
        int no_reply_at_chunk = 0;
        int no_reply_at_block = 0;
        int no_reply_at_erase = 0;
        uint8_t wrong_letter = 'S';  // 'R' stands for 'S'
        bool no_version_text = false;
        int short_read_at = 0;  // K-th read reply is one byte short
    };
    enum class Outcome { kRuns, kReset };

    Loader(PacedLine& line, FlashMemory& flash, ProtocolLog& log, Settings settings);
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Starts (or restarts) the loader: it forgets which blocks it erased or programmed
    // and sends its version text.
    void Start(TimePoint now);
    // The handset left the loader (reset or power cycle): a command under way is gone.
    void Halt();
    bool running() const { return running_; }

    // Length of the frame at the head of the line's input, as far as the bytes so far
    // tell; a value above the input's size means "wait for more". A loader waiting for a
    // chunk or a speed confirmation that sees another byte first stops waiting and takes
    // that byte as a command.
    std::size_t NextFrameLength();
    // Takes one whole frame. kReset: the host reset the handset into its boot ROM.
    Outcome HandleFrame(const std::vector<uint8_t>& frame, TimePoint now);

    void RunTimers(TimePoint now);
    std::optional<TimePoint> NextDeadline() const { return speed_reply_at_; }

private:
    enum class Mode { kCommand, kProgram, kSpeedAwaitConfirm };

    uint8_t WrongLetter() const;
    void EraseUntouchedBlocks(uint32_t address, uint32_t length);
    void HandleRead(const std::vector<uint8_t>& frame, TimePoint now);
    void HandleErase(const std::vector<uint8_t>& frame, TimePoint now);
    void HandleProgram(const std::vector<uint8_t>& frame, TimePoint now);
    void HandleChunk(const std::vector<uint8_t>& frame, TimePoint now);
    void FinishBlock(TimePoint now);
    void HandleSpeed(const std::vector<uint8_t>& frame, TimePoint now);

    PacedLine& line_;
    FlashMemory& flash_;
    ProtocolLog& log_;
    Settings settings_;
    bool running_ = false;
    Mode mode_ = Mode::kCommand;
    uint32_t program_address_ = 0;
    uint32_t program_remaining_ = 0;
    std::vector<bool> touched_;  // blocks erased or programmed since the loader started
    std::optional<TimePoint> speed_reply_at_;
    uint32_t speed_baud_ = 0;
    // Commands seen over the loader's life, for the injected faults.
    int chunks_seen_ = 0;
    int blocks_seen_ = 0;
    int erases_seen_ = 0;
    int reads_seen_ = 0;
};

}  // namespace handset_sim
