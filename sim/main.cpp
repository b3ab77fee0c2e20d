// handset-sim: a simulated handset on a pseudo-terminal for people and scripts. The
// slave's path is the first line of standard output; the handset serves until SIGTERM or
// SIGINT and then saves its flash; SIGHUP switches it off and on. The state file is
// locked for the process's whole life.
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
#include <vector>

#include "handset_sim.h"

namespace {

constexpr int kExitUsage = 2;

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
    "  --link PATH            also make PATH a symbolic link to the slave (an old link is replaced)\n"
    "  --wakeup               the boot ROM answers only a 0x13 wake-up byte\n"
    "  --pace-baud N          deliver bytes no faster than N/10 per second each way\n"
    "  --version TEXT         the loader's version text (at most 12 bytes)\n"
    "  --flash-id HEXBYTES    the answer to the query command (default 89001888)\n"
    "  --jtag-socket PATH     Unix socket on which \"START\\n\" starts the loader directly\n"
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
    "Numbers are decimal or hexadecimal after 0x.\n";

std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    if (text.empty()) return std::nullopt;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        const uint64_t base = hex ? 16 : 10;
        // value * base + digit <= max; a digit above max alone is already too large.
        if (static_cast<uint64_t>(digit) > max || value > (max - static_cast<uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        value = value * base + static_cast<uint64_t>(digit);
    }
    return value;
}

// Hex digit pairs; spaces, commas, colons and a leading 0x are allowed between bytes.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (high < 0 && (c == ' ' || c == ',' || c == ':')) continue;
        if (high < 0 && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    return bytes;
}

struct CommandLine {
    handset_sim::Options options;
    std::string link;
    bool help = false;
};

int UsageError(const std::string& text) {
    std::fprintf(stderr, "handset-sim: %s\n(try --help)\n", text.c_str());
    return kExitUsage;
}

// Returns 0 on success, or the exit code.
int ParseCommandLine(int argc, char** argv, CommandLine* line) {
    auto& o = line->options;
    auto& f = o.faults;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inline_value;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        auto flag = [&](bool* target) {
            if (inline_value) return false;
            *target = true;
            return true;
        };
        std::string value;
        auto take = [&]() {
            if (inline_value) {
                value = *inline_value;
                return true;
            }
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        auto number = [&](auto* target, uint64_t max) {
            if (!take()) return false;
            const auto parsed = ParseNumber(value, max);
            if (!parsed) return false;
            *target = static_cast<std::remove_pointer_t<decltype(target)>>(*parsed);
            return true;
        };
        const uint64_t kMaxInt = std::numeric_limits<int>::max();
        const uint64_t kMaxCount = std::numeric_limits<int64_t>::max();
        bool ok = true;
        if (name == "--help" || name == "-h") ok = flag(&line->help);
        else if (name == "--layout") ok = take() && !(o.layout_ini = value).empty();
        else if (name == "--flash") ok = take() && !(o.flash_file = value).empty();
        else if (name == "--link") ok = take() && !(line->link = value).empty();
        else if (name == "--wakeup") ok = flag(&o.wakeup);
        else if (name == "--pace-baud") ok = number(&o.pace_baud, std::numeric_limits<uint32_t>::max());
        else if (name == "--version") ok = take() && (o.version_text = value).size() <= 12;
        else if (name == "--flash-id") {
            ok = take();
            const auto bytes = ok ? ParseHexBytes(value) : std::nullopt;
            ok = bytes.has_value();
            if (ok) o.flash_id = *bytes;
        } else if (name == "--jtag-socket") ok = take() && !(o.jtag_socket = value).empty();
        else if (name == "--noise") {
            ok = take();
            const auto bytes = ok ? ParseHexBytes(value) : std::nullopt;
            ok = bytes.has_value();
            if (ok) f.noise_before_first_response = *bytes;
        } else if (name == "--silence-after") ok = number(&f.silence_after_bytes, kMaxCount);
        else if (name == "--wrong-chunk") ok = number(&f.wrong_reply_at_chunk, kMaxInt);
        else if (name == "--wrong-block") ok = number(&f.wrong_reply_at_block, kMaxInt);
        else if (name == "--wrong-erase") ok = number(&f.wrong_reply_at_erase, kMaxInt);
        else if (name == "--no-reply-chunk") ok = number(&f.no_reply_at_chunk, kMaxInt);
        else if (name == "--no-reply-block") ok = number(&f.no_reply_at_block, kMaxInt);
        else if (name == "--no-reply-erase") ok = number(&f.no_reply_at_erase, kMaxInt);
        else if (name == "--wrong-letter") {
            ok = take() && value.size() == 1;
            if (ok) f.wrong_letter = static_cast<uint8_t>(value[0]);
        } else if (name == "--stuck-bit") {
            ok = take();
            if (ok) {
                const auto colon = value.find(':');
                const auto address = ParseNumber(value.substr(0, colon), 0xFFFFFFFFu);
                const auto mask = colon == std::string::npos
                                      ? std::optional<uint64_t>(0x01)
                                      : ParseNumber(value.substr(colon + 1), 0xFF);
                ok = address && mask && *mask != 0;
                if (ok) {
                    f.stuck_bit_address = static_cast<int64_t>(*address);
                    f.stuck_bit_mask = static_cast<uint8_t>(*mask);
                }
            }
        } else if (name == "--hangup-after") ok = number(&f.hangup_after_bytes, kMaxCount);
        else if (name == "--boot-silent") ok = flag(&f.boot_rom_silent);
        else if (name == "--wrong-boot") ok = number(&f.wrong_boot_response, 3) && f.wrong_boot_response >= 1;
        else if (name == "--no-version") ok = flag(&f.no_version_text);
        else if (name == "--short-read") ok = number(&f.short_read_at, kMaxInt);
        else return UsageError("unknown option " + std::string(argv[i]));
        if (!ok) return UsageError("bad or missing value for " + name);
    }
    if (line->help) return 0;
    if (o.layout_ini.empty()) return UsageError("--layout is required");
    if (o.flash_file.empty()) return UsageError("--flash is required");
    return 0;
}

// Points link at target, replacing an old symbolic link but never a real file.
bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = link + " exists and is not a symbolic link";
        return false;
    }
    const std::string temp = link + ".handset-sim-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        *error = "cannot create link " + link + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void RemoveLinkIfOurs(const std::string& link, const std::string& target) {
    std::vector<char> buffer(4096);
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (n > 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target) {
        unlink(link.c_str());
    }
}

}  // namespace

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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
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
    std::fflush(stdout);

    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) continue;
        if (received != SIGHUP) break;
        if (!simulator.PowerCycle(&error)) {
            std::fprintf(stderr, "handset-sim: power cycle: %s\n", error.c_str());
        }
    }

    simulator.Stop();
    if (!line.link.empty()) RemoveLinkIfOurs(line.link, simulator.SlavePath());
    const auto recording = simulator.GetRecording();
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
