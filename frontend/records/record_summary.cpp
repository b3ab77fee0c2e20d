/*
 * Groups flash records by port and by the base names and digests of their files, then counts runs,
 * passes and fails for each group. Within a group, a handset counts only once, keyed by its seed
 * stamp, so first-pass yield looks only at each handset's earliest run in input order. A record
 * without a usable seed counts as a handset of its own every time.
 */
#include "record_summary.h"

#include <map>
#include <set>

namespace records {

namespace {

bool Passed(const Record& r) {
    return r.result == "PASS" || r.result == "OK";
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string HandsetKey(const Record& r) {
    const std::optional<std::string>& seed = r.stamps[3];
    if (!seed || seed->empty()) return {};
    // A seed made only of 'f' characters or only of '0' characters gives no key, just like a
    // missing one.
    if (seed->find_first_not_of('f') == std::string::npos ||
        seed->find_first_not_of('0') == std::string::npos)
        return {};
    return *seed;
}

std::vector<SummaryRow> Summarize(const std::vector<Record>& records) {
    struct Group {
        SummaryRow row;
        std::set<std::string> seen;  // handsets whose first run has been counted
        int first_passes = 0;
        double pass_seconds = 0.0;
    };
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;  // port and file set -> groups
    for (const Record& r : records) {
        if (r.command != "flash") continue;
        std::vector<SetFile> files;
        // The key is the port followed by one name-tab-digest line per file in record order. The
        // same files listed in another order therefore form a separate group, while files from
        // different folders with equal base name and digest share one.
        std::string key = r.port + '\n';
        for (const FileEntry& f : r.files) {
            files.push_back({BaseName(f.name), f.sha256});
            key += BaseName(f.name) + '\t' + f.sha256 + '\n';
        }
        // emplace inserts only a new key, so groups.size() becomes the index of the group pushed
        // just below. An existing key keeps its earlier index.
        auto [it, added] = index.emplace(key, groups.size());
        if (added) {
            groups.push_back({});
            groups.back().row.port = r.port;
            groups.back().row.files = std::move(files);
        }
        Group& g = groups[it->second];
        ++g.row.runs;
        if (Passed(r)) {
            ++g.row.passes;
            g.pass_seconds += r.seconds;
        } else {
            ++g.row.fails;
        }
        const std::string handset = HandsetKey(r);
        // Seeds A, A, empty give handsets 2 for the group. first_passes comes only from the first
        // A run and the empty run.
        if (handset.empty() || g.seen.insert(handset).second) {
            ++g.row.handsets;
            if (Passed(r)) ++g.first_passes;
        }
    }
    std::vector<SummaryRow> rows;
    for (Group& g : groups) {
        // A ratio stays 0 when its divisor is 0; for example, a group with no passing run keeps
        // mean_seconds 0.
        if (g.row.handsets > 0) g.row.first_pass_yield = double(g.first_passes) / g.row.handsets;
        if (g.row.passes > 0) g.row.mean_seconds = g.pass_seconds / g.row.passes;
        rows.push_back(std::move(g.row));
    }
    return rows;
}

}  // namespace records
