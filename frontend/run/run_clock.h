// Where a run is, for the operator: which file of how many, how long the run has taken
// and about how long it still takes. The time left comes from the bytes programmed so
// far over the time spent on the files: the bytes of each file are its S3 data, and a
// file's bytes count as programmed in proportion to its blocks done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend::run {

class RunClock {
public:
    // A run starts (GO) at tick; nothing is known of its files yet.
    void Start(uint32_t tick);
    // The files passed their check: each one's data bytes, in download order.
    void Planned(const std::vector<uint64_t>& data_bytes);
    // The file's turn has come (its conversion starts) at tick.
    void FileStarted(int file, uint32_t tick);
    // The file converted into blocks.
    void FileBlocks(int file, int blocks);
    // The file is programmed and checked.
    void FileDone(int file);

    bool Started() const { return started_; }

    // "File 2 of 3" while a file is under way; empty before the first.
    std::string PositionText() const;
    // "Elapsed 01:05" since the start.
    std::string ElapsedText(uint32_t now) const;
    // "Left 02:10" from the bytes programmed so far and the time they took, with
    // progress the kernel's progress value; "Left --:--" until there is a rate.
    std::string LeftText(uint32_t now, int progress) const;

    // Seconds still to go, or a negative value when unknown.
    double SecondsLeft(uint32_t now, int progress) const;

private:
    uint64_t BytesDone(int progress) const;

    bool started_ = false;
    uint32_t start_tick_ = 0;
    uint32_t first_file_tick_ = 0;
    std::vector<uint64_t> bytes_;
    int file_ = -1;
    int blocks_ = 0;
    uint64_t done_bytes_ = 0;  // of the files done
};

// "mm:ss", or "h:mm:ss" from an hour on.
std::string ClockText(double seconds);

}  // namespace frontend::run
