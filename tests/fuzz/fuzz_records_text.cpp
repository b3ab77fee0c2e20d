// Fuzz target for the writers of the station record's listings: `borvane records --csv`
// and `--json` given records whose texts are arbitrary bytes (a port, a file name or a
// loader version may hold anything). The input is split at NUL bytes into the texts of
// one record. The promises checked: the JSON is valid UTF-8 and reads back strictly; the
// CSV reads back as RFC 4180, with the header's number of fields on every row.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json_text.h"
#include "station_record.h"

namespace {

using fuzzsupport::IsUtf8;
using fuzzsupport::Require;

// The rows of an RFC 4180 text ("\n" or "\r\n" between rows), or false when it is not one.
bool ReadCsv(const std::string& text, std::vector<std::vector<std::string>>* rows) {
    std::vector<std::string> row;
    std::string field;
    bool quoted = false, after_quote = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
                after_quote = true;
            }
        } else if (c == '"') {
            if (!field.empty() || after_quote) return false;  // a quote inside a bare field
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
            after_quote = false;
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            row.push_back(field);
            rows->push_back(row);
            row.clear();
            field.clear();
            after_quote = false;
        } else {
            if (after_quote) return false;  // text after a closing quote
            field += c;
        }
    }
    if (quoted) return false;
    if (!row.empty() || !field.empty()) return false;  // the last row has no line end
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    texts.push_back(current);
    auto text = [&](std::size_t i) { return texts[i % texts.size()]; };

    records::Record r;
    r.started = text(0);
    r.ended = text(1);
    r.host = text(2);
    r.port = text(3);
    r.command = text(4);
    r.files.push_back({text(5), size, text(6)});
    r.files.push_back({text(7), 0, ""});
    r.loader_version = text(8);
    r.stamps[0] = text(9);
    r.flash_id = text(10);
    r.result = text(11);
    r.tool = text(12);
    r.station = text(13);
    r.operator_name = text(14);
    r.status_text = text(15);
    r.notes = {text(16), text(17)};

    const std::string csv = records::CsvText({r, r});
    std::vector<std::vector<std::string>> rows;
    Require(ReadCsv(csv, &rows), "the CSV is not RFC 4180");
    Require(rows.size() == 3, "a header and one row per record");
    Require(rows[1].size() == rows[0].size() && rows[2].size() == rows[0].size(),
            "every row has the header's fields");

    cli::Json json = cli::Json::object();
    json["port"] = r.port;
    json["files"] = cli::Json::array({r.files[0].name, r.files[1].name});
    json["loader_version"] = *r.loader_version;
    json["tool"] = r.tool;
    cli::PutName(json, "station", r.station);
    // A replaced name keeps its bytes beside it, and they read back as the original.
    cli::PutName(json, "name", r.files[0].name);
    if (json.contains("name_bytes")) {
        const std::string hex = json["name_bytes"].get<std::string>();
        Require(hex.size() == 2 * r.files[0].name.size(), "name_bytes holds every byte");
        for (std::size_t i = 0; i < r.files[0].name.size(); ++i) {
            const int value = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
            Require(value == static_cast<unsigned char>(r.files[0].name[i]),
                    "name_bytes holds the original bytes");
        }
    } else {
        Require(records::IsValidUtf8(r.files[0].name), "a name that is not UTF-8 has name_bytes");
    }
    const std::string written = cli::JsonText(json);
    Require(IsUtf8(written), "the JSON is not UTF-8");
    Require(nlohmann::json::accept(written), "the JSON does not read back");
    return 0;
}
