/*
 * Tracks where a run is and estimates its time left from millisecond ticks and each file's data
 * bytes. Start resets everything; Planned, FileStarted, FileBlocks and FileDone must then follow
 * the run's order, because BytesDone credits partial progress only to the current file.
 */
#include "run_clock.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "borvane.h"

namespace frontend::run {

namespace {

// Unsigned subtraction survives the tick wrap: from 0xFFFFFF00 to 0x00000064 is 356 ms, 0.356 s.
double Seconds(uint32_t from, uint32_t to) {
    return static_cast<uint32_t>(to - from) * 0.001;
}

}  // namespace

// Resetting the whole object keeps a second run from inheriting the previous run's bytes, file or
// done count.
void RunClock::Start(uint32_t tick) {
    *this = RunClock{};
    started_ = true;
    start_tick_ = tick;
}

void RunClock::Planned(const std::vector<uint64_t>& data_bytes) {
    bytes_ = data_bytes;
}

void RunClock::FileStarted(int file, uint32_t tick) {
    // Only the first file sets first_file_tick_, so the rate covers time spent on files and leaves
    // out the link set-up before them.
    if (file_ < 0) first_file_tick_ = tick;
    file_ = file;
    blocks_ = 0;
}

void RunClock::FileBlocks(int file, int blocks) {
    if (file == file_) blocks_ = blocks;
}

// blocks_ is reset so nothing of the next file is credited until its FileBlocks; an out-of-range
// file adds no bytes.
void RunClock::FileDone(int file) {
    if (file >= 0 && static_cast<std::size_t>(file) < bytes_.size()) done_bytes_ += bytes_[file];
    blocks_ = 0;
}

std::string RunClock::PositionText() const {
    if (file_ < 0 || bytes_.empty()) return {};
    return "File " + std::to_string(file_ + 1) + " of " + std::to_string(bytes_.size());
}

std::string RunClock::ElapsedText(uint32_t now) const {
    return "Elapsed " + ClockText(started_ ? Seconds(start_tick_, now) : 0.0);
}

uint64_t RunClock::BytesDone(int progress) const {
    uint64_t done = done_bytes_;
    // Programming reports the block under way; the blocks before it are written.
    if (progress >= BORVANE_PROGRESS_PROGRAMMING && progress < BORVANE_PROGRESS_ERASING &&
        blocks_ > 0 && file_ >= 0 && static_cast<std::size_t>(file_) < bytes_.size()) {
        // The progress value is read as blocks done: progress 3 of 4 blocks on a 64000-byte file
        // credits 48000 bytes.
        const uint64_t blocks_done = static_cast<uint64_t>(std::min(progress, blocks_));
        done += bytes_[file_] * blocks_done / static_cast<uint64_t>(blocks_);
    } else if (progress >= BORVANE_PROGRESS_VERIFYING && progress < BORVANE_PROGRESS_READING_BACK &&
               blocks_ > 0 && file_ >= 0 && static_cast<std::size_t>(file_) < bytes_.size()) {
        done += bytes_[file_];  // programmed; its check is under way
    }
    return done;
}

double RunClock::SecondsLeft(uint32_t now, int progress) const {
    if (!started_ || file_ < 0 || bytes_.empty()) return -1.0;
    const uint64_t total = std::accumulate(bytes_.begin(), bytes_.end(), uint64_t{0});
    // The clamp keeps total minus done from wrapping below zero.
    const uint64_t done = std::min(BytesDone(progress), total);
    const double spent = Seconds(first_file_tick_, now);
    // Too little done for a rate that means anything.
    if (done == 0 || spent < 1.0) return -1.0;
    // Remaining time scales the time spent by bytes left over bytes done: 30 s for 100000 of
    // 400000 bytes gives 90 s.
    return spent * static_cast<double>(total - done) / static_cast<double>(done);
}

std::string RunClock::LeftText(uint32_t now, int progress) const {
    const double left = SecondsLeft(now, progress);
    return "Left " + (left < 0 ? std::string("--:--") : ClockText(left));
}

std::string ClockText(double seconds) {
    // Rounds to the nearest second, negative values reading 00:00: 3725.4 s gives "1:02:05", 65 s
    // gives "01:05".
    const long total = seconds <= 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace frontend::run
