// The JSON report of a command (--json, and a station worker's last line).
#include "json_text.h"
#include "outcome.h"
#include "status_text.h"

namespace cli {

namespace {

Json OrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

}  // namespace

Json StampsJson(const records::Stamps& stamps) {
    Json out = Json::object();
    for (std::size_t i = 0; i < records::kStampNames.size(); ++i) {
        out[records::kStampNames[i]] = stamps[i] ? Json(*stamps[i]) : Json();
    }
    return out;
}

void to_json(Json& j, const FileReport& f) {
    j = Json{{"name", f.name},
             {"blocks", f.blocks},
             {"convert_seconds", Milliseconds(f.convert_seconds)},
             {"download_seconds", Milliseconds(f.download_seconds)}};
}

Json ReportJson(const std::string& command, const Outcome& o) {
    Json j = Json::object();
    j["schema"] = kReportSchema;
    j["command"] = OrNull(command);
    j["result"] = records::ResultWord(o.result);
    j["exit_code"] = o.exit_code;
    // Bad usage never reached the kernel: no Status code to speak of.
    const bool usage = o.result == Result::kUsage;
    j["status"] = usage ? Json() : Json(o.status);
    j["status_text"] = usage ? Json() : Json(frontend::binding::StatusText(o.status));
    if (!o.step.empty()) j["step"] = o.step;
    j["message"] = o.message;
    j["port"] = OrNull(o.port);
    j["device"] = o.device_index >= 0
                      ? Json{{"index", o.device_index}, {"ini", OrNull(o.device_ini)}}
                      : Json();
    j["baud"] = o.baud > 0 ? Json(o.baud) : Json();
    j["loader_version"] = o.loader_version ? Json(*o.loader_version) : Json();
    bool any_stamp = false;
    for (const auto& s : o.stamps) any_stamp = any_stamp || s.has_value();
    j["stamps"] = any_stamp ? StampsJson(o.stamps) : Json();
    j["started"] = OrNull(o.started);
    j["ended"] = OrNull(o.ended);
    j["seconds"] = Milliseconds(o.seconds);
    j["bytes"] = o.bytes;
    if (o.ports) j["ports"] = *o.ports;
    j["files"] = o.files;
    j["notes"] = o.notes;
    return j;
}

std::string JsonReport(const std::string& command, const Outcome& outcome) {
    return JsonText(ReportJson(command, outcome));
}

}  // namespace cli
