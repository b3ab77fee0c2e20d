/*
 * Parses JSON text into a JsonValue tree with a recursive-descent Reader that advances one offset,
 * at_, through the string. Document reads one value and then requires that only whitespace
 * remains. Value dispatches on the first character to Object, Array, String, Literal or Number,
 * each moving at_ past what it consumed. Fail records only the first message, and error reports it
 * with the offset where reading stopped. Numbers are kept as their source text and converted later
 * by AsU64.
 */
#include "json_value.h"

#include <cerrno>
#include <cstdlib>

namespace cli {

namespace {

// Deeper nesting than any file the tool writes is refused rather than followed.
constexpr int kMaxDepth = 64;

// Holds a reference to the text, so the text must outlive the Reader; ParseJson keeps it alive for
// the whole parse.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    bool Document(JsonValue* out) {
        SkipSpace();
        if (!Value(out, 0)) return false;
        SkipSpace();
        if (at_ != s_.size()) return Fail("text after the value");
        return true;
    }

    std::string error() const { return error_ + " at offset " + std::to_string(at_); }

private:
    // Keeps the first reason, so a later Fail never overwrites it. It always returns false, so
    // callers can write "return Fail(...)".
    bool Fail(const char* why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    // Only the four JSON whitespace characters are skipped.
    void SkipSpace() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
            ++at_;
        }
    }

    // Matches only the word itself. In "truex" the extra 'x' is caught by the caller, as text
    // after the value or as a missing separator.
    bool Literal(const char* word) {
        std::size_t i = 0;
        for (; word[i] != '\0'; ++i) {
            if (at_ + i >= s_.size() || s_[at_ + i] != word[i]) return Fail("unknown word");
        }
        at_ += i;
        return true;
    }

    bool Value(JsonValue* out, int depth) {
        // Depth grows by one per nested array or object, so the 65th level of nesting fails.
        if (depth > kMaxDepth) return Fail("nesting too deep");
        if (at_ >= s_.size()) return Fail("a value is missing");
        const char c = s_[at_];
        *out = JsonValue{};
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out->kind = JsonValue::kString;
            return String(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->kind = JsonValue::kBool;
            out->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return Literal("null");
        // A leading '+' or '.' is not a value.
        if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
        return Fail("not a value");
    }

    bool Digits() {
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > start;
    }

    // Accepts an optional minus, then a lone 0 or a run of digits, then an optional fraction and
    // an optional signed exponent. "-0.5e+3" is accepted, while "1." and "1e" fail.
    bool Number(JsonValue* out) {
        const std::size_t start = at_;
        if (s_[at_] == '-') ++at_;
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!Digits()) {
            return Fail("bad number");
        }
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (!Digits()) return Fail("bad number");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!Digits()) return Fail("bad number");
        }
        // "01": a leading zero is a number of its own, and what follows is no separator.
        if (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') return Fail("bad number");
        out->kind = JsonValue::kNumber;
        // The number is kept as written; AsU64 decides later whether it fits.
        out->text = s_.substr(start, at_ - start);
        return true;
    }

    // Encodes a code point in 1 to 4 UTF-8 bytes by range, so U+00E9 becomes C3 A9.
    static void AppendUtf8(std::string* out, uint32_t code) {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Requires exactly four hex digits, in either case. at_ advances as each digit is read.
    bool Hex4(uint32_t* code) {
        if (at_ + 4 > s_.size()) return Fail("bad escape");
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[at_++];
            uint32_t v = 0;
            if (h >= '0' && h <= '9')
                v = static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v = static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v = static_cast<uint32_t>(h - 'A' + 10);
            else
                return Fail("bad escape");
            *code = *code * 16 + v;
        }
        return true;
    }

    // Called with at_ on the opening quote, and returns with at_ just past the closing quote. Raw
    // bytes below 0x20 are refused; all other bytes are copied as they are.
    bool String(std::string* out) {
        ++at_;  // the opening quote
        out->clear();
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash at the very end of the text leads to "unterminated string".
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(&code)) return false;
                    // A surrogate pair stands for one character beyond the first plane.
                    if (code >= 0xD800 && code < 0xDC00 && at_ + 1 < s_.size() && s_[at_] == '\\' &&
                        s_[at_ + 1] == 'u') {
                        at_ += 2;
                        uint32_t low = 0;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default: return Fail("bad escape");
            }
        }
        return Fail("unterminated string");
    }

    bool Array(JsonValue* out, int depth) {
        out->kind = JsonValue::kArray;
        ++at_;
        SkipSpace();
        // "[]" is handled here. A trailing comma, as in "[1,]", reaches Value on ']' and fails
        // with "not a value".
        if (at_ < s_.size() && s_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // Each item is parsed in place inside the array. On failure the partial tree is
            // discarded, because ParseJson moves it out only on success.
            out->items.emplace_back();
            if (!Value(&out->items.back(), depth + 1)) return false;
            SkipSpace();
            if (at_ >= s_.size()) return Fail("unterminated array");
            if (s_[at_] == ']') {
                ++at_;
                return true;
            }
            if (s_[at_++] != ',') return Fail("',' or ']' expected");
        }
    }

    bool Object(JsonValue* out, int depth) {
        out->kind = JsonValue::kObject;
        ++at_;
        SkipSpace();
        if (at_ < s_.size() && s_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // Member names must be strings, so a bare name or a trailing comma fails here.
            if (at_ >= s_.size() || s_[at_] != '"') return Fail("a member name expected");
            std::string key;
            if (!String(&key)) return false;
            SkipSpace();
            if (at_ >= s_.size() || s_[at_++] != ':') return Fail("':' expected");
            SkipSpace();
            JsonValue value;
            if (!Value(&value, depth + 1)) return false;
            // Members keep their text order, and duplicate names are all kept.
            out->members.emplace_back(std::move(key), std::move(value));
            SkipSpace();
            if (at_ >= s_.size()) return Fail("unterminated object");
            if (s_[at_] == '}') {
                ++at_;
                return true;
            }
            if (s_[at_++] != ',') return Fail("',' or '}' expected");
        }
    }

    const std::string& s_;
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

// Scans every member, so the last one with a duplicate name wins. Returns nullptr for a non-object
// or a missing name.
const JsonValue* JsonValue::Find(const std::string& key) const {
    if (kind != kObject) return nullptr;
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : members) {
        if (name == key) found = &value;
    }
    return found;
}

bool JsonValue::AsU64(uint64_t* value) const {
    // Only plain digit strings qualify: "-1", "1.0" and "1e3" are refused.
    if (kind != kNumber || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull sets ERANGE for anything above 18446744073709551615, and that case returns false.
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

bool ParseJson(const std::string& text, JsonValue* out, std::string* error) {
    Reader reader(text);
    JsonValue value;
    // Parsing goes into a local value, so out is left untouched when the text fails, and error is
    // filled only when the caller gives one.
    if (!reader.Document(&value)) {
        if (error != nullptr) *error = reader.error();
        return false;
    }
    *out = std::move(value);
    return true;
}

}  // namespace cli
