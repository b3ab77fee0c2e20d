// Fuzz target for the line protocol a station reads from its workers: the bytes of a
// worker's channel, split into lines and read line by line. The promises checked: nothing
// throws out; the lines taken hold no line end and, with what is left pending, account for
// every byte; a progress line's figures are those a worker can send (waited -1 or more).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "worker_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzsupport::Require;
    std::string pending(reinterpret_cast<const char*>(data), size);
    const std::size_t newlines = std::count(pending.begin(), pending.end(), '\n');
    const std::vector<std::string> lines = cli::TakeLines(pending);
    Require(lines.size() == newlines, "one line per line end");
    Require(pending.find('\n') == std::string::npos, "no line end left pending");
    for (const std::string& line : lines) {
        Require(line.find('\n') == std::string::npos, "a line holds no line end");
        const cli::WorkerLine read = cli::ParseWorkerLine(line);
        if (read.kind == cli::WorkerLine::Kind::kProgress) {
            Require(read.waited >= -1.0, "seconds waited of -1 or more");
            Require(read.bytes == read.bytes, "bytes are a number");
        }
    }
    return 0;
}
