// A raw client of the simulated handset's line, standing in for the host side, and a
// small flash layout for the simulator's own tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "handset_sim.h"
#include "support/scratch_dir.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Device 0: two 0x80 parameter blocks, then three 0x100 main blocks, at 0x1000.
// Device 1: two 0x100 main blocks at 0x8000.
inline constexpr char kLayout[] =
    "[FLASH_DEVICE_0]\n"
    "PhyStartAddr=0x1000\nPhyLen=0x400\n"
    "NumOfParaBlk=2\nParaBlkSize=0x80\nNumOfMainBlk=3\nMainBlkSize=0x100\n"
    "BootDevice=1\nFlashType=intel\nProgramOp=buffer\n"
    "[FLASH_DEVICE_1]\n"
    "PhyStartAddr=0x8000\nPhyLen=0x200\n"
    "NumOfMainBlk=2\nMainBlkSize=0x100\nBootDevice=0\n";
inline constexpr std::size_t kFlashSize = 0x600;

// A scratch folder for a simulator's layout and state files.
class TempDir : public testsupport::ScratchDir {
public:
    TempDir() : ScratchDir("handset-sim") {}
};

inline handset_sim::Options SmallHandset(const TempDir& dir) {
    dir.Write("layout.ini", kLayout);
    handset_sim::Options options;
    options.layout_ini = dir / "layout.ini";
    options.flash_file = dir / "flash.bin";
    return options;
}

inline void PutLe32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes ReadFrame(uint32_t address, uint32_t length) {
    Bytes frame{'r'};
    PutLe32(frame, address);
    PutLe32(frame, length);
    return frame;
}

inline Bytes ProgramHeader(uint32_t address, uint32_t length) {
    Bytes frame{'p'};
    PutLe32(frame, address);
    PutLe32(frame, length);
    frame.push_back('I');
    frame.push_back('B');
    return frame;
}

inline Bytes EraseFrame(uint32_t address) {
    Bytes frame{'e'};
    PutLe32(frame, address);
    frame.push_back('I');
    return frame;
}

// The chunk with the checksum a host computes; next_byte stands in for the image byte
// after an odd-length chunk.
inline Bytes Chunk(const Bytes& data, uint8_t next_byte = 0) {
    uint32_t sum = 0;
    for (std::size_t j = 0; 2 * j < data.size(); ++j) {
        const uint32_t high = 2 * j + 1 < data.size() ? data[2 * j + 1] : next_byte;
        sum += static_cast<uint32_t>(j) * (data[2 * j] | high << 8);
    }
    Bytes frame(data.size() + 1, 'M');
    std::copy(data.begin(), data.end(), frame.begin() + 1);
    PutLe32(frame, sum);
    return frame;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The host's end: the slave opened without becoming a controlling terminal, raw.
class RawLine {
public:
    explicit RawLine(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios tio{};
        tcgetattr(fd_, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~RawLine() { Close(); }
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    bool ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    void Write(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Up to count bytes, waiting at most timeout_ms in all.
    Bytes Read(std::size_t count, int timeout_ms = 2000) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
            uint8_t buffer[4096];
            const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) {
                hung_up_ = true;
                break;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    Bytes Transact(const Bytes& request, std::size_t reply_size, int timeout_ms = 2000) {
        Write(request);
        return Read(reply_size, timeout_ms);
    }
    bool hung_up() const { return hung_up_; }
    void Purge() { tcflush(fd_, TCIFLUSH); }

private:
    int fd_ = -1;
    bool hung_up_ = false;
};

// Waits until the recording satisfies pred (the watch on the slave reports opens and
// closes asynchronously).
template <typename Pred>
bool WaitFor(const handset_sim::Simulator& sim, Pred pred, int timeout_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred(sim.GetRecording())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred(sim.GetRecording());
}

inline const Bytes kFirstResponse = {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x01, 0x40};
inline const Bytes kDownloadRequest = {0x1B, 0xF6, 0x02, 0x00, 0x52, 0x01, 0x53};
inline const Bytes kSecondResponse = {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x02, 0x43};
inline const Bytes kThirdResponse = {0x1B, 0xF6, 0x02, 0x00, 0x41, 0x03, 0x42};

inline Bytes LoaderFrame(const Bytes& loader) {
    Bytes frame{0x02, static_cast<uint8_t>(loader.size() >> 8),
                static_cast<uint8_t>(loader.size())};
    frame.insert(frame.end(), loader.begin(), loader.end());
    uint8_t check = 0;
    for (uint8_t b : frame) check ^= b;
    frame.push_back(check);
    return frame;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The host's side of the boot handshake on a freshly opened line, up to the loader's
// version text. False when any answer differs.
// The set-up most simulator tests share: a simulator on the small layout with its state
// file in a scratch folder, started, and a raw client on its line. `adjust` changes the
// options before the start. Check `started` (with `error`) first.
struct HandsetOnLine {
    explicit HandsetOnLine(const std::function<void(handset_sim::Options&)>& adjust = {})
        : options(Options(dir, adjust)),
          sim(options),
          started(sim.Start(&error)),
          line(started ? sim.SlavePath() : std::string()) {}

    TempDir dir;
    handset_sim::Options options;
    std::string error;
    handset_sim::Simulator sim;
    bool started;
    RawLine line;

private:
    static handset_sim::Options Options(const TempDir& dir,
                                        const std::function<void(handset_sim::Options&)>& adjust) {
        handset_sim::Options options = SmallHandset(dir);
        if (adjust) adjust(options);
        return options;
    }
};

inline bool BootIntoLoader(RawLine& line, const std::string& version = "LDR 1.00") {
    return line.Read(7, 3000) == kFirstResponse &&
           line.Transact(kDownloadRequest, 7) == kSecondResponse &&
           line.Transact(LoaderFrame({0x00}), 7 + version.size()) ==
               Concat({kThirdResponse, Text(version)});
}

}  // namespace simtest
