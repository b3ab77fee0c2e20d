/*
 * Turns a StationProfile into JSON text and back. ProfileText writes each field under a fixed key
 * order with the layout number, and writes null for an empty line_url or a zero max_passes.
 * ParseProfile accepts only those keys with exactly their kinds, then checks the rules that span
 * keys. ReadProfile reads the file through ReadSideFile, parses it and hashes the exact bytes it
 * read, so the hash names the text rather than the parsed values.
 */
#include "station_profile.h"

#include <nlohmann/json.hpp>

#include "sha256.h"
#include "side_file.h"

namespace frontend::run {

namespace {

using Json = nlohmann::ordered_json;

// The layout of the profile file; raised when a key changes its meaning or goes away.
constexpr int kProfileLayout = 1;

// Upper-case digits are refused, so a stored digest compares as text with the lower-case output of
// Sha256Hex.
bool IsSha256(const std::string& hex) {
    return hex.size() == 64 && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string ProfileText(const StationProfile& p) {
    Json files = Json::array();
    // ordered_json keeps insertion order, so the files stay in download order and the keys in the
    // order written below.
    for (const auto& f : p.files) files.push_back({{"path", f.path}, {"sha256", f.sha256}});
    const Json out = {{"profile", kProfileLayout},
                      {"command", "flash"},
                      {"ports", p.ports},
                      {"sim", p.sim},
                      {"device", p.device},
                      {"turbo", p.turbo},
                      {"bootcore", p.bootcore},
                      {"verify", p.verify},
                      {"accept_bad_checksums", p.accept_bad_checksums},
                      {"line_url", p.line_url.empty() ? Json() : Json(p.line_url)},
                      {"max_passes", p.max_passes > 0 ? Json(p.max_passes) : Json()},
                      {"files", files}};
    // Invalid UTF-8 in a path becomes U+FFFD rather than an exception: such a path then
    // names no file, and the station refuses to start, naming it.
    return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseProfile(const std::string& text, StationProfile* out, std::string* error) {
    // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        *error = "not a profile: not a JSON object";
        return false;
    }
    // The fields fill a local copy, and *out is assigned only once every check has passed, so a
    // failed parse leaves *out untouched.
    StationProfile p;
    const auto wrong = [&](const std::string& key, const char* kind) {
        *error = "the key \"" + key + "\" takes " + kind;
        return false;
    };
    bool layout_seen = false;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "profile") {
            // A value written as 1.0 is a float to the parser and is refused just like 2.
            if (!v.is_number_integer() || v.get<int64_t>() != kProfileLayout)
                return wrong(key, "the value 1 (the profile layout this tool reads)");
            layout_seen = true;
        } else if (key == "command") {
            if (!v.is_string() || v.get<std::string>() != "flash") return wrong(key, "\"flash\"");
        } else if (key == "ports") {
            if (!v.is_array()) return wrong(key, "a list of port names");
            for (const auto& port : v) {
                if (!port.is_string() || port.get<std::string>().empty())
                    return wrong(key, "a list of port names");
                p.ports.push_back(port.get<std::string>());
            }
        } else if (key == "sim" || key == "device" || key == "max_passes") {
            // A null max_passes keeps 0 (no limit), the value ProfileText writes as null, so a
            // written profile reads back the same.
            if (key == "max_passes" && v.is_null()) continue;
            // The upper bound keeps the cast to int below in range: 3000000000 is refused rather
            // than wrapped.
            if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 1000000000)
                return wrong(key, "a whole number from 0");
            const int n = static_cast<int>(v.get<int64_t>());
            (key == "sim" ? p.sim : key == "device" ? p.device : p.max_passes) = n;
        } else if (key == "turbo" || key == "bootcore" || key == "verify" ||
                   key == "accept_bad_checksums") {
            if (!v.is_boolean()) return wrong(key, "true or false");
            (key == "turbo"      ? p.turbo
             : key == "bootcore" ? p.bootcore
             : key == "verify"   ? p.verify
                                 : p.accept_bad_checksums) = v.get<bool>();
        } else if (key == "line_url") {
            // A null line_url leaves the URL empty, matching what ProfileText writes for none.
            if (v.is_null()) continue;
            if (!v.is_string()) return wrong(key, "a URL or null");
            p.line_url = v.get<std::string>();
        } else if (key == "files") {
            if (!v.is_array()) return wrong(key, "a list of {\"path\", \"sha256\"} objects");
            for (const auto& f : v) {
                const auto path = f.find("path");
                const auto sha = f.find("sha256");
                // f.size() != 2 refuses an entry with a third key such as "size" as well as one
                // missing a key. An empty path is refused, but an empty digest string passes here
                // and fails the digest check next.
                if (!f.is_object() || f.size() != 2 || path == f.end() || sha == f.end() ||
                    !path->is_string() || path->get<std::string>().empty() || !sha->is_string())
                    return wrong(key, "a list of {\"path\", \"sha256\"} objects");
                // This failure gets its own text naming the path, so the operator can tell which
                // file's digest is wrong.
                if (!IsSha256(sha->get<std::string>())) {
                    *error = "the SHA-256 of " + path->get<std::string>() +
                             " is not 64 lower-case hexadecimal digits";
                    return false;
                }
                p.files.push_back({path->get<std::string>(), sha->get<std::string>()});
            }
        } else {
            *error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    // This and the checks below run after the loop because the keys may come in any order.
    if (!layout_seen) {
        *error = "not a profile: the key \"profile\" is missing";
        return false;
    }
    if (p.files.empty()) {
        *error = "the profile names no file";
        return false;
    }
    // The device index picks one of the FlDevIni0..FlDevIni9 keys that dl_InitExtended reads, so
    // 10 or more is refused here instead of at initialisation.
    if (p.device > 9) return wrong("device", "a flash device index from 0 to 9");
    // A profile with sim 0 and ports, or with sim above 0 and no ports, passes. Only both together
    // are refused.
    if (p.sim > 0 && !p.ports.empty()) {
        *error = "the profile names both ports and simulated handsets";
        return false;
    }
    *out = std::move(p);
    return true;
}

bool ReadProfile(const std::string& path, StationProfile* out, std::string* hash,
                 std::string* error) {
    std::string text, why;
    const support::SideFileRead read =
        support::ReadSideFile(path, support::kSideFileLimit, &text, &why);
    if (read == support::SideFileRead::kMissing) {
        *error = "profile " + path + ": no such file";
        return false;
    }
    // ReadSideFile's reason already starts with the path, so only "profile " is put before it.
    if (read != support::SideFileRead::kRead) {
        *error = "profile " + why;
        return false;
    }
    if (!ParseProfile(text, out, &why)) {
        *error = "profile " + path + ": " + why;
        return false;
    }
    *hash = support::Sha256Hex(text);
    return true;
}

}  // namespace frontend::run
