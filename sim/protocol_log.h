// Where the boot ROM and the loader report the frames they took from the line, the
// protocol violations they saw and what they did to the flash. The simulator installs it
// and keeps the recording and the handsets' counts.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace handset_sim {

class ProtocolLog {
public:
    // A whole frame as taken from the line; command names it (see Frame::command).
    virtual void RecordFrame(char command, const std::vector<uint8_t>& bytes) = 0;
    virtual void Violation(std::string text) = 0;
    // A block was erased (by an erase command or by a program command before it writes).
    virtual void BlockErased() {}
    // A program command with data was taken.
    virtual void ProgramCommandTaken() {}
    // The boot ROM sent its first response.
    virtual void FirstResponseSent() {}

protected:
    ~ProtocolLog() = default;
};

// Values in violation texts: "0x1F".
inline std::string Hex(uint32_t value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%X", value);
    return text.data();
}

}  // namespace handset_sim
