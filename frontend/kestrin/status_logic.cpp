/*
 * Turns the kernel's progress numbers, the blink counter, the port choice and config.ini entries
 * into the texts, colours and values the dialog shows or passes on, and builds the DownloadJob for
 * a run. The functions keep no state of their own; the blink counter lives with the caller, which
 * passes it by reference.
 */
#include "status_logic.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "state/profile.h"
#include "status_text.h"

namespace kestrin {

namespace {

// snprintf writes into a 128-byte buffer, so the output is cut to 127 characters and always
// terminated.
std::string Format(const char* format, auto... args) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // Compares byte by byte through unsigned char, since tolower on a negative char is undefined.
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// 15 characters leave the sixteenth byte of the port field for the terminating zero.
bool FitsPortField(std::string_view name) { return name.size() <= 15; }

std::array<char, 16> ToPortField(std::string_view name) {
    // The field starts zeroed, so the name copied in is always terminated; longer names are cut to
    // 15 characters.
    std::array<char, 16> field{};
    std::memcpy(field.data(), name.data(), std::min<std::size_t>(name.size(), 15));
    return field;
}

}  // namespace

// Maps one progress value to a status line, text and bar change. For example, v 0 gives
// "Transmitting block 1", and v 4100 gives bar position 4 and "Erasing block 5". Values outside
// the listed ranges return a default-built view.
TickView ProgressTick(int v, int block_count) {
    TickView view;
    if (v >= 0 && v <= 4095) {
        view.bar = TickView::Bar::kPosition;
        view.position = v;
        view.line = ctl::kDlStatus;
        view.text = Format("Transmitting block %d ... (%d blocks)", v + 1, block_count);
    } else if (v >= 4096 && v <= 8191) {
        view.bar = TickView::Bar::kPosition;
        view.position = v - 4096;
        view.line = ctl::kDlStatus;
        view.text = Format("Erasing block %d ... (%d blocks)", v - 4095, block_count);
    } else if (v >= -4 && v <= -1) {
        // The bar is left as the default view has it.
        view.line = ctl::kThreadStatus;
        view.text = "Receive the target response";
    } else if (v == -5) {
        view.bar = TickView::Bar::kRangeStart;
        view.line = ctl::kDlStatus;
        view.text = Format("(%d blocks)", block_count);
    } else if (v == -6) {
        // The kernel does not say which file it converts; the line always names file 0.
        view.line = ctl::kThreadStatus;
        view.text = "Converting the Mot File [0] ...";
    } else if (v == -10) {
        view.line = ctl::kDlStatus;
        view.text = "Ready";
    }
    return view;
}

std::optional<Rgb> BlinkTick(int32_t& counter) {
    // Every 15th count gives yellow and restarts at 1; otherwise every 8th count gives amber.
    // Traced from 1, count 8 gives amber and count 15 gives yellow, and a counter of 0 gives
    // yellow at once.
    if (counter % 15 == 0) {
        counter = 1;
        return kYellow;
    }
    std::optional<Rgb> colour;
    if (counter % 8 == 0) colour = kAmber;
    ++counter;
    return colour;
}

std::array<char, 16> ComposePortName(int position) {
    std::array<char, 16> name{};
    auto put = [&name](const char* pattern, std::size_t digit_at, int digit) {
        std::memcpy(name.data(), pattern, std::strlen(pattern));
        name[digit_at] = static_cast<char>('0' + digit);
    };
    // A negative position, meaning no entry chosen, gives "COM0".
    if (position < 0) {
        put("COM0", 3, 0);
        return name;
    }
    // Positions are zero-based; for example, position 11 is port 12 and gives "\\.\COM12", made by
    // replacing the last digit of "\\.\COM10".
    const int port = position + 1;
    if (port <= 9)
        put("COM0", 3, port);
    else if (port <= 19)
        put("\\\\.\\COM10", 8, port % 10);
    else if (port <= 29)
        put("\\\\.\\COM20", 8, port % 10);
    else if (port <= 39)
        put("\\\\.\\COM30", 8, port % 10);
    return name;
}

std::optional<std::array<char, 16>> ResolvePortName(int position, std::string_view entry_text,
                                                    std::string_view edit_text,
                                                    std::string* error) {
    // The edit text counts as typed when it is non-empty and either nothing is selected or it
    // differs from the selected entry's text.
    const bool typed = !edit_text.empty() && (position < 0 || edit_text != entry_text);
    std::string_view name;
    if (typed) {
        name = edit_text;
    } else if (position >= 0 && position <= 8) {
        return ComposePortName(position);
    } else if (position < 0) {
        return ComposePortName(-1);
    } else {
        name = entry_text;
    }
    // For example, a typed 20-character name fails here, with the message put in *error when error
    // is not null.
    if (!FitsPortField(name)) {
        if (error)
            *error = "The port name \"" + std::string(name) +
                     "\" is longer than 15 characters. Please choose a shorter path "
                     "(for example a symbolic link).";
        return std::nullopt;
    }
    return ToPortField(name);
}

std::string DeviceDisplayName(std::string_view value) {
    // Values shorter than 10 characters are kept as they are. Longer ones lose their first nine
    // characters and everything from the first dot, so "abcdefghiNAME.ini" gives "NAME".
    if (value.size() < 10) return std::string(value);
    std::string_view name = value.substr(9);
    return std::string(name.substr(0, name.find('.')));
}

std::vector<std::string> ReadFlashDeviceNames(const std::string& config_ini_path) {
    // The section is read into 1024 bytes as NUL-separated entries; the loop stops at length or at
    // an empty entry.
    std::array<char, 1024> section{};
    const std::size_t length = borvane::profile::GetSection(
        "FLASH_DEVICE_EXTENDED_INI_FILE", section.data(), section.size(),
        config_ini_path.c_str());
    int count = 0;
    for (std::size_t at = 0; at < length && section[at] != '\0';) {
        const std::string_view entry(section.data() + at);
        // Only the number of entries beginning with FlDevIni, in any case, is used; the keys read
        // below are FlDevIni0 up to that number less one.
        if (StartsWithNoCase(entry, "FlDevIni")) ++count;
        at += entry.size() + 1;
    }
    // Key names carry one digit: FlDevIni0..FlDevIni9 are all that can be named.
    count = std::min(count, 10);

    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // The ninth character is replaced by the index digit.
        char key[] = "FlDevIni0";
        key[8] = static_cast<char>('0' + i);
        std::array<char, 1024> value{};
        borvane::profile::GetString("FLASH_DEVICE_EXTENDED_INI_FILE", key, "", value.data(),
                                    value.size(), config_ini_path.c_str());
        // A missing key gives the empty default, which is kept as an empty name.
        names.push_back(DeviceDisplayName(value.data()));
    }
    return names;
}

std::optional<std::string_view> BaseName(std::string_view path) {
    const std::size_t at = path.find_last_of("/\\");
    // A bare name with no slash or backslash has no base name, so BaseNameStartsWith is false for
    // it.
    if (at == std::string_view::npos) return std::nullopt;
    return path.substr(at + 1);
}

bool BaseNameStartsWith(std::string_view path, std::string_view prefix) {
    const auto base = BaseName(path);
    return base && StartsWithNoCase(*base, prefix);
}

bool NeedsErase(std::string_view path) {
    // The match ignores case and looks at the base name only.
    return BaseNameStartsWith(path, "Vovu.") || BaseNameStartsWith(path, "LP.") ||
           BaseNameStartsWith(path, "RSPK.");
}

// Swaps the last path whose base name starts with "Vovu." into the final place. For example, [a,
// Vovu.x, b] becomes [a, b, Vovu.x], so the other paths may change order.
void ExchangeVovuLast(std::vector<std::string>& paths) {
    if (paths.size() <= 1) return;
    for (std::size_t i = paths.size(); i-- > 0;) {
        if (BaseNameStartsWith(paths[i], "Vovu.")) {
            std::swap(paths[i], paths.back());
            return;
        }
    }
}

const char* TurboLabel(bool checked) {
    return checked ? "- *** Turbo Card" : "- Normal Rs232 Download";
}

const char* ModeLabel(bool checked) { return checked ? "- [ All ] Mode" : "- [ Skip ] Mode"; }

std::string ElapsedText(uint32_t start_tick, uint32_t end_tick) {
    // Unsigned subtraction stays correct across a wrap of the tick counter; for example, 1234
    // ticks read as thousandths give "(1.23 s)".
    const uint32_t elapsed = end_tick - start_tick;
    return Format("(%.2f s)", elapsed * 0.001);
}

std::string ErrorText(int code) {
    return Format("Error: %s (Code:%d)\r\n ", frontend::StatusText(code), code);
}

std::string VerifyFailedText(int file, int result) {
    // The block is shown as result less one, in hex; for example, result 0x21 gives block 0x20.
    return Format("Faided in File[%d] block 0x%x", file, static_cast<unsigned>(result - 1));
}

DownloadJob MakeJob(std::vector<std::string> files, const std::array<char, 16>& port,
                    bool turbo_checked, bool bootcore_checked, int interface_choice,
                    int device_index) {
    DownloadJob job;
    job.paths = std::move(files);
    // The Vovu. file is moved to the end before the job keeps the paths.
    ExchangeVovuLast(job.paths);
    job.port = port;
    // The last byte is forced to zero whatever the given field holds.
    job.port[15] = '\0';
    // Turbo selects 460800 baud and sets the turbo flag; otherwise the baud is 115200.
    job.baud = turbo_checked ? 460800 : 115200;
    job.turbo = turbo_checked ? 1 : 0;
    job.device_index = device_index;
    // Over JTAG the boot core is always written.
    job.all_mode = (bootcore_checked || interface_choice == 1) ? 1 : 0;
    job.interface_choice = interface_choice;
    return job;
}

}  // namespace kestrin
