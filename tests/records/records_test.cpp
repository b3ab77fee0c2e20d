// The station record on its own: appends and selections, CSV, and several processes
// appending at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <set>

#include "station_record.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Both files are described, the second with quotes, a comma and a space in its name and an empty
// digest. Only stamps[0] is set, and FAIL gets status -326.
records::Record Make(const std::string& started, const std::string& port,
                     const std::string& result) {
    records::Record r;
    r.started = r.ended = started;
    r.host = "bench";
    r.port = port;
    r.command = "flash";
    r.files = {{"/fw/App.mot", 12, std::string(64, 'a')}, {"/fw/Vovu \"new\", v2.mot", 5, ""}};
    r.stamps[0] = "00ff";
    r.result = result;
    r.status = result == "FAIL" ? -326 : 0;
    r.seconds = 1.5;
    r.bytes = 65536;
    r.tool = "borvane test";
    return r;
}

TEST(StationRecord, AppendsAndSelectsBySinceAndPortAndResult) {
    testsupport::ScratchDir dir("records-test");
    const std::string db = (dir / "r.sqlite").string();
    std::vector<records::Record> found;
    // Reading a database that is not there finds nothing and makes no file.
    EXPECT_EQ(records::ReadRecords(db, {}, &found), "");
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(fs::exists(db));

    ASSERT_EQ(records::AppendRecord(db, Make("2026-01-01T10:00:00Z", "/dev/ttyUSB0", "PASS")), "");
    ASSERT_EQ(records::AppendRecord(db, Make("2026-01-02T10:00:00Z", "/dev/ttyUSB1", "FAIL")), "");
    ASSERT_EQ(records::AppendRecord(db, Make("2026-01-03T10:00:00Z", "/dev/ttyUSB0", "PASS")), "");

    struct Case {
        records::Filter filter;
        std::vector<int64_t> ids;
    };
    // A since date alone takes records started on that day or later. A time one second past the
    // second record leaves only the third. Limit 2 keeps the latest two.
    const std::vector<Case> cases = {
        {{}, {1, 2, 3}},
        {{"2026-01-02", "", "", 0}, {2, 3}},
        {{"2026-01-02T10:00:01Z", "", "", 0}, {3}},
        {{"", "/dev/ttyUSB0", "", 0}, {1, 3}},
        {{"", "", "FAIL", 0}, {2}},
        {{"", "", "", 2}, {2, 3}},  // the latest, oldest first
        {{"", "/dev/ttyUSB9", "", 0}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(records::ReadRecords(db, c.filter, &found), "");
        std::vector<int64_t> ids;
        for (const auto& r : found) ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids) << c.filter.since << c.filter.port << c.filter.result;
    }
    ASSERT_EQ(records::ReadRecords(db, {"", "", "FAIL", 0}, &found), "");
    ASSERT_EQ(found.size(), 1u);
    const records::Record& r = found[0];
    // Optional fields that were never set come back empty, not as empty strings.
    EXPECT_EQ(r.status, -326);
    EXPECT_EQ(r.bytes, 65536u);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[1].name, "/fw/Vovu \"new\", v2.mot");
    EXPECT_EQ(r.stamps[0].value_or(""), "00ff");
    EXPECT_FALSE(r.stamps[1].has_value());
    EXPECT_FALSE(r.loader_version.has_value());
}

TEST(StationRecord, CsvQuotesWhatNeedsQuoting) {
    records::Record r = Make("2026-01-01T10:00:00Z", "COM1", "PASS");
    r.id = 7;
    // CsvText writes a header line, then one line per record.
    const std::string csv = records::CsvText({r});
    const auto header_end = csv.find('\n');
    EXPECT_EQ(csv.substr(0, header_end),
              "id,started,ended,host,port,command,files,sizes,sha256,loader_version,hardware_id,"
              "software_id,time_stamp,seed,flash_id,result,status,status_text,seconds,bytes,tool,"
              "run_id,station,operator,profile_hash,unit,notes,taken");
    // Files are joined with ';' and the field is quoted because it holds quotes and a comma, with
    // inner quotes doubled. Sizes read "12;5", and the second digest is empty. Seconds have three
    // decimals, and the final 0 means not taken.
    EXPECT_NE(
        csv.find(",\"/fw/App.mot;/fw/Vovu \"\"new\"\", v2.mot\",12;5," + std::string(64, 'a') +
                 ";,,00ff,,,,,PASS,0,,1.500,65536,borvane test,,,,,,,0\n"),
        std::string::npos)
        << csv;
    // The line's fields, the Status text beside its code, the notes a line each.
    r.run_id = "0e5b764c-1f2a-4b3c-8d4e-5f6a7b8c9d0e";
    r.station = "line2-st04";
    r.operator_name = "Ana";
    r.unit = 2;
    r.status = -326;
    r.status_text = "Sector response wrong";
    r.notes = {"first", "second, with a comma"};
    r.taken = true;
    EXPECT_NE(records::CsvText({r}).find(",-326,Sector response wrong,1.500,65536,borvane test,"
                                         "0e5b764c-1f2a-4b3c-8d4e-5f6a7b8c9d0e,line2-st04,Ana,,2,"
                                         "\"first\nsecond, with a comma\",1\n"),
              std::string::npos)
        << records::CsvText({r});
    // With no records, only the header is written, so the first newline falls in the same place.
    EXPECT_EQ(records::CsvText({}).find('\n'), header_end);
}

// What a spreadsheet would run as a formula is shown as text, numbers keep their sign,
// and bytes that are not UTF-8 become U+FFFD: the CSV stays valid UTF-8.
TEST(StationRecord, CsvFieldsAreTextForSpreadsheetsAndValidUtf8) {
    // A port starting with =, +, -, @, tab or CR gets an apostrophe, and a CR or comma also forces
    // quoting; "COM=1" has no leading sign and stays as it is. The rest compare bytes that are not
    // UTF-8 with their replaced form, and a valid four-byte sequence passes unchanged.
    const struct {
        std::string port;
        std::string expected;
    } cases[] = {
        {"=cmd|'/c calc'!A1", "'=cmd|'/c calc'!A1"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tCOM1", "'\tCOM1"},
        {"\rCOM1", "\"'\rCOM1\""},
        {"=1,2", "\"'=1,2\""},
        {"COM=1", "COM=1"},
        {"ttyS\xFF\x80", "ttyS\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC3\xA9t\xC3", "\xC3\xA9t\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        records::Record r = Make("2026-01-01T10:00:00Z", c.port, "FAIL");
        r.status = -318;
        // The text field "-v1" must gain an apostrophe, while the number -318 keeps its minus
        // sign.
        r.loader_version = "-v1";
        const std::string csv = records::CsvText({r});
        const std::string row = csv.substr(csv.find('\n') + 1);
        EXPECT_NE(row.find("," + c.expected + ","), std::string::npos) << c.port << ": " << row;
        EXPECT_NE(row.find(",'-v1,"), std::string::npos) << row;
        EXPECT_NE(row.find(",FAIL,-318,"), std::string::npos) << row;
    }
}

TEST(StationRecord, FilesAreDescribedWithoutOpeningWhatIsNoRegularFile) {
    testsupport::ScratchDir dir("records-test");
    dir.Write("fw.mot", "abc");
    // An ordinary file gets its size of 3 and the expected SHA-256 digest of its three bytes.
    const auto file = records::DescribeFile((dir / "fw.mot").string());
    EXPECT_EQ(file.size, 3u);
    EXPECT_EQ(file.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string fifo = (dir / "pipe.mot").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a missing path and a directory each keep their name with an empty digest. Opening
    // the FIFO would block, since it has no writer.
    for (const std::string& path : {fifo, (dir / "missing.mot").string(), dir.path().string()}) {
        const auto entry = records::DescribeFile(path);  // a FIFO would block here
        EXPECT_EQ(entry.name, path);
        EXPECT_EQ(entry.sha256, "");
    }
}

TEST(StationRecord, SinceAcceptsUtcDatesAndTimesOnly) {
    for (const char* good : {"2026-01-02", "2026-01-02T03:04", "2026-01-02T03:04:05",
                             "2026-01-02T03:04:05Z", "2026-01-02Z"}) {
        EXPECT_TRUE(records::ValidSince(good)) << good;
    }
    for (const char* bad : {"", "yesterday", "2026-1-2", "2026-01-02 03:04", "2026-01-02T3:04",
                            "2026-01-02T03:04:05+01:00", "2026-01-02T03", "'; DROP TABLE x"}) {
        EXPECT_FALSE(records::ValidSince(bad)) << bad;
    }
}

TEST(StationRecord, SeveralProcessesAppendingAtOnceLoseNothing) {
    testsupport::ScratchDir dir("records-test");
    const std::string db = (dir / "r.sqlite").string();
    // Six processes each append twenty records, so 120 are expected.
    constexpr int kProcesses = 6, kEach = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each append runs separately. An error is printed and the child exits with 1, which
            // fails the parent's check.
            for (int i = 0; i < kEach; ++i) {
                const auto r = Make("2026-01-01T10:00:00Z", "port" + std::to_string(p), "PASS");
                const std::string e = records::AppendRecord(db, r);
                if (!e.empty()) {
                    std::fprintf(stderr, "%s\n", e.c_str());
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<records::Record> found;
    ASSERT_EQ(records::ReadRecords(db, {}, &found), "");
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kProcesses * kEach));
    std::set<int64_t> ids;
    for (const auto& r : found) {
        ids.insert(r.id);
        // Every record comes back with both of its files.
        EXPECT_EQ(r.files.size(), 2u);  // a record and its files arrive together
    }
    // Distinct ids show that no two appends got the same row.
    EXPECT_EQ(ids.size(), found.size());
}

}  // namespace
