// handset-sim: a simulated handset on a pseudo-terminal for people and scripts. The
// slave's path is the first line of standard output; the handset serves until SIGTERM or
// SIGINT and then saves its flash; SIGHUP switches it off and on, SIGUSR1 swaps it for a
// new one. The state file is locked for the process's whole life.
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "handset_sim.h"

namespace {

// Exit status of every refused command line; failures after parsing, in start, link or final save,
// exit with 1 instead.
constexpr int kExitUsage = 2;

// Printed whole, to standard output, by main for --help; usage errors print only a pointer to it
// on standard error.
const char kUsage[] =
    "usage: handset-sim --layout FLASH_DEVICE_INI --flash STATE_FILE [--link PATH] [options]\n"
    "\n"
    "Creates a pseudo-terminal, prints the path of its slave side as the first line of\n"
    "standard output, serves a simulated handset on it until SIGTERM or SIGINT, and saves\n"
    "the flash into STATE_FILE (created as erased flash when missing).\n"
    "\n"
    "STATE_FILE is locked (through STATE_FILE.lock beside it) while handset-sim runs: a\n"
    "second handset-sim on it is refused at start and names the process that holds it.\n"
    "handset-sim also refuses to start when it could not save into STATE_FILE's folder.\n"
    "SIGHUP switches the handset off and on: the loader and the command it was in are\n"
    "gone, the boot ROM starts over at its power-up speed (waiting for the wake-up byte\n"
    "with --wakeup), and the flash keeps its bytes and is saved into STATE_FILE.\n"
    "\n"
    "  --layout FILE          flash device INI file (devices and block maps)\n"
    "  --flash FILE           flash state file: the devices' bytes in device order\n"
    "  --link PATH            also make PATH a symbolic link to the slave (an old link is "
    "replaced)\n"
    "  --wakeup               the boot ROM answers only a 0x13 wake-up byte\n"
    "  --pace-baud N          deliver bytes no faster than N/10 per second each way\n"
    "  --version TEXT         the loader's version text (at most 12 bytes)\n"
    "  --flash-id HEXBYTES    the answer to the query command (default 89001888)\n"
    "  --jtag-socket PATH     Unix socket on which \"START\\n\" starts the loader directly\n"
    "  --jtag-port N          the same on a TCP socket on 127.0.0.1, port N (0: one the\n"
    "                         system chooses); the second line of standard output is then\n"
    "                         \"jtag 127.0.0.1:PORT\"\n"
    "the operator:\n"
    "  --remove-after-reset SECONDS  take the handset off the line SECONDS after each reset\n"
    "                         command: it neither sends nor answers, the port stays\n"
    "  --swap-pause SECONDS   then switch a new handset on after SECONDS (default 1)\n"
    "  --new-flash FILE       a new handset's flash: FILE, laid out like STATE_FILE\n"
    "                         (default: erased)\n"
    "  --stats FILE           per handset (numbered 1, 2, ...) one JSON line: present,\n"
    "                         loader starts, resets, loader sessions that erased and that\n"
    "                         programmed, blocks erased, program commands; rewritten\n"
    "                         whole (a new file renamed over it) on each change\n"
    "  SIGUSR1                takes the handset off the line now; a new one follows as\n"
    "                         after --remove-after-reset\n"
    "faults:\n"
    "  --noise HEXBYTES       bytes sent before each first response\n"
    "  --silence-after N      stop answering after N bytes received\n"
    "  --wrong-chunk K        answer the K-th data chunk with a wrong letter\n"
    "  --wrong-block K        answer the K-th block with a wrong letter instead of 'T'\n"
    "  --wrong-erase K        answer the K-th erase with a wrong letter\n"
    "  --no-reply-chunk K     do not answer the K-th data chunk\n"
    "  --no-reply-block K     do not send the K-th block's final reply\n"
    "  --no-reply-erase K     do not answer the K-th erase\n"
    "  --wrong-letter C       the wrong letter (default S)\n"
    "  --stuck-bit ADDR[:MASK]  bits of MASK (default 0x01) at ADDR stay 1\n"
    "  --hangup-after N       close the line after N bytes received\n"
    "  --boot-silent          the boot ROM never answers\n"
    "  --wrong-boot N         boot response N (1, 2 or 3) has a wrong check byte\n"
    "  --no-version           the loader sends no version text\n"
    "  --short-read K         the K-th read reply is one byte short\n"
    "  --help                 this text\n"
    "Numbers are decimal or hexadecimal after 0x; SECONDS are decimal, to 3 places\n"
    "(0.25). STATE_FILE always holds the flash of the handset on the line: a removed\n"
    "handset's is saved into it, and a new handset's replaces it. The faults' counts run\n"
    "over the simulator's life, not per handset.\n";

// Reads an unsigned decimal number, or hexadecimal after 0x or 0X, and refuses empty text, signs,
// spaces and anything above max. With max 65535, "65535" passes since at its last digit 6553 is
// not above (65535 - 5) / 10 = 6553, while "65536" fails since 6553 is above (65535 - 6) / 10 =
// 6552, before the product could overflow.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    if (text.empty()) return std::nullopt;
    // Needing more than two characters leaves a bare "0x" to the decimal path, which refuses its
    // 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // Any other character, a hex letter in decimal text included, refuses the whole text
        // rather than ending the number.
        if (digit < 0) return std::nullopt;
        const uint64_t base = hex ? 16 : 10;
        // value * base + digit <= max; a digit above max alone is already too large.
        if (static_cast<uint64_t>(digit) > max ||
            value > (max - static_cast<uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        value = value * base + static_cast<uint64_t>(digit);
    }
    return value;
}

// Hex digit pairs; spaces, commas, colons and a leading 0x are allowed between bytes.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    // The first digit of a byte waits here until its second comes, -1 between bytes; separators
    // and 0x are skipped only there, so "89 00" gives 0x89 0x00 while "8 9" is refused.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (high < 0 && (c == ' ' || c == ',' || c == ':')) continue;
        // A '0' directly before an x is taken as a prefix, not a digit, so "0x89,0x18" gives 0x89
        // 0x18.
        if (high < 0 && c == '0' && i + 1 < text.size() &&
            (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // An odd digit count such as "890" is refused; text with no digits, the empty string included,
    // gives no bytes.
    if (high >= 0) return std::nullopt;
    return bytes;
}

// Decimal seconds with at most 3 places, as milliseconds; at most a million seconds.
std::optional<int64_t> ParseSeconds(const std::string& text) {
    const auto dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Refuses "" and "." as well as more than three places, so "1.2345" is refused rather than
    // rounded.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3) return std::nullopt;
    // A dot needs digits after it, so "5." is refused while ".5" is 500 ms.
    if (dot != std::string::npos && fraction.empty()) return std::nullopt;
    // Only digits remain, so signs, spaces and a second dot as in "1.2.3" are refused.
    for (char c : whole + fraction) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // A whole part of at most a million seconds keeps the result at most 1000000999 ms, and stoi
    // below only ever sees three digits.
    const auto seconds = whole.empty() ? std::optional<uint64_t>(0) : ParseNumber(whole, 1000000);
    if (!seconds) return std::nullopt;
    // Pads to milliseconds: "0.25" becomes "250", giving 0 * 1000 + 250 = 250 ms; "2" gives 2 *
    // 1000 + 0 = 2000.
    fraction.resize(3, '0');
    return static_cast<int64_t>(*seconds) * 1000 + std::stoi(fraction);
}

// What main takes from the arguments: the simulator's options, the --link path that main alone
// handles, and whether --help was given.
struct CommandLine {
    handset_sim::Options options;
    std::string link;
    bool help = false;
};

// Prints the message and a pointer to --help on standard error and returns the status main exits
// with.
int UsageError(const std::string& text) {
    std::fprintf(stderr, "handset-sim: %s\n(try --help)\n", text.c_str());
    return kExitUsage;
}

// getopt_long's codes of the options: 'h' is also -h; the others have no letter.
enum OptionId : int {
    // Equal to the letter 'h', so getopt_long returns the same code for -h and --help.
    kHelp = 'h',
    // Starting at 0x100 puts the long-only codes above every character, so none can equal 'h',
    // '?', ':' or 1, which getopt_long also returns.
    kLayout = 0x100,
    kFlash,
    kLink,
    kWakeup,
    kPaceBaud,
    kVersion,
    kFlashId,
    kJtagSocket,
    kJtagPort,
    kRemoveAfterReset,
    kSwapPause,
    kNewFlash,
    kStats,
    kNoise,
    kSilenceAfter,
    kWrongChunk,
    kWrongBlock,
    kWrongErase,
    kNoReplyChunk,
    kNoReplyBlock,
    kNoReplyErase,
    kWrongLetter,
    kStuckBit,
    kHangupAfter,
    kBootSilent,
    kWrongBoot,
    kNoVersion,
    kShortRead,
};

// A null flag makes getopt_long return each entry's val itself; the all-zero entry ends the table
// for both getopt_long and NamedOption.
const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"layout", required_argument, nullptr, kLayout},
    {"flash", required_argument, nullptr, kFlash},
    {"link", required_argument, nullptr, kLink},
    {"wakeup", no_argument, nullptr, kWakeup},
    {"pace-baud", required_argument, nullptr, kPaceBaud},
    {"version", required_argument, nullptr, kVersion},
    {"flash-id", required_argument, nullptr, kFlashId},
    {"jtag-socket", required_argument, nullptr, kJtagSocket},
    {"jtag-port", required_argument, nullptr, kJtagPort},
    {"remove-after-reset", required_argument, nullptr, kRemoveAfterReset},
    {"swap-pause", required_argument, nullptr, kSwapPause},
    {"new-flash", required_argument, nullptr, kNewFlash},
    {"stats", required_argument, nullptr, kStats},
    {"noise", required_argument, nullptr, kNoise},
    {"silence-after", required_argument, nullptr, kSilenceAfter},
    {"wrong-chunk", required_argument, nullptr, kWrongChunk},
    {"wrong-block", required_argument, nullptr, kWrongBlock},
    {"wrong-erase", required_argument, nullptr, kWrongErase},
    {"no-reply-chunk", required_argument, nullptr, kNoReplyChunk},
    {"no-reply-block", required_argument, nullptr, kNoReplyBlock},
    {"no-reply-erase", required_argument, nullptr, kNoReplyErase},
    {"wrong-letter", required_argument, nullptr, kWrongLetter},
    {"stuck-bit", required_argument, nullptr, kStuckBit},
    {"hangup-after", required_argument, nullptr, kHangupAfter},
    {"boot-silent", no_argument, nullptr, kBootSilent},
    {"wrong-boot", required_argument, nullptr, kWrongBoot},
    {"no-version", no_argument, nullptr, kNoVersion},
    {"short-read", required_argument, nullptr, kShortRead},
    {nullptr, 0, nullptr, 0},
};

// The option an argument names by its whole long name ("--name" or "--name=VALUE");
// nullptr for anything else.
const option* NamedOption(const std::string& argument) {
    // Only arguments starting with "--" are looked up; "-h" and bare words give nullptr.
    if (argument.rfind("--", 0) != 0) return nullptr;
    // With no '=', find gives npos and npos - 2 still exceeds the length, so the rest is taken:
    // "--pace-baud=9600" and "--pace-baud" both give "pace-baud".
    const std::string name = argument.substr(2, argument.find('=') - 2);
    for (const option* o = kOptions; o->name != nullptr; ++o) {
        // Only an exact match counts: "--pace" names no option even where getopt_long would expand
        // it.
        if (name == o->name) return o;
    }
    return nullptr;
}

// Stores an option's value; false when the value is not one the option takes.
bool Apply(int id, const std::string& value, CommandLine* line) {
    auto& o = line->options;
    auto& f = o.faults;
    // Generic over the field's type: the max each case passes bounds the value before it is cast
    // to that type.
    auto number = [&value](auto* target, uint64_t max) {
        const auto parsed = ParseNumber(value, max);
        if (!parsed) return false;
        *target = static_cast<std::remove_pointer_t<decltype(target)>>(*parsed);
        return true;
    };
    auto bytes = [&value](std::vector<uint8_t>* target) {
        const auto parsed = ParseHexBytes(value);
        if (!parsed) return false;
        *target = *parsed;
        return true;
    };
    auto seconds = [&value](int64_t* target) {
        const auto parsed = ParseSeconds(value);
        if (!parsed) return false;
        *target = *parsed;
        return true;
    };
    // Caps for the numbered chunk, block, erase and read faults and for the byte counts of the
    // silence and hang-up faults.
    const uint64_t kMaxInt = std::numeric_limits<int>::max();
    const uint64_t kMaxCount = std::numeric_limits<int64_t>::max();
    switch (id) {
        case kHelp: line->help = true; return true;
        // Each path option stores its value, then refuses it when empty; a refused value ends the
        // program, so what was stored is never used.
        case kLayout: return !(o.layout_ini = value).empty();
        case kFlash: return !(o.flash_file = value).empty();
        case kLink: return !(line->link = value).empty();
        case kWakeup: o.wakeup = true; return true;
        case kPaceBaud: return number(&o.pace_baud, std::numeric_limits<uint32_t>::max());
        // The version text is stored first and refused above 12 bytes; an empty one passes.
        case kVersion: return (o.version_text = value).size() <= 12;
        case kFlashId: return bytes(&o.flash_id);
        case kJtagSocket: return !(o.jtag_socket = value).empty();
        // 0 passes; main then prints the port the simulator reports, not this value.
        case kJtagPort: return number(&o.jtag_tcp_port, 65535);
        case kRemoveAfterReset: return seconds(&o.remove_after_reset_ms);
        case kSwapPause: return seconds(&o.swap_pause_ms);
        case kNewFlash: return !(o.new_handset_flash = value).empty();
        case kStats: return !(o.stats_file = value).empty();
        case kNoise: return bytes(&f.noise_before_first_response);
        case kSilenceAfter: return number(&f.silence_after_bytes, kMaxCount);
        case kWrongChunk: return number(&f.wrong_reply_at_chunk, kMaxInt);
        case kWrongBlock: return number(&f.wrong_reply_at_block, kMaxInt);
        case kWrongErase: return number(&f.wrong_reply_at_erase, kMaxInt);
        case kNoReplyChunk: return number(&f.no_reply_at_chunk, kMaxInt);
        case kNoReplyBlock: return number(&f.no_reply_at_block, kMaxInt);
        case kNoReplyErase: return number(&f.no_reply_at_erase, kMaxInt);
        case kWrongLetter:
            // Exactly one byte; any character, a digit included, can serve as the letter.
            if (value.size() != 1) return false;
            f.wrong_letter = static_cast<uint8_t>(value[0]);
            return true;
        case kStuckBit: {
            // "0x1000:0x80" sets mask 0x80 at 0x1000 and "0x1000" alone keeps mask 0x01; without a
            // colon substr takes the whole text as the address, and a zero mask or one above 0xFF
            // is refused.
            const auto colon = value.find(':');
            const auto address = ParseNumber(value.substr(0, colon), 0xFFFFFFFFu);
            const auto mask = colon == std::string::npos
                                  ? std::optional<uint64_t>(0x01)
                                  : ParseNumber(value.substr(colon + 1), 0xFF);
            if (!address || !mask || *mask == 0) return false;
            f.stuck_bit_address = static_cast<int64_t>(*address);
            f.stuck_bit_mask = static_cast<uint8_t>(*mask);
            return true;
        }
        case kHangupAfter: return number(&f.hangup_after_bytes, kMaxCount);
        case kBootSilent: f.boot_rom_silent = true; return true;
        // 0 fits the max of 3 and is stored, but the test after it refuses it, leaving 1 to 3.
        case kWrongBoot: return number(&f.wrong_boot_response, 3) && f.wrong_boot_response >= 1;
        case kNoVersion: f.no_version_text = true; return true;
        case kShortRead: return number(&f.short_read_at, kMaxInt);
        default: return false;
    }
}

// Returns 0 on success, or the exit code. Arguments are taken in order and the first
// bad one ends the parse; "-h" is --help.
int ParseCommandLine(int argc, char** argv, CommandLine* line) {
    opterr = 0;  // errors are told below, in handset-sim's words
    for (;;) {
        // optind before the call indexes the argument about to be taken; for "--flash FILE" it
        // still points at "--flash" after the call has moved past FILE, so messages quote the
        // option itself.
        const int at = optind;
        int index = -1;
        // "-": an argument that is no option comes back in its place (as 1), to be
        // refused there; ":" tells a missing value (':') from a bad option ('?').
        const int id = getopt_long(argc, argv, "-:h", kOptions, &index);
        if (id == -1) {
            // Before the end only "--" stops the scan, and it is no option here either.
            if (at < argc) return UsageError("unknown option " + std::string(argv[at]));
            break;
        }
        // A word that is no option, such as a stray file name, is quoted in the refusal.
        if (id == 1) return UsageError("unknown option " + std::string(optarg));
        const std::string argument = argv[at];
        const option* named = NamedOption(argument);
        // '?' with a known name is an option given a value it does not take, such as "--wakeup=1";
        // ':' is a required value missing at the end, as in a final "--layout".
        if (id == '?' || id == ':') {
            if (named != nullptr)
                return UsageError("bad or missing value for --" + std::string(named->name));
            return UsageError("unknown option " + argument);
        }
        // getopt_long also takes an abbreviated name, and "-h" among other letters;
        // only a whole name selects an option.
        if (index >= 0 ? named != &kOptions[index] : argument != "-h") {
            // For example "--lay FILE": getopt_long selects layout by prefix, but NamedOption
            // finds no "lay", so the argument is refused; "-hh" is refused the same way.
            return UsageError("unknown option " + argument);
        }
        // optarg is null for options without a value; they get the empty string, which their cases
        // ignore.
        if (!Apply(id, optarg != nullptr ? optarg : "", line)) {
            // Quotes the option without its value: "--pace-baud=abc" is reported as "--pace-baud".
            return UsageError("bad or missing value for " + argument.substr(0, argument.find('=')));
        }
    }
    const auto& o = line->options;
    // Checked before the required options, so "handset-sim --help" alone succeeds.
    if (line->help) return 0;
    if (o.layout_ini.empty()) return UsageError("--layout is required");
    if (o.flash_file.empty()) return UsageError("--flash is required");
    return 0;
}

// Points link at target, replacing an old symbolic link but never a real file.
bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
    struct stat st {};
    // lstat judges a link itself, not what it points at, so a dangling old link is still replaced;
    // a missing path passes.
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symbolic link";
        return false;
    }
    // The new link is made under a name beside the final one, carrying the process id, and renamed
    // over it, so an old link is replaced in one step without the path going missing.
    const std::string temp = link + ".handset-sim-" + std::to_string(getpid());
    // Clears what an earlier process with the same id may have left, since symlink refuses an
    // existing name.
    unlink(temp.c_str());
    // The short-circuit skips rename when symlink fails, so errno below is that of whichever call
    // failed.
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        *error = "cannot create link " + link + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes the link at exit only while it still points at this simulator's slave, so a link since
// pointed elsewhere is left alone.
void RemoveLinkIfOurs(const std::string& link, const std::string& target) {
    std::vector<char> buffer(4096);
    // readlink adds no terminator; the n bytes it returns are compared as they are.
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (n > 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target) {
        unlink(link.c_str());
    }
}

}  // namespace

// Exits 0 after --help or a stop on SIGTERM or SIGINT with a good save, 2 on a usage error, and 1
// when start, link or final save fails.
int main(int argc, char** argv) {
    CommandLine line;
    if (const int code = ParseCommandLine(argc, argv, &line); code != 0) return code;
    if (line.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Blocked before the serving thread starts, so that it inherits the mask and the
    // signals reach sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a reader that has gone fails with EPIPE instead of ending the process with this
    // signal.
    signal(SIGPIPE, SIG_IGN);

    handset_sim::Simulator simulator(line.options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "handset-sim: %s\n", error.c_str());
        return 1;
    }
    if (!line.link.empty() && !MakeLink(line.link, simulator.SlavePath(), &error)) {
        std::fprintf(stderr, "handset-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", simulator.SlavePath().c_str());
    // Printed only when a --jtag-port value was given; the port printed comes from the simulator,
    // not from the option.
    if (line.options.jtag_tcp_port >= 0)
        std::printf("jtag 127.0.0.1:%d\n", simulator.JtagTcpPort());
    // Standard output is fully buffered when it is a pipe, so without this a script waiting for
    // the path would wait until exit.
    std::fflush(stdout);

    for (;;) {
        int received = 0;
        // A failed sigwait is retried; only the four blocked signals are taken here.
        if (sigwait(&signals, &received) != 0) continue;
        if (received == SIGHUP) {
            // A failed power cycle or swap is reported and the handset keeps serving; only SIGTERM
            // and SIGINT end the loop.
            if (!simulator.PowerCycle(&error))
                std::fprintf(stderr, "handset-sim: power cycle: %s\n", error.c_str());
        } else if (received == SIGUSR1) {
            if (!simulator.SwapHandset(&error))
                std::fprintf(stderr, "handset-sim: swap: %s\n", error.c_str());
        } else {
            break;
        }
    }

    simulator.Stop();
    if (!line.link.empty()) RemoveLinkIfOurs(line.link, simulator.SlavePath());
    const auto recording = simulator.GetRecording();
    // Violations recorded over the run are printed after Stop and do not change the exit status.
    for (const auto& violation : recording.violations) {
        std::fprintf(stderr, "handset-sim: protocol violation: %s\n", violation.c_str());
    }
    // Stop saved already; saving again reports a failure, which Stop cannot.
    if (!simulator.SaveFlash(&error)) {
        std::fprintf(stderr, "handset-sim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
