/*
 * Writes an Outcome as a single-line JSON object, built by string concatenation in a fixed key
 * order. All text goes through JsonString. "step" and "ports" appear only when present; every
 * other key is always written, with null for empty or unset values.
 */
#include <cstdio>

#include "outcome.h"
#include "status_text.h"

namespace cli {

namespace {

// Because of this, an empty text and an absent one both come out as null.
std::string OrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

}  // namespace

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
    out += "\"command\": " + OrNull(command);
    out += ", \"result\": " + JsonString(records::ResultWord(outcome.result));
    out += ", \"exit_code\": " + std::to_string(outcome.exit_code);
    out += ", \"status\": " + std::to_string(outcome.status);
    out += ", \"status_text\": " + JsonString(frontend::StatusText(outcome.status));
    if (!outcome.step.empty()) out += ", \"step\": " + JsonString(outcome.step);
    out += ", \"message\": " + JsonString(outcome.message);
    out += ", \"port\": " + OrNull(outcome.port);
    // A negative device index writes the whole device entry as null.
    if (outcome.device_index >= 0) {
        out += ", \"device\": {\"index\": " + std::to_string(outcome.device_index) +
               ", \"ini\": " + OrNull(outcome.device_ini) + "}";
    } else {
        out += ", \"device\": null";
    }
    // A baud of zero or less is written as null.
    out += ", \"baud\": " + (outcome.baud > 0 ? std::to_string(outcome.baud) : std::string("null"));
    out += ", \"loader_version\": " +
           (outcome.loader_version ? JsonString(*outcome.loader_version) : std::string("null"));
    bool any_stamp = false;
    for (const auto& s : outcome.stamps) any_stamp = any_stamp || s.has_value();
    // If any stamp is set, every name in kStampNames is written, with null for the unset stamps.
    // If none is set, the whole entry is null.
    if (any_stamp) {
        out += ", \"stamps\": {";
        for (std::size_t i = 0; i < kStampNames.size(); ++i) {
            if (i > 0) out += ", ";
            out += JsonString(kStampNames[i]) + ": " +
                   (outcome.stamps[i] ? JsonString(*outcome.stamps[i]) : std::string("null"));
        }
        out += "}";
    } else {
        out += ", \"stamps\": null";
    }
    out += ", \"started\": " + OrNull(outcome.started);
    out += ", \"ended\": " + OrNull(outcome.ended);
    // Three decimals, so 12.3456 s is written as "12.346".
    std::snprintf(number, sizeof number, "%.3f", outcome.seconds);
    out += ", \"seconds\": " + std::string(number);
    out += ", \"bytes\": " + std::to_string(outcome.bytes);
    // An empty but present list of ports is written as [].
    if (outcome.ports) {
        out += ", \"ports\": [";
        for (std::size_t i = 0; i < outcome.ports->size(); ++i) {
            out += (i > 0 ? ", " : "") + JsonString((*outcome.ports)[i]);
        }
        out += "]";
    }
    // files and notes are always arrays, possibly empty.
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
    out += "], \"notes\": [";
    for (std::size_t i = 0; i < outcome.notes.size(); ++i) {
        out += (i > 0 ? ", " : "") + JsonString(outcome.notes[i]);
    }
    out += "]}";
    return out;
}

}  // namespace cli
