/*
 * Models the target as sparse byte memory, 16 registers and a halted flag. Writes succeed only
 * inside spans opened by SetupAccess. Run leaves the halted state, checks the program counter and
 * memory for a placed loader, and asks the handset to start only when every check passes. Reset
 * restores a default target with no memory, spans or register values.
 */
#include "target.h"

#include "call_record.h"
#include "handset_link.h"
#include "loader_file.h"

namespace emulator_sim {
namespace {

constexpr uint32_t kTriggerAddress = 0x800000;
constexpr uint32_t kLoaderAddress = 0x800100;
constexpr uint32_t kSystemRegister = 0xFFFFFB0C;
constexpr uint32_t kProgramCounter = 15;

}  // namespace

void Target::Reset() {
    *this = Target{};
}

void Target::SetupAccess(uint32_t address, uint64_t bytes) {
    // Spans are only ever added, never merged.
    windows_.emplace_back(address, static_cast<uint64_t>(address) + bytes);
}

bool Target::Accessible(uint32_t address, uint64_t bytes) const {
    const uint64_t end = static_cast<uint64_t>(address) + bytes;
    for (const auto& [first, last] : windows_) {
        // A write must fit inside one span. With spans [0x100,0x110) and [0x110,0x120), an 8-byte
        // write at 0x10C fails.
        if (address >= first && end <= last) return true;
    }
    return false;
}

int32_t Target::Write(uint32_t address, const uint8_t* data, uint64_t bytes) {
    if (!Accessible(address, bytes)) return kNoAccess;
    // Addresses wrap at 2^32 through the cast.
    for (uint64_t i = 0; i < bytes; ++i) memory_[static_cast<uint32_t>(address + i)] = data[i];
    return 0;
}

int32_t Target::SetRegister(uint32_t reg, uint32_t value) {
    if (reg >= registers_.size()) return kBadRegister;
    registers_[reg] = value;
    return 0;
}

bool Target::Holds(uint32_t address, const std::vector<uint8_t>& bytes) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto it = memory_.find(static_cast<uint32_t>(address + i));
        // A byte never written counts as not held.
        if (it == memory_.end() || it->second != bytes[i]) return false;
    }
    return true;
}

std::string Target::Run(const BoardFile& board) {
    // The target now runs, so any later command except halt gets kNotHalted.
    halted_ = false;
    const uint32_t pc = registers_[kProgramCounter];
    const bool trigger = Holds(kTriggerAddress, {'G', 'A', 'T', 'J'});
    const bool system_register = Holds(kSystemRegister, {0xC0, 0x0E});
    const auto loader = ReadLoaderFile(board.loader);
    const char* loader_state = "unreadable";
    bool loader_ok = false;
    if (loader) {
        loader_ok = !loader->empty() && Holds(kLoaderAddress, ExpectedLoaderInRam(*loader));
        loader_state = loader_ok ? "match" : "mismatch";
    }
    std::string start = "not-tried";
    // The handset is contacted only when all four conditions hold; otherwise start stays
    // "not-tried".
    if (pc == kLoaderAddress && trigger && system_register && loader_ok) {
        start = StartHandsetLoader(board);
    }
    return Format("pc=0x%08x trigger=%s sysreg=%s loader=%s start=%s", pc,
                  trigger ? "ok" : "missing", system_register ? "ok" : "missing", loader_state,
                  start.c_str());
}

}  // namespace emulator_sim
