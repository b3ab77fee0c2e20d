// What a run checks and shows before and while it talks to the handset: the check of its
// files, where it is, the log's line breaks and the texts of its ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "borvane.h"
#include "log_text.h"
#include "operator_run.h"
#include "preflight.h"
#include "run_clock.h"
#include "run_texts.h"
#include "support/kernel_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

// A header record, one S3 record carrying four data bytes and an end record; the good.mot case
// below counts those four bytes.
constexpr const char* kOneRecord =
    "S00600004844521B\r\nS3090002000001020304EA\r\nS70500000000FA\r\n";

// Data bytes are taken from each S3 record's count field minus four address bytes and one checksum
// byte. "S3ff" gives 255 - 4 - 1 = 250, even though the line holds no such data. Lower-case "s3"
// and a bare "\n" are accepted. A file whose S3 records carry no data, or are too short or
// unreadable, counts as having none.
TEST(Preflight, RefusesWhatAConversionWouldRefuseOrProgramsNothing) {
    testsupport::ScratchStartDir dir;
    const fs::path d = dir.path();
    const std::string fifo = (d / "pipe.mot").string();
    // A real FIFO, so the check must refuse by file type and not just by a failed read.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* problem;  // empty: passes
        uint64_t bytes;
    } cases[] = {
        {Write(d / "good.mot", kOneRecord), "", 4},
        {Write(d / "lower.mot", "s3090002000001020304\nS3ff\n"), "", 250},  // S3 with count FF
        {Write(d / "empty.mot", ""), "the file is empty", 0},
        {Write(d / "s1only.mot", "S1130000000102030405060708090A0B0C0D0E0F74\n"),
         "the file holds no S3 data records", 0},
        {Write(d / "noData.mot", "S30500020000F8\nS3\nS3zz00\n"),
         "the file holds no S3 data records", 0},
        {(d / "absent.mot").string(), "No such file or directory", 0},
        {d.string(), "not a regular file (a folder)", 0},
        {fifo, "not a regular file (a FIFO)", 0},
        {"/dev/null", "not a regular file (a device)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto check = frontend::run::CheckFirmwareFile(c.path);
        EXPECT_EQ(check.problem, c.problem);
        if (check.problem.empty()) {
            EXPECT_EQ(check.data_bytes, c.bytes);
        }
    }
    // Root can read a file whatever its mode, so the permission case runs only for other users.
    if (geteuid() != 0) {
        const std::string locked = Write(d / "locked.mot", kOneRecord);
        chmod(locked.c_str(), 0);
        EXPECT_EQ(frontend::run::CheckFirmwareFile(locked).problem, "Permission denied");
    }
}

// A kernel whose every step counts its calls and succeeds.
int g_calls = 0;
// The counters are plain functions that a binding's function pointers can hold, so the count lives
// in a global that each test resets.
int CountInit(const char*, int, int, int) {
    // The comma operator counts the call and then returns 0, the success result.
    return ++g_calls, 0;
}
int CountConvert(const char*, int) {
    return ++g_calls, 0;
}
int CountErase(unsigned, unsigned, int) {
    return ++g_calls, 0;
}
int CountDl(const char*) {
    return ++g_calls, 0;
}
int CountNone() {
    return ++g_calls, 0;
}

// Binds these nine members to counters; a count still at zero after a run shows that none of them
// was called.
frontend::binding::KernelBinding CountingKernel() {
    frontend::binding::KernelBinding k;
    k.MultiFile_InitRs232 = CountInit;
    k.MultiFile_InitJtag = CountInit;
    k.MultiFile_Convert = CountConvert;
    k.MultiFile_Erase = CountErase;
    k.MultiFile_Dl = CountDl;
    k.MultiFile_FactoryCheck = CountNone;
    k.MultiFile_End = CountNone;
    k.ReportNumOfMotBlock = CountNone;
    k.dl_Exit = CountNone;
    return k;
}

// Keeps the last value each callback received, so one recorder can be reused across runs.
struct Recorder : frontend::run::OperatorRunObserver {
    std::vector<uint64_t> planned;
    bool linked = false;
    frontend::run::OperatorRunResult end;
    void Planned(const std::vector<uint64_t>& bytes) override { planned = bytes; }
    void Linked() override { linked = true; }
    void Ended(const frontend::run::OperatorRunResult& r) override { end = r; }
};

// Eleven files, with the last one empty: every file is checked before any kernel call, and the
// result names the failing index and path.
TEST(Preflight, ABadFileAnywhereEndsTheRunBeforeTheLinkAndIsNamed) {
    testsupport::ScratchStartDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 11; ++i)
        files.push_back(Write(dir.path() / ("F" + std::to_string(i) + ".mot"), kOneRecord));
    files[10] = Write(dir.path() / "F10.mot", "");
    frontend::run::OperatorJob job;
    job.paths = files;
    frontend::binding::KernelBinding k = CountingKernel();
    Recorder rec;
    g_calls = 0;
    const auto r = frontend::run::RunOperatorDownload(k, job, rec);
    EXPECT_EQ(g_calls, 0);  // the handset was never touched
    EXPECT_FALSE(rec.linked);
    EXPECT_EQ(r.kind, frontend::run::OperatorRunResult::Kind::kFailed);
    EXPECT_EQ(r.step, frontend::run::RunStep::kPreflight);
    // A preflight refusal is reported under the conversion-failed status, with the step set to
    // kPreflight.
    EXPECT_EQ(r.status, BORVANE_CONVERT_IMAGE_FAILED);
    EXPECT_EQ(r.file, 10);
    EXPECT_EQ(r.detail, "File[10] " + files[10] + ": the file is empty");
    EXPECT_EQ(rec.end.detail, r.detail);

    // With every file good the run goes on, and the files' sizes are handed on first.
    files[10] = Write(dir.path() / "F10.mot", kOneRecord);
    job.paths = files;
    // The same recorder is reused; Planned receives each file's data byte count, 4 for each of the
    // eleven.
    const auto passed = frontend::run::RunOperatorDownload(k, job, rec);
    EXPECT_EQ(passed.kind, frontend::run::OperatorRunResult::Kind::kPassed);
    EXPECT_EQ(rec.planned, std::vector<uint64_t>(11, 4));
}

// The remaining time is the bytes left divided by the rate of bytes done since the first file
// started. At 16000, 1000 of 4000 bytes were done in 10 s, so 3000 bytes at 100 B/s gives 30 s. At
// 21000, verifying counts file 0 as fully written: 3000 bytes in 15 s, so 1000 left gives 5 s. At
// 22000 the rate is 3000 bytes in 16 s, so 1000 left gives 16/3 s.
TEST(RunClock, PositionElapsedAndTimeLeftFromBytesDone) {
    frontend::run::RunClock clock;
    EXPECT_EQ(clock.ElapsedText(0), "Elapsed 00:00");
    clock.Start(1000);
    EXPECT_EQ(clock.PositionText(), "");
    clock.Planned({3000, 1000});
    EXPECT_EQ(clock.LeftText(2000, BORVANE_PROGRESS_IDLE), "Left --:--");  // no file yet
    clock.FileStarted(0, 6000);                                            // 5 s to open the link
    clock.FileBlocks(0, 3);
    EXPECT_EQ(clock.PositionText(), "File 1 of 2");
    EXPECT_EQ(clock.LeftText(8000, BORVANE_PROGRESS_PROGRAMMING), "Left --:--");  // none written
    // One block of three written in 10 s: 1000 of 4000 bytes, 30 s to go.
    EXPECT_EQ(clock.LeftText(16000, BORVANE_PROGRESS_PROGRAMMING + 1), "Left 00:30");
    EXPECT_EQ(clock.ElapsedText(16000), "Elapsed 00:15");
    // Checking the file: all of it is written.
    EXPECT_NEAR(clock.SecondsLeft(21000, BORVANE_PROGRESS_VERIFYING), 5.0, 1e-9);
    clock.FileDone(0);
    clock.FileStarted(1, 21000);
    EXPECT_EQ(clock.PositionText(), "File 2 of 2");
    // Erasing writes nothing: the estimate rests on the files done.
    EXPECT_NEAR(clock.SecondsLeft(22000, BORVANE_PROGRESS_ERASING + 1), 16.0 / 3, 1e-9);
    // The tick counter wraps between two readings.
    clock.Start(0xFFFFF000u);
    // The elapsed time survives the wrap of the 32-bit tick count: 65000 ms later reads as 01:05.
    EXPECT_EQ(clock.ElapsedText(static_cast<uint32_t>(0xFFFFF000u + 65000u)), "Elapsed 01:05");
    // 3725.4 s is 1 h 2 min 5 s; the fraction is dropped and the hours get no leading zero.
    EXPECT_EQ(frontend::run::ClockText(3725.4), "1:02:05");
}

TEST(StarLineBreak, AWholeLineAfterStarsStartsOnItsOwn) {
    frontend::binding::StarLineBreak brk;
    std::string out;
    for (const char* piece : {"-- Download ...\r\n", "*", "*", "-- Programming flash ...\r\n", "*",
                              "\r\n", "-- Done\r\n"})
        out += brk.Feed(piece);
    // A "--" line right after stars gets a "\n" before it, which gives "**\n-- Programming". A
    // "\r\n" straight after a star already ends the line, so no extra break is added.
    EXPECT_EQ(out, "-- Download ...\r\n**\n-- Programming flash ...\r\n*\r\n-- Done\r\n");
}

TEST(RunTexts, EndsAndSeparatorAndTheEmulatorLibraryHint) {
    // A known code maps to its own text; an unknown one such as -999 gets the fallback text shown,
    // with the code appended either way.
    EXPECT_EQ(frontend::run::FailedResultText(-318),
              "FAILED: Convert the mot to flash bin data failed (Code:-318)");
    EXPECT_EQ(frontend::run::FailedResultText(-999), "FAILED: Unknow status (Code:-999)");
    EXPECT_EQ(frontend::run::RunSeparator("2024-05-01 12:00:00", "COM1", {"/a/A.mot", "/b/B.mot"}),
              "==== 2024-05-01 12:00:00  port COM1  files: /a/A.mot, /b/B.mot ====");
    // 19 characters, the same shape as the date and time in the separator example.
    EXPECT_EQ(frontend::run::NowDateTime().size(), 19u);

    const std::string hint =
        frontend::run::ExplainKernelMessage("Error loading libvexolin.so.", "DLL Error", "/st");
    EXPECT_EQ(hint.rfind("Error loading libvexolin.so.\r\n", 0), 0u);  // the kernel's text first
    EXPECT_NE(hint.find("start directory /st"), std::string::npos);
    EXPECT_NE(hint.find("board.pol"), std::string::npos);
    // With the system's reason behind the file's name, as the kernel words it now.
    const std::string why = "Error loading libvexolin.so: /st/libvexolin.so: cannot open";
    // The hint also applies when the system's reason follows the file name.
    EXPECT_EQ(frontend::run::ExplainKernelMessage(why, "DLL Error", "/st").rfind(why + "\r\n", 0),
              0u);
    // Any other message is returned unchanged, with no hint added.
    EXPECT_EQ(frontend::run::ExplainKernelMessage("Other", "DLL Error", "/st"), "Other");
}

}  // namespace
