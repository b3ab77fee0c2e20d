/*
 * Writes, reads and checks the JSON manifest stored beside a flash backup at the backup's path
 * plus ".json". ManifestText renders a BackupManifest with a fixed key order and layout,
 * WriteManifest commits that text through ReplacingOutput, and ParseManifest reads it back.
 * ParseManifest requires size, sha256 and devices, and takes file, date, tool and stamps when they
 * are present. HashFile streams a file through SHA-256 to get the digest and byte count that
 * IntegrityProblems compares with the manifest and the current device layout. StampDifferences
 * compares stamp records with the handset's, and LayoutText formats layouts for those messages.
 */
#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "json_value.h"
#include "replacing_output.h"
#include "sha256.h"
#include "binary_file.h"

namespace cli {

namespace {

// Accepts only lowercase digits in whole pairs: "0a1f" passes, while "0A1F" (uppercase), "abc"
// (odd length) and "" fail.
bool IsHex(const std::string& text) {
    return !text.empty() && text.size() % 2 == 0 &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Prints "0x" and uppercase hex, zero-padded to at least digits characters and longer when needed.
// Hex(0x20000, 8) gives "0x00020000" and Hex(0x400, 1) gives "0x400".
std::string Hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string ManifestPath(const std::string& backup) {
    return backup + ".json";
}

// The device "index" is the element's position in the vector, not a stored field. An empty device
// list closes as "[]," on the same line. Every name in kStampNames gets an entry, written as null
// when that stamp is unset.
std::string ManifestText(const BackupManifest& m) {
    std::string out = "{\n";
    out += "  \"file\": " + JsonString(m.file) + ",\n";
    out += "  \"size\": " + std::to_string(m.size) + ",\n";
    out += "  \"sha256\": " + JsonString(m.sha256) + ",\n";
    out += "  \"date\": " + JsonString(m.date) + ",\n";
    out += "  \"tool\": " + JsonString(m.tool) + ",\n";
    out += "  \"devices\": [";
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        // The first entry starts on a fresh line, and later ones follow a comma.
        out += i > 0 ? ",\n    " : "\n    ";
        out += "{\"index\": " + std::to_string(i) +
               ", \"start\": " + std::to_string(m.devices[i].start) +
               ", \"size\": " + std::to_string(m.devices[i].size) + "}";
    }
    // The closing bracket gets its own line only when entries were written above it.
    out += m.devices.empty() ? "],\n" : "\n  ],\n";
    out += "  \"stamps\": {";
    for (std::size_t i = 0; i < kStampNames.size(); ++i) {
        out += i > 0 ? ",\n    " : "\n    ";
        out += JsonString(kStampNames[i]) + ": " +
               (m.stamps[i] ? JsonString(*m.stamps[i]) : std::string("null"));
    }
    out += "\n  }\n}\n";
    return out;
}

// The manifest is built in a local and moved into *out only at the end, so any failure leaves *out
// as it was.
bool ParseManifest(const std::string& text, BackupManifest* out, std::string* error) {
    JsonValue root;
    std::string why;
    if (!ParseJson(text, &root, &why)) {
        *error = "not JSON (" + why + ")";
        return false;
    }
    if (root.kind != JsonValue::kObject) {
        *error = "not a JSON object";
        return false;
    }
    BackupManifest m;
    const JsonValue* size = root.Find("size");
    // size is mandatory and must convert through AsU64.
    if (size == nullptr || !size->AsU64(&m.size)) {
        *error = "no size in bytes";
        return false;
    }
    const JsonValue* sha = root.Find("sha256");
    // 64 digits is the 32-byte SHA-256 digest in hex. IsHex also refuses uppercase digits here.
    if (sha == nullptr || sha->kind != JsonValue::kString || sha->text.size() != 64 ||
        !IsHex(sha->text)) {
        *error = "no SHA-256 of 64 hexadecimal digits";
        return false;
    }
    m.sha256 = sha->text;
    const JsonValue* devices = root.Find("devices");
    if (devices == nullptr || devices->kind != JsonValue::kArray) {
        *error = "no device layout";
        return false;
    }
    // The "index" key is ignored and array order gives the device order. start and size must each
    // fit 32 bits because DeviceLayout holds them as uint32_t, as the casts below show.
    for (const JsonValue& d : devices->items) {
        uint64_t start = 0, bytes = 0;
        const JsonValue* s = d.Find("start");
        const JsonValue* n = d.Find("size");
        if (s == nullptr || n == nullptr || !s->AsU64(&start) || !n->AsU64(&bytes) ||
            start > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu) {
            *error = "a device without a start and a size below 2^32";
            return false;
        }
        m.devices.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(bytes)});
    }
    // A missing key or a non-string value becomes an empty string rather than an error.
    const auto text_of = [&root](const char* key) {
        const JsonValue* v = root.Find(key);
        return v != nullptr && v->kind == JsonValue::kString ? v->text : std::string();
    };
    m.file = text_of("file");
    m.date = text_of("date");
    m.tool = text_of("tool");
    // stamps is optional. A stamp value that is not an even-length lowercase hex string is
    // dropped, leaving that slot unset without failing the parse.
    if (const JsonValue* stamps = root.Find("stamps"); stamps != nullptr) {
        for (std::size_t i = 0; i < kStampNames.size(); ++i) {
            const JsonValue* v = stamps->Find(kStampNames[i]);
            if (v != nullptr && v->kind == JsonValue::kString && IsHex(v->text))
                m.stamps[i] = v->text;
        }
    }
    *out = std::move(m);
    return true;
}

// The whole text is built first and written with a single Write. The result is the string Commit
// returns, with syncing requested.
std::string WriteManifest(const std::string& path, const BackupManifest& manifest) {
    ReplacingOutput file(path);
    const std::string text = ManifestText(manifest);
    file.Write(text.data(), text.size());
    return file.Commit(/*sync=*/true);
}

// Reads in 64 KiB pieces until read returns 0, and *size counts the bytes actually read. The
// descriptor is closed on every path, and the outputs are set only on success.
bool HashFile(const std::string& path, std::string* sha256, uint64_t* size, std::string* error) {
    const int fd = open(path.c_str(), borvane::platform::kOpenReadNoWait);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    frontend::Sha256 hash;
    uint64_t total = 0;
    static constexpr std::size_t kPiece = 1 << 16;
    std::vector<uint8_t> buffer(kPiece);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        // An interrupted read is retried and adds nothing to the hash or the total.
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
    *sha256 = frontend::HexText(digest.data(), digest.size());
    *size = total;
    return true;
}

// Produces one readable line per disagreement, so an empty result means size, digest and layout
// all match. Layouts are compared with vector equality, so both the count and the order of devices
// matter.
std::vector<std::string> IntegrityProblems(const BackupManifest& m, uint64_t size,
                                           const std::string& sha256,
                                           const std::vector<DeviceLayout>& current) {
    std::vector<std::string> problems;
    if (size != m.size) {
        problems.push_back("its size is " + std::to_string(size) + " bytes, the manifest says " +
                           std::to_string(m.size));
    }
    if (sha256 != m.sha256) {
        problems.push_back("its SHA-256 is " + sha256 + ", the manifest says " + m.sha256);
    }
    if (current != m.devices) {
        problems.push_back("the manifest's flash layout (" + LayoutText(m.devices) +
                           ") is not the current configuration's (" + LayoutText(current) + ")");
    }
    return problems;
}

std::vector<std::string> StampDifferences(const BackupManifest& m, const StampRecords& handset) {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < kStampNames.size(); ++i) {
        // Only a stamp present on both sides and differing produces a note. A slot missing on
        // either side is skipped.
        if (!m.stamps[i] || !handset[i] || *m.stamps[i] == *handset[i]) continue;
        notes.push_back(std::string("the backup's stamp record ") + kStampNames[i] +
                        " differs from the handset's: the backup may come from another handset");
    }
    return notes;
}

// {start 0x20000, size 0x400} becomes "0x00020000+0x400", and several devices are joined by ", ".
std::string LayoutText(const std::vector<DeviceLayout>& layout) {
    if (layout.empty()) return "no devices";
    std::string text;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (i > 0) text += ", ";
        text += Hex(layout[i].start, 8) + "+" + Hex(layout[i].size, 1);
    }
    return text;
}

}  // namespace cli
