// INI benchmark program: initialises the kernel from a start directory and prints the
// wall time of dl_Init and the peak memory of the process. run.sh prepares start
// directories whose flash device INI file is close to the reader's 16 MiB limit.
//
//   ini_bench START_DIR [RUNS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "borvane.h"
#include "state/kernel_state.h"

namespace {
void QuietMessage(const char*, const char*, void*) {}
void QuietLog(const char*, void*) {}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s START_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc == 3 ? std::atoi(argv[2]) : 1;
    auto& names = borvane::Names();
    std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s", argv[1]);
    dl_SetHostHooks(QuietMessage, QuietLog, nullptr);

    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int status = dl_Init();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const int devices = dl_GetDeviceCount();
        dl_Exit();
        std::printf("dl_Init: status %d, %d devices, %.3f s\n", status, devices, took.count());
        if (status != 0) ++failures;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return failures == 0 ? 0 : 1;
}
