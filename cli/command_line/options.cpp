/*
 * Parses the borvane command line with getopt_long into an Options value and then checks the mix
 * of options and operands against the chosen command's row of the command table. Operands come
 * back in place, so the first picks the command and later ones become its arguments, with "records
 * push" joined into one command. Alongside sit the port-word helpers that split LABEL=PATH and
 * derive each handset's backup file, the argument list a station gives each worker process, a
 * re-parse that splices a profile's options and files around the person's words, and the usage
 * text built from the table.
 */
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "manifest.h"
#include "serial_ports.h"
#include "station_record.h"
#include "utf8_path.h"

namespace cli {

namespace {

// A port name travels to the kernel in a 16-byte field with its terminating zero.
constexpr std::size_t kMaxPortName = 15;

// A station's or an operator's name: enough for any name a line gives.
constexpr std::size_t kMaxNameLength = 64;

// A day is more than any handset takes to be switched on; a larger number is a typing slip.
constexpr uint32_t kMaxConnectTimeout = 86400;

// Codes of the options without a short form (getopt_long's val).
enum LongOnly {
    // Codes from 256 up never meet a short option's letter nor getopt_long's own returns 1, ':'
    // and '?'.
    kDevice = 256,
    kPort,
    kSimFlash,
    kSimArg,
    kConnectTimeout,
    kTurbo,
    kBootcore,
    kJtag,
    kSim,
    kJson,
    kVersion,
    kStrict,
    kForce,
    kRecords,
    kNoRecords,
    kWorkerChannel,
    kSince,
    kResult,
    kCsv,
    kLimit,
    // The download's checks.
    kVerify,
    kNoVerify,
    kAcceptBadChecksums,
    kExpectSha256,
    // The station record's listings.
    kPending,
    kSummary,
    // Forwarding to the line server.
    kLine,
    kLineTokenFile,
    // A station that runs itself and one set up once.
    kWatch,
    kMaxUnits,
    kStation,
    kOperator,
    kProfile,
    kProfileHash,
    kMaxPasses,
};

// A station starts one worker process and, with --sim=N, one simulator per handset; more
// than this is a typing slip on any workstation.
constexpr uint32_t kMaxSimHandsets = 64;

// Every option. Those with a value take it as the next word or inline ("--device=3",
// "-Cdir").
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"device", required_argument, nullptr, kDevice},
    {"port", required_argument, nullptr, kPort},
    {"sim-flash", required_argument, nullptr, kSimFlash},
    {"sim-arg", required_argument, nullptr, kSimArg},
    {"connect-timeout", required_argument, nullptr, kConnectTimeout},
    {"turbo", no_argument, nullptr, kTurbo},
    {"bootcore", no_argument, nullptr, kBootcore},
    {"jtag", no_argument, nullptr, kJtag},
    {"sim", optional_argument, nullptr, kSim},
    {"json", no_argument, nullptr, kJson},
    {"version", no_argument, nullptr, kVersion},
    {"strict", no_argument, nullptr, kStrict},
    {"force", no_argument, nullptr, kForce},
    {"records", required_argument, nullptr, kRecords},
    {"no-records", no_argument, nullptr, kNoRecords},
    {"worker-channel", required_argument, nullptr, kWorkerChannel},
    {"since", required_argument, nullptr, kSince},
    {"result", required_argument, nullptr, kResult},
    {"csv", no_argument, nullptr, kCsv},
    {"limit", required_argument, nullptr, kLimit},
    {"verify", no_argument, nullptr, kVerify},
    {"no-verify", no_argument, nullptr, kNoVerify},
    {"accept-bad-checksums", no_argument, nullptr, kAcceptBadChecksums},
    {"expect-sha256", required_argument, nullptr, kExpectSha256},
    {"pending", no_argument, nullptr, kPending},
    {"summary", no_argument, nullptr, kSummary},
    {"line", required_argument, nullptr, kLine},
    {"line-token-file", required_argument, nullptr, kLineTokenFile},
    {"watch", no_argument, nullptr, kWatch},
    {"max-units", required_argument, nullptr, kMaxUnits},
    {"station", required_argument, nullptr, kStation},
    {"operator", required_argument, nullptr, kOperator},
    {"profile", required_argument, nullptr, kProfile},
    {"profile-hash", required_argument, nullptr, kProfileHash},
    {"max-passes", required_argument, nullptr, kMaxPasses},
    {nullptr, 0, nullptr, 0},
};

// '-': operands come back in place (code 1), so a command may stand among the options;
// ':': a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = "-:hqvC:o:";

// The option's name as the person writes it: "--device", "-C".
std::string OptionName(int code) {
    // -C and -o have no long form; any other code not in kLongOptions falls back to "-" and its
    // character, so optopt 'x' reads "-x".
    if (code == 'C' || code == 'o') return std::string("-") + static_cast<char>(code);
    for (const option& o : kLongOptions) {
        if (o.name != nullptr && o.val == code) return std::string("--") + o.name;
    }
    return "-" + std::string(1, static_cast<char>(code));
}

// The word of the command line without an inline value: "--device=3" is "--device".
std::string WordName(const char* word) {
    const std::string w = word;
    // Only a "--" word is cut at its first '='; "-Cdir" stays whole.
    return w.rfind("--", 0) == 0 ? w.substr(0, w.find('=')) : w;
}

// Whether word spells the option exactly; getopt_long would also take a unique
// abbreviation ("--dev") or a cluster of short options ("-qh"), which borvane refuses.
bool SpelledOut(const std::string& word, int code) {
    // A prefix test, so both "-C dir" and "-Cdir" pass.
    if (code == 'C' || code == 'o') return word.rfind(OptionName(code), 0) == 0;
    // Short flags count only as a word of their own: "-qh" fails here and on the last line, since
    // it is neither "-q" nor "--quiet".
    if (code == 'h' && word == "-h") return true;
    if (code == 'q' && word == "-q") return true;
    if (code == 'v' && word == "-v") return true;
    // Also refuses the abbreviations getopt_long accepts: "--dev=3" cuts to "--dev", which is not
    // "--device".
    return WordName(word.c_str()) == OptionName(code) && word.rfind("--", 0) == 0;
}

// Only a word that stands alone and takes its value from the next word: "--device=3" and "-Cdir"
// carry theirs inline and return false.
bool TakesValue(const std::string& word) {
    if (word == "-C" || word == "-o") return true;
    for (const option& o : kLongOptions) {
        if (o.name != nullptr && o.has_arg == required_argument &&
            word == std::string("--") + o.name)
            return true;
    }
    return false;
}

// The options of a station that runs itself or runs under a profile.
bool CheckStationOptions(Options* o, std::string* error) {
    // Reads only fields set while parsing; CheckOperands calls it once the whole line is in.
    const bool flash = o->command == "flash";
    if (o->watch && !flash) {
        *error = "--watch runs 'flash' only";
        return false;
    }
    if (o->watch && o->jtag) {
        *error = "--watch takes handsets over the serial line: --jtag does not apply";
        return false;
    }
    if (o->max_units > 0 && !o->watch) {
        *error = "--max-units needs --watch";
        return false;
    }
    if (!o->profile.empty() && !flash) {
        *error = "--profile runs 'flash' only (borvane profile create writes one)";
        return false;
    }
    if (o->max_passes > 0 && o->command != "profile") {
        *error = "--max-passes is an option of 'profile create'";
        return false;
    }
    // A station that runs itself reads every programmed block back unless told not to.
    if (o->watch && !o->verify_given) o->verify = true;
    return true;
}

// Checks the operands of the command once the whole line has been read.
bool CheckOperands(Options* o, std::string* error) {
    // Needs o->row set, which ParseCommandLine ensures by refusing an empty command first; the
    // order of the checks decides which message a line with several faults gets.
    const auto count = o->args.size();
    const std::string& c = o->command;
    const Command& command = *o->row;
    if (!o->output.empty() && !command.takes_output) {
        *error = "-o is not an option of '" + c + "'";
        return false;
    }
    // With a profile the files come from the profile, which ParseCommandLineWithProfile adds after
    // "--", so an empty FILE list is allowed here.
    if (command.operands == Operands::kFiles && count == 0 && o->profile.empty()) {
        *error = c + " needs at least one FILE";
        return false;
    }
    if (command.operands == Operands::kOneFile && count != 1) {
        *error = c + " needs exactly one FILE";
        return false;
    }
    if (!CheckStationOptions(o, error)) return false;
    // Also allowed for the command whose local run is RunProfile, since profile create takes the
    // download's options.
    if ((o->verify_given || o->accept_bad_checksums || !o->expected_sha256.empty()) &&
        c != "flash" && command.run_local != RunProfile) {
        *error =
            "--verify, --no-verify, --accept-bad-checksums and --expect-sha256 are options "
            "of 'flash' only";
        return false;
    }
    if (o->strict && c != "verify") {
        *error = "--strict is an option of 'verify' only";
        return false;
    }
    if (o->force && c != "restore") {
        *error = "--force is an option of 'restore' only";
        return false;
    }
    if (command.operands == Operands::kNone && count != 0) {
        *error = c + " takes no FILE";
        return false;
    }
    if (command.operands == Operands::kOptionalBackup && count > 1) {
        *error = c + " takes at most one FILE";
        return false;
    }
    // Told apart by run function, so "records push" (RunRecordsPush) does not count as records.
    const bool is_records = command.run_local == RunRecords;
    if (!is_records && (!o->since.empty() || !o->result.empty() || o->csv || o->limit_given)) {
        *error = "--since, --result, --csv and --limit are options of 'records' only";
        return false;
    }
    if (!is_records && (o->pending || o->summary)) {
        *error = "--pending and --summary are options of 'records' only";
        return false;
    }
    if (o->summary && (o->csv || o->pending || !o->result.empty() || o->limit_given)) {
        *error =
            "--summary sums up the runs --since and --port select: --csv, --pending, "
            "--result and --limit do not apply";
        return false;
    }
    // One --port is allowed: records uses it to select a port.
    if (is_records && (o->sim || o->ports.size() > 1)) {
        *error =
            "records reads the station record: --sim does not apply and --port selects "
            "one port";
        return false;
    }
    const bool pushes = command.run_local == RunRecordsPush;
    // Allowed for every command that reaches a handset and for records push.
    if ((!o->line_url.empty() || !o->line_token_file.empty()) && !pushes &&
        command.reach != Reach::kHandset) {
        *error =
            "--line and --line-token-file are options of the handset commands and of "
            "'records push'";
        return false;
    }
    if (pushes && (o->no_records || o->sim)) {
        *error = "records push sends the station record: --no-records and --sim do not apply";
        return false;
    }
    if (o->no_records && !o->records_file.empty()) {
        *error = "--records and --no-records exclude each other";
        return false;
    }
    if (is_records && o->no_records) {
        *error = "--no-records does not apply to 'records'";
        return false;
    }
    // The profile command is exempt: it takes several --port words as the station's ports and
    // drives no handset.
    if (o->Handsets() > 1 && command.run_local != RunProfile) {
        if (!command.several_handsets) {
            *error = c + " runs on one handset: give one --port";
            return false;
        }
        if (o->jtag) {
            *error = "--jtag drives one handset: the emulator adapter is one per workstation";
            return false;
        }
        if (!o->sim_flash.empty()) {
            *error = "--sim-flash names one state file: with --sim=N each handset keeps its own";
            return false;
        }
        // Without {port} and without a trailing '/', -o must already be a folder; otherwise every
        // handset would be handed the same file.
        if (command.takes_output && !o->output.empty() &&
            o->output.find("{port}") == std::string::npos && o->output.back() != '/') {
            std::error_code ec;
            if (!std::filesystem::is_directory(o->output, ec)) {
                *error =
                    "backup -o with several handsets takes a pattern with {port} or a "
                    "folder, so that each handset has its own file";
                return false;
            }
        }
        // Each unordered pair is compared once (j < i): first an exact repeat, then a shared base
        // name, as with "/dev/ttyUSB0" and "/tmp/ttyUSB0", which both give "ttyUSB0".
        for (std::size_t i = 0; i < o->ports.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (o->ports[i] == o->ports[j]) {
                    *error = "--port " + o->ports[i] + " is given twice";
                    return false;
                }
                if (PortBaseName(o->ports[i]) == PortBaseName(o->ports[j])) {
                    *error = "--port " + o->ports[j] + " and " + o->ports[i] + " share the name " +
                             PortBaseName(o->ports[i]) + ", which names each handset's files";
                    return false;
                }
            }
        }
        // BackupOutputClash returns an empty text when the files differ, so *error is cleared on
        // success.
        if (command.takes_output) {
            *error = BackupOutputClash(o->output, o->ports);
            if (!error->empty()) return false;
        }
    }
    if (command.operands == Operands::kCode) {
        char* end = nullptr;
        // With a count other than one, args[0] is not read; the condition below fails on count
        // first, so end is read only after strtol ran.
        const long code = count == 1 ? std::strtol(o->args[0].c_str(), &end, 10) : 1;
        if (count != 1 || end == o->args[0].c_str() || *end != '\0' || code < -100000 ||
            code > 100000) {
            *error = "explain needs one Status code, such as -318";
            return false;
        }
        // Every failing code is negative: "318" is -318 (a leading '-' needs "--" first).
        o->explain_code = static_cast<int>(code > 0 ? -code : code);
    }
    if (command.operands == Operands::kAddressLength) {
        if (count != 2) {
            *error = "dump needs ADDR and LEN";
            return false;
        }
        if (!ParseU32(o->args[0], &o->dump_address) || !ParseU32(o->args[1], &o->dump_length)) {
            *error = "dump: ADDR and LEN are numbers (decimal or 0x hexadecimal) below 2^32";
            return false;
        }
        // Summed in 64 bits: ADDR 0xFFFFFF00 with LEN 0x100 ends exactly at 2^32 and passes, with
        // LEN 0x101 it is refused.
        if (static_cast<uint64_t>(o->dump_address) + o->dump_length > 0x100000000ull) {
            *error = "dump: ADDR + LEN runs past the end of the address space";
            return false;
        }
    }
    return true;
}

// A --port word: its label, when it has one, is a plain word, and the device it leads to
// (a symbolic link followed) fits the kernel's port field.
bool CheckPortWord(const std::string& word, std::string* error) {
    // The label is what precedes the first '='; "=x" has an empty label and is refused, "a=" names
    // no port.
    const auto equals = word.find('=');
    if (equals != std::string::npos) {
        const std::string label = word.substr(0, equals);
        const bool plain = !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
        if (!plain) {
            *error = "--port LABEL=PATH: the label '" + label +
                     "' is not a plain word (letters, digits, - _ .)";
            return false;
        }
        if (equals + 1 == word.size()) {
            *error = "--port " + word + " names no port after '='";
            return false;
        }
    }
    const std::string path = PortPath(word);
    // Compared after the symbolic link is followed, so a long link name passes when the device it
    // leads to has at most 15 characters, as "/dev/ttyUSB0" (12) does.
    const std::string device = frontend::ports::KernelPortName(path);
    if (device.size() > kMaxPortName) {
        *error = "--port '" + path + "'" +
                 (device == path ? "" : " leads to '" + device + "', which") +
                 " is longer than 15 characters; give COMn or a shorter device path (a "
                 "symbolic link to the device will do)";
        return false;
    }
    return true;
}

}  // namespace

// "fix1=/dev/ttyUSB0" gives "fix1"; a word without '=' is its own name.
std::string PortName(const std::string& word) {
    const auto equals = word.find('=');
    return equals == std::string::npos ? word : word.substr(0, equals);
}

// Everything after the first '=', further '=' signs included.
std::string PortPath(const std::string& word) {
    const auto equals = word.find('=');
    return equals == std::string::npos ? word : word.substr(equals + 1);
}

// "sim-2=/dev/pts/5": a label of letters, digits and '-', which CheckPortWord takes as plain.
std::string SimPortWord(int n, const std::string& pty) {
    return "sim-" + std::to_string(n) + "=" + pty;
}

// The last component of the name (the label when there is one) after '/' or '\\'; a name ending in
// a slash has an empty last component and is returned whole.
std::string PortBaseName(const std::string& word) {
    const std::string port = PortName(word);
    const auto slash = port.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? port : port.substr(slash + 1);
    return base.empty() ? port : base;
}

std::string PortFileBase(const std::string& word) {
    const std::string base = PortBaseName(word);
#if defined(_WIN32)
    // Windows opens the device for these names with any extension: "COM5.log" is the
    // serial port COM5, not a file.
    std::string upper;
    for (const char c : base)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only four characters: "COM5" and "lpt9" are caught, "COM10" and "COM0" are not.
    const bool numbered = upper.size() == 4 &&
                          (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
                          upper[3] >= '1' && upper[3] <= '9';
    if (numbered || upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return base + "-port";
#endif
    return base;
}

// The default file name uses PortBaseName, a {port} pattern uses PortFileBase:
// "TargetGhost-COM5.Bin" is an ordinary file, while a pattern "bk/{port}" with COM5 on Windows
// gives "bk/COM5-port".
std::string BackupOutputFor(const std::string& output, const std::string& start_dir,
                            const std::string& port) {
    const std::string file = "TargetGhost-" + PortBaseName(port) + ".Bin";
    const std::string base = PortFileBase(port);  // alone, it names a file
    // No -o: each port's default file in the start directory, "TargetGhost-ttyUSB0.Bin" for
    // /dev/ttyUSB0.
    if (output.empty())
        return borvane::platform::Utf8Text(borvane::platform::Utf8Path(start_dir) / file);
    std::string path = output;
    bool patterned = false;
    // The search goes on after the inserted base, so a base that itself contains "{port}" is not
    // replaced again; every occurrence in the pattern is replaced.
    for (auto at = path.find("{port}"); at != std::string::npos; at = path.find("{port}", at)) {
        path.replace(at, 6, base);
        at += base.size();
        patterned = true;
    }
    if (patterned) return path;
    std::error_code ec;
    // output is not empty here, so back() is valid; a trailing '/' marks a folder even if it does
    // not exist yet.
    if (path.back() == '/' ||
        std::filesystem::is_directory(borvane::platform::Utf8Path(path), ec)) {
        return borvane::platform::Utf8Text(borvane::platform::Utf8Path(path) / file);
    }
    // A plain file name: every port gets the same path, which CheckOperands refuses for several
    // handsets.
    return path;
}

// Resolves every port's file with an empty start directory and normal form, so "bk/./a" and "bk/a"
// compare equal, then returns the first clash: two ports on one file (reported once, via j < i) or
// one port's file being another's manifest path; empty when there is none.
std::string BackupOutputClash(const std::string& output, const std::vector<std::string>& ports) {
    std::vector<std::string> files;
    for (const auto& port : ports) {
        files.push_back(borvane::platform::Utf8Text(
            borvane::platform::Utf8Path(BackupOutputFor(output, "", port)).lexically_normal()));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = 0; j < files.size(); ++j) {
            if (i == j) continue;
            const std::string head = "backup -o " + output + ": --port " + ports[i] + " ";
            if (j < i && files[i] == files[j]) {
                return head + "and --port " + ports[j] + " would both write " + files[i];
            }
            if (files[i] == ManifestPath(files[j])) {
                return head + "would write " + files[i] + ", the manifest of --port " + ports[j] +
                       "'s backup " + files[j];
            }
        }
    }
    return {};
}

// Decimal, or hexadecimal after 0x or 0X; a sign or leading space is refused before strtoull,
// which would otherwise skip the space and wrap "-1" to a huge value. "0x1F" gives 31,
// "4294967296" and "0x" fail.
bool ParseU32(const std::string& text, uint32_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    if (*digits == '\0') return false;
    // errno is cleared so that an ERANGE from strtoull is seen.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Finds --json without a full parse; it stops at "--" and skips the value word of an option that
// takes one, so in "-o --json" the "--json" is the output file.
bool JsonRequested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--json") return true;
        if (TakesValue(arg)) ++i;  // its value, whatever it looks like
    }
    return false;
}

bool ParseCommandLine(int argc, const char* const* argv, Options* out, std::string* error) {
    Options o;
    // What was read before a fault still tells the report which command was meant.
    struct Partial {
        Options& o;
        Options* out;
        ~Partial() {
            if (out->command.empty()) {
                out->command = o.command;
                out->row = o.row;
            }
        }
    } partial{o, out};
    // Returns false only for a first operand that names no command; "push" right after "records"
    // with no argument yet switches to the "records push" row.
    const auto operand = [&](const std::string& word) {
        // "records push" is a command of its own.
        if (o.command == "records" && o.args.empty() && word == "push") {
            o.row = FindCommand("records push");
            o.command = "records push";
            return true;
        }
        if (!o.command.empty()) {
            o.args.push_back(word);
            return true;
        }
        o.row = FindCommand(word);
        if (o.row == nullptr) {
            *error = "unknown command '" + word + "'";
            return false;
        }
        o.command = word;
        return true;
    };

    // In '-' mode getopt_long never reorders argv.
    char* const* words = const_cast<char* const*>(argv);
    optind = 0;  // a fresh scan, also after an earlier parse
    opterr = 0;  // the errors below are borvane's own
    for (;;) {
        // The word getopt_long is about to read: before the first call optind is 0 and the scan
        // starts at argv[1]; with "--device 3" it is "--device", the value being the next word.
        const int at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, words, kShortOptions, kLongOptions, nullptr);
        if (code == -1) break;
        const std::string word = at < argc ? argv[at] : "";
        // In '-' mode getopt_long returns 1 for an operand and puts the word in optarg.
        if (code == 1) {
            if (!operand(optarg)) return false;
            continue;
        }
        if (code == ':') {
            *error = OptionName(optopt) + " needs a value";
            return false;
        }
        // "--quiet=1" reads "--quiet takes no value"; "--bogus" reads "unknown option '--bogus'".
        if (code == '?') {
            // A known option given a value it does not take, or no option at all.
            if (optopt != 0 && word.find('=') != std::string::npos && SpelledOut(word, optopt)) {
                *error = OptionName(optopt) + " takes no value";
            } else {
                *error = "unknown option '" + WordName(word.c_str()) + "'";
            }
            return false;
        }
        if (!SpelledOut(word, code)) {
            *error = "unknown option '" + WordName(word.c_str()) + "'";
            return false;
        }
        std::string value = optarg != nullptr ? optarg : "";
        // "--device=" passes an empty inline value, which is refused here for every option, --sim=
        // included.
        if (optarg != nullptr && value.empty()) {
            *error = OptionName(code) + " needs a non-empty value";
            return false;
        }
        switch (code) {
            case 'h': o.help = true; break;
            case 'q': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case kNoRecords: o.no_records = true; break;
            case kCsv: o.csv = true; break;
            case kPending: o.pending = true; break;
            case kSummary: o.summary = true; break;
            case kRecords: o.records_file = value; break;
            case kSince:
                if (!records::ValidSince(value)) {
                    *error = "--since takes a UTC date or time: YYYY-MM-DD[THH:MM[:SS]][Z]";
                    return false;
                }
                o.since = value;
                break;
            case kResult: {
                // Upper-cased before the lookup, so "pass" matches the PASS row; the error shows
                // the upper-cased word.
                for (char& ch : value)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                o.result = value;
                if (!records::ResultNamed(value)) {
                    std::string words;
                    for (const records::ResultRow& row : records::kResults)
                        words += std::string(words.empty() ? "" : ", ") + row.word;
                    *error = "--result " + value + ": no such result (one of " + words + ")";
                    return false;
                }
                break;
            }
            case kLimit: {
                uint32_t n = 0;
                // At most 1000000; 0 is taken.
                if (!ParseU32(value, &n) || n > 1000000) {
                    *error = "--limit takes a count of records (0: all)";
                    return false;
                }
                o.limit = static_cast<int>(n);
                o.limit_given = true;
                break;
            }
            case kWorkerChannel: {
                uint32_t fd = 0;
#if defined(_WIN32)
                const uint32_t most = 0x7fffffff;  // a pipe handle's value
#else
                const uint32_t most = 65535;
#endif
                // 0, 1 and 2 are refused because they are the standard streams; WorkerArguments
                // always passes 3.
                if (!ParseU32(value, &fd) || fd < 3 || fd > most) {
                    *error = "--worker-channel takes an open file descriptor";
                    return false;
                }
                o.worker_channel = static_cast<int>(fd);
                break;
            }
            // The download's checks.
            case kVerify:
            case kNoVerify:
                // The last of --verify and --no-verify on the line wins.
                o.verify = code == kVerify;
                o.verify_given = true;
                break;
            case kAcceptBadChecksums: o.accept_bad_checksums = true; break;
            case kExpectSha256: {
                // Split at the last '=', so a file name holding '=' keeps it; eq == 0 means no
                // file name.
                const std::size_t eq = value.rfind('=');
                const std::string hex = eq == std::string::npos ? "" : value.substr(eq + 1);
                if (eq == 0 || hex.size() != 64 ||
                    hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    *error =
                        "--expect-sha256 takes FILE=HEX, HEX the 64 hexadecimal digits "
                        "of the file's SHA-256";
                    return false;
                }
                std::error_code ec;
                // A relative FILE is made absolute from the current directory at parse time; if
                // that fails, it is kept as typed.
                const auto file =
                    std::filesystem::absolute(borvane::platform::Utf8Path(value.substr(0, eq)), ec);
                o.expected_sha256.push_back(
                    {ec ? value.substr(0, eq) : borvane::platform::Utf8Text(file), hex});
                break;
            }
            // Forwarding to the line server.
            case kLine: o.line_url = value; break;
            case kLineTokenFile: o.line_token_file = value; break;
            // A station that runs itself and one set up once.
            case kWatch: o.watch = true; break;
            case kMaxUnits: {
                uint32_t n = 0;
                // 1 to 10^9 fits an int.
                if (!ParseU32(value, &n) || n < 1 || n > 1000000000) {
                    *error = "--max-units takes a count of handsets from 1";
                    return false;
                }
                o.max_units = static_cast<int>(n);
                break;
            }
            case kStation:
            case kOperator:
                // Names that go into records and onto a line's dashboard: one line of text.
                if (value.size() > kMaxNameLength ||
                    std::any_of(value.begin(), value.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x20; })) {
                    *error = OptionName(code) + " takes a name of at most " +
                             std::to_string(kMaxNameLength) + " bytes without control characters";
                    return false;
                }
                (code == kStation ? o.station : o.operator_name) = value;
                break;
            case kProfile: o.profile = value; break;
            case kMaxPasses: {
                uint32_t n = 0;
                if (!ParseU32(value, &n) || n < 1 || n > 1000000000) {
                    *error = "--max-passes takes a count of passes from 1";
                    return false;
                }
                o.max_passes = static_cast<int>(n);
                break;
            }
            case kProfileHash:
                // Lower-case hexadecimal only, unlike --expect-sha256, which takes either case.
                if (value.size() != 64 ||
                    value.find_first_not_of("0123456789abcdef") != std::string::npos) {
                    *error = "--profile-hash takes the profile's SHA-256 in hexadecimal";
                    return false;
                }
                o.profile_hash = value;
                break;
            case kVersion: o.version = true; break;
            case kStrict: o.strict = true; break;
            case kForce: o.force = true; break;
            case kTurbo: o.turbo = true; break;
            case kBootcore: o.bootcore = true; break;
            case kJtag: o.jtag = true; break;
            case kSim: {
                o.sim = true;
                // Plain --sim leaves sim_count as it was; only --sim=N sets it, from 1 to 64.
                if (optarg == nullptr) break;
                uint32_t n = 0;
                if (!ParseU32(value, &n) || n < 1 || n > kMaxSimHandsets) {
                    *error = "--sim=N takes a count of simulated handsets from 1 to " +
                             std::to_string(kMaxSimHandsets);
                    return false;
                }
                o.sim_count = static_cast<int>(n);
                break;
            }
            case kJson: o.json = true; break;
            case 'C': o.start_dir = value; break;
            case 'o': o.output = value; break;
            case kSimFlash: o.sim_flash = value; break;
            case kSimArg: o.sim_args.push_back(value); break;
            case kConnectTimeout: {
                uint32_t seconds = 0;
                // Decimal only: a value starting "0x" is refused though ParseU32 would read it as
                // hexadecimal.
                if (value.rfind("0x", 0) == 0 || !ParseU32(value, &seconds) ||
                    seconds > kMaxConnectTimeout) {
                    *error = "--connect-timeout takes whole seconds from 0 (wait for ever) to " +
                             std::to_string(kMaxConnectTimeout);
                    return false;
                }
                o.connect_timeout = static_cast<int>(seconds);
                break;
            }
            case kDevice: {
                uint32_t n = 0;
                // The index picks key FlDevIniN of config.ini.
                if (!ParseU32(value, &n) || n > 9) {
                    *error = "--device takes a flash device index from 0 to 9";
                    return false;
                }
                o.device = static_cast<int>(n);
                o.device_given = true;
                break;
            }
            case kPort:
                if (!CheckPortWord(value, error)) return false;
                // The first --port stays the single port; every --port, in order, goes into ports.
                if (!o.port_given) o.port = value;
                o.port_given = true;
                o.ports.push_back(value);
                break;
            default: *error = "unknown option '" + WordName(word.c_str()) + "'"; return false;
        }
    }
    // After "--" every word is an operand.
    for (int i = optind; i < argc; ++i) {
        if (!operand(argv[i])) return false;
    }

    // Help and version need no command and skip every check below.
    if (o.help || o.version) {
        *out = o;
        return true;
    }
    if (o.command.empty()) {
        *error = "no command given";
        return false;
    }
    if (o.sim && o.port_given) {
        *error = "--port and --sim exclude each other: --sim uses the simulator's port";
        return false;
    }
    // A profile may bring --sim; the line is read again with it.
    if (!o.sim && o.profile.empty() && (!o.sim_flash.empty() || !o.sim_args.empty())) {
        *error = "--sim-flash and --sim-arg need --sim";
        return false;
    }
    // o.row is set here, since the empty command was refused above.
    if (!CheckOperands(&o, error)) return false;
    *out = o;
    return true;
}

// The argument list of one worker process for one port, which the worker reads with
// ParseCommandLine: fixed options first, then the flags, the record file, a per-port -o, the
// command, "--" and the files.
std::vector<std::string> WorkerArguments(const Options& o, const std::string& start_dir,
                                         const std::string& port, const std::string& records_file,
                                         const std::string& output,
                                         const std::vector<std::string>& files) {
    // The worker's channel is always descriptor 3; under --watch the connect time-out is 0,
    // waiting for each handset as long as it takes.
    std::vector<std::string> args = {
        "-C", start_dir, "--device", std::to_string(o.device), "--port", port, "--connect-timeout",
        // --watch waits for each handset as long as it takes
        std::to_string(o.watch ? 0 : o.connect_timeout), "--worker-channel", "3"};
    if (o.turbo) args.push_back("--turbo");
    if (o.bootcore) args.push_back("--bootcore");
    if (o.strict) args.push_back("--strict");
    if (o.force) args.push_back("--force");
    if (o.verify) args.push_back("--verify");
    if (o.watch) {
        args.push_back("--watch");
        // Needed because the worker's CheckStationOptions would otherwise turn verify on again
        // under --watch.
        if (!o.verify) args.push_back("--no-verify");
    }
    if (!o.station.empty()) args.push_back("--station=" + o.station);
    if (!o.operator_name.empty()) args.push_back("--operator=" + o.operator_name);
    if (!o.profile_hash.empty()) args.push_back("--profile-hash=" + o.profile_hash);
    if (o.accept_bad_checksums) args.push_back("--accept-bad-checksums");
    // FILE=HEX goes inline as one word; the file is already absolute from the parse.
    for (const auto& e : o.expected_sha256)
        args.push_back("--expect-sha256=" + e.first + "=" + e.second);
    if (records_file.empty()) {
        args.push_back("--no-records");
    } else {
        args.push_back("--records");
        args.push_back(records_file);
    }
    // Resolved per port, so each worker gets its own file: no -o, start directory /s and port COM5
    // give /s/TargetGhost-COM5.Bin.
    if (o.row != nullptr && o.row->takes_output) {
        args.push_back("-o");
        args.push_back(BackupOutputFor(output, start_dir, port));
    }
    args.push_back(o.command);
    // "--" keeps a file named like an option a file.
    args.push_back("--");
    for (const auto& f : files) args.push_back(f);
    return args;
}

// Builds the words: program name, the profile's options, the person's words, a "--" unless they
// gave one, then the profile's files, so those files are always operands even when they start with
// '-'.
bool ParseCommandLineWithProfile(int argc, const char* const* argv,
                                 const StationProfileWords& profile, Options* out,
                                 std::string* error) {
    std::vector<std::string> words;
    if (argc > 0) words.push_back(argv[0]);
    for (const auto& w : profile.options) words.push_back(w);
    bool dashes = false;
    for (int i = 1; i < argc; ++i) {
        words.push_back(argv[i]);
        dashes = dashes || std::string(argv[i]) == "--";
    }
    if (!dashes) words.push_back("--");
    for (const auto& f : profile.files) words.push_back(f);
    // The pointers point into words, which outlives the parse below.
    std::vector<const char*> pointers;
    for (const auto& w : words) pointers.push_back(w.c_str());
    pointers.push_back(nullptr);
    // Parsed into a fresh Options and copied out only on success, so *out is left as it was after
    // a failure.
    Options o;
    if (!ParseCommandLine(static_cast<int>(words.size()), pointers.data(), &o, error)) return false;
    *out = o;
    return true;
}

// The command lines come from the table in its order, then the fixed option list.
std::string UsageText() {
    std::string text =
        "usage: borvane [options] COMMAND [ARGS]\n"
        "\n"
        "Commands:\n";
    for (const Command& c : Commands()) text += c.usage;
    return text +
           "\n"
           "Options:\n"
           "  -C DIR            start directory: config.ini, the flash device INI file, the\n"
           "                    loader and the files the kernel writes (default: current)\n"
           "  --device N        flash device index 0..9, key FlDevIniN of config.ini (0)\n"
           "  --port PORT       COMn or a device path (COM1); a symbolic link such as a\n"
           "                    /dev/serial/by-id name is followed, and the device it\n"
           "                    leads to may have at most 15 characters; LABEL=PORT\n"
           "                    names a fixture position: views, logs and records\n"
           "                    show LABEL (letters, digits, - _ .);\n"
           "                    repeated: flash, verify, backup and restore run on every\n"
           "                    port at once, one worker process each\n"
           "  --turbo           460800 baud and the wake-up byte (else 115200, no wake-up)\n"
           "  --bootcore        program the boot core too (releases the leading skip run)\n"
           "  --jtag            start the loader through the JTAG emulator library\n"
           "                    (libvexolin.so and board.pol in the start directory)\n"
           "  --sim[=N]         run against handset-sim on a pseudo-terminal; =N: N\n"
           "                    simulated handsets at once (.handset-sim/flash-I.bin)\n"
           "  --sim-flash FILE  the simulator's flash state (START_DIR/.handset-sim/flash.bin)\n"
           "  --sim-arg ARG     pass ARG on to handset-sim (repeatable), e.g. --sim-arg\n"
           "                    --stuck-bit --sim-arg 0x20000\n"
           "  --connect-timeout SECONDS\n"
           "                    give up when the handset has not answered after SECONDS\n"
           "                    (60; 0 waits for ever)\n"
           "  --strict          verify: compare every byte of FILE's range, also where a\n"
           "                    flash with these options writes nothing\n"
           "  --force           restore: go on although the manifest disagrees\n"
           "  --verify          flash: after the block-sample check, read back every\n"
           "                    programmed block and compare it (--no-verify: do not)\n"
           "  --accept-bad-checksums\n"
           "                    flash: accept S-records whose checksum is wrong (files from\n"
           "                    generators that write none); the log notes them\n"
           "  --expect-sha256 FILE=HEX\n"
           "                    flash: refuse FILE unless its SHA-256 is HEX (repeatable)\n"
           "  --watch           flash: keep running; each port takes handset after handset,\n"
           "                    each flashed once (--verify on unless --no-verify)\n"
           "  --max-units N     --watch: end after N handsets have ended\n"
           "  --station NAME    the station's name in the records (default: the host name)\n"
           "  --operator NAME   who runs the station, for the records\n"
           "  --profile FILE    flash with the ports, options and files of a profile that\n"
           "                    borvane profile create wrote; refused when a file's\n"
           "                    SHA-256 or the command line differs from it\n"
           "  --records FILE    the station record (START_DIR/borvane-records.sqlite)\n"
           "  --no-records      record nothing of this run\n"
           "  --line URL        forward the station record to the line server at URL\n"
           "                    (http://HOST:PORT or https://HOST:PORT) in the background\n"
           "  --line-token-file FILE\n"
           "                    the file that holds the station's token for --line\n"
           "  -q, --quiet       print only the result, notes and errors\n"
           "  -v, --verbose     several handsets: show their log lines too, prefixed\n"
           "  --json            print one JSON object with the result at the end\n"
           "  --version         print the version\n"
           "  -h, --help        this text\n"
           "\n"
           "backup -o with several handsets: a pattern with {port} (the port's base name)\n"
           "or a folder; without -o each goes to TargetGhost-PORT.Bin.\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 bad usage, 3 verification mismatch,\n"
           "130 interrupted (Ctrl-C), 143 terminated (SIGTERM).\n";
}

}  // namespace cli
