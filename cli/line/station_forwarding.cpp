/*
 * Wraps records::LineForwarding for the station's front: Start checks the options one by one and
 * only then starts the sender, while Wake and Finish pass straight through to it. Start returns
 * null both when no server is named and on failure; only failure sets *error.
 */
#include "station_forwarding.h"

#include "line_forwarding.h"

namespace cli {

StationForwarding::StationForwarding(std::unique_ptr<records::LineForwarding> forwarding)
    : forwarding_(std::move(forwarding)) {}

StationForwarding::~StationForwarding() = default;

void StationForwarding::Wake() {
    // forwarding_ is never null here, since only Start constructs this class and it passes a
    // started sender.
    forwarding_->Wake();
}

std::string StationForwarding::Finish(std::chrono::milliseconds grace) {
    return forwarding_->Finish(grace);
}

std::unique_ptr<StationForwarding> StationForwarding::Start(const Options& options,
                                                            const std::string& records_file,
                                                            std::string* error) {
    // No --line is not a fault: *error stays untouched, so the caller sees no error.
    if (options.line_url.empty()) return nullptr;
    if (records_file.empty()) {
        *error = "--line forwards the station record, which --no-records turns off";
        return nullptr;
    }
    if (options.line_token_file.empty()) {
        *error = "--line needs --line-token-file FILE, the file with the station's token";
        return nullptr;
    }
    // The URL is judged before anything starts, so a bad one fails without starting a background
    // sender.
    const std::string problem = records::LineForwarding::UrlProblem(options.line_url);
    if (!problem.empty()) {
        *error = "--line " + options.line_url + ": " + problem;
        return nullptr;
    }
    auto forwarding = records::LineForwarding::Start(records_file, options.line_url,
                                                     options.line_token_file, error);
    if (!forwarding) return nullptr;
    // The constructor is private, so make_unique cannot reach it and new is used.
    return std::unique_ptr<StationForwarding>(new StationForwarding(std::move(forwarding)));
}

}  // namespace cli
