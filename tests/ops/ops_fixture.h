// A start directory with a two-device handset layout, a loader and S-record files made
// on the spot, and a handset simulator on a pseudo-terminal serving that layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "handset_sim.h"
#include "support/kernel_fixture.h"

namespace opstest {

// Device 0: 4 parameter blocks of 4 KiB, then 6 main blocks of 32 KiB (BootDevice 1).
// Device 1: 4 blocks of 32 KiB at 0x100000.
inline constexpr uint32_t kDev0Start = 0x00000000;
inline constexpr uint32_t kDev0Len = 0x34000;
inline constexpr uint32_t kDev1Start = 0x00100000;
inline constexpr uint32_t kDev1Len = 0x20000;
inline constexpr uint32_t kParaSize = 0x1000;
inline constexpr uint32_t kMainSize = 0x8000;
// Start of main block k of device 0 (block index 4 + k).
inline constexpr uint32_t Dev0Main(uint32_t k) {
    return 4 * kParaSize + k * kMainSize;
}
// Skip regions: the first two parameter blocks, and main block 4 (block index 8).
inline constexpr uint32_t kSkipBootLen = 0x2000;
inline constexpr uint32_t kSkipMainAddr = 0x24000;

struct Record {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Bytes that differ from address to address and are never all 0xFF.
std::vector<uint8_t> Pattern(uint32_t address, uint32_t length, uint8_t seed = 0);
// S-record text: S0, S3 lines of at most 32 data bytes per record, then S7.
std::string SRecordText(const std::vector<Record>& records, bool with_s7 = true);
// The whole flash (both devices in order) filled with Pattern(seed).
std::vector<uint8_t> WholeFlashPattern(uint8_t seed);
// A 260-byte path field on the heap (so that a read beyond it would not go unseen), with
// filler after the terminator that must not matter.
std::vector<char> PathField(const std::string& text);
// Offset of a handset address in a whole-flash snapshot or backup file.
std::size_t FlashOffset(uint32_t address);

class OpsTest : public ::testing::Test {
public:
    OpsTest();
    ~OpsTest() override;

    // Starts a simulator with the given faults, paced to pace_baud when that is not 0;
    // port() is its slave path.
    handset_sim::Simulator& StartSim(const handset_sim::Faults& faults = {},
                                     uint32_t pace_baud = 0);
    const char* port() const { return port_.c_str(); }
    // A zero-filled 16-byte field holding the port name, as front ends pass it.
    const char* port_field();

    // Writes an S-record file into the start directory and returns its full path.
    std::string WriteImage(const std::string& name, const std::vector<Record>& records,
                           bool with_s7 = true);
    // Puts the records' bytes into the simulated flash, as a download would have.
    void PokeRecords(const std::vector<Record>& records);

    // The kernel holds nothing: port closed, no devices, no loader, progress -10, and the
    // simulator saw the line close (when one runs).
    void ExpectReleased();
    bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 2000);
    std::vector<char> ReadFile(const std::string& name) const;
    std::vector<uint32_t> EraseAddresses() const;
    // True once the last command the simulator received is the reset '0'.
    bool EndedWithReset();

    std::string saved_cwd_;  // flexDM changes the process's directory; put it back
    testsupport::ScratchStartDir dir_;
    testsupport::HookRecorder hooks_;
    std::unique_ptr<handset_sim::Simulator> sim_;
    std::string port_;
    char port_field_[16] = {};
};

}  // namespace opstest
