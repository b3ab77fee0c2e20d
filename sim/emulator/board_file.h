// The emulator simulator's board file, "board.pol": what the simulated emulator is
// connected to and which faults it shows. See README.md for the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace emulator_sim {

enum class AdapterKind {
    Present,    // answers, target powered and connected
    Absent,     // nothing on the bus: every port reads all ones
    Unpowered,  // the adapter answers, but reports the target without power
    Loose       // the adapter answers, but its data path to the target is broken
};

struct BoardFile {
    std::string folder;          // folder of the board file; relative paths start here
    std::string handset_socket;  // Unix socket of the simulated handset (empty: none)
    int32_t handset_port = 0;    // or its TCP start socket on 127.0.0.1 (0: none); wins
                                 // over handset_socket, and the only way on Windows
    std::string loader;          // loader S-record file to compare the target's RAM with
    std::string record;          // file the calls are appended to (empty: none)
    AdapterKind adapter = AdapterKind::Present;
    int32_t init_result = 0;
    int32_t fail_command = -1;        // TRG_call command with injected failures (-1: none)
    int32_t fail_call = 1;            // first failing call of that command, 1-based
    int32_t fail_times = -1;          // failing calls from there on (-1: every one)
    int32_t fail_result = 1;          // what a failing call returns
    int32_t start_timeout_ms = 2000;  // wait for the handset's "OK\n"
};

// Reads a board file. A missing file gives the defaults with `folder` set; unknown keys
// and malformed lines are ignored, so a vendor's board file does not stop the simulator.
BoardFile ReadBoardFile(const std::string& path);

// path when it is absolute, else folder + "/" + path.
std::string ResolvePath(const std::string& folder, const std::string& path);

}  // namespace emulator_sim
