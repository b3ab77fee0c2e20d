/*
 * Thin wrappers over nlohmann::json for writing, parsing and rounding report numbers.
 */
#include "json_text.h"

#include <cmath>

namespace cli {

std::string JsonText(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

bool ParseJson(const std::string& text, Json* out, std::string* error) {
    try {
        *out = Json::parse(text);
        return true;
    } catch (const Json::exception& e) {
        *error = e.what();
        return false;
    }
}

double Milliseconds(double seconds) {
    // 1.23456 s gives 1.235.
    return std::round(seconds * 1000.0) / 1000.0;
}

}  // namespace cli
