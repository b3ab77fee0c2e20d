// The tool's pure pieces: command line, progress and plan texts, JSON, manifests, the
// address arithmetic over the kernel's views, Status texts and port hints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device_views.h"
#include "json_text.h"
#include "manifest.h"
#include "options.h"
#include "outcome.h"
#include "hints.h"
#include "progress_text.h"
#include "serial_ports.h"
#include "sha256.h"
#include "worker_channel.h"
#include "station_summary.h"
#include "status_guide.h"
#include "status_text.h"
#include "support/kernel_fixture.h"

namespace {

using cli::Options;

// Prepends the program name as argv[0], so the vector reads like main's arguments. args is taken
// by value, so the caller's list is untouched. The const char* pointers stay valid because they
// point at string literals.
bool Parse(std::vector<const char*> args, Options* o, std::string* error) {
    args.insert(args.begin(), "borvane");
    return cli::ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

// Options given after the command word are still taken as options. Here --quiet sits between the
// two operands, sets quiet and is dropped from args, leaving only the files.
TEST(CommandLine, GlobalOptionsAndOperands) {
    Options o;
    std::string error;
    ASSERT_TRUE(Parse({"-C", "dir", "--device=3", "--port", "/dev/ttyUSB0", "--turbo", "--jtag",
                       "flash", "a.mot", "--quiet", "b.mot"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.start_dir, "dir");
    EXPECT_EQ(o.device, 3);
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    // --turbo raises the rate to 460800, four times the 115200 that the second parse returns
    // without it.
    EXPECT_EQ(o.Baud(), 460800);
    EXPECT_EQ(o.WakeUp(), 1);
    EXPECT_EQ(o.AllRegions(), 1);  // JTAG always writes the boot core
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.args, (std::vector<std::string>{"a.mot", "b.mot"}));

    // The second parse reuses o, and its expected Baud of 115200 and AllRegions of 0 mean --turbo
    // and --jtag from the first line must not carry over. Each --sim-arg takes the next word as
    // its value even when it starts with "--", so --stuck-bit is not read as an option.
    ASSERT_TRUE(Parse({"--sim", "--sim-arg", "--stuck-bit", "--sim-arg", "0x20000", "dump",
                       "0x20000", "256", "-o", "out.bin"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.sim_args, (std::vector<std::string>{"--stuck-bit", "0x20000"}));
    // Dump operands accept hex with a 0x prefix (0x20000 is 131072) as well as decimal.
    EXPECT_EQ(o.dump_address, 0x20000u);
    EXPECT_EQ(o.dump_length, 256u);
    EXPECT_EQ(o.output, "out.bin");
    EXPECT_EQ(o.Baud(), 115200);
    EXPECT_EQ(o.AllRegions(), 0);
}

// Every case must be refused with a non-empty reason. 0xFFFFFFFF with length 2 ends at
// 0x100000001, past 32 bits, and 4294967296 is 2^32 itself, so both are out of range. --device 3
// is taken above while 10 and -1 are not, and --turbo takes no value, so its =1 form is refused.
TEST(CommandLine, BadUsageIsRefusedWithAReason) {
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"erase"},
        {"--frobnicate", "ports"},
        {"--device", "10", "flash", "a.mot"},
        {"--device", "-1", "flash", "a.mot"},
        {"--port", "/dev/serial/by-id1", "flash", "a.mot"},  // 18 characters
        {"--port"},
        {"flash"},
        {"verify", "a.mot", "b.mot"},
        {"dump", "0x20000"},
        {"dump", "0x20000", "0x1_00"},
        {"dump", "0xFFFFFFFF", "2"},
        {"dump", "4294967296", "1"},
        {"restore", "-o", "x"},
        {"--sim", "--port", "COM2", "backup"},
        {"--sim-arg", "--wakeup", "backup"},
        {"--turbo=1", "backup"},
    };
    for (const auto& c : cases) {
        Options o;
        std::string error;
        // The first word names the failing case; the empty case has no c[0], hence the fallback
        // text.
        EXPECT_FALSE(Parse(c, &o, &error)) << (c.empty() ? "(nothing)" : c[0]);
        EXPECT_FALSE(error.empty());
    }
    // The 18-character port above is refused and this 15-character one accepted, so the length
    // limit sits between them.
    Options o;
    std::string error;
    EXPECT_TRUE(Parse({"--port", "/dev/pts/123456", "backup"}, &o, &error)) << error;  // 15
    // An unknown result word would match no record: refused, with the words it knows.
    EXPECT_FALSE(Parse({"--result", "bogus", "records"}, &o, &error));
    // The unknown word is echoed in capitals, followed by the list of accepted words; the next
    // parse shows a lower-case word is accepted.
    EXPECT_NE(error.find("BOGUS"), std::string::npos) << error;
    EXPECT_NE(error.find("PASS, OK, FAIL, MISMATCH"), std::string::npos) << error;
    EXPECT_TRUE(Parse({"--result", "mismatch", "records"}, &o, &error)) << error;
}

// --strict is accepted with verify but refused with flash, and --force with restore but not with
// backup. The timeout takes a whole non-negative number, in both the separate and the = form.
TEST(CommandLine, RunOptionsBelongToTheirCommands) {
    Options o;
    std::string error;
    ASSERT_TRUE(Parse({"--strict", "verify", "a.mot"}, &o, &error)) << error;
    EXPECT_TRUE(o.strict);
    // 60 is what the parser leaves when no --connect-timeout is given.
    EXPECT_EQ(o.connect_timeout, 60);
    ASSERT_TRUE(Parse({"--force", "--connect-timeout", "0", "restore"}, &o, &error)) << error;
    EXPECT_TRUE(o.force);
    EXPECT_EQ(o.connect_timeout, 0);  // wait for ever
    ASSERT_TRUE(Parse({"--connect-timeout=5", "backup"}, &o, &error)) << error;
    EXPECT_EQ(o.connect_timeout, 5);
    // --version is accepted with no command word.
    ASSERT_TRUE(Parse({"--version"}, &o, &error)) << error;
    EXPECT_TRUE(o.version);

    const std::vector<std::vector<const char*>> bad = {
        {"--strict", "flash", "a.mot"},          {"--force", "backup"},
        {"--connect-timeout", "-1", "backup"},   {"--connect-timeout", "1.5", "backup"},
        {"--connect-timeout", "soon", "backup"}, {"--connect-timeout"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(Parse(c, &o, &error)) << c[0] << " " << c[1];
    }
}

// JsonRequested scans the raw words apart from ParseCommandLine, so an unknown option such as
// --frobnicate does not hide --json. It skips a word taken as the value of --sim-arg or -o, and
// anything after "--".
TEST(CommandLine, JsonIsSeenEvenOnALineThatFails) {
    // Built the same way as Parse, with the program name in front.
    const auto requested = [](std::vector<const char*> args) {
        args.insert(args.begin(), "borvane");
        return cli::JsonRequested(static_cast<int>(args.size()), args.data());
    };
    EXPECT_TRUE(requested({"--frobnicate", "--json", "flash"}));
    EXPECT_TRUE(requested({"erase", "--json"}));
    EXPECT_FALSE(requested({"--sim-arg", "--json", "backup"}));  // a value, not the option
    EXPECT_FALSE(requested({"flash", "--", "--json"}));          // an operand
    EXPECT_FALSE(requested({"-o", "--json", "backup"}));
    EXPECT_FALSE(requested({"backup"}));
}

// ProgressLine takes the phase and its count, the total, the bytes per count, the elapsed time and
// the time of the last count, and the width. Here 10 of 40 fills 5 of 20 bar cells. 10 × 65536
// bytes in 5 s is 131072 B/s, shown as 128.0 KiB/s, and 0.5 s per block for the 30 left gives
// 0:15.
TEST(Progress, LineShowsCountBarRateElapsedAndTimeLeft) {
    const std::string line =
        cli::ProgressLine({cli::Phase::kErasing, 10}, 40, 65536, {5.0, 5.0}, 200);
    EXPECT_EQ(line, "erasing 10/40 [#####...............]  128.0 KiB/s  0:05  0:15 left");
    // A count past the total (the kernel counts what it walks) never overfills the bar.
    EXPECT_EQ(cli::ProgressLine({cli::Phase::kProgramming, 50}, 40, 0, {0.0, 0.0}, 200),
              "programming 40/40 [####################]  0:00");
    // With a total of 0 the bar and rate are left out, and the booting phase shows its step out of
    // 3 instead.
    EXPECT_EQ(cli::ProgressLine({cli::Phase::kBooting, 2}, 0, 0, {1.0, 0.0}, 200),
              "booting: step 2 of 3 done  0:01");
    // A width of 7 leaves room only for the seven letters of the phase word.
    EXPECT_EQ(cli::ProgressLine({cli::Phase::kErasing, 1}, 40, 1, {1.0, 1.0}, 7), "erasing");
}

TEST(Progress, RateAndTimeLeftHoldSteadyBetweenCounts) {
    // Ten blocks of 64 KiB were done 5 s into the phase; the polls that follow, before
    // the eleventh block, keep the rate and count the time left down.
    struct Case {
        double elapsed;
        const char* tail;
    };
    // The rate comes from the second time figure, so it stays at 128.0 KiB/s. Time left is 15 s
    // minus the time since the tenth block: at 7.0 s, 15 − 2 = 13; at 5.4 s the 14.6 s left still
    // shows 0:15; at 25 s it would be −5 and is held at 0:00.
    const std::vector<Case> cases = {
        {5.0, "128.0 KiB/s  0:05  0:15 left"},
        {5.4, "128.0 KiB/s  0:05  0:15 left"},
        {7.0, "128.0 KiB/s  0:07  0:13 left"},
        {25.0, "128.0 KiB/s  0:25  0:00 left"},  // overdue: nothing left to count down
    };
    for (const auto& c : cases) {
        const std::string line =
            cli::ProgressLine({cli::Phase::kProgramming, 10}, 40, 65536, {c.elapsed, 5.0}, 200);
        // Only the tail after the bar is checked, with the elapsed time and the full line printed
        // on failure.
        EXPECT_NE(line.find(c.tail), std::string::npos) << c.elapsed << ": " << line;
    }
}

TEST(Progress, WaitingForTheHandsetShowsThePortAndTheSeconds) {
    // Seconds are shown whole (12.4 as 12 s) next to the limit. With a limit of 0, no give-up
    // clause appears and 75 s reads as minutes and seconds, 1:15.
    EXPECT_EQ(cli::WaitingLine("/dev/ttyS0", 12.4, 60, 200),
              "waiting for the handset on /dev/ttyS0: 12 s (gives up after 60 s)");
    EXPECT_EQ(cli::WaitingLine("/dev/ttyS0", 75.0, 0, 200),
              "waiting for the handset on /dev/ttyS0: 1:15");
}

TEST(BlockPlan, RunsOfEqualMarks) {
    // A mark of 0 prints as "-". Equal neighbours join into a range such as 0-2, and a lone block
    // prints its index alone.
    EXPECT_EQ(cli::BlockRuns({'s', 's', 's', 0, 'x', 'x', 0}), "blocks 0-2 s, 3 -, 4-5 x, 6 -");
    EXPECT_EQ(cli::BlockRuns({'x'}), "blocks 0 x");
    EXPECT_EQ(cli::BlockRuns({}), "blocks none");
}

TEST(Json, StringsAreEscapedAndTheReportCarriesEveryField) {
    EXPECT_EQ(cli::JsonText(cli::Json("a\"b\\c\r\n\x01")), "\"a\\\"b\\\\c\\r\\n\\u0001\"");
    cli::Outcome o;
    o.exit_code = 1;
    o.status = -318;
    o.result = cli::Result::kFail;
    o.files.push_back({"/x/A.mot", 3, 0.25, 1.5});
    o.port = "COM1";
    o.device_index = 0;
    o.device_ini = "flashdev/Q810-2dev.ini";
    o.baud = 115200;
    o.stamps[0] = "00ff";
    o.started = "2026-01-02T03:04:05Z";
    o.ended = "2026-01-02T03:04:06Z";
    o.notes = {"a note"};
    // Both sides are parsed before comparing, so member order and spacing do not matter.
    // status_text follows from the status code -318, and members never set in o, such as
    // software_id, loader_version and the file's size and sha256, appear as null.
    EXPECT_EQ(
        cli::Json::parse(cli::JsonReport("flash", o)),
        cli::Json::parse(
            "{\"schema\": 2, \"command\": \"flash\", \"result\": \"FAIL\", \"exit_code\": 1, "
            "\"status\": -318, "
            "\"status_text\": \"Convert the mot to flash bin data failed\", \"message\": \"\", "
            "\"port\": \"COM1\", \"device\": {\"index\": 0, \"ini\": \"flashdev/Q810-2dev.ini\"}, "
            "\"baud\": 115200, \"loader_version\": null, "
            "\"stamps\": {\"hardware_id\": \"00ff\", \"software_id\": null, \"time_stamp\": null, "
            "\"seed\": null}, \"started\": \"2026-01-02T03:04:05Z\", \"ended\": "
            "\"2026-01-02T03:04:06Z\", \"seconds\": 0.000, \"bytes\": 0, "
            "\"files\": [{\"name\": \"/x/A.mot\", \"size\": null, \"sha256\": null, "
            "\"blocks\": 3, \"convert_seconds\": 0.250, \"download_seconds\": 1.500}], "
            "\"notes\": [\"a note\"], \"hint\": null, \"recorded\": null, "
            "\"record_error\": null}"));

    // Nothing known: nulls, never a missing member.
    const std::string empty = cli::JsonReport("", cli::Outcome{});
    // A default Outcome still yields every member: the listed keys must hold null, with device
    // null rather than an object.
    cli::Json v;
    std::string error;
    ASSERT_TRUE(cli::ParseJson(empty, &v, &error)) << error << empty;
    for (const char* key :
         {"command", "port", "device", "baud", "loader_version", "stamps", "started", "ended"}) {
        ASSERT_TRUE(v.contains(key)) << key;
        EXPECT_TRUE(v[key].is_null()) << key;
    }
}

// Bytes that are not UTF-8 (a file name with 0xFF, a loader version with control bytes)
// still give valid JSON, in the report and in the manifest alike.
TEST(Json, AnyBytesGiveValidJson) {
    // The texts hold bytes that are not UTF-8: 0xFF and 0xFE, a lone lead byte 0xC3, an encoded
    // surrogate and control bytes. The test only asks that the output parse as JSON, not how those
    // bytes are written.
    cli::Outcome o;
    o.message = "Error: cannot read /x/\xff\xfe.mot";
    // The length argument keeps the NUL and the z after it; a plain literal would end at the NUL.
    o.loader_version = std::string("V1\x01\x80\0z", 6);
    o.files.push_back({"/x/\xc3.mot", 1, 0.0, 0.0});
    o.notes = {"\xed\xa0\x80"};  // an encoded surrogate
    const std::string report = cli::JsonReport("flash", o);
    EXPECT_TRUE(nlohmann::json::accept(report)) << report;

    cli::BackupManifest m;
    m.file = "Target\xffGhost.Bin";
    // 13 bytes: "borvane " is 8, then 0x7F, ESC and "[0m".
    m.tool = std::string("borvane \x7f\x1b[0m", 13);
    const std::string manifest = cli::ManifestText(m);
    EXPECT_TRUE(nlohmann::json::accept(manifest)) << manifest;
}

TEST(Json, TimesAreUtcIso8601) {
    EXPECT_EQ(cli::UtcIso8601(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(cli::UtcIso8601(1700000000), "2023-11-14T22:13:20Z");
}

// The manifest is read as strict JSON: every fault of the grammar is refused, and so is
// a size that is not a whole, non-negative number; sizes past 32 bits and escapes are read.
TEST(Manifest, IsReadAsStrictJson) {
    const auto manifest = [](const std::string& size) {
        return "{\"size\": " + size + ", \"sha256\": \"" + std::string(64, 'a') +
               "\", \"devices\": [], \"file\": \"x\\u00e9\\n\\\"\", \"t\": true, \"n\": null}";
    };
    cli::BackupManifest back;
    std::string error;
    ASSERT_TRUE(cli::ParseManifest(manifest("4294967296"), &back, &error)) << error;
    // 4294967296 is 2^32, one past the largest 32-bit value, so the size field must hold more than
    // 32 bits.
    EXPECT_EQ(back.size, 4294967296u);
    EXPECT_EQ(back.file, "x\xc3\xa9\n\"");
    // 1e3 is refused although its value is whole, and so is a quoted number.
    for (const char* size : {"2.5", "-3", "1e3", "\"1\"", "true", "null"}) {
        EXPECT_FALSE(cli::ParseManifest(manifest(size), &back, &error)) << size;
    }
    // Among these are a leading zero (01), a dot with no digits after it, a raw control byte in a
    // string, a trailing comma, an unknown escape \q, and text after a complete value.
    for (const char* bad : {"", "{", "{\"a\": }", "[1, 2", "{\"a\" 1}", "{} x", "\"\\q\"", "tru",
                            "01", "1.", "{\"a\": \"\x01\"}", "[1,]"}) {
        EXPECT_FALSE(cli::ParseManifest(bad, &back, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // Nesting deeper than any manifest is refused, not followed to the end of the stack.
    EXPECT_FALSE(cli::ParseManifest(std::string(100000, '['), &back, &error));
}

// A worker's lines as the station reads them back: progress, the report, its end, and
// nothing else; a progress line is written only when it changes.
TEST(WorkerChannel, LinesWrittenAreLinesRead) {
    // The channel writes to the pipe's write end and the test reads the read end. The second,
    // identical Progress call must write nothing, so the channel gives four lines, not five.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    cli::WorkerChannel channel(fds[1]);
    channel.Progress(8195, 12, 65536, -1);
    channel.Progress(8195, 12, 65536, -1);
    channel.Progress(-2, 0, 0, 7.6);
    channel.Report("{\"result\": \"PASS\"}");
    channel.End();
    // Closing the write end lets read return 0 once the data is drained, which ends the loop.
    close(fds[1]);
    std::string pending;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) pending.append(buffer, n);
    close(fds[0]);
    // The appended text tests the line splitter. The CR of "junk\r\n" is dropped, and "rest" has
    // no newline, so it stays in pending for a later call.
    pending += "junk\r\nP 1 2\nrest";
    const auto lines = cli::TakeLines(pending);
    EXPECT_EQ(pending, "rest");
    // Six lines: two progress, the report and the end from the channel, then junk and "P 1 2".
    ASSERT_EQ(lines.size(), 6u);
    using Kind = cli::WorkerLine::Kind;
    const cli::WorkerLine first = cli::ParseWorkerLine(lines[0]);
    EXPECT_EQ(first.kind, Kind::kProgress);
    EXPECT_EQ(first.value, 8195);
    EXPECT_EQ(first.units, 12);
    EXPECT_EQ(first.bytes, 65536.0);
    EXPECT_EQ(first.waited, -1.0);
    const cli::WorkerLine waiting = cli::ParseWorkerLine(lines[1]);
    EXPECT_EQ(waiting.value, -2);
    // The 7.6 s wait comes back as 7, so the wait travels in whole seconds.
    EXPECT_EQ(waiting.waited, 7.0);
    const cli::WorkerLine report = cli::ParseWorkerLine(lines[2]);
    EXPECT_EQ(report.kind, Kind::kReport);
    EXPECT_EQ(report.report, "{\"result\": \"PASS\"}");
    EXPECT_EQ(cli::ParseWorkerLine(lines[3]).kind, Kind::kEnd);
    EXPECT_EQ(lines[4], "junk");
    EXPECT_EQ(cli::ParseWorkerLine(lines[4]).kind, Kind::kOther);
    // "P 1 2" has too few figures to be progress.
    EXPECT_EQ(cli::ParseWorkerLine(lines[5]).kind, Kind::kOther);
    // Figures no worker sends are no progress: the view would compute rates from them.
    for (const char* odd :
         {"P 1 2 nan -1", "P 1 2 inf -1", "P 1 -2 0 -1", "P 1 2 -3 -1", "P 1 2 3 -5", "E 1"})
        EXPECT_EQ(cli::ParseWorkerLine(odd).kind, Kind::kOther) << odd;
}

// The size 0x300000 equals the two devices' sizes added, 0x200000 + 0x100000; the fourth stamp is
// unknown.
cli::BackupManifest SampleManifest() {
    cli::BackupManifest m;
    m.file = "TargetGhost.Bin";
    m.size = 0x300000;
    m.sha256 = std::string(64, 'a');
    m.date = "2026-01-02T03:04:05Z";
    m.tool = "borvane 0.1.0";
    m.devices = {{0x0, 0x200000}, {0x01000000, 0x100000}};
    m.stamps = {std::string(64, '1'), std::string(64, '2'), std::string(64, '3'), std::nullopt};
    return m;
}

// A round trip through ManifestText and ParseManifest must keep every field. The refusals include
// a non-object, missing members, a sha256 that is not 64 hex digits, and a negative size.
TEST(Manifest, RoundTripAndRefusals) {
    const cli::BackupManifest m = SampleManifest();
    cli::BackupManifest back;
    std::string error;
    ASSERT_TRUE(cli::ParseManifest(cli::ManifestText(m), &back, &error)) << error;
    EXPECT_EQ(back.file, m.file);
    EXPECT_EQ(back.size, m.size);
    EXPECT_EQ(back.sha256, m.sha256);
    EXPECT_EQ(back.date, m.date);
    EXPECT_EQ(back.tool, m.tool);
    ASSERT_EQ(back.devices.size(), 2u);
    EXPECT_EQ(back.devices[1].start, 0x01000000u);
    EXPECT_EQ(back.devices[1].size, 0x100000u);
    EXPECT_EQ(back.stamps, m.stamps);

    for (const char* bad : {"", "[]", "{\"size\": 1}", "not json",
                            "{\"size\": 1, \"sha256\": \"zz\", \"devices\": []}",
                            "{\"size\": -1, \"sha256\": \"aa\", \"devices\": []}"}) {
        EXPECT_FALSE(cli::ParseManifest(bad, &back, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// IntegrityProblems compares the manifest with the size, SHA-256 and layout found. It returns one
// text per difference, in the order size, SHA-256, layout; the last case differs in all three.
TEST(Manifest, ChecksNameWhatDiffers) {
    const cli::BackupManifest m = SampleManifest();
    const std::string sha = m.sha256;
    const std::vector<cli::DeviceLayout> layout = m.devices;
    struct Case {
        uint64_t size;
        std::string sha;
        std::vector<cli::DeviceLayout> layout;
        std::vector<std::string> words;  // one problem each, in this order
    };
    // The layout cases first drop the second device, then move its start from 0x01000000 to
    // 0x02000000; each gives a single layout problem.
    const std::vector<Case> cases = {
        {0x300000, sha, layout, {}},
        {0x2FFFFF, sha, layout, {"size"}},
        {0x300000, std::string(64, 'b'), layout, {"SHA-256"}},
        {0x300000, sha, {{0x0, 0x200000}}, {"layout"}},
        {0x300000, sha, {{0x0, 0x200000}, {0x02000000, 0x100000}}, {"layout"}},
        {1, std::string(64, 'b'), {}, {"size", "SHA-256", "layout"}},
    };
    for (const auto& c : cases) {
        const auto problems = cli::IntegrityProblems(m, c.size, c.sha, c.layout);
        ASSERT_EQ(problems.size(), c.words.size()) << c.size;
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_NE(problems[i].find(c.words[i]), std::string::npos) << problems[i];
        }
    }

    // Stamps: only records known on both sides and different make a note.
    records::Stamps handset = m.stamps;
    EXPECT_TRUE(cli::StampDifferences(m, handset).empty());
    handset[3] = std::string(64, '9');  // unknown in the manifest
    EXPECT_TRUE(cli::StampDifferences(m, handset).empty());
    // Index 1 is known on both sides and differs, so it alone gives a note, named software_id.
    // Index 2 is known only in the manifest, and index 3 only on the handset.
    handset[1] = std::string(64, '0');
    handset[2] = std::nullopt;  // unknown on the handset
    const auto notes = cli::StampDifferences(m, handset);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("software_id"), std::string::npos) << notes[0];
}

// ManifestPath puts the manifest beside the backup as b.bin.json. WriteManifest returns an empty
// string on success and replaces the older text written first.
TEST(Manifest, WrittenAtomicallyBesideTheFile) {
    testsupport::ScratchStartDir dir;
    const std::string backup = (dir.path() / "b.bin").string();
    dir.Write("b.bin.json", "an older manifest");
    ASSERT_EQ(cli::WriteManifest(cli::ManifestPath(backup), SampleManifest()), "");
    cli::BackupManifest back;
    std::string error;
    EXPECT_TRUE(cli::ParseManifest(dir.Read("b.bin.json"), &back, &error)) << error;
    // Only the manifest is left: no temporary beside it.
    int files = 0;
    // Counting entries shows the write left no temporary. b.bin itself was never created, so the
    // one entry is the manifest.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1);
    // A folder that does not exist: the reason, and nothing written.
    const std::string error_text =
        cli::WriteManifest((dir.path() / "none" / "b.bin.json").string(), SampleManifest());
    // The error text carries the system's message for a missing directory.
    EXPECT_NE(error_text.find("No such file or directory"), std::string::npos) << error_text;

    dir.Write("data.bin", "abc");
    std::string hex;
    uint64_t size = 0;
    // HashFile gives the hex digest and the size; "abc" hashes to the same value as the standard
    // SHA-256 vector for "abc".
    ASSERT_TRUE(cli::HashFile((dir.path() / "data.bin").string(), &hex, &size, &error)) << error;
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Two devices: a boot-block device at 0 (four 8 KiB blocks, then 64 KiB blocks) and a
// uniform one at 0x01000000.
std::vector<cli::DeviceView> TwoDevices(uint32_t r0_start, uint32_t r0_len, uint32_t r1_start,
                                        uint32_t r1_len) {
    // The fourth and fifth info fields take the region passed in. The third is the block count, 7
    // here and 4 below, matching the loops.
    cli::DeviceView a;
    a.info = {0, 0x40000, 7, r0_start, r0_len, 1};
    uint32_t at = 0;
    for (int i = 0; i < 7; ++i) {
        // Blocks 0–3 are 8 KiB at 0, 0x2000, 0x4000 and 0x6000, and blocks 4–6 are 64 KiB from
        // 0x8000, so the blocks end at 0x38000.
        const uint32_t size = i < 4 ? 0x2000 : 0x10000;
        a.block_start.push_back(at);
        a.block_size.push_back(size);
        a.marks.push_back(0);
        at += size;
    }
    cli::DeviceView b;
    b.info = {0x01000000, 0x40000, 4, r1_start, r1_len, 0};
    // Block i of the second device starts at 0x01000000 + i × 0x10000, up to 0x01030000.
    for (uint32_t i = 0; i < 4; ++i) {
        b.block_start.push_back(0x01000000 + i * 0x10000);
        b.block_size.push_back(0x10000);
        b.marks.push_back(0);
    }
    return {a, b};
}

TEST(DeviceViews, OffsetsOfARegionFileMapToAddressesAcrossDevices) {
    // The region file lays the regions end to end. Device a's 0x100 bytes at 0x8000 fill offsets
    // 0–0xFF, and device b's 0x20 bytes at 0x01000010 fill 0x100–0x11F. So 0xFF maps to 0x80FF,
    // 0x100 to the start of b's region, and 0x120 is past the end.
    const auto spans = cli::ImageSpans(TwoDevices(0x8000, 0x100, 0x01000010, 0x20));
    uint32_t address = 0;
    ASSERT_TRUE(cli::AddressOfOffset(spans, 0xFF, &address));
    EXPECT_EQ(address, 0x80FFu);
    ASSERT_TRUE(cli::AddressOfOffset(spans, 0x100, &address));
    EXPECT_EQ(address, 0x01000010u);
    EXPECT_FALSE(cli::AddressOfOffset(spans, 0x120, &address));
}

TEST(DeviceViews, FullCheckValueNamesItsWindow) {
    // The kernel's windows (dl_GetCheckWalk): value 8193 names the first.
    const std::vector<BorvaneCheckEntry> windows = {
        {0x0, 0x1FFFF}, {0x20000, 0x0100FFFF}, {0x01010000, 0x0102FFFF}, {0x01030000, 0x0103FFFF}};
    // Values map to windows by value − 8193: 8195 gives index 2, 8197 gives index 4, one past the
    // four windows, and 8192 falls below the first.
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(cli::MismatchWindow(windows, 8193, &first, &last));
    EXPECT_EQ(first, 0x0u);
    EXPECT_EQ(last, 0x1FFFFu);
    ASSERT_TRUE(cli::MismatchWindow(windows, 8195, &first, &last));
    EXPECT_EQ(first, 0x01010000u);
    EXPECT_EQ(last, 0x0102FFFFu);
    EXPECT_FALSE(cli::MismatchWindow(windows, 8197, &first, &last));  // past the ranges
    EXPECT_FALSE(cli::MismatchWindow(windows, 8192, &first, &last));
}

// The README's Status code table is the guide's own rows, every code of the enumeration.
TEST(StatusText, ReadmeTableIsTheGuide) {
    // The README is found through the BORVANE_README_PATH macro, and the generated rows must
    // appear in it verbatim.
    std::ifstream in(BORVANE_README_PATH);
    std::stringstream readme;
    readme << in.rdbuf();
    const std::string rows = frontend::binding::StatusGuideMarkdown();
    EXPECT_NE(readme.str().find(rows), std::string::npos) << "README rows should be:\n" << rows;
    // -319 has no row, so FindStatusGuide gives null for it.
    for (int code : {0, -300, -305, -311, -318, -330, -345, -356})
        EXPECT_NE(frontend::binding::FindStatusGuide(code), nullptr) << code;
    EXPECT_EQ(frontend::binding::FindStatusGuide(-319), nullptr);
    Options o;
    std::string error;
    // "explain 318" and "explain -- -318" both give -318. A positive code is taken as its
    // negative, and "--" keeps -318 from being read as an option.
    for (const auto& args : {std::vector<const char*>{"explain", "318"},
                             std::vector<const char*>{"explain", "--", "-318"}}) {
        ASSERT_TRUE(Parse(args, &o, &error)) << error;
        EXPECT_EQ(o.explain_code, -318);
    }
    // A missing or non-numeric code is refused.
    EXPECT_FALSE(Parse({"explain"}, &o, &error));
    EXPECT_FALSE(Parse({"explain", "x"}, &o, &error));
}

TEST(StationSummary, StatusTextFollowsTheResult) {
    // SummaryStatusText picks the text by result. For MISMATCH the message wins over status_text;
    // INTERRUPTED and TIMEOUT get fixed texts whatever the status, the timeout one using the 30
    // passed in; FAIL keeps status_text.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({"result":"MISMATCH","status":0,"status_text":"OK","message":"Faided in File[0] block 0x3"})",
         "Faided in File[0] block 0x3"},
        {R"({"result":"INTERRUPTED","status":-300,"status_text":"Bad first time response"})",
         "stopped by the operator"},
        {R"({"result":"TIMEOUT","status":-300,"status_text":"Bad first time response"})",
         "no handset answered within 30 s"},
        {R"({"result":"FAIL","status":-318,"status_text":"Convert the mot to flash bin data failed"})",
         "Convert the mot to flash bin data failed"},
    };
    for (const auto& [report, text] : cases)
        EXPECT_EQ(cli::SummaryStatusText(cli::Json::parse(report), 30), text) << report;
}

TEST(StatusText, TableAndUnknownCodes) {
    // Codes with no row, including the positive 1, all give the same fallback text.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "OK"},
        {-300, "Bad first time response"},
        {-305, "Third time target's response time-out"},
        {-310, "Missing config.ini file"},
        {-311, "Missing fldevice.ini file"},
        {-318, "Convert the mot to flash bin data failed"},
        {-324, "SETRTSDTR failed"},
        {-330, "Jtag COM port wrong"},
        {-340, "Receive the Time Stamp ID wrong"},
        {-345, "Read flash data failed"},
        {-320, "Open serial port failed"},
        {-331, "Baud rate change not confirmed"},
        {-355, "Open backup file failed"},
        {-356, "Write backup file failed"},
        // codes without a row
        {-319, "Unknow status"},
        {-999, "Unknow status"},
        {1, "Unknow status"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(frontend::binding::StatusText(code), text) << code;
}

TEST(PortHint, EachCauseSaysWhatToCheck) {
    using frontend::ports::PortCause;
    // Each hint must name the option passed in ("PORT") and the device, plus the cause's own
    // words.
    struct Case {
        frontend::ports::PortDiagnosis diagnosis;
        std::vector<std::string> words;
    };
    // The diagnosis fields run: cause, device, group, the processes holding the port (each an id
    // and a name), and the system error text.
    frontend::ports::PortDiagnosis busy{
        PortCause::kBusy, "/dev/ttyUSB0", "", {{4242, "minicom"}}, ""};
    frontend::ports::PortDiagnosis busy_unknown{PortCause::kBusy, "/dev/ttyUSB0", "", {}, ""};
    // With no holder known, the busy hint falls back to "another program"; kOther passes the error
    // text through unchanged.
    const std::vector<Case> cases = {
        {{PortCause::kMissing, "/dev/ttyUSB0", "", {}, ""}, {"does not exist", "borvane ports"}},
        {{PortCause::kPermission, "/dev/ttyUSB0", "dialout", {}, ""},
         {"permission", "dialout", "usermod"}},
        {busy, {"in use", "process 4242 (minicom)"}},
        {busy_unknown, {"in use", "another program"}},
        {{PortCause::kNotTerminal, "/dev/null", "", {}, ""}, {"not a terminal", "borvane ports"}},
        {{PortCause::kOther, "/dev/ttyS0", "", {}, "Input/output error"}, {"Input/output error"}},
    };
    for (const auto& c : cases) {
        const std::string hint = cli::PortHint("PORT", c.diagnosis);
        EXPECT_NE(hint.find("PORT"), std::string::npos) << hint;
        EXPECT_NE(hint.find(c.diagnosis.device), std::string::npos) << hint;
        for (const auto& w : c.words)
            EXPECT_NE(hint.find(w), std::string::npos) << w << ": " << hint;
    }
}

}  // namespace
