// borvane profile create: a station set up once. The profile fixes the ports, the options
// and the files with their SHA-256; --profile FILE runs a station from it and refuses to
// start when the command line or a file differs from it.
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "commands.h"
#include "json_text.h"
#include "outcome.h"
#include "station_profile.h"
#include "replacing_output.h"
#include "sha256.h"
#include "station_record.h"
#include "utf8_path.h"

namespace cli {

namespace {

// Words joined by single spaces with none leading: {"a","b"} gives "a b", and an empty list gives
// an empty string.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::string OnOff(bool on) {
    return on ? "on" : "off";
}

// The path made absolute and normalised, so different spellings of one file compare equal; when
// std::filesystem::absolute fails, the path is returned as given.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(borvane::platform::Utf8Path(path), ec);
    return ec ? path : borvane::platform::Utf8Text(abs.lexically_normal());
}

// What the command line gives that differs from what the profile fixes, one entry each.
std::vector<std::string> Changes(const Options& o, const frontend::run::StationProfile& p,
                                 const std::vector<std::string>& files) {
    std::vector<std::string> changed;
    // How the profile reaches its handsets, used by both the --port and --sim entries: a
    // simulation count of 2 reads --sim=2, otherwise the ports joined.
    const std::string where =
        p.sim > 0 ? "--sim=" + std::to_string(p.sim) : "--port " + Joined(p.ports);
    // Ports count only when given on the command line, so defaults never clash with the profile.
    if (o.port_given && o.ports != p.ports)
        changed.push_back("--port (the profile: " + where + ")");
    // A bare --sim counts as one simulated handset, the same rule RunProfile uses when it writes
    // p.sim.
    if (o.sim && (o.sim_count > 0 ? o.sim_count : 1) != p.sim)
        changed.push_back("--sim (the profile: " + where + ")");
    if (o.device_given && o.device != p.device)
        changed.push_back("--device (the profile: " + std::to_string(p.device) + ")");
    // Turbo, bootcore and bad-checksum acceptance differ only when switched on against the
    // profile; leaving them off on the command line is no change, since ApplyProfile adds them
    // back.
    if (o.turbo && !p.turbo) changed.push_back("--turbo (the profile: off)");
    if (o.bootcore && !p.bootcore) changed.push_back("--bootcore (the profile: off)");
    if (o.verify_given && o.verify != p.verify)
        changed.push_back(std::string(o.verify ? "--verify" : "--no-verify") +
                          " (the profile: verify " + OnOff(p.verify) + ")");
    if (o.accept_bad_checksums && !p.accept_bad_checksums)
        changed.push_back("--accept-bad-checksums (the profile: off)");
    // A line server differs only when both name one; a command line naming one against a profile
    // with none is allowed.
    if (!o.line_url.empty() && !p.line_url.empty() && o.line_url != p.line_url)
        changed.push_back("--line (the profile: " + p.line_url + ")");
    // Any --jtag differs, since RunProfile refuses to create a profile with --jtag.
    if (o.jtag) changed.push_back("--jtag (the profile: the serial line)");
    if (!o.expected_sha256.empty())
        changed.push_back("--expect-sha256 (the profile fixes every file's SHA-256)");
    // Files are compared only when given, in order and as made absolute by ApplyProfile; with
    // none, the profile's files are used.
    if (!files.empty()) {
        std::vector<std::string> fixed;
        for (const auto& f : p.files) fixed.push_back(f.path);
        if (files != fixed) changed.push_back("the files (the profile: " + Joined(fixed) + ")");
    }
    return changed;
}

// Reports a usage error on stderr and, with --json, also as a JSON report on stdout; returns the
// usage exit code.
int ProfileUsage(const Options& o, const std::string& error, const std::string& started) {
    std::fprintf(stderr, "borvane: %s\ntry 'borvane --help'\n", error.c_str());
    if (o.json) {
        Outcome outcome;
        outcome.Set(Result::kUsage, error);
        outcome.started = started;
        outcome.ended = UtcIso8601(std::time(nullptr));
        std::printf("%s\n", JsonReport(o.command, outcome).c_str());
    }
    return records::ExitCode(Result::kUsage);
}

}  // namespace

int RunProfile(const LocalRun& run) {
    const Options& o = run.options;
    if (o.args.empty() || o.args[0] != "create") {
        return ProfileUsage(o, "profile takes 'create': profile create -o FILE [options] FILE...",
                            run.started);
    }
    // The loop over the files below starts at index 1, so fewer than two entries leaves no image
    // file.
    if (run.files.size() < 2) return ProfileUsage(o, "profile create needs a FILE", run.started);
    if (run.output.empty()) return ProfileUsage(o, "profile create needs -o FILE", run.started);
    if (o.jtag) {
        return ProfileUsage(o, "a station profile runs over the serial line: --jtag does not apply",
                            run.started);
    }

    frontend::run::StationProfile p;
    p.ports = o.ports;
    p.sim = o.sim ? (o.sim_count > 0 ? o.sim_count : 1) : 0;
    p.device = o.device;
    p.turbo = o.turbo;
    p.bootcore = o.bootcore;
    p.verify = o.verify_given ? o.verify : true;
    p.accept_bad_checksums = o.accept_bad_checksums;
    p.line_url = o.line_url;
    p.max_passes = o.max_passes;
    Outcome outcome;
    outcome.started = run.started;
    // Each file's SHA-256 is taken now; an empty digest means the file could not be read, and the
    // first such file stops the loop and fails the command.
    for (std::size_t i = 1; i < run.files.size(); ++i) {
        const records::FileEntry entry = records::DescribeFile(run.files[i]);
        if (entry.sha256.empty()) {
            outcome.Set(Result::kFail, "Error: cannot read " + run.files[i]);
            break;
        }
        p.files.push_back({run.files[i], entry.sha256});
    }
    std::string hash;
    if (outcome.exit_code == kExitOk) {
        const std::string text = frontend::run::ProfileText(p);
        // The hash reported is of the profile text exactly as written, so it matches the written
        // file's digest.
        hash = frontend::support::Sha256Hex(text);
        ReplacingOutput out(run.output);
        std::string error = out.error();
        if (error.empty() && !out.Write(text.data(), text.size())) error = out.error();
        // Commit with sync comes only after a successful write; each step runs only if no error
        // came before.
        if (error.empty()) error = out.Commit(true);
        if (error.empty()) {
            outcome.Set(Result::kOk, "Profile " + run.output + " written (SHA-256 " + hash + ")");
            outcome.files.push_back(FileReport{});
            outcome.files.back().name = run.output;
        } else {
            outcome.Set(Result::kFail, "Error: " + error);
        }
    }
    outcome.ended = UtcIso8601(std::time(nullptr));
    // Text goes to stdout on success and stderr on failure; JSON always goes to stdout, with the
    // message repeated on stderr when it failed.
    std::FILE* text_out = outcome.exit_code == kExitOk ? stdout : stderr;
    if (!o.json) {
        std::fprintf(text_out, "%s\n", outcome.message.c_str());
    } else {
        Json report = Json::parse(JsonReport(o.command, outcome));
        report["profile_hash"] = hash.empty() ? Json() : Json(hash);
        std::printf("%s\n", JsonText(report).c_str());
        if (outcome.exit_code != kExitOk) std::fprintf(stderr, "%s\n", outcome.message.c_str());
    }
    return outcome.exit_code;
}

// Checks a --profile run against its profile and rewrites options from it. Returns true unchanged
// when no profile is named; refused is set when the profile cannot be read, the command line
// differs or a file's SHA-256 no longer matches, while false with refused unset means the reparse
// failed.
bool ApplyProfile(int argc, const char* const* argv, Options* options, std::string* error,
                  bool* refused) {
    *refused = false;
    if (options->profile.empty()) return true;
    const std::string path = Absolute(options->profile);
    frontend::run::StationProfile p;
    std::string hash;
    if (!frontend::run::ReadProfile(path, &p, &hash, error)) {
        *refused = true;
        return false;
    }
    std::vector<std::string> files;
    // Command-line files are made absolute so Changes compares them as absolute paths.
    for (const auto& f : options->args) files.push_back(Absolute(f));
    const std::vector<std::string> changed = Changes(*options, p, files);
    if (!changed.empty()) {
        *error = "the command line changes what the profile " + path + " fixes: ";
        for (std::size_t i = 0; i < changed.size(); ++i) *error += (i > 0 ? "; " : "") + changed[i];
        *refused = true;
        return false;
    }
    // Every file of the profile is hashed again before the run; the first unreadable or changed
    // file refuses it.
    for (const auto& f : p.files) {
        const records::FileEntry entry = records::DescribeFile(f.path);
        if (entry.sha256.empty()) {
            *error = "cannot read " + f.path + ", a file of the profile " + path;
            *refused = true;
            return false;
        }
        if (entry.sha256 != f.sha256) {
            *error = f.path + " differs from the profile " + path + ": its SHA-256 is " +
                     entry.sha256 + ", the profile's " + f.sha256;
            *refused = true;
            return false;
        }
    }
    StationProfileWords words;
    for (const auto& port : p.ports) words.options.insert(words.options.end(), {"--port", port});
    if (p.sim > 0) words.options.push_back("--sim=" + std::to_string(p.sim));
    words.options.insert(words.options.end(), {"--device", std::to_string(p.device)});
    if (p.turbo) words.options.push_back("--turbo");
    if (p.bootcore) words.options.push_back("--bootcore");
    words.options.push_back(p.verify ? "--verify" : "--no-verify");
    if (p.accept_bad_checksums) words.options.push_back("--accept-bad-checksums");
    // With no files on the command line the profile's files are supplied; otherwise the given
    // files, already checked equal, stand.
    if (files.empty()) {
        for (const auto& f : p.files) words.files.push_back(f.path);
    }
    Options merged;
    if (!ParseCommandLineWithProfile(argc, argv, words, &merged, error)) return false;
    merged.profile_hash = hash;
    merged.max_passes = p.max_passes;
    // The profile's line server, unless it names none and the command line does.
    if (!p.line_url.empty()) merged.line_url = p.line_url;
    // Each handset's pre-flight checks the digests again: a file changed during a shift
    // stops the next handset, not only the next start.
    for (const auto& f : p.files) merged.expected_sha256.push_back({f.path, f.sha256});
    *options = merged;
    return true;
}

}  // namespace cli
