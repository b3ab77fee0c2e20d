// The dialog's rules that need no widgets: what a progress value shows, the lamp's blink
// cycle, port names, flash device names, the order and erase rule of a run's files, and
// the texts the operator reads. Kept apart from the widgets so they can be checked alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Control numbers, shared by the dialog and its tests (object name "ctl<id>").
namespace ctl {
inline constexpr int kOk = 1;
inline constexpr int kClose = 2;
inline constexpr int kGo = 3;
inline constexpr int kAbort = 4;
inline constexpr int kAbout = 5;
inline constexpr int kPathField = 1000;
inline constexpr int kBrowse = 1001;
inline constexpr int kFile = 1002;
inline constexpr int kProgress = 1003;
inline constexpr int kThreadStatus = 1004;
inline constexpr int kRemove = 1005;
inline constexpr int kDlStatus = 1006;
inline constexpr int kClear = 1007;
inline constexpr int kPortList = 1009;
inline constexpr int kTurbo = 1010;
inline constexpr int kInterfaceList = 1011;
inline constexpr int kTurboLabel = 1012;
inline constexpr int kConvertTime = 1013;
inline constexpr int kDownloadTime = 1014;
inline constexpr int kFileList = 1015;
inline constexpr int kBootcore = 1016;
inline constexpr int kDeviceList = 1017;
inline constexpr int kAboutText = 1018;
inline constexpr int kModeLabel = 1019;
inline constexpr int kModelLabel = 1020;
inline constexpr int kLamp = 1021;
inline constexpr int kResult = 1022;

// Disabled together while a run is under way, enabled together when it ends.
inline constexpr std::array<int, 15> kRunControls = {
    kPortList, kInterfaceList, kDeviceList, kBrowse, kGo, kTurbo, kFile, kRemove,
    kClear, kFileList, kBootcore, kAbout, kModeLabel, kModelLabel, kTurboLabel};
}  // namespace ctl

// What one poll tick does with a progress value.
struct TickView {
    enum class Bar { kUnchanged, kPosition, kRangeStart };
    Bar bar = Bar::kUnchanged;
    int position = 0;   // with Bar::kPosition
    int line = 0;       // ctl::kThreadStatus, ctl::kDlStatus, or 0 for none
    std::string text;
};
TickView ProgressTick(int progress, int block_count);

// Lamp colours as (red, green, blue).
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kYellow{255, 255, 0};
inline constexpr Rgb kAmber{255, 240, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kRed{255, 0, 0};

// One blink step: advances counter and gives the colour the lamp turns, if any.
// A counter that starts at 0 gives yellow, amber 8 ticks later, yellow 7 after that.
std::optional<Rgb> BlinkTick(int32_t& counter);

// The classic composition of a port name from a port number list position (0-based):
// COM1..COM9, "\\.\COM10".."\\.\COM39", nothing for 40 and above, "COM0" for -1.
std::array<char, 16> ComposePortName(int position);

// The port name a run uses. Positions 0..8 are the fixed COM1..COM9 entries and are
// composed; later positions are serial ports found on this machine, named by their path.
// Text typed into the list's edit field (different from the selected entry's text) is
// used as it stands. A name longer than 15 characters does not fit the kernel's field:
// the result is empty and *error says why.
std::optional<std::array<char, 16>> ResolvePortName(int position, std::string_view entry_text,
                                                    std::string_view edit_text,
                                                    std::string* error);

// The name shown for a flash device INI value: from its tenth character on, cut at the
// first "." after that. A value shorter than ten characters is shown whole.
std::string DeviceDisplayName(std::string_view value);

// The flash device names listed by a config.ini, in key-number order. Keys carry one
// digit, so at most ten devices can be named.
std::vector<std::string> ReadFlashDeviceNames(const std::string& config_ini_path);

// Text after the last path separator ("/" or "\"); none for a path without one.
std::optional<std::string_view> BaseName(std::string_view path);

// True when the base name begins with prefix, compared without regard to case.
bool BaseNameStartsWith(std::string_view path, std::string_view prefix);

// Files whose base name begins with "Vovu.", "LP." or "RSPK." are erased before download.
bool NeedsErase(std::string_view path);

// With more than one file, exchanges the last file whose base name begins with "Vovu."
// with the last file.
void ExchangeVovuLast(std::vector<std::string>& paths);

// Label texts of the two option check boxes.
const char* TurboLabel(bool checked);
const char* ModeLabel(bool checked);

// "(%.2f s)" of the unsigned 32-bit difference between two millisecond ticks.
std::string ElapsedText(uint32_t start_tick, uint32_t end_tick);

// "Error: <text> (Code:<code>)\r\n " for a Status code.
std::string ErrorText(int code);

// "Faided in File[<file>] block 0x<r-1>" for a verification result r.
std::string VerifyFailedText(int file, int result);

// The record a run is started with.
struct DownloadJob {
    std::vector<std::string> paths;  // download order
    std::array<char, 16> port{};     // NUL-terminated, zero-filled
    int baud = 115200;
    int turbo = 0;
    int device_index = -1;
    int all_mode = 0;
    int interface_choice = 0;  // 0 serial, 1 JTAG
};

// Fills a job from the dialog's choices, with the VOVU exchange applied.
DownloadJob MakeJob(std::vector<std::string> files, const std::array<char, 16>& port,
                    bool turbo_checked, bool bootcore_checked, int interface_choice,
                    int device_index);

}  // namespace kestrin
