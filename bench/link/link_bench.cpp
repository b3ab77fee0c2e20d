// Link throughput: the kernel erases, programs and reads back a 1 MiB image on a handset
// simulator paced at a real line's rate, and the figures are set against the line's
// limit (baud / 10 bytes per second). The simulator runs as its own process so that
// the host's CPU share is the kernel's alone.
//
// usage: link_bench HANDSET_SIM [BAUD...]   (default 115200 460800)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "borvane.h"
#include "link/loader_commands.h"
#include "state/kernel_state.h"

// posix_spawn hands the benchmark's own environment to the simulator through this.
extern char** environ;

namespace {

// The whole device: 1 << 20 = 0x100000, which is PhyLen in kLayout and 16 main blocks of 0x10000
// each, so the image fills device 0 from address 0 with no gap.
constexpr uint32_t kImageSize = 1u << 20;

// One Intel-type device at physical address 0, programmed with the buffer operation and not the
// boot device; RunAt writes it as fldevice.ini and passes the same file to the simulator.
const char kLayout[] =
    "[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x100000\nNumOfMainBlk=16\n"
    "MainBlkSize=0x10000\nBootDevice=0\nFlashType=intel\nProgramOp=buffer\n";

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Builds an S-record text of one S3 record per 32 data bytes after a fixed header record, with a
// 32-bit address and a count of n + 5 (data, four address bytes, one checksum byte): a full
// record's count is 37, hex 25.
std::string SRecords(uint32_t address, const std::vector<uint8_t>& data) {
    std::string out = "S0030000FC\n";
    // At most three characters per data byte: a full record is 79 characters for 32 bytes, about
    // 2.5 each, so 1 MiB needs no growth past this reservation.
    out.reserve(data.size() * 3);
    // Exactly large enough for the longest record: "S3", count, 8 address digits, 64 data digits,
    // "00" and the newline make 79 characters, plus the terminating zero.
    char line[80];
    for (std::size_t i = 0; i < data.size(); i += 32) {
        // 32 everywhere but a shorter tail; 1 MiB divides into 32768 full records.
        const std::size_t n = std::min<std::size_t>(32, data.size() - i);
        int pos = std::snprintf(line, sizeof line, "S3%02X%08X", static_cast<unsigned>(n + 5),
                                static_cast<unsigned>(address + i));
        for (std::size_t k = 0; k < n; ++k) {
            pos += std::snprintf(line + pos, sizeof line - pos, "%02X", data[i + k]);
        }
        std::snprintf(line + pos, sizeof line - pos, "00\n");
        out += line;
    }
    // A closing record ends the text after the data records.
    out += "S70500000000FA\n";
    return out;
}

// A running simulator: pid stays -1 until a spawn succeeds, and slave is the port name the
// simulator prints on its first output line, which the kernel opens.
struct Sim {
    pid_t pid = -1;
    std::string slave;
};

// Spawns the simulator with its stdout on a pipe and reads that pipe up to the first newline;
// false when the pipe or the spawn fails or the line is empty.
bool StartSim(const std::string& exe, const std::filesystem::path& dir, int baud, Sim* sim) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child must not keep the read end open.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string layout = (dir / "fldevice.ini").string();
    const std::string flash = (dir / "flash.bin").string();
    const std::string pace = std::to_string(baud);
    std::vector<char*> argv{const_cast<char*>(exe.c_str()),    const_cast<char*>("--layout"),
                            const_cast<char*>(layout.c_str()), const_cast<char*>("--flash"),
                            const_cast<char*>(flash.c_str()),  const_cast<char*>("--pace-baud"),
                            const_cast<char*>(pace.c_str()),   nullptr};
    const int rc = posix_spawn(&sim->pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read return end-of-file when the child exits before a
    // newline, instead of waiting for ever.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return false;
    }
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') sim->slave += c;
    close(out[0]);
    return !sim->slave.empty();
}

// SIGTERM, then waitpid reaps the child so no zombie stays behind; a Sim that never started is
// skipped.
void StopSim(Sim& sim) {
    if (sim.pid <= 0) return;
    kill(sim.pid, SIGTERM);
    int status = 0;
    waitpid(sim.pid, &status, 0);
}

// Wall time plus this process's user and system CPU seconds; RUSAGE_SELF leaves the simulator's
// CPU out, so the figures are the kernel's.
struct Measure {
    std::chrono::steady_clock::time_point wall;
    double user;
    double system;

    static Measure Now() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return {std::chrono::steady_clock::now(), u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6,
                u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6};
    }
};

// Rate and line share from two Measures; at 115200 baud the limit is 11520 B/s, so 1 MiB written
// in 116.5 s is 9000 B/s and 78.1 % of the line, and CPU is user plus system over the wall time.
void Report(const char* what, int baud, uint64_t payload, const Measure& a, const Measure& b) {
    const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
    const double limit = baud / 10.0;
    const double rate = payload / wall;
    const double user = b.user - a.user;
    const double system = b.system - a.system;
    std::printf(
        "%-10s %7d baud: %8.0f B/s in %6.2f s = %5.1f %% of the line, "
        "host CPU %4.2f %% (user %4.2f %%, system %4.2f %%)\n",
        what, baud, rate, wall, 100.0 * rate / limit, 100.0 * (user + system) / wall,
        100.0 * user / wall, 100.0 * system / wall);
}

void QuietLog(const char*, void*) {}
void ShowMessage(const char* text, const char* caption, void*) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

// One complete run at one baud in a fresh temporary directory named by the pid; every branch ends
// in dl_Exit, StopSim and removal of the directory, so the next baud starts from nothing.
int RunAt(const std::string& sim_exe, int baud) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("borvane-link-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    WriteFile(dir / "config.ini",
              "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=fldevice.ini\n"
              "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n");
    WriteFile(dir / "fldevice.ini", kLayout);
    WriteFile(dir / "r_INTEL.mot", "S00600004844521B\nS30800001000AABBCCB6\nS70500001000EA\n");
    std::vector<uint8_t> image(kImageSize);
    // A linear congruential sequence with a fixed seed: the same image on every run, each byte
    // taken from bits 16 to 23 of the state.
    uint32_t x = 12345;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    WriteFile(dir / "image.mot", SRecords(0, image));
    // The kernel reads config.ini from the start directory, so it must be set before dl_Init.
    std::snprintf(borvane::Names().StartDirectory, borvane::kPathSize, "%s", dir.c_str());

    Sim sim;
    int result = 1;
    const std::string image_path = (dir / "image.mot").string();
    if (!StartSim(sim_exe, dir, baud, &sim)) {
        std::fprintf(stderr, "cannot start %s\n", sim_exe.c_str());
    } else if (dl_Init() != 0 || dl_ConvertLd() != 0 || dl_ConvertImg(image_path.c_str()) != 0) {
        std::fprintf(stderr, "kernel set-up failed\n");
    } else if (dl_OpenComPort(sim.slave.c_str(), baud) != 0 || dl_Rs232DlLd() != 0 ||
               dl_EraseFlash() != 0) {
        std::fprintf(stderr, "link set-up failed at %d baud\n", baud);
    } else {
        const Measure p0 = Measure::Now();
        const int programmed = dl_ProgramFlash();
        const Measure p1 = Measure::Now();
        const int read_back = borvane::link::ReadAllRegions();
        const Measure r1 = Measure::Now();
        const auto& dev = borvane::Kernel().Device[0];
        // Equal only when both timed steps returned 0 and device 0's image buffer matches the
        // generated bytes over the full 1 MiB.
        const bool same = programmed == 0 && read_back == 0 &&
                          std::memcmp(dev.ImageBuffer.get(), image.data(), kImageSize) == 0;
        if (programmed != 0 || read_back != 0) {
            std::fprintf(stderr, "program %d, read back %d\n", programmed, read_back);
        } else {
            Report("program", baud, kImageSize, p0, p1);
            Report("read-back", baud, kImageSize, p1, r1);
        }
        // Printed also after a failed step, which then reads DIFFERENT and makes the run count as
        // a failure.
        std::printf("%-10s %7d baud: %s\n", "compare", baud, same ? "equal" : "DIFFERENT");
        result = same ? 0 : 1;
    }
    dl_Exit();
    StopSim(sim);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: link_bench HANDSET_SIM [BAUD...]\n");
        return 2;
    }
    dl_SetHostHooks(ShowMessage, QuietLog, nullptr);
    std::vector<int> rates;
    // atoi turns a malformed rate into 0 and gives no error.
    for (int i = 2; i < argc; ++i) rates.push_back(std::atoi(argv[i]));
    if (rates.empty()) rates = {115200, 460800};
    int failures = 0;
    // RunAt returns 0 or 1, so this counts the failed rates.
    for (int baud : rates) failures += RunAt(argv[1], baud);
    return failures == 0 ? 0 : 1;
}
