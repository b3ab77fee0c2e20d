// A small JSON reader for the files the tool reads back (the backup manifest): the whole
// grammar, values kept as text where that is exact, and no recursion without a bound.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct JsonValue {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    bool boolean = false;
    std::string text;              // a string's value, or a number as written
    std::vector<JsonValue> items;  // kArray
    std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in file order

    // The member named key of an object (the last, should it repeat); null when there is
    // none or this is not an object.
    const JsonValue* Find(const std::string& key) const;

    // A number written as a whole, non-negative value that fits 64 bits.
    bool AsU64(uint64_t* value) const;
};

// Parses text (one value, surrounded by white space at most). False with *error naming
// the byte offset of the first fault.
bool ParseJson(const std::string& text, JsonValue* out, std::string* error);

}  // namespace cli
