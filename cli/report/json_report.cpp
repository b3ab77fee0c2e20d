// The JSON report of a command (--json, and a station worker's last line).
#include "json_text.h"
#include "outcome.h"
#include "sha256.h"
#include "status_text.h"

namespace cli {

namespace {

Json OrNull(const std::string& text) {
    // Empty text becomes null, so missing values show as null and not as "".
    return text.empty() ? Json() : Json(text);
}

}  // namespace

Json StampsJson(const records::Stamps& stamps) {
    Json out = Json::object();
    // One member per name of kStampNames, in that order, null for a stamp not known.
    for (std::size_t i = 0; i < records::kStampNames.size(); ++i) {
        out[records::kStampNames[i]] = stamps[i] ? Json(*stamps[i]) : Json();
    }
    return out;
}

void PutName(Json& j, const std::string& key, const std::string& text) {
    // A name with byte 0xFF shows U+FFFD in "name" while "name_bytes" keeps its hex, so the
    // original bytes can be recovered.
    j[key] = text;
    if (!records::IsValidUtf8(text)) {
        j[key + "_bytes"] =
            frontend::support::HexText(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
}

void DescribeFiles(Outcome& outcome) {
    for (FileReport& f : outcome.files) {
        const records::FileEntry entry = records::DescribeFile(f.name);
        // A file that cannot be described keeps the size and SHA-256 it had.
        if (entry.sha256.empty()) continue;
        f.size = entry.size;
        f.sha256 = entry.sha256;
    }
}

void to_json(Json& j, const FileReport& f) {
    j = Json::object();
    PutName(j, "name", f.name);
    j["size"] = f.size ? Json(*f.size) : Json();
    j["sha256"] = OrNull(f.sha256);
    j["blocks"] = f.blocks;
    j["convert_seconds"] = Milliseconds(f.convert_seconds);
    j["download_seconds"] = Milliseconds(f.download_seconds);
}

Json ReportJson(const std::string& command, const Outcome& o) {
    Json j = Json::object();
    // ordered_json keeps members in the order set, so the order of these lines is the order of the
    // report.
    j["schema"] = kReportSchema;
    j["command"] = OrNull(command);
    j["result"] = records::ResultWord(o.result);
    j["exit_code"] = o.exit_code;
    // Bad usage never reached the kernel: no Status code to speak of.
    const bool usage = o.result == Result::kUsage;
    j["status"] = usage ? Json() : Json(o.status);
    j["status_text"] = usage ? Json() : Json(frontend::binding::StatusText(o.status));
    // step is left out entirely when empty, unlike the members set to null.
    if (!o.step.empty()) j["step"] = o.step;
    j["message"] = o.message;
    // An empty port is null; any other goes through PutName so that bytes that are not UTF-8
    // survive.
    if (o.port.empty())
        j["port"] = Json();
    else
        PutName(j, "port", o.port);
    j["device"] = o.device_index >= 0
                      ? Json{{"index", o.device_index}, {"ini", OrNull(o.device_ini)}}
                      : Json();
    j["baud"] = o.baud > 0 ? Json(o.baud) : Json();
    if (o.loader_version)
        PutName(j, "loader_version", *o.loader_version);
    else
        j["loader_version"] = Json();
    // With no stamp known, "stamps" is null rather than an object of nulls.
    bool any_stamp = false;
    for (const auto& s : o.stamps) any_stamp = any_stamp || s.has_value();
    j["stamps"] = any_stamp ? StampsJson(o.stamps) : Json();
    j["started"] = OrNull(o.started);
    j["ended"] = OrNull(o.ended);
    j["seconds"] = Milliseconds(o.seconds);
    j["bytes"] = o.bytes;
    // Present only when ports were listed; otherwise the member is missing.
    if (o.ports) j["ports"] = *o.ports;
    j["files"] = o.files;
    j["notes"] = o.notes;
    j["hint"] = OrNull(o.hint);
    j["recorded"] = o.recorded ? Json(*o.recorded) : Json();
    j["record_error"] = OrNull(o.record_error);
    return j;
}

std::string JsonReport(const std::string& command, const Outcome& outcome) {
    return JsonText(ReportJson(command, outcome));
}

}  // namespace cli
