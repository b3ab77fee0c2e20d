// The command line of the borvane tool: global options, the command and its arguments.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct Command;

struct Options {
    std::string start_dir;      // -C DIR, empty: the current directory
    int device = 0;             // --device N, 0..9
    std::string port = "COM1";  // --port PORT (the first, when several are given)
    bool port_given = false;
    std::vector<std::string> ports;     // every --port, in order; several run as a station
    bool turbo = false;                 // 460800 baud and the wake-up byte
    bool bootcore = false;              // release the leading skip run
    bool jtag = false;                  // start the loader through the emulator library
    bool sim = false;                   // run against handset-sim
    int sim_count = 0;                  // --sim=N: N simulated handsets; 0 for plain --sim
    std::string sim_flash;              // --sim-flash FILE
    std::vector<std::string> sim_args;  // --sim-arg ARG, in order
    bool quiet = false;
    bool json = false;
    bool help = false;
    bool version = false;      // --version
    bool strict = false;       // verify: every byte of the file's range
    bool force = false;        // restore: past a manifest that disagrees
    int connect_timeout = 60;  // seconds to wait for the handset; 0: for ever
    bool verbose = false;      // -v: a station shows its handsets' log lines too
    std::string records_file;  // --records FILE; empty: the start directory's default
    bool no_records = false;   // --no-records
    int worker_channel = -1;   // --worker-channel FD: a station's worker reports there
    // The download's checks.
    bool verify = false;  // --verify / --no-verify: the full read-back
    bool verify_given = false;
    bool accept_bad_checksums = false;                                 // --accept-bad-checksums
    std::vector<std::pair<std::string, std::string>> expected_sha256;  // --expect-sha256
    // A station that runs itself (--watch) and one set up once (--profile).
    bool watch = false;         // --watch: each port takes handset after handset
    int max_units = 0;          // --max-units N: end after N handsets; 0: no limit
    std::string station;        // --station NAME; empty: the host name
    std::string operator_name;  // --operator NAME; empty: not told
    std::string profile;        // --profile FILE, as given
    std::string profile_hash;   // the profile's SHA-256 (a worker: --profile-hash)
    int max_passes = 0;         // the profile's limit of passes; 0: none
    bool device_given = false;  // --device

    // The records command's selection and form.
    std::string since;   // --since TIME
    std::string result;  // --result RESULT
    bool csv = false;    // --csv
    int limit = 20;      // --limit N (0: all)
    bool limit_given = false;
    bool pending = false;  // --pending: only the records the line server has not taken
    bool summary = false;  // --summary: per port and file set, not per run

    // Forwarding to the line server.
    std::string line_url;         // --line URL (or the station profile's line_url)
    std::string line_token_file;  // --line-token-file FILE: the station's token

    std::string command;            // its name, as given
    const Command* row = nullptr;   // its row of the command table
    std::vector<std::string> args;  // the command's operands
    std::string output;             // -o FILE of backup, dump and inspect
    uint32_t dump_address = 0;      // dump ADDR LEN
    uint32_t dump_length = 0;
    int explain_code = 0;  // explain CODE

    int Baud() const { return turbo ? 460800 : 115200; }
    int WakeUp() const { return turbo ? 1 : 0; }
    // The all-regions flag: the boot core is written on request, and always over JTAG.
    int AllRegions() const { return (bootcore || jtag) ? 1 : 0; }
    // How many handsets the command runs on at once: one per --port, or --sim=N.
    int Handsets() const {
        return sim ? (sim_count > 0 ? sim_count : 1)
                   : std::max<int>(1, static_cast<int>(ports.size()));
    }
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

// A --port word is a port ("COM3", "/dev/serial/by-id/usb-...") or LABEL=PORT, which
// names a fixture position. PortName is what views, logs and records show (the label, or
// the port as given); PortPath is the port itself, as given (a symbolic link stays one).
std::string PortName(const std::string& word);
std::string PortPath(const std::string& word);

// The --port word of the simulated handset number n (from 1) on its pseudo-terminal:
// "sim-n=/dev/pts/N".
std::string SimPortWord(int n, const std::string& pty);

// The base name of a port for file names and the station's view: "/dev/ttyUSB0" is
// "ttyUSB0", "COM3" stays "COM3", "bay1=/dev/ttyUSB0" is "bay1".
std::string PortBaseName(const std::string& word);

// PortBaseName as the stem of a file: on Windows a name the system keeps for a device
// ("COM5", "LPT1", "NUL", in any case) gets "-port" appended, "COM5-port", so that
// "COM5-port.log" is a file where "COM5.log" would be the serial port itself.
std::string PortFileBase(const std::string& word);

// -o of a backup for one handset of several: "{port}" replaced by the port's PortFileBase,
// or a folder (an existing one, or one written with a trailing '/') given the file
// "TargetGhost-PORT.Bin". Without -o: that file in start_dir.
std::string BackupOutputFor(const std::string& output, const std::string& start_dir,
                            const std::string& port);

// Why the backups of ports under -o output would overwrite each other, or one another's
// manifest (FILE.json), naming both ports and the file; empty when every handset's
// backup and manifest have names of their own.
std::string BackupOutputClash(const std::string& output, const std::vector<std::string>& ports);

// The command line of a station's worker: options' run for its one port, reporting on
// descriptor 3 (--worker-channel 3), with the station's start directory, record file
// (empty: --no-records), -o (a command that takes one gets BackupOutputFor the port) and
// files, the files after "--".
std::vector<std::string> WorkerArguments(const Options& options, const std::string& start_dir,
                                         const std::string& port, const std::string& records_file,
                                         const std::string& output,
                                         const std::vector<std::string>& files);

// The words a station profile's settings stand for on the command line (--port, --sim=N,
// --device, --turbo, --bootcore, --verify or --no-verify, --accept-bad-checksums), for
// ApplyProfile to read again with the rest of the line.
struct StationProfileWords {
    std::vector<std::string> options;
    std::vector<std::string> files;
};

// Reads the line again with the profile's words before the given ones and its files as
// the operands (the line must name none, or the same). False with *error on bad usage.
bool ParseCommandLineWithProfile(int argc, const char* const* argv,
                                 const StationProfileWords& profile, Options* out,
                                 std::string* error);

// The usage text printed with bad usage and --help.
std::string UsageText();

}  // namespace cli
