// The worker's side of a station run: progress and the final report, one line each, on
// the descriptor the station gave it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "station.h"

namespace cli {

void WorkerChannel::Progress(int value, int units, double bytes, double waited) {
    if (fd_ < 0) return;
    char text[96];
    std::snprintf(text, sizeof text, "P %d %d %.0f %ld\n", value, units, bytes,
                  waited >= 0 ? static_cast<long>(waited) : -1L);
    if (last_ == text) return;
    last_ = text;
    Write(text);
}

void WorkerChannel::Report(const std::string& json) {
    if (fd_ < 0) return;
    Write("R " + json + "\n");
}

void WorkerChannel::Write(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fd_ = -1;  // the station has gone; the run itself goes on
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace cli
