// The platform seams, on whichever platform the tests run: binary files, replacing a
// file, path rules, the current and program directories, the stop event and libraries
// loaded at run time.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binary_file.h"
#include "dynamic_library.h"
#include "file_replace.h"
#include "host/host.h"
#include "ops/kernel_file.h"
#include "ops/replacing_file.h"
#include "path_rules.h"
#include "start_directory.h"
#include "state/kernel_state.h"
#include "stop_event.h"
#include "system_error.h"
#include "support/kernel_fixture.h"
#include "support/scratch_dir.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace platform = borvane::platform;

// Bytes a text mode would change: CR LF pairs, lone LF and CR, and 0x1A (a text-mode
// end of file), then every byte value.
std::string AwkwardBytes() {
    // The string opens with a CR LF pair, a lone LF, a lone CR and two 0x1A bytes, so a text-mode
    // layer meets them before the 256-value run. It closes with one more 0x1A, so a layer that
    // stops at that byte would lose the tail. The total is 8 + 256 + 1 = 265 bytes, byte 0
    // included.
    std::string bytes = "\r\n\n\r\x1A\x1A\r\n";
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes + "\x1A";
}

// The file is opened with platform::kOpenRead, the flags the seam itself uses, so any translation
// those flags allow would show as a difference from the written bytes. A failed open returns the
// marker "<cannot open>", which can never equal the test data.
std::string ReadThroughSeam(const fs::path& path) {
    const int fd = ::open(path.string().c_str(), platform::kOpenRead);
    if (fd < 0) return "<cannot open>";
    std::string bytes;
    char buffer[512];
    for (;;) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        // Zero (end of file) and a negative result (error) both end the loop, so an error yields
        // only what was read so far.
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The names are sorted so comparisons with an expected list do not depend on the directory's
// iteration order; a temporary file left beside the target shows up here as an extra name.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes written through ReplacingFile are checked three ways: the size on disk, the scratch
// directory's reader, and a read through the seam's own descriptor. A translation in either the
// writer or the reader would change the count or the bytes.
TEST(BinaryFiles, AFileTheKernelWritesHoldsExactlyItsBytesAndReadsBackSo) {
    testsupport::ScratchDir dir("borvane-platform");
    const std::string bytes = AwkwardBytes();
    const fs::path path = dir / "TargetGhost.Bin";
    borvane::ops::ReplacingFile file(path.string().c_str());
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(fs::file_size(path), bytes.size());
    EXPECT_EQ(dir.Read("TargetGhost.Bin"), bytes);
    EXPECT_EQ(ReadThroughSeam(path), bytes);
}

// backup -o over an earlier backup: the new file takes the name, the old one's bytes
// are gone, and no temporary file is left beside it.
TEST(FileReplacement, ANewFileReplacesAnExistingOne) {
    testsupport::ScratchDir dir("borvane-platform");
    // The old content is longer than the new. A write that overwrote in place without truncating
    // would leave the old tail behind, so the read would not equal "new".
    dir.Write("TargetGhost.Bin", "old backup, longer than the new one");
    {
        // The block destroys the ReplacingFile before the folder is listed, so whatever its
        // destructor does has finished when the test looks for stray files.
        borvane::ops::ReplacingFile file((dir / "TargetGhost.Bin").string().c_str());
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Write(reinterpret_cast<const uint8_t*>("new"), 3));
        // On failure the message shows std::strerror of file.error(), which is read as an errno
        // value.
        ASSERT_TRUE(file.Commit()) << std::strerror(file.error());
    }
    EXPECT_EQ(dir.Read("TargetGhost.Bin"), "new");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"TargetGhost.Bin"});
}

// A durable move (after the file was flushed) and a plain one (for a file that was not)
// both leave the new bytes under the final name.
TEST(FileReplacement, TheSeamMovesAFileOverAnotherAndReportsAMissingSource) {
    // The same sequence runs twice. With durable true, the descriptor is synced before close and
    // the move is asked to be durable; with false, neither happens.
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "not durable");
        testsupport::ScratchDir dir("borvane-platform");
        dir.Write("final", "old");
        std::string temp;
        // CreateFileBeside returns an open descriptor and writes the name it chose into temp. The
        // next check requires that name to sit in the target's own folder.
        const int fd = platform::CreateFileBeside((dir / "final").string(), &temp);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(fs::path(temp).parent_path(), dir.path());
        ASSERT_EQ(::write(fd, "new", 3), 3);
        if (durable) {
            EXPECT_EQ(platform::SyncFile(fd), 0);
        }
        ::close(fd);
        const std::string final_path = (dir / "final").string();
        EXPECT_EQ(platform::ReplaceFileWith(temp.c_str(), final_path.c_str(), durable), 0);
        EXPECT_EQ(dir.Read("final"), "new");
        EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"final"});
        // The first move consumed the temporary name, so repeating the move must return ENOENT and
        // leave the final file's bytes as they were.
        EXPECT_EQ(platform::ReplaceFileWith(temp.c_str(), final_path.c_str(), durable), ENOENT);
        EXPECT_EQ(dir.Read("final"), "new");
    }
}

// Each row gives a path and what the three path functions should report for it.
struct PathCase {
    const char* path;
    bool absolute;
    std::size_t base;    // offset of the base name
    const char* folder;  // FolderOf
};

TEST(PathRules, SeparatorsAbsolutePathsBaseNamesAndFolders) {
    // For example, "fw/Vovu.q810.mot" has its base name at offset 3, just past the slash, and
    // folder "fw". A bare name and the empty path give offset 0 and folder ".". A file in the root
    // keeps "/" as its folder rather than an empty string.
    const std::vector<PathCase> common = {
        {"Vovu.q810.mot", false, 0, "."},
        {"fw/Vovu.q810.mot", false, 3, "fw"},
        {"/fw/App.mot", true, 4, "/fw"},
        {"/App.mot", true, 1, "/"},
        {"", false, 0, "."},
    };
#if defined(_WIN32)
    // A drive letter followed by either separator counts as absolute, and "C:\\LP.mot" keeps
    // "C:\\" as its folder. A UNC name's base starts after the server and share, at offset 2 + 6 +
    // 1 + 5 + 1 = 15. "C:App.mot", a drive with no separator, counts as relative, with offset 0
    // and folder ".".
    const std::vector<PathCase> own = {
        {"C:\\fw\\Vovu.q810.mot", true, 6, "C:\\fw"},
        {"C:/fw/LP.q810.mot", true, 6, "C:/fw"},
        {"C:\\LP.mot", true, 3, "C:\\"},
        {"fw\\sub\\RSPK.mot", false, 7, "fw\\sub"},
        {"\\\\server\\share\\App.mot", true, 15, "\\\\server\\share"},
        {"C:App.mot", false, 0, "."},
    };
#else
    const std::vector<PathCase> own = {
        {"fw\\Vovu.q810.mot", false, 0, "."},  // a backslash is part of a name here
    };
#endif
    // The loop walks pointers to both tables so one body checks them all; SCOPED_TRACE labels each
    // failure with its path.
    for (const auto* cases : {&common, &own}) {
        for (const PathCase& c : *cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(platform::IsAbsolutePath(c.path), c.absolute);
            EXPECT_EQ(platform::BaseNameOffset(c.path), c.base);
            EXPECT_EQ(platform::FolderOf(c.path), c.folder);
        }
    }
}

// An absolute path names the kernel's file as it stands; anything else is found in the
// start directory.
TEST(PathRules, KernelFilesByAbsolutePathStayWhereTheyAre) {
    testsupport::ScratchStartDir start;
    // The absolute path lies below the start directory, in a subfolder. It must come back
    // unchanged, while the bare name comes back joined to the start directory.
    const std::string absolute = (start / "out" / "TargetGhost.Bin").string();
    char resolved[borvane::kPathSize];
    ASSERT_TRUE(borvane::ops::ResolveKernelFile(absolute.c_str(), resolved, sizeof resolved));
    EXPECT_EQ(std::string(resolved), absolute);
    ASSERT_TRUE(borvane::ops::ResolveKernelFile("TargetGhost.Bin", resolved, sizeof resolved));
    EXPECT_EQ(fs::path(resolved), start / "TargetGhost.Bin");
}

TEST(Directories, TheCurrentDirectoryIsReadEnteredAndRefusedWhenItDoesNotFit) {
    testsupport::ScratchDir dir("borvane-platform");
    // The directory on entry is saved so the last step can return to it; otherwise later tests
    // would run in the scratch folder.
    const fs::path before = fs::current_path();
    char text[borvane::kPathSize];
    ASSERT_TRUE(platform::CurrentDirectory(text, sizeof text));
    EXPECT_EQ(fs::path(text), before);
    ASSERT_TRUE(platform::EnterDirectory(dir.path().string().c_str()));
    ASSERT_TRUE(platform::CurrentDirectory(text, sizeof text));
    // The paths are compared with fs::equivalent, not equality, because the system's text may
    // spell the directory differently from the scratch path while naming the same one.
    EXPECT_TRUE(fs::equivalent(fs::path(text), dir.path()));
    EXPECT_TRUE(fs::equivalent(fs::path(platform::CurrentDirectoryOrDot()), dir.path()));
    // Two bytes cannot hold any absolute directory name. The call must fail and still leave an
    // empty string, its first byte overwritten with '\0'.
    char small[2] = {'x', 'x'};
    EXPECT_FALSE(platform::CurrentDirectory(small, sizeof small));
    EXPECT_EQ(small[0], '\0');
    // The failed entry leaves the scratch folder current until the next line restores the saved
    // directory.
    EXPECT_FALSE(platform::EnterDirectory((dir / "missing").string().c_str()));
    ASSERT_TRUE(platform::EnterDirectory(before.string().c_str()));
}

TEST(Directories, TheProgramDirectoryHoldsThisTestProgram) {
    const std::string dir = platform::ProgramDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::path(dir).is_absolute());
}

// A zero timeout makes this report the waitable's current state without blocking. On Windows it
// checks for WAIT_OBJECT_0; elsewhere it checks that poll finds the descriptor readable.
bool StopWaitableSignalled() {
#if defined(_WIN32)
    return WaitForSingleObject(platform::StopEventWaitable(), 0) == WAIT_OBJECT_0;
#else
    pollfd p{platform::StopEventWaitable(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
#endif
}

TEST(StopEvent, AStopRequestSignalsTheWaitableUntilItIsCleared) {
    // Clearing first keeps a stop requested by an earlier test from leaking in.
    borvane::host::ClearStop();
    EXPECT_FALSE(StopWaitableSignalled());
    borvane::host::RequestStop();
    EXPECT_TRUE(StopWaitableSignalled());
    EXPECT_TRUE(StopWaitableSignalled());  // every wait sees it, not only the first
    // While a stop is requested, SleepMs returns false instead of waiting the full minute. After
    // ClearStop, a one-millisecond sleep returns true.
    EXPECT_FALSE(borvane::host::SleepMs(60000));
    borvane::host::ClearStop();
    EXPECT_FALSE(StopWaitableSignalled());
    EXPECT_TRUE(borvane::host::SleepMs(1));
}

TEST(DynamicLibrary, TheKernelLibraryLoadsAndItsFunctionsAreFoundByName) {
    std::string error;
    // BORVANE_LIBRARY_PATH comes from the build; on failure, error receives the system's reason.
    void* library = platform::OpenLibrary(BORVANE_LIBRARY_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(platform::FindSymbol(library, "dl_Init"), nullptr);
    EXPECT_NE(platform::FindSymbol(library, "MultiFile_InitRs232"), nullptr);
    // A name the library does not export gives nullptr and leaves the library loaded for
    // CloseLibrary.
    EXPECT_EQ(platform::FindSymbol(library, "dl_NoSuchOperation"), nullptr);
    platform::CloseLibrary(library);
}

TEST(DynamicLibrary, AMissingLibraryFailsWithTheSystemsReason) {
    testsupport::ScratchDir dir("borvane-platform");
    // The library's own file name inside an empty scratch folder makes the load fail; the reason
    // must include the path that was tried.
    const std::string path = (dir / platform::kKernelLibraryFile).string();
    std::string error;
    EXPECT_EQ(platform::OpenLibrary(path.c_str(), &error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

}  // namespace

TEST(SystemErrors, TheSystemsTextWithoutItsClosingPunctuation) {
#if defined(_WIN32)
    // Each platform's "file not found" code is passed. The text must be one line with no trailing
    // period and, once lower-cased, must contain "file".
    const unsigned long missing = ERROR_FILE_NOT_FOUND;
#else
    const unsigned long missing = ENOENT;
#endif
    const std::string text = borvane::platform::SystemErrorText(missing);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(lower.find("file"), std::string::npos) << text;  // "File not found", say
}
