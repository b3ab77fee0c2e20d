#include "station_record.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "host_name.h"
#include "sha256.h"
#include "status_text.h"

namespace records {

namespace {

bool Digits(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the bytes there are
// not one (a stray continuation byte, a cut sequence, an overlong form, a surrogate).
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// A field as a spreadsheet reads it back: valid UTF-8 (a byte that is not becomes
// U+FFFD, as in the JSON texts), text that starts like a formula (=, +, -, @, a tab, a
// carriage return; a number's minus sign stays) shown as text by a leading ', and quoted when it
// holds a separator, a quote or a line break.
std::string CsvField(const std::string& raw, bool number) {
    std::string text;
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t n = Utf8Length(raw, at);
        if (n == 0) {
            text += "\xEF\xBF\xBD";
            ++at;
        } else {
            text.append(raw, at, n);
            at += n;
        }
    }
    if (!number && !text.empty() &&
        std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool ValidSince(const std::string& t) {
    if (!(Digits(t, 0, 4) && t.size() >= 10 && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' &&
          Digits(t, 8, 2)))
        return false;
    std::size_t at = 10;
    if (at < t.size() && t[at] == 'T') {
        if (!(Digits(t, at + 1, 2) && at + 3 < t.size() && t[at + 3] == ':' &&
              Digits(t, at + 4, 2)))
            return false;
        at += 6;
        if (at < t.size() && t[at] == ':') {
            if (!Digits(t, at + 1, 2)) return false;
            at += 3;
        }
    }
    if (at < t.size() && t[at] == 'Z') ++at;
    return at == t.size();
}

std::string CsvText(const std::vector<Record>& records) {
    // The first release's columns keep their order; the Status text sits beside its code,
    // the line's fields follow at the end. A number column's minus sign is a number's.
    struct Column {
        const char* name;
        bool number;
    };
    static constexpr Column kColumns[] = {
        {"id", true},
        {"started", false},
        {"ended", false},
        {"host", false},
        {"port", false},
        {"command", false},
        {"files", false},
        {"sizes", true},
        {"sha256", false},
        {"loader_version", false},
        {"hardware_id", false},
        {"software_id", false},
        {"time_stamp", false},
        {"seed", false},
        {"flash_id", false},
        {"result", false},
        {"status", true},
        {"status_text", false},
        {"seconds", true},
        {"bytes", true},
        {"tool", false},
        {"run_id", false},
        {"station", false},
        {"operator", false},
        {"profile_hash", false},
        {"unit", true},
        {"notes", false},
        {"taken", true},
    };
    std::string out;
    for (const Column& c : kColumns) out += std::string(out.empty() ? "" : ",") + c.name;
    out += '\n';
    for (const Record& r : records) {
        std::string names, sizes, digests, notes;
        for (std::size_t i = 0; i < r.files.size(); ++i) {
            const char* sep = i > 0 ? ";" : "";
            names += sep + r.files[i].name;
            sizes += sep + std::to_string(r.files[i].size);
            digests += sep + r.files[i].sha256;
        }
        // A note is a sentence that may hold any separator: one line each.
        for (const auto& note : r.notes) notes += (notes.empty() ? "" : "\n") + note;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
        const std::string fields[] = {std::to_string(r.id),
                                      r.started,
                                      r.ended,
                                      r.host,
                                      r.port,
                                      r.command,
                                      names,
                                      sizes,
                                      digests,
                                      r.loader_version.value_or(""),
                                      r.stamps[0].value_or(""),
                                      r.stamps[1].value_or(""),
                                      r.stamps[2].value_or(""),
                                      r.stamps[3].value_or(""),
                                      r.flash_id.value_or(""),
                                      r.result,
                                      std::to_string(r.status),
                                      r.status_text,
                                      seconds,
                                      std::to_string(r.bytes),
                                      r.tool,
                                      r.run_id,
                                      r.station,
                                      r.operator_name.value_or(""),
                                      r.profile_hash.value_or(""),
                                      r.unit ? std::to_string(*r.unit) : std::string(),
                                      notes,
                                      r.taken ? "1" : "0"};
        static_assert(sizeof fields / sizeof fields[0] == std::size(kColumns));
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) out += ',';
            out += CsvField(fields[i], kColumns[i].number);
        }
        out += '\n';
    }
    return out;
}

std::string StatusTextOf(int status) {
    return status == 0 ? std::string() : frontend::binding::StatusText(status);
}

std::string NewRunId() {
    // std::random_device reads the system's source (getrandom or /dev/urandom here,
    // rand_s on Windows); each call takes 32 fresh bits, no seeded generator in between.
    std::random_device source;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const unsigned value = source();
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC's variant
    const std::string hex = frontend::support::HexText(bytes.data(), bytes.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string HostName() {
    const std::string name = borvane::platform::HostName();
    return name.empty() ? "unknown" : name;
}

FileEntry DescribeFile(const std::string& path) {
    FileEntry entry;
    entry.name = path;
    // Only a regular file is read: a FIFO would wait for a writer for ever.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return entry;
    std::ifstream in(path, std::ios::binary);
    if (!in) return entry;
    frontend::support::Sha256 hash;
    char buffer[65536];
    uint64_t size = 0;
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto n = in.gcount();
        if (n <= 0) break;
        hash.Update(buffer, static_cast<std::size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    if (in.bad()) return entry;
    const auto digest = hash.Final();
    entry.size = size;
    entry.sha256 = frontend::support::HexText(digest.data(), digest.size());
    return entry;
}

}  // namespace records
