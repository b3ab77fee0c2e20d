// Forwarding in a build without the line client (the Windows build): a station asked to
// forward, and records push, say that this build cannot.
#include <cstdio>

#include "commands.h"
#include "station_forwarding.h"

namespace cli {

namespace {

const char* const kWhy = "this build does not forward records to a line server";

}  // namespace

class LineSender {};

StationForwarding::StationForwarding(std::unique_ptr<LineSender> sender, std::string records_file)
    : sender_(std::move(sender)), records_file_(std::move(records_file)) {}

StationForwarding::~StationForwarding() = default;

void StationForwarding::Wake() {}

std::string StationForwarding::Finish(std::chrono::milliseconds) {
    return "";
}

std::unique_ptr<StationForwarding> StationForwarding::Start(const Options& options,
                                                            const std::string&,
                                                            std::string* error) {
    if (!options.line_url.empty()) *error = std::string("--line: ") + kWhy;
    return nullptr;
}

int RunRecordsPush(const LocalRun&) {
    std::fprintf(stderr, "Error: %s\n", kWhy);
    return kExitFailure;
}

}  // namespace cli
