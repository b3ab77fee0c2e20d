/*
 * Turns argv into Options. First, one left-to-right scan sorts each word into the command, an
 * operand, or an option with a separate or inline value. Then checks that need the whole line run
 * in ParseCommandLine and CheckOperands. JsonRequested makes its own lighter scan so a caller can
 * pick JSON output even when parsing fails. ParseU32 is shared by the numeric options and dump's
 * operands, and UsageText holds the text shown for --help and bad usage.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// A port name travels to the kernel in a 16-byte field with its terminating zero.
constexpr std::size_t kMaxPortName = 15;

// A day is more than any handset takes to be switched on; a larger number is a typing slip.
constexpr uint32_t kMaxConnectTimeout = 86400;

// The options that take a value, as separate word or inline ("--device=3", "-Cdir").
bool TakesValue(const std::string& option) {
    // This list must match the options that call take_value in ParseCommandLine. Otherwise
    // JsonRequested would read a value as an option, as in "--sim-arg --json".
    static const char* const kWithValue[] = {"-C",         "-o",        "--device", "--port",
                                             "--sim-flash", "--sim-arg", "--connect-timeout"};
    for (const char* o : kWithValue) {
        if (option == o) return true;
    }
    return false;
}

// Only the first non-option word is checked against this list; later words become operands.
bool IsCommand(const std::string& word) {
    static const char* const kCommands[] = {"flash",   "backup", "restore", "verify",
                                            "compare", "dump",   "inspect", "ports"};
    for (const char* c : kCommands) {
        if (word == c) return true;
    }
    return false;
}

// Checks the operands of the command once the whole line has been read.
bool CheckOperands(Options* o, std::string* error) {
    const auto count = o->args.size();
    const std::string& c = o->command;
    // Only backup, dump and inspect take -o.
    const bool takes_output = c == "backup" || c == "dump" || c == "inspect";
    if (!o->output.empty() && !takes_output) {
        *error = "-o is not an option of '" + c + "'";
        return false;
    }
    if (c == "flash" && count == 0) {
        *error = "flash needs at least one FILE";
        return false;
    }
    // verify, compare and inspect take exactly one operand.
    if ((c == "verify" || c == "compare" || c == "inspect") && count != 1) {
        *error = c + " needs exactly one FILE";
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
    if ((c == "backup" || c == "ports") && count != 0) {
        *error = c + " takes no FILE";
        return false;
    }
    if (c == "restore" && count > 1) {
        *error = "restore takes at most one FILE";
        return false;
    }
    // dump's operands are parsed here, after the whole line, into dump_address and dump_length.
    if (c == "dump") {
        if (count != 2) {
            *error = "dump needs ADDR and LEN";
            return false;
        }
        if (!ParseU32(o->args[0], &o->dump_address) || !ParseU32(o->args[1], &o->dump_length)) {
            *error = "dump: ADDR and LEN are numbers (decimal or 0x hexadecimal) below 2^32";
            return false;
        }
        // The sum is taken in 64 bits so it cannot wrap, and a region may end exactly at 2^32.
        // ADDR 0xFFFFFF00 with LEN 0x100 reaches 0x100000000 and passes, while LEN 0x101 fails. A
        // zero length is accepted.
        if (static_cast<uint64_t>(o->dump_address) + o->dump_length > 0x100000000ull) {
            *error = "dump: ADDR + LEN runs past the end of the address space";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseU32(const std::string& text, uint32_t* value) {
    // strtoull would skip leading whitespace and accept a sign, so those first characters are
    // refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // The prefix counts only when at least one character follows it. "0x" alone is read as decimal
    // and fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    if (*digits == '\0') return false;
    // errno is cleared so that an ERANGE seen below comes from this call alone.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // The parse must reach the terminator, so "12k" fails. 4294967296 fails the range check, while
    // "0x1F" gives 31.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Follows the parser's skipping rules without validating anything, so a line that will fail can
// still ask for JSON.
bool JsonRequested(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--json") return true;
        // The following word is skipped whatever it is, so "--port --json" does not count as a
        // request.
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
            if (out->command.empty()) out->command = o.command;
        }
    } partial{o, out};
    // After "--", every word is the command or an operand, even one that starts with '-'.
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline_value = false;
        // A long option splits at its first '=', so "--device=3" becomes "--device" with value
        // "3". A bare "--" is not split.
        if (!operands_only && arg.rfind("--", 0) == 0 && arg.size() > 2) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline_value = true;
            }
        } else if (!operands_only && (arg.rfind("-C", 0) == 0 || arg.rfind("-o", 0) == 0) &&
                   arg.size() > 2) {
            value = arg.substr(2);
            arg = arg.substr(0, 2);
            has_inline_value = true;
        }
        // An inline value wins. Otherwise the next word is consumed whatever it looks like, even
        // one starting with '-'. An empty value fails either way, as with "--port=".
        const auto take_value = [&](std::string* target) {
            if (has_inline_value) {
                *target = value;
            } else if (i + 1 < argc) {
                *target = argv[++i];
            } else {
                *error = arg + " needs a value";
                return false;
            }
            if (target->empty()) {
                *error = arg + " needs a non-empty value";
                return false;
            }
            return true;
        };
        // Flags refuse an inline value, so "--quiet=1" fails.
        const auto flag = [&](bool* target) {
            if (has_inline_value) {
                *error = arg + " takes no value";
                return false;
            }
            *target = true;
            return true;
        };

        // A lone "-" and an empty word are positional, not options. An empty first word fails as
        // an unknown command ''.
        if (operands_only || arg == "-" || arg.empty() || arg[0] != '-') {
            // The first positional word is the command, so options may come before or after it.
            if (o.command.empty()) {
                if (!IsCommand(arg)) {
                    *error = "unknown command '" + arg + "'";
                    return false;
                }
                o.command = arg;
            } else {
                o.args.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            operands_only = true;
        } else if (arg == "-h" || arg == "--help") {
            if (!flag(&o.help)) return false;
        } else if (arg == "--version") {
            if (!flag(&o.version)) return false;
        } else if (arg == "--strict") {
            if (!flag(&o.strict)) return false;
        } else if (arg == "--force") {
            if (!flag(&o.force)) return false;
        } else if (arg == "--connect-timeout") {
            std::string text;
            uint32_t seconds = 0;
            if (!take_value(&text)) return false;
            if (text.rfind("0x", 0) == 0 || !ParseU32(text, &seconds) || seconds > kMaxConnectTimeout) {
                *error = "--connect-timeout takes whole seconds from 0 (wait for ever) to " +
                         std::to_string(kMaxConnectTimeout);
                return false;
            }
            o.connect_timeout = static_cast<int>(seconds);
        } else if (arg == "-C") {
            if (!take_value(&o.start_dir)) return false;
        } else if (arg == "-o") {
            if (!take_value(&o.output)) return false;
        } else if (arg == "--device") {
            std::string text;
            uint32_t n = 0;
            if (!take_value(&text)) return false;
            // ParseU32 also accepts hex here, so "0x3" selects device 3.
            if (!ParseU32(text, &n) || n > 9) {
                *error = "--device takes a flash device index from 0 to 9";
                return false;
            }
            o.device = static_cast<int>(n);
        } else if (arg == "--port") {
            // A repeated --port keeps the last value. port_given is set only once the length check
            // passes.
            if (!take_value(&o.port)) return false;
            if (o.port.size() > kMaxPortName) {
                *error = "--port '" + o.port + "' is longer than 15 characters; give COMn or a "
                         "shorter device path (a symbolic link to the device will do)";
                return false;
            }
            o.port_given = true;
        } else if (arg == "--sim-flash") {
            if (!take_value(&o.sim_flash)) return false;
        } else if (arg == "--sim-arg") {
            std::string a;
            if (!take_value(&a)) return false;
            // Repeated --sim-arg values are kept in the order given.
            o.sim_args.push_back(a);
        } else if (arg == "--turbo") {
            if (!flag(&o.turbo)) return false;
        } else if (arg == "--bootcore") {
            if (!flag(&o.bootcore)) return false;
        } else if (arg == "--jtag") {
            if (!flag(&o.jtag)) return false;
        } else if (arg == "--sim") {
            if (!flag(&o.sim)) return false;
        } else if (arg == "--quiet" || arg == "-q") {
            if (!flag(&o.quiet)) return false;
        } else if (arg == "--json") {
            if (!flag(&o.json)) return false;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }

    // --help and --version skip every whole-line check, so "borvane --version" succeeds without a
    // command.
    if (o.help || o.version) {
        *out = o;
        return true;
    }
    if (o.command.empty()) {
        *error = "no command given";
        return false;
    }
    // Whole-line option conflicts are checked before CheckOperands, so they are reported first.
    if (o.sim && o.port_given) {
        *error = "--port and --sim exclude each other: --sim uses the simulator's port";
        return false;
    }
    // --sim-flash and --sim-arg are only accepted together with --sim.
    if (!o.sim && (!o.sim_flash.empty() || !o.sim_args.empty())) {
        *error = "--sim-flash and --sim-arg need --sim";
        return false;
    }
    if (!CheckOperands(&o, error)) return false;
    *out = o;
    return true;
}

const char* UsageText() {
    return "usage: borvane [options] COMMAND [ARGS]\n"
           "\n"
           "Commands:\n"
           "  flash FILE...             download the files as the operator program does, and\n"
           "                            verify each (the last Vovu.* file goes last)\n"
           "  backup [-o FILE]          save the whole flash into TargetGhost.Bin (or FILE),\n"
           "                            with its manifest FILE.json beside it\n"
           "  restore [FILE]            write a backup (default TargetGhost.Bin) back, after\n"
           "                            checking it against its manifest\n"
           "  verify FILE               compare what a flash of FILE writes with the handset\n"
           "  compare FILE              write MotImage.Bin and TargetImage.Bin and show where\n"
           "                            they differ\n"
           "  dump ADDR LEN [-o FILE]   read a flash region into TargetRegionImg.bin (or FILE)\n"
           "  inspect FILE [-o OUT]     convert FILE without a handset and show the block plan;\n"
           "                            -o writes each touched device's image bytes\n"
           "  ports                     list the serial ports present\n"
           "\n"
           "Options:\n"
           "  -C DIR            start directory: config.ini, the flash device INI file, the\n"
           "                    loader and the files the kernel writes (default: current)\n"
           "  --device N        flash device index 0..9, key FlDevIniN of config.ini (0)\n"
           "  --port PORT       COMn or a device path of at most 15 characters (COM1)\n"
           "  --turbo           460800 baud and the wake-up byte (else 115200, no wake-up)\n"
           "  --bootcore        program the boot core too (releases the leading skip run)\n"
           "  --jtag            start the loader through the JTAG emulator library\n"
           "                    (libvexolin.so and board.pol in the start directory)\n"
           "  --sim             run against handset-sim on a pseudo-terminal\n"
           "  --sim-flash FILE  the simulator's flash state (START_DIR/.handset-sim/flash.bin)\n"
           "  --sim-arg ARG     pass ARG on to handset-sim (repeatable), e.g. --sim-arg\n"
           "                    --stuck-bit --sim-arg 0x20000\n"
           "  --connect-timeout SECONDS\n"
           "                    give up when the handset has not answered after SECONDS\n"
           "                    (60; 0 waits for ever)\n"
           "  --strict          verify: compare every byte of FILE's range, also where a\n"
           "                    flash with these options writes nothing\n"
           "  --force           restore: go on although the manifest disagrees\n"
           "  -q, --quiet       print only the result, notes and errors\n"
           "  --json            print one JSON object with the result at the end\n"
           "  --version         print the version\n"
           "  -h, --help        this text\n"
           "\n"
           "Exit status: 0 success, 1 failure, 2 bad usage, 3 verification mismatch,\n"
           "130 interrupted (Ctrl-C), 143 terminated (SIGTERM).\n";
}

}  // namespace cli
