// What the commands share: recording their outcome, the link set-up, the stamp records
// and the progress plan. Used by the command_*.cpp files only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "device_views.h"
#include "manifest.h"

namespace cli {

inline constexpr const char* kBackupName = "TargetGhost.Bin";
inline constexpr const char* kRegionName = "TargetRegionImg.bin";
inline constexpr const char* kMotImageName = "MotImage.Bin";
inline constexpr const char* kTargetImageName = "TargetImage.Bin";

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Records a failing kernel step. The exported chains have released the kernel already.
void Fail(Context& ctx, int status, const char* step);
// A note beside the result, shown at once and carried in the outcome.
void AddNote(Context& ctx, const std::string& text);

// Removes the temporary files that killed runs left beside path (see
// RemoveLeftoverTemporaries), with a note naming each.
void RemoveLeftovers(Context& ctx, const std::string& path);

// The port as the kernel takes it: a zero-filled 16-byte field with the device of a
// --port word (its path, a symbolic link followed).
std::array<char, 16> PortField(const std::string& port);

// Marks the span of a link set-up, in which the main thread watches for the handset.
class Connecting {
public:
    explicit Connecting(Context& ctx) : ctx_(ctx) { ctx_.connect_since.store(NowSeconds()); }
    ~Connecting() { ctx_.connect_since.store(0.0); }
    Connecting(const Connecting&) = delete;
    Connecting& operator=(const Connecting&) = delete;

private:
    Context& ctx_;
};

// Init of the multi-file sequence over the link the options choose; false with the
// failure recorded.
bool LinkUp(Context& ctx);
// Reads the handset's stamp records inside the sequence. A kernel without the record
// view reads nothing here: the records would stay unknown anyway.
bool ReadStamps(Context& ctx);

// The size of a file, 0 when it cannot be read.
uint64_t FileSize(const std::string& path);
std::vector<DeviceLayout> Layout(const std::vector<DeviceView>& devices);
// The progress plan for reading or writing every block of every device.
void PlanWholeFlash(Context& ctx);
// A file the kernel could not write: its log line names the path and the system's
// reason, which the message then carries too (also when the log is not shown).
void FailWritingFile(Context& ctx, int status, const char* step, const std::string& path);

}  // namespace cli
