/*
 * Writes, reads and checks the JSON manifest kept beside a backup. ManifestText and WriteManifest
 * turn a BackupManifest into indented JSON written through ReplacingOutput; ParseManifest reads it
 * back, strict about size, SHA-256 and device layout and lenient about the rest. HashFile measures
 * a backup, and IntegrityProblems and StampDifferences compare that and the handset's stamps with
 * the manifest.
 */
#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "json_text.h"
#include "replacing_output.h"
#include "sha256.h"
#include "binary_file.h"

namespace cli {

namespace {

// Lower-case digits only, even length and not empty; upper-case hex is refused.
bool IsHex(const std::string& text) {
    return !text.empty() && text.size() % 2 == 0 &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// digits is the least width: Hex(0x8000, 8) gives "0x00008000", Hex(0x40000, 1) gives "0x40000".
std::string Hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string ManifestPath(const std::string& backup) {
    // "backup.bin" gives "backup.bin.json".
    return backup + ".json";
}

void to_json(Json& j, const DeviceLayout& d) {
    j = Json{{"start", d.start}, {"size", d.size}};
}

std::string ManifestText(const BackupManifest& m) {
    Json devices = Json::array();
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        // index comes first, then the start and size merged in by update, so each device reads
        // index, start, size.
        Json d = {{"index", i}};
        d.update(Json(m.devices[i]));
        devices.push_back(std::move(d));
    }
    const Json j = {{"file", m.file},
                    {"size", m.size},
                    {"sha256", m.sha256},
                    {"date", m.date},
                    {"tool", m.tool},
                    {"devices", devices},
                    {"stamps", StampsJson(m.stamps)}};
    // Two spaces a level and a final newline.
    return JsonText(j, 2) + "\n";
}

bool ParseManifest(const std::string& text, BackupManifest* out, std::string* error) {
    Json root;
    std::string why;
    if (!ParseJson(text, &root, &why)) {
        *error = "not JSON (" + why + ")";
        return false;
    }
    if (!root.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    // A member of the kind asked for, else null.
    const auto member = [](const Json& object, const char* key, Json::value_t kind) {
        const auto it = object.find(key);
        return it != object.end() && it->type() == kind ? &*it : nullptr;
    };
    // nlohmann stores a non-negative integer from text as number_unsigned, so only whole numbers
    // up to limit pass; a start of 4294967296 fails.
    const auto whole = [&](const Json& object, const char* key, uint64_t limit, uint64_t* value) {
        const Json* v = member(object, key, Json::value_t::number_unsigned);
        if (v == nullptr || v->get<uint64_t>() > limit) return false;
        *value = v->get<uint64_t>();
        return true;
    };
    BackupManifest m;
    if (!whole(root, "size", UINT64_MAX, &m.size)) {
        *error = "no size in bytes";
        return false;
    }
    const Json* sha = member(root, "sha256", Json::value_t::string);
    // Exactly 64 lower-case hexadecimal digits.
    if (sha == nullptr || sha->get_ref<const std::string&>().size() != 64 ||
        !IsHex(sha->get<std::string>())) {
        *error = "no SHA-256 of 64 hexadecimal digits";
        return false;
    }
    m.sha256 = sha->get<std::string>();
    const Json* devices = member(root, "devices", Json::value_t::array);
    if (devices == nullptr) {
        *error = "no device layout";
        return false;
    }
    // An empty array is accepted and gives no devices.
    for (const Json& d : *devices) {
        uint64_t start = 0, bytes = 0;
        if (!d.is_object() || !whole(d, "start", 0xFFFFFFFFu, &start) ||
            !whole(d, "size", 0xFFFFFFFFu, &bytes)) {
            *error = "a device without a start and a size below 2^32";
            return false;
        }
        // The casts lose nothing, as whole kept both values below 2^32.
        m.devices.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(bytes)});
    }
    const auto text_of = [&](const char* key) {
        const Json* v = member(root, key, Json::value_t::string);
        return v != nullptr ? v->get<std::string>() : std::string();
    };
    // file, date and tool are optional; a missing or non-string member gives empty text.
    m.file = text_of("file");
    m.date = text_of("date");
    m.tool = text_of("tool");
    if (const Json* stamps = member(root, "stamps", Json::value_t::object)) {
        for (std::size_t i = 0; i < records::kStampNames.size(); ++i) {
            const Json* v = member(*stamps, records::kStampNames[i], Json::value_t::string);
            // Stamps are optional; one that is not hexadecimal is dropped without an error.
            if (v != nullptr && IsHex(v->get<std::string>())) m.stamps[i] = v->get<std::string>();
        }
    }
    *out = std::move(m);
    return true;
}

std::string WriteManifest(const std::string& path, const BackupManifest& manifest) {
    ReplacingOutput file(path);
    const std::string text = ManifestText(manifest);
    // The result is not needed: a failure stays in file, and Commit returns it.
    file.Write(text.data(), text.size());
    return file.Commit(/*sync=*/true);
}

bool HashFile(const std::string& path, std::string* sha256, uint64_t* size, std::string* error) {
    const int fd = open(path.c_str(), borvane::platform::kOpenReadNoWait);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    frontend::support::Sha256 hash;
    uint64_t total = 0;
    // 64 KiB at a time, so a large backup is never held whole.
    static constexpr std::size_t kPiece = 1 << 16;
    std::vector<uint8_t> buffer(kPiece);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    const auto digest = hash.Final();
    *sha256 = frontend::support::HexText(digest.data(), digest.size());
    *size = total;
    return true;
}

std::vector<std::string> IntegrityProblems(const BackupManifest& m, uint64_t size,
                                           const std::string& sha256,
                                           const std::vector<DeviceLayout>& current) {
    // Empty when all three agree; each disagreement adds one sentence.
    std::vector<std::string> problems;
    if (size != m.size) {
        problems.push_back("its size is " + std::to_string(size) + " bytes, the manifest says " +
                           std::to_string(m.size));
    }
    if (sha256 != m.sha256) {
        problems.push_back("its SHA-256 is " + sha256 + ", the manifest says " + m.sha256);
    }
    // Equal only with the same devices in the same order.
    if (current != m.devices) {
        problems.push_back("the manifest's flash layout (" + LayoutText(m.devices) +
                           ") is not the current configuration's (" + LayoutText(current) + ")");
    }
    return problems;
}

std::vector<std::string> StampDifferences(const BackupManifest& m, const records::Stamps& handset) {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < records::kStampNames.size(); ++i) {
        // Only stamps known on both sides are compared; a missing one raises nothing.
        if (!m.stamps[i] || !handset[i] || *m.stamps[i] == *handset[i]) continue;
        notes.push_back(std::string("the backup's stamp record ") + records::kStampNames[i] +
                        " differs from the handset's: the backup may come from another handset");
    }
    return notes;
}

std::string LayoutText(const std::vector<DeviceLayout>& layout) {
    if (layout.empty()) return "no devices";
    std::string text;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (i > 0) text += ", ";
        // Two devices give "0x00000000+0x100000, 0x01000000+0x80000".
        text += Hex(layout[i].start, 8) + "+" + Hex(layout[i].size, 1);
    }
    return text;
}

}  // namespace cli
