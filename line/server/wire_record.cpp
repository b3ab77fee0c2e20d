/*
 * Validates station records that arrive as JSON, reshapes each into the flat object the batch
 * insert reads, and turns listing rows back into the wire shape. CheckRecord walks the fields in a
 * fixed order through a Checker, which keeps only the first error: once an error is set, every
 * later lookup yields null without a new message, so the reply names the first bad field. Time,
 * date and UUID checks are hand-written character scans. kRecordColumns and RecordFromRow must
 * agree on column positions, and jsonb_to_recordset in kInsertBatch matches the keys CheckRecord
 * writes by name.
 */
#include "wire_record.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace line {

using nlohmann::json;

namespace {

// CheckRecord compares the record's result against these exactly, so "pass" in lower case is
// refused.
constexpr std::array<const char*, 7> kResults = {"PASS",        "OK",      "FAIL",   "MISMATCH",
                                                 "INTERRUPTED", "TIMEOUT", "REFUSED"};
// These are the keys read from the stamps object; each is copied to a top-level key of the same
// name, which the insert reads as its own column.
constexpr std::array<const char*, 4> kStampNames = {"hardware_id", "software_id", "time_stamp",
                                                    "seed"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// IsHex accepts both cases and serves UUIDs and stamps; IsLowerHex is kept for a file's sha256,
// where only lower case passes.
bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLowerHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f');
}

// The number of the digits text holds at [at, at+count), or -1 when any is no digit.
int Digits(const std::string& text, size_t at, size_t count) {
    // Callers may ask for digits past the end of a short string; -1 then makes their range tests
    // fail.
    if (at + count > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!IsDigit(text[i])) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Only the first ten characters are checked here; whatever follows is left to ValidClock. A year
// of 0000, or a -1 from Digits, fails year < 1.
bool ValidDate(const std::string& text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    // February is listed with 29 days, and the leap test trims it. Year 1900 is divisible by 100
    // but not by 400, so it is not a leap year and day 29 is refused; 2000 is a leap year, so day
    // 29 passes.
    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && !leap && day > 28) return false;
    return day <= kDays[month - 1];
}

// Checks "THH:MM[:SS[.fff]]" from at; *end receives where it stopped. need_seconds: the
// seconds must be there.
bool ValidClock(const std::string& text, size_t at, bool need_seconds, size_t* end) {
    if (at >= text.size() || text[at] != 'T') return false;
    int hour = Digits(text, at + 1, 2), minute = Digits(text, at + 4, 2);
    // The length test comes first in the condition, so text[at + 3] is never read past the end.
    if (at + 6 > text.size() || text[at + 3] != ':' || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59) {
        return false;
    }
    // pos is the index just after the minutes. For "T08:15:30.25Z" at 10, the seconds are read at
    // 17, pos becomes 19 at the '.', two fraction digits follow, and *end ends up at 22, the 'Z'.
    size_t pos = at + 6;
    if (pos < text.size() && text[pos] == ':') {
        int second = Digits(text, pos + 1, 2);
        if (second < 0 || second > 59) return false;
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            size_t digits = 0;
            for (++pos; pos < text.size() && IsDigit(text[pos]); ++pos) ++digits;
            // From 1 to 9 fraction digits are allowed, so "T08:15:30.Z" is refused.
            if (digits == 0 || digits > 9) return false;
        }
    } else if (need_seconds) {
        return false;
    }
    *end = pos;
    return true;
}

// The hyphens must sit at 8, 13, 18 and 23, and hex digits of either case are accepted; no version
// bits are checked.
bool ValidUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
    }
    return true;
}

// PostgreSQL's text holds no NUL character; such a string is refused here rather than
// failing the whole batch in the database.
bool HasNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// Wraps one JSON object and keeps the first error only. in_ is a reference, so the object must
// outlive the Checker.
class Checker {
public:
    explicit Checker(const json& in) : in_(in) {}
    const std::string& error() const { return error_; }

    // After any error this returns nullptr, so the caller's r[...] receives null and no further
    // message is made.
    const json* Field(const char* name) {
        if (!error_.empty()) return nullptr;
        auto it = in_.find(name);
        if (it == in_.end()) {
            error_ = std::string("field '") + name + "' is missing";
            return nullptr;
        }
        return &*it;
    }
    void Fail(const char* name, const char* what) {
        if (error_.empty()) error_ = std::string("field '") + name + "' " + what;
    }

    // A string; nullable: null is taken too.
    json String(const char* name, bool nullable, bool non_empty = false) {
        // After a NUL or empty-string Fail the value is still returned; CheckRecord throws away
        // the whole result once an error is set.
        const json* v = Field(name);
        if (v == nullptr) return nullptr;
        if (v->is_null() && nullable) return nullptr;
        if (!v->is_string()) {
            Fail(name, nullable ? "must be a string or null" : "must be a string");
            return nullptr;
        }
        const std::string& s = v->get_ref<const std::string&>();
        if (HasNul(s)) Fail(name, "holds a NUL character");
        if (non_empty && s.empty()) Fail(name, "must not be empty");
        return *v;
    }
    // nlohmann stores non-negative whole numbers as unsigned, so they take the first branch and
    // meet only max; every caller passes a min of 0 or less. Negative numbers take the second
    // branch, while 2.0, strings and booleans leave fits false. For example, a unit of 3000000000
    // arrives unsigned, exceeds INT32_MAX and fails.
    json Integer(const char* name, bool nullable, int64_t min, int64_t max) {
        const json* v = Field(name);
        if (v == nullptr) return nullptr;
        if (v->is_null() && nullable) return nullptr;
        bool fits = false;
        if (v->is_number_unsigned()) {
            fits = v->get<uint64_t>() <= static_cast<uint64_t>(max);
        } else if (v->is_number_integer()) {
            int64_t n = v->get<int64_t>();
            fits = n >= min && n <= max;
        }
        if (!fits) {
            Fail(name, "must be a whole number in range");
            return nullptr;
        }
        return *v;
    }

private:
    const json& in_;
    std::string error_;
};

}  // namespace

// The date comes first, then the clock from index 10 with seconds required, then exactly one 'Z'
// as the last character. In "YYYY-MM-DDT08:15:30Z", end is 19 and the size is 20.
bool ValidStationTime(const std::string& text) {
    size_t end = 0;
    return ValidDate(text) && ValidClock(text, 10, true, &end) && end + 1 == text.size() &&
           text[end] == 'Z';
}

// A bare ten-character date passes. Otherwise the seconds are optional, and only an optional final
// 'Z' may follow the clock.
bool ValidFilterTime(const std::string& text) {
    if (!ValidDate(text)) return false;
    if (text.size() == 10) return true;
    size_t end = 0;
    if (!ValidClock(text, 10, false, &end)) return false;
    return end == text.size() || (end + 1 == text.size() && text[end] == 'Z');
}

std::string CheckRecord(const json& in, json* out) {
    if (!in.is_object()) return "a record must be a JSON object";
    Checker c(in);
    json r = json::object();
    json run_id = c.String("run_id", false);
    // The UUID test runs only when the string was read, since run_id is otherwise null and
    // get<std::string> would throw.
    if (c.error().empty() && !ValidUuid(run_id.get<std::string>())) {
        c.Fail("run_id", "must be a UUID (8-4-4-4-12 hexadecimal digits)");
    }
    if (c.error().empty()) {
        std::string id = run_id.get<std::string>();
        // The copy is lowered letter by letter, so "AB12..." becomes "ab12..."; digits and hyphens
        // stay as they are.
        for (char& ch : id) {
            if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
        }
        r["run_id"] = id;
    }
    // station alone must be non-empty; the other required strings may be "".
    r["station"] = c.String("station", false, true);
    r["port"] = c.String("port", false);
    r["unit"] = c.Integer("unit", true, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
    r["command"] = c.String("command", false);
    for (const char* name : {"started", "ended"}) {
        json t = c.String(name, false);
        // Both times must have the same form; the test is skipped after an error, when t may be
        // null.
        if (c.error().empty() && !ValidStationTime(t.get<std::string>())) {
            c.Fail(name, "must be a UTC time \"YYYY-MM-DDTHH:MM:SSZ\"");
        }
        r[name] = t;
    }
    r["host"] = c.String("host", false);
    r["operator"] = c.String("operator", true);
    r["profile_hash"] = c.String("profile_hash", true);
    // If files is not an array, Fail is called and the loop below runs over nothing. Each entry
    // gets its own Checker, and the entry's first error is wrapped in the outer one, giving "field
    // 'files' has an entry whose field 'size' must be a whole number in range".
    if (const json* files = c.Field("files")) {
        if (!files->is_array()) c.Fail("files", "must be an array");
        json list = json::array();
        for (const json& f : files->is_array() ? *files : json::array()) {
            if (!f.is_object()) {
                c.Fail("files", "must hold objects {name, size, sha256}");
                break;
            }
            Checker fc(f);
            json entry = json::object();
            entry["name"] = fc.String("name", false);
            entry["size"] = fc.Integer("size", false, 0, std::numeric_limits<int64_t>::max());
            json sha = fc.String("sha256", false);
            if (fc.error().empty()) {
                const std::string& s = sha.get_ref<const std::string&>();
                bool hex = s.size() == 64;
                for (char ch : s) hex = hex && IsLowerHex(ch);
                // An empty sha256 passes, since hex is false only for a non-empty value; 64 digits
                // with any upper-case letter fail.
                if (!s.empty() && !hex) {
                    fc.Fail("sha256", "must be 64 lower-case hexadecimal digits or empty");
                }
            }
            entry["sha256"] = sha;
            if (!fc.error().empty()) {
                c.Fail("files", ("has an entry whose " + fc.error()).c_str());
                break;
            }
            list.push_back(std::move(entry));
        }
        r["files"] = std::move(list);
    }
    r["loader_version"] = c.String("loader_version", true);
    // A fresh Checker reads each stamp from the same object. null is allowed, and a string may
    // hold hex digits of either case and any length, "" included; the first bad stamp ends the
    // loop.
    if (const json* stamps = c.Field("stamps")) {
        if (!stamps->is_object()) c.Fail("stamps", "must be an object");
        for (const char* name : kStampNames) {
            if (!stamps->is_object()) break;
            Checker sc(*stamps);
            json v = sc.String(name, true);
            // v.is_string() skips the digit scan for a null stamp.
            if (sc.error().empty() && v.is_string()) {
                for (char ch : v.get<std::string>()) {
                    if (!IsHex(ch)) {
                        sc.Fail(name, "must be hexadecimal digits or null");
                        break;
                    }
                }
            }
            if (!sc.error().empty()) {
                c.Fail("stamps", ("has a stamp whose " + sc.error()).c_str());
                break;
            }
            r[name] = v;
        }
    }
    r["flash_id"] = c.String("flash_id", true);
    json result = c.String("result", false);
    if (c.error().empty()) {
        bool known = false;
        // The scan is a linear, case-sensitive comparison with the seven accepted names.
        for (const char* name : kResults) known = known || result.get<std::string>() == name;
        if (!known) {
            c.Fail("result", "must be PASS, OK, FAIL, MISMATCH, INTERRUPTED, TIMEOUT or REFUSED");
        }
    }
    r["result"] = result;
    r["status"] = c.Integer("status", false, std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
    r["status_text"] = c.String("status_text", false);
    // is_number admits integers as well as doubles, and get<double> is reached only after it, by
    // short-circuit; negative or non-finite values fail.
    if (const json* seconds = c.Field("seconds")) {
        if (!seconds->is_number() || !std::isfinite(seconds->get<double>()) ||
            seconds->get<double>() < 0) {
            c.Fail("seconds", "must be a number of seconds, 0 or more");
        }
        r["seconds"] = *seconds;
    }
    r["bytes"] = c.Integer("bytes", false, 0, std::numeric_limits<int64_t>::max());
    r["tool"] = c.String("tool", false);
    // Notes came after the first stations: a record without them has none.
    json notes = json::array();
    // notes is found with contains rather than Field, so a record without it sets no error.
    // in["notes"] on a const object is reached only after contains says it is there.
    if (in.contains("notes")) {
        const json& list = in["notes"];
        bool texts = list.is_array();
        for (const json& n : texts ? list : json::array()) {
            // Every entry must be a string without NUL, while an empty list passes.
            texts = texts && n.is_string() && !HasNul(n.get_ref<const std::string&>());
        }
        if (!texts) c.Fail("notes", "must be an array of texts");
        notes = list;
    }
    r["notes"] = std::move(notes);
    // On failure *out is left untouched.
    if (!c.error().empty()) return c.error();
    *out = std::move(r);
    return "";
}

// Casting run_id, files and notes to text lets them be read as strings. received is formatted in
// UTC with microseconds and the literal T and Z, and started_at becomes whole microseconds since
// the epoch. That makes 27 columns, numbered 0 to 26.
const char* const kRecordColumns =
    "run_id::text, station, port, unit, command, started, ended, host, operator, "
    "profile_hash, files::text, loader_version, hardware_id, software_id, time_stamp, seed, "
    "flash_id, result, status, status_text, seconds, bytes, tool, "
    "to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'), "
    "(extract(epoch FROM started_at) * 1000000)::bigint, id, notes::text";

// Indices follow kRecordColumns. text and integer map SQL NULL to JSON null, and the four stamp
// columns are gathered back into one stamps object, undoing the spread CheckRecord did.
json RecordFromRow(const Result& rows, int row) {
    auto text = [&](int col) -> json {
        if (rows.is_null(row, col)) return nullptr;
        return rows.text(row, col);
    };
    auto integer = [&](int col) -> json {
        if (rows.is_null(row, col)) return nullptr;
        // PostgreSQL's integer text is read in base 10.
        return std::strtoll(rows.text(row, col).c_str(), nullptr, 10);
    };
    json r = json::object();
    r["run_id"] = text(0);
    r["station"] = text(1);
    r["port"] = text(2);
    r["unit"] = integer(3);
    r["command"] = text(4);
    r["started"] = text(5);
    r["ended"] = text(6);
    r["host"] = text(7);
    r["operator"] = text(8);
    r["profile_hash"] = text(9);
    // The files column comes back as JSON text and is parsed into an array again; notes below is
    // handled the same way.
    r["files"] = json::parse(rows.text(row, 10));
    r["loader_version"] = text(11);
    r["stamps"] = {{"hardware_id", text(12)},
                   {"software_id", text(13)},
                   {"time_stamp", text(14)},
                   {"seed", text(15)}};
    r["flash_id"] = text(16);
    r["result"] = text(17);
    r["status"] = integer(18);
    r["status_text"] = text(19);
    // PostgreSQL writes a double in its shortest exact form, so this is the station's value.
    r["seconds"] = std::strtod(rows.text(row, 20).c_str(), nullptr);
    r["bytes"] = integer(21);
    r["tool"] = text(22);
    r["notes"] = json::parse(rows.text(row, 26));
    // nlohmann objects keep their keys sorted by default, so the order of these assignments does
    // not change the output.
    r["received"] = text(23);
    return r;
}

// Beside the insert, prev_started_at (see migration 3) is kept true for the handsets the
// batch brings: each new run gets the start of the run before it, and an older run that a
// late record now precedes gets the late record's start. Runs already stored are left out
// first, so that a batch sent again changes nothing. Of a handset's stored runs only those
// the new ones fall among are read (from records_handset): the last one that comes before
// its earliest new run (the anchor, whose own prev_started_at stays; a stored run that
// started in the same second comes before a new one) and those that started later. A
// handset retested many times, or a seed stamp that many handsets share, costs no more
// than a handset's first run.
const char* const kInsertBatch = R"sql(
WITH input AS (
    SELECT DISTINCT ON (r.run_id) r.*, COALESCE(r.seed, r.run_id::text) AS handset,
           r.started::timestamptz AS started_at
    FROM jsonb_to_recordset($1::jsonb) AS r(run_id uuid, station text, port text,
        unit integer, command text, started text, ended text, host text, operator text,
        profile_hash text, files jsonb, loader_version text, hardware_id text,
        software_id text, time_stamp text, seed text, flash_id text, result text,
        status integer, status_text text, seconds double precision, bytes bigint, tool text,
        notes jsonb)
    ORDER BY r.run_id
), fresh AS (
    SELECT * FROM input i WHERE NOT EXISTS (SELECT 1 FROM records x WHERE x.run_id = i.run_id)
), earliest AS (
    SELECT station, port, handset, min(started_at) AS started_at
    FROM fresh GROUP BY station, port, handset
), kin AS (
    SELECT a.id, NULL::uuid AS run_id, e.station, e.port, e.handset, a.started_at,
           true AS anchor
    FROM earliest e CROSS JOIN LATERAL (
        SELECT x.id, x.started_at FROM records x
        WHERE x.station = e.station AND x.port = e.port AND x.handset = e.handset
          AND x.started_at <= e.started_at
        ORDER BY x.started_at DESC, x.id DESC LIMIT 1
    ) a
    UNION ALL
    SELECT x.id, NULL::uuid, x.station, x.port, x.handset, x.started_at, false
    FROM earliest e JOIN records x
      ON x.station = e.station AND x.port = e.port AND x.handset = e.handset
         AND x.started_at > e.started_at
    UNION ALL
    SELECT NULL, f.run_id, f.station, f.port, f.handset, f.started_at, false FROM fresh f
), ordered AS (
    SELECT id, run_id, anchor,
           lag(started_at) OVER (PARTITION BY station, port, handset
                                 ORDER BY started_at, id NULLS LAST, run_id) AS prev
    FROM kin
), moved AS (
    UPDATE records x SET prev_started_at = o.prev FROM ordered o
    WHERE o.id = x.id AND NOT o.anchor AND x.prev_started_at IS DISTINCT FROM o.prev
)
INSERT INTO records (run_id, station, port, unit, command, started, ended, started_at,
    ended_at, host, operator, profile_hash, files, loader_version, hardware_id, software_id,
    time_stamp, seed, flash_id, result, status, status_text, seconds, bytes, tool, notes,
    prev_started_at)
SELECT f.run_id, f.station, f.port, f.unit, f.command, f.started, f.ended, f.started_at,
    f.ended::timestamptz, f.host, f.operator, f.profile_hash, f.files, f.loader_version,
    f.hardware_id, f.software_id, f.time_stamp, f.seed, f.flash_id, f.result, f.status,
    f.status_text, f.seconds, f.bytes, f.tool, f.notes, o.prev
FROM fresh f JOIN ordered o ON o.run_id = f.run_id
ON CONFLICT (run_id) DO NOTHING RETURNING run_id::text
)sql";

}  // namespace line
