#include <cstdio>

#include "outcome.h"
#include "status_text.h"

namespace cli {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += ch;  // UTF-8 passes through unchanged
                }
        }
    }
    return out + "\"";
}

std::string JsonReport(const std::string& command, const Outcome& outcome) {
    char number[64];
    std::string out = "{";
    out += "\"command\": " + JsonString(command);
    out += ", \"result\": " + JsonString(outcome.result);
    out += ", \"exit_code\": " + std::to_string(outcome.exit_code);
    out += ", \"status\": " + std::to_string(outcome.status);
    out += ", \"status_text\": " + JsonString(frontend::StatusText(outcome.status));
    if (!outcome.step.empty()) out += ", \"step\": " + JsonString(outcome.step);
    out += ", \"message\": " + JsonString(outcome.message);
    out += ", \"files\": [";
    for (std::size_t i = 0; i < outcome.files.size(); ++i) {
        const FileReport& f = outcome.files[i];
        if (i > 0) out += ", ";
        out += "{\"name\": " + JsonString(f.name);
        out += ", \"blocks\": " + std::to_string(f.blocks);
        std::snprintf(number, sizeof number, "%.3f", f.convert_seconds);
        out += ", \"convert_seconds\": " + std::string(number);
        std::snprintf(number, sizeof number, "%.3f", f.download_seconds);
        out += ", \"download_seconds\": " + std::string(number) + "}";
    }
    out += "]}";
    return out;
}

}  // namespace cli
