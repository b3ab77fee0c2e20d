/*
 * Writes and reads the station's line protocol. The worker side formats each message as one
 * newline-ended line on its descriptor. The station side splits what it has read into whole lines
 * with TakeLines and classifies each with ParseWorkerLine. Once a write fails, the channel stays
 * shut for the rest of the run.
 */
#include "worker_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace cli {

void WorkerChannel::Progress(int value, int units, double bytes, double waited) {
    if (fd_ < 0) return;
    char text[96];
    // Waited is cut to whole seconds and bytes are rounded, so Progress(5, 3, 1024.4, 2.7) writes
    // "P 5 3 1024 2"; a later call at 2.9 s makes the same text and is not sent again.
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

void WorkerChannel::State(const std::string& state) {
    if (fd_ < 0) return;
    Write("S " + state + "\n");
}

void WorkerChannel::End() {
    if (fd_ < 0) return;
    Write("E\n");
}

void WorkerChannel::Write(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        // write may take only part of the line, so the loop resumes at done until all of it is
        // out; an interrupted call is retried.
        const ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // After this every public method returns at its fd_ check, so nothing more is written.
            fd_ = -1;  // the station has gone; the run itself goes on
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

WorkerLine ParseWorkerLine(const std::string& line) {
    WorkerLine parsed;
    if (line.rfind("R ", 0) == 0) {
        parsed.kind = WorkerLine::Kind::kReport;
        parsed.report = line.substr(2);
        return parsed;
    }
    if (line == "E") {
        parsed.kind = WorkerLine::Kind::kEnd;
        return parsed;
    }
    if (line == "S remove" || line == "S waiting") {
        parsed.kind = WorkerLine::Kind::kState;
        parsed.state = line.substr(2);
        return parsed;
    }
    long waited = -1;
    // sscanf stops after the fourth field, so text past it is not checked.
    if (std::sscanf(line.c_str(), "P %d %d %lf %ld", &parsed.value, &parsed.units, &parsed.bytes,
                    &waited) == 4 &&
        std::isfinite(parsed.bytes) && parsed.bytes >= 0.0 && parsed.units >= 0 && waited >= -1) {
        // Figures no worker sends ("nan" bytes, a negative plan) make the line no progress
        // line, so that the view never computes a rate or a time left from them.
        parsed.kind = WorkerLine::Kind::kProgress;
        parsed.waited = static_cast<double>(waited);
    } else {
        // Reset, since a failed scan or check may already have filled some fields.
        parsed = WorkerLine{};
    }
    return parsed;
}

std::vector<std::string> TakeLines(std::string& pending) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = pending.find('\n'); nl != std::string::npos;
         nl = pending.find('\n', start)) {
        std::string line = pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    // Only consumed text is removed: from "E\nR {" the call returns "E" and leaves "R {" for the
    // next read to complete.
    pending.erase(0, start);
    return lines;
}

}  // namespace cli
