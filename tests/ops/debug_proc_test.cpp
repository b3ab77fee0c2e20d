// The debug procedure against the simulated handset: the image file and the handset
// file side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "borvane.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

class DebugProcTest : public OpsTest {};

// After a download the two files agree; one changed byte on the handset shows at exactly
// its offset within the span.
TEST_F(DebugProcTest, FilesMatchAfterFlashAndDifferAtAPokedByte) {
    // Keeps the simulator so the second half can change one flash byte behind the kernel's back.
    auto& sim = StartSim();
    const std::vector<Record> records = {{Dev0Main(1) + 0x10, Pattern(0, 3000)},
                                         {kDev1Start + 0x200, Pattern(1, 500)}};
    const std::string path = WriteImage("dbg.mot", records);
    const auto field = PathField(path);
    // The image is first downloaded, so the debug procedure reads back exactly what was just
    // programmed.
    ASSERT_EQ(flexDM(field.data(), 0, nullptr, 0, 2), 0);
    ASSERT_EQ(DownloadRS232(port_field(), 115200, 0), 0);

    ASSERT_EQ(Debug_MainProc(path.c_str(), port_field()), 0);
    const auto mot = ReadFile("MotImage.Bin");
    // MotImage.Bin holds the records end to end with no gap: 3000 + 500 bytes.
    EXPECT_EQ(mot.size(), 3500u);
    EXPECT_EQ(ReadFile("TargetImage.Bin"), mot);
    ExpectReleased();

    const uint32_t poked = kDev1Start + 0x200 + 123;
    // Inverting the current byte guarantees it differs from the image, whatever the pattern holds
    // there.
    sim.PokeFlash(poked, {static_cast<uint8_t>(~sim.Flash()[FlashOffset(poked)])});
    ASSERT_EQ(Debug_MainProc(path.c_str(), port_field()), 0);
    const auto target = ReadFile("TargetImage.Bin");
    ASSERT_EQ(target.size(), mot.size());
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < mot.size(); ++i) {
        if (mot[i] != target[i]) differing.push_back(i);
    }
    // The poked byte is 123 into the second record, which starts at file offset 3000, so 3123.
    EXPECT_EQ(differing, std::vector<std::size_t>{3000 + 123});
    EXPECT_TRUE(EndedWithReset());
}

TEST_F(DebugProcTest, PortFailureLeavesOnlyTheImageFile) {
    const std::string path = WriteImage("dbg.mot", {{Dev0Main(1), Pattern(0, 100)}});
    char field[16] = "/nonexistent/p";
    // The 16-byte field names a port that cannot be opened, giving -320 from dl_OpenComPort.
    EXPECT_EQ(Debug_MainProc(path.c_str(), field), -320);
    // The image file is already written before the port is opened.
    EXPECT_EQ(ReadFile("MotImage.Bin").size(), 100u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "TargetImage.Bin"));
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_OpenComPort(): -320\r\n"));
    ExpectReleased();
}

TEST_F(DebugProcTest, ImageThatCannotBeReadStopsBeforeAnyFile) {
    // A missing image fails in conversion, before either file is written.
    EXPECT_EQ(Debug_MainProc((dir_ / "missing.mot").c_str(), port_field()), -318);
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_ConvertImg(): -318\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "MotImage.Bin"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "TargetImage.Bin"));
    ExpectReleased();
}

// A read failure is not returned: the file shows what was read, then erased flash.
TEST_F(DebugProcTest, ReadFailureStillWritesTheTargetFile) {
    handset_sim::Faults faults;
    // The second read from the handset comes back short.
    faults.short_read_at = 2;
    StartSim(faults);
    const std::vector<Record> records = {{Dev0Main(1), Pattern(0, 3000)}};
    // The image is placed on flash directly, so no download precedes the debug run.
    PokeRecords(records);
    const std::string path = WriteImage("dbg.mot", records);
    ASSERT_EQ(Debug_MainProc(path.c_str(), port_field()), 0);
    const auto target = ReadFile("TargetImage.Bin");
    ASSERT_EQ(target.size(), 3000u);
    // ReadFile yields chars, so each byte is compared as uint8_t against the record.
    EXPECT_TRUE(std::equal(target.begin(), target.begin() + 1024, records[0].bytes.begin(),
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
    // The rest of the 3000 bytes past the first 1024 reads as 0xFF.
    EXPECT_TRUE(std::all_of(target.begin() + 1024, target.end(),
                            [](char c) { return static_cast<uint8_t>(c) == 0xFF; }));
    ExpectReleased();
}

}  // namespace
}  // namespace opstest
