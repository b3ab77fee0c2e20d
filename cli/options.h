// The command line of the borvane tool: global options, the command and its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct Options {
    std::string start_dir;      // -C DIR, empty: the current directory
    int device = 0;             // --device N, 0..9
    std::string port = "COM1";  // --port PORT
    bool port_given = false;
    bool turbo = false;                 // 460800 baud and the wake-up byte
    bool bootcore = false;              // release the leading skip run
    bool jtag = false;                  // start the loader through the emulator library
    bool sim = false;                   // run against handset-sim
    std::string sim_flash;              // --sim-flash FILE
    std::vector<std::string> sim_args;  // --sim-arg ARG, in order
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;      // --version
    bool strict = false;       // verify: every byte of the file's range
    bool force = false;        // restore: past a manifest that disagrees
    int connect_timeout = 60;  // seconds to wait for the handset; 0: for ever

    std::string command;            // flash, backup, restore, verify, compare, dump, inspect, ports
    std::vector<std::string> args;  // the command's operands
    std::string output;             // -o FILE of backup, dump and inspect
    uint32_t dump_address = 0;      // dump ADDR LEN
    uint32_t dump_length = 0;

    int Baud() const { return turbo ? 460800 : 115200; }
    int WakeUp() const { return turbo ? 1 : 0; }
    // The all-regions flag: the boot core is written on request, and always over JTAG.
    int AllRegions() const { return (bootcore || jtag) ? 1 : 0; }
};

// Parses argv into *out. False with *error (one line, no usage text) on bad usage; *out
// then holds what was read up to the fault (the command, if it came first).
bool ParseCommandLine(int argc, const char* const* argv, Options* out, std::string* error);

// Whether the line asks for --json, also when it fails to parse: the option is looked for
// where an option may stand (not as the value of another option, not after "--").
bool JsonRequested(int argc, const char* const* argv);

// Parses a 32-bit unsigned number: decimal, or hexadecimal after "0x". False when the
// text is not a number or does not fit 32 bits.
bool ParseU32(const std::string& text, uint32_t* value);

// The usage text printed with bad usage and --help.
const char* UsageText();

}  // namespace cli
