// JSON for everything the tool writes and reads back (reports, backup manifests, the
// station's worker lines, record listings), through nlohmann::json. Objects keep their
// members in the order they were set.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "outcome.h"

namespace cli {

using Json = nlohmann::ordered_json;

// value as JSON text: one line, or indented by indent spaces a level. Text that is not
// UTF-8 (a file name with 0xFF, a loader version with stray bytes) has each bad byte
// replaced by U+FFFD, so that no input can end the tool or make the output invalid.
std::string JsonText(const Json& value, int indent = -1);

// Parses text as one JSON value. False with *error saying where it stops being JSON;
// nothing thrown.
bool ParseJson(const std::string& text, Json* out, std::string* error);

// A number of seconds as the reports give it: rounded to milliseconds.
double Milliseconds(double seconds);

// The JSON report of a command (JsonReport's object).
Json ReportJson(const std::string& command, const Outcome& outcome);

// The four stamp records by name, each its hexadecimal text or null.
Json StampsJson(const records::Stamps& stamps);

void to_json(Json& j, const FileReport& file);

// Sets j[key] to text; when text is not UTF-8 (and so shows U+FFFD in the JSON for each
// byte that is not), also j[key + "_bytes"] to its original bytes as lower-case hex.
void PutName(Json& j, const std::string& key, const std::string& text);

// Each file of the outcome described as it is now: its size and SHA-256.
void DescribeFiles(Outcome& outcome);

}  // namespace cli
