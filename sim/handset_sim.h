// The handset simulator: a simulated handset serving the master side of a
// pseudo-terminal on its own thread. Boot ROM, loader command set, NOR flash persisted
// in a state file, wire pacing and fault injection. Tests use it in-process; the
// handset-sim executable wraps it for people and scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace handset_sim {

// Injected faults. Counts K are 1-based and run from Start over the simulator's whole
// life (ClearRecording does not reset them); 0 turns a fault off. A chunk fault (wrong or
// no reply) ends the program command, as a host that sees it gives up the block; the
// next bytes are taken as commands. "Received" bytes are those the protocol has taken
// from the line: with silence_after_bytes = N the reply to the frame that completes the
// N-th byte is already withheld.
struct Faults {
    std::vector<uint8_t> noise_before_first_response;  // sent before every first response
    int64_t silence_after_bytes = -1;  // stop answering after this many bytes received (-1 off)
    int wrong_reply_at_chunk = 0;      // K-th 'M' chunk (1-based) answered with a wrong letter
    int wrong_reply_at_block = 0;      // K-th block's final reply is a wrong letter instead of 'T'
    int wrong_reply_at_erase = 0;      // K-th 'e' answered with a wrong letter instead of 'R'
    int no_reply_at_chunk = 0;         // K-th chunk gets no reply at all
    int no_reply_at_block = 0;         // K-th block gets no final reply
    int no_reply_at_erase = 0;         // K-th erase gets no reply
    uint8_t wrong_letter = 'S';        // the wrong reply; 'R' stands for 'S'
    int64_t stuck_bit_address = -1;    // handset address of a bit that stays 1 (cannot be cleared)
    uint8_t stuck_bit_mask = 0x01;
    int64_t hangup_after_bytes = -1;  // close the line after this many bytes received
    bool boot_rom_silent = false;     // boot ROM never answers
    int wrong_boot_response = 0;      // 1, 2 or 3: that boot response has a wrong check byte
                                      // (the check byte's bits inverted)
    bool no_version_text = false;     // loader sends no version text
    int short_read_at = 0;            // K-th 'r' reply is one byte short
};

// The boot ROM speaks about 600 ms after the host opens the line (the host purges its
// input on open and then waits 500 ms), and repeats the first response every 2 s only
// while nothing at all has been received since; with wakeup it instead answers each
// 0x13 with one first response. A loader frame with a bad check byte gets a wrong third
// response and the boot ROM starts over. After a speed command the loader offers 'H'
// about 50 ms later and again every 200 ms until the host's 'R', because the host purges
// its input before it listens. The program command erases each block its range overlaps
// that was not erased or programmed since the loader started (a JTAG start or a boot
// restarts the loader and forgets these marks).
struct Options {
    std::string layout_ini;  // flash device INI file (the same file the kernel reads)
    std::string flash_file;  // state file: devices' bytes in device order; created erased
    bool wakeup = false;     // boot ROM speaks only after a 0x13 wake-up byte
    uint32_t pace_baud = 0;  // 0: as fast as the pseudo-terminal goes; else at most
                             // pace_baud / 10 bytes per second each way, and a speed
                             // command switches the pace to 13000000 / (16 * divisor)
    std::string version_text = "LDR 1.00";                     // at most 12 bytes
    std::vector<uint8_t> flash_id = {0x89, 0x00, 0x18, 0x88};  // answer to 'q'
    // When set, a Unix socket at this path on which the emulator simulator asks the
    // handset to start its loader as a JTAG start would: it sends "START\n" and gets
    // "OK\n" once the loader runs (then the loader sends its version text on the line).
    std::string jtag_socket;
    // When >= 0, the same start on a TCP socket on 127.0.0.1 (for an emulator library
    // that cannot reach a Unix socket, such as a Windows one under Wine); 0 lets the
    // system choose the port, which Simulator::JtagTcpPort tells.
    int jtag_tcp_port = -1;

    // The operator. With remove_after_reset_ms >= 0 the handset is taken off the line
    // that long after each reset command; swap_pause_ms later a new handset is switched
    // on, its flash erased, or the bytes of new_handset_flash (a file laid out like the
    // state file) when given. SwapHandset does the same on demand.
    int64_t remove_after_reset_ms = -1;
    int64_t swap_pause_ms = 1000;
    std::string new_handset_flash;
    // When set, the handsets' counts (HandsetCounts) are written here as JSON lines,
    // one per handset, through a temporary file beside it and a rename, each time one
    // of them changes and at Stop.
    std::string stats_file;
    Faults faults;
};

// What happened to one simulated handset while it was on the line. A loader session
// runs from a loader start (boot ROM or JTAG) to the reset, power cycle or removal that
// ends it; "erased" and "programmed" count the sessions that erased or programmed at
// least one block, so a handset flashed twice shows programmed == 2.
struct HandsetCounts {
    int number = 0;       // 1, 2, ... in the order the handsets were switched on
    bool present = true;  // still on the line
    int loader_starts = 0;
    int resets = 0;                 // reset commands taken
    int erased = 0;                 // loader sessions that erased at least one block
    int programmed = 0;             // loader sessions that programmed at least one block
    uint64_t blocks_erased = 0;     // erase commands and the program command's own erases
    uint64_t program_commands = 0;  // program commands with data
    // From the handset's first first response to the first download request, in
    // milliseconds (how long a host took to take it up); -1 until then.
    int64_t answer_ms = -1;
    // Where that time went, for the benches, in milliseconds from the same first
    // response (-1 when not seen): the host closing the line, opening it (again, or a
    // second descriptor beside the first), and first sending after that open. switched_on_ms: from
    // the handset being switched on (or the simulator started) to its first response.
    int64_t closed_ms = -1;
    int64_t reopened_ms = -1;
    int64_t spoke_ms = -1;
    int64_t switched_on_ms = -1;
};

// One command frame as the loader received it.
struct Frame {
    char command = 0;            // 'r', 'q', '0', 'b', 'e', 'p', 'M', or 'L' for the loader frame,
                                 // 'Q' for the download request, 'R' for the confirmation
                                 // that ends a speed change
    std::vector<uint8_t> bytes;  // the whole frame as received, except that of an 'M' frame
                                 // longer than kRecordedChunkLimit only the first
                                 // kRecordedChunkPrefix bytes are kept
    std::size_t length = 0;      // the whole frame's length as received
};

// Large data chunks are recorded by their head only: a download moves megabytes and the
// tests assert small chunks byte for byte.
inline constexpr std::size_t kRecordedChunkLimit = 1024;
inline constexpr std::size_t kRecordedChunkPrefix = 16;

struct Recording {
    std::vector<Frame> frames;
    std::vector<std::string> violations;  // protocol violations seen
    uint64_t bytes_received = 0;
    uint64_t bytes_sent = 0;
    int slave_opens = 0;   // opens of the slave by anyone but the simulator
    int slave_closes = 0;  // the host closed the line (hang-ups seen)
    bool loader_running = false;
    bool handset_present = true;  // false between a removal and the next switch-on
    int handset_number = 1;       // the handset on the line, or the last one removed
};

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();  // stops and saves
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Checks that the state file's folder takes new files, locks the state file (see
    // StateFileLock; the lock is held until the simulator is destroyed), loads the flash,
    // creates the pseudo-terminal and starts serving. False with *error on failure, among
    // them "flash state file F is in use by process N (NAME)".
    bool Start(std::string* error);
    // Path of the pseudo-terminal's slave side, for the kernel to open.
    const std::string& SlavePath() const;
    // Stops serving and saves the flash state file atomically (a failed save is
    // recorded as a violation; SaveFlash reports it). Idempotent.
    void Stop();
    // Writes the state file through a temporary file in its folder and a rename.
    bool SaveFlash(std::string* error);
    // Switches the handset off and on, as a host does after an interrupted run: a loader
    // and whatever command it was in are gone, bytes not yet delivered either way are
    // lost, and the boot ROM starts over at the power-up speed (greeting an open line, or
    // waiting for the wake-up byte with Options::wakeup). The flash keeps its bytes and
    // is saved, so a power cycle is a safe point to read the state file. False with
    // *error when the simulator does not run or the save fails (the cycle happens anyway).
    bool PowerCycle(std::string* error);
    // The operator takes the handset off the line now and switches a new one on
    // Options::swap_pause_ms later (see Options::remove_after_reset_ms). A removed
    // handset neither sends nor answers; the line itself (the adapter) stays, and what
    // the host writes meanwhile is lost. The removed handset's flash is saved into the
    // state file, which then holds the new handset's flash from its switch-on (a failed
    // save is recorded as a violation). Nothing changes for a handset already removed.
    // False with *error when the simulator does not run.
    bool SwapHandset(std::string* error);
    // One entry per handset switched on so far, in order.
    std::vector<HandsetCounts> Counts() const;
    // The TCP port of the JTAG start socket (Options::jtag_tcp_port), 0 without one.
    int JtagTcpPort() const;

    // Snapshot of the flash: the devices' bytes in device order.
    std::vector<uint8_t> Flash() const;
    // Overwrites flash bytes at a handset address (test set-up).
    void PokeFlash(uint32_t address, const std::vector<uint8_t>& bytes);
    Recording GetRecording() const;
    void ClearRecording();

    // The emulator simulator's way in: start the loader as a JTAG start would
    // (the loader sends its version text and answers loader commands). Whatever the
    // host has not yet read of earlier output is discarded first: the boot ROM's
    // greeting of a fresh open must not sit in front of the version text.
    void StartLoaderDirectly();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace handset_sim
