// The simulated target behind the emulator: its memory, its registers, and what
// happens when it is let run.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board_file.h"

namespace emulator_sim {

// TRG_call results of the simulated emulator (0 is success).
inline constexpr int32_t kNotInitialised = 0x11;
inline constexpr int32_t kNotHalted = 0x12;
inline constexpr int32_t kNoAccess = 0x13;
inline constexpr int32_t kBadCommand = 0x14;
inline constexpr int32_t kBadRegister = 0x15;

class Target {
public:
    void Reset();
    void Halt() { halted_ = true; }
    bool Halted() const { return halted_; }
    // Command 10: [address, address + bytes) becomes accessible.
    void SetupAccess(uint32_t address, uint64_t bytes);
    // Command 30. kNoAccess when the span was not set up.
    int32_t Write(uint32_t address, const uint8_t* data, uint64_t bytes);
    // Command 6.
    int32_t SetRegister(uint32_t reg, uint32_t value);
    // Command 13: checks what the target would run and, when it is the loader behind its
    // trigger block, asks the handset to start it. Returns the record line's details.
    std::string Run(const BoardFile& board);

private:
    bool Accessible(uint32_t address, uint64_t bytes) const;
    bool Holds(uint32_t address, const std::vector<uint8_t>& bytes) const;

    bool halted_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> windows_;  // [start, end)
    std::map<uint32_t, uint8_t> memory_;
    std::array<uint32_t, 16> registers_{};
};

}  // namespace emulator_sim
