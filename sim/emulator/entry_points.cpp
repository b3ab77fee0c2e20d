// The emulator library's exported entry points, as the kernel binds them by name.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "adapter.h"
#include "board_file.h"
#include "call_record.h"
#include "trg_abi.h"
#include "target.h"

#if defined(_WIN32)
// extern "C" keeps the names unmangled so the kernel can bind them by name.
#define EMULATOR_API extern "C" __declspec(dllexport)
#else
#define EMULATOR_API extern "C" __attribute__((visibility("default")))
#endif

namespace emulator_sim {
namespace {

// All library state lives in this one object, which every entry point reaches through State().
// calls_per_command counts TRG_call per command number since the last TRG_init.
struct Emulator {
    BoardFile board;
    Adapter adapter;
    Target target;
    bool initialised = false;
    std::map<int32_t, int32_t> calls_per_command;
};

// Created on first use and kept for as long as the library stays loaded.
Emulator& State() {
    static Emulator emulator;
    return emulator;
}

// The adapter is probed before TRG_init names the board file, so until then the board
// file is the one beside this library (the kernel loads both from one folder).
std::string LibraryPath() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&LibraryPath), &module)) {
        return {};
    }
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&LibraryPath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
#endif
}

std::string BoardFileBesideLibrary() {
    const std::string path = LibraryPath();
    // Without the library's own path, the bare board file name is taken relative to the working
    // directory.
    if (path.empty()) return TRG_BOARD_FILE;
    const auto slash = path.find_last_of("/\\");
    // This joins by string-literal concatenation, so TRG_BOARD_FILE must be a literal.
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
           "/" TRG_BOARD_FILE;
}

void LoadBoard(const std::string& path) {
    Emulator& e = State();
    e.board = ReadBoardFile(path);
    // Only the adapter kind changes; its register and reset state carry over.
    e.adapter.Configure(e.board.adapter);
}

void Record(const std::string& line) {
    AppendRecord(State().board.record, line);
}

// The injected failure of this call, or 0.
int32_t InjectedFailure(int32_t command) {
    Emulator& e = State();
    // The counter rises before any check, so failed and identify calls count too. With
    // fail_command=30, fail_call=2 and fail_times=1: call 1 gives 0, call 2 gives fail_result, and
    // call 3 has n=3 >= 2+1, so it gives 0.
    const int32_t n = ++e.calls_per_command[command];
    const BoardFile& b = e.board;
    if (command != b.fail_command || n < b.fail_call) return 0;
    if (b.fail_times >= 0 && n >= b.fail_call + b.fail_times) return 0;
    return b.fail_result;
}

uint64_t DataBytes(const TrgParameterBlock& block) {
    // Bits are rounded up to whole bytes: 12 bits gives 2 bytes and 0 bits gives 0.
    return (block.bits + 7u) / 8u;
}

std::string HexHead(const void* data, uint64_t bytes) {
    std::string out;
    if (data == nullptr) return "-";
    const auto* p = static_cast<const uint8_t*>(data);
    // Only the first 8 bytes at most are shown.
    for (uint64_t i = 0; i < std::min<uint64_t>(bytes, 8); ++i) out += Format("%02x", p[i]);
    return out.empty() ? "-" : out;
}

int32_t Execute(int32_t command, TrgParameterBlock& block, std::string& detail) {
    Target& t = State().target;
    if (command == TRG_CMD_HALT) {
        t.Halt();
        return 0;
    }
    if (command != TRG_CMD_SETUP_ACCESS && command != TRG_CMD_WRITE_MEMORY &&
        command != TRG_CMD_SET_REGISTER && command != TRG_CMD_RUN) {
        return kBadCommand;
    }
    // Target::Reset leaves the target running, so after TRG_init a halt must come before any other
    // command.
    if (!t.Halted()) return kNotHalted;
    switch (command) {
        case TRG_CMD_SETUP_ACCESS: t.SetupAccess(block.address, DataBytes(block)); return 0;
        case TRG_CMD_WRITE_MEMORY:
            if (block.data == nullptr) return kNoAccess;
            return t.Write(block.address, static_cast<const uint8_t*>(block.data),
                           DataBytes(block));
        case TRG_CMD_SET_REGISTER: {
            if (block.data == nullptr) return kBadRegister;
            uint32_t value = 0;
            // Four bytes are read from data, whatever bits says.
            std::memcpy(&value, block.data, sizeof value);  // the target is little-endian
            return t.SetRegister(block.reg, value);
        }
        // Only TRG_CMD_RUN can reach here after the filter above.
        default: detail = " " + t.Run(State().board); return 0;
    }
}

}  // namespace
}  // namespace emulator_sim

using namespace emulator_sim;

EMULATOR_API int32_t TRG_init(TrgInitRecord* record) {
    if (record == nullptr) return kNotInitialised;
    LoadBoard(record->board_file != nullptr ? record->board_file : BoardFileBesideLibrary());
    Emulator& e = State();
    e.target.Reset();
    e.calls_per_command.clear();
    const int32_t result = e.board.init_result;
    // Only the low 16 bits decide success. For example, 0x10000 marks the emulator initialised yet
    // is still returned as the result.
    e.initialised = (result & 0xFFFF) == 0;
    Record(Format(
        "init io_base=0x%04x zero_4=%u zero_8=%u slots=%u,%u,%u zero_20=%u cpu=%s "
        "board=%s option=%d result=%d",
        record->io_base, record->zero_4, record->zero_8, record->cpu_slot, record->board_file_slot,
        record->option_slot, record->zero_20, record->cpu != nullptr ? record->cpu : "(null)",
        record->board_file != nullptr ? record->board_file : "(null)",
        record->option != nullptr ? *record->option : -1, result));
    return result;
}

EMULATOR_API int32_t TRG_call(int32_t command, void* parameter) {
    Emulator& e = State();
    const int32_t injected = InjectedFailure(command);
    if (command == TRG_CMD_IDENTIFY) {
        int32_t result = injected;
        // An injected failure takes priority over the not-initialised result.
        if (result == 0 && !e.initialised) result = kNotInitialised;
        if (result == 0 && parameter != nullptr) {
            static constexpr char kIdentity[] = "SIM ARM7TDMI";
            // The caller's buffer must hold TRG_IDENTIFY_BUFFER_SIZE bytes.
            std::memset(parameter, 0, TRG_IDENTIFY_BUFFER_SIZE);
            std::memcpy(parameter, kIdentity, sizeof kIdentity);
        }
        Record(Format("call cmd=%d result=%d", command, result));
        return result;
    }
    // This returns without a record line, though the call was already counted.
    if (parameter == nullptr) return kBadCommand;
    auto& block = *static_cast<TrgParameterBlock*>(parameter);
    // Fields as the kernel handed them, before the command acts on them.
    const std::string fields = Format(
        "call cmd=%d address=0x%08x address_high=%u bits=%u bits_high=%u reg=%u access=%u "
        "data_slot=%u run_flags=%u data=%s",
        command, block.address, block.address_high, block.bits, block.bits_high, block.reg,
        block.access, block.data_slot, block.run_flags,
        HexHead(block.data, command == TRG_CMD_SETUP_ACCESS ? 0 : DataBytes(block)).c_str());
    std::string detail;
    int32_t result = injected;
    // An injected failure skips Execute entirely, so the target state stays unchanged.
    if (result == 0) result = e.initialised ? Execute(command, block, detail) : kNotInitialised;
    Record(fields + Format(" result=%d", result) + detail);
    return result;
}

// Looked up by the kernel but never called; present so that the binding is complete.
EMULATOR_API int32_t TRG_quit(void) {
    State().initialised = false;
    Record("quit");
    return 0;
}
EMULATOR_API int32_t TRG_mode(int32_t mode) {
    Record(Format("mode %d", mode));
    return 0;
}
EMULATOR_API int32_t TRG_dequeue(void* parameter) {
    (void)parameter;
    Record("dequeue");
    return 0;
}
EMULATOR_API int32_t TRG_check(void) {
    Record("check");
    return 0;
}

EMULATOR_API uint16_t TRG_port_in16(uint16_t port) {
    const uint16_t value = State().adapter.In16(port);
    Record(Format("port in=0x%04x value=0x%04x", port, value));
    return value;
}

EMULATOR_API void TRG_port_out16(uint16_t port, uint16_t value) {
    // A reset pulse starts every probe: pick up the board file as it is now, so a
    // library that stayed loaded sees the faults of the next start.
    if (State().adapter.Out16(port, value)) LoadBoard(BoardFileBesideLibrary());
    // The line is recorded after any reload, so it goes to the record file of the board file just
    // read.
    Record(Format("port out=0x%04x value=0x%04x", port, value));
}
