// The simulated handset's flash state file: created erased, persisted across runs,
// replaced atomically, refused when it does not fit the layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sim_client.h"

using namespace simtest;

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SimFlashState, MissingFileIsErasedFlashAndWritesPersistAcrossRuns) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    {
        handset_sim::Simulator sim(options);
        ASSERT_TRUE(sim.Start(nullptr));
        EXPECT_EQ(sim.Flash(), Bytes(kFlashSize, 0xFF));
        RawLine line(sim.SlavePath());
        sim.StartLoaderDirectly();
        line.Read(8, 1000);
        line.Write(ProgramHeader(0x8102, 2));
        ASSERT_EQ(line.Transact(Chunk({0x12, 0x34}), 2), Text("RT"));
    }  // the destructor stops and saves
    Bytes expected(kFlashSize, 0xFF);
    expected[0x400 + 0x102] = 0x12;
    expected[0x400 + 0x103] = 0x34;
    EXPECT_EQ(ReadFile(options.flash_file), expected) << "devices' bytes in device order";

    handset_sim::Simulator again(options);
    ASSERT_TRUE(again.Start(nullptr));
    EXPECT_EQ(again.Flash(), expected);
    RawLine line(again.SlavePath());
    again.StartLoaderDirectly();
    line.Read(8, 1000);
    EXPECT_EQ(line.Transact(ReadFrame(0x8101, 4), 4), (Bytes{0xFF, 0x12, 0x34, 0xFF}));
}

// The state file is replaced by a rename: a reader holding the old file keeps old
// contents, and no temporary file is left behind.
TEST(SimFlashState, SaveReplacesTheFileAtomically) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    handset_sim::Simulator sim(options);
    ASSERT_TRUE(sim.Start(nullptr));
    std::string error;
    ASSERT_TRUE(sim.SaveFlash(&error)) << error;
    ASSERT_EQ(link(options.flash_file.c_str(), (dir / "old.bin").c_str()), 0);
    sim.PokeFlash(0x1000, {0x00});
    ASSERT_TRUE(sim.SaveFlash(&error)) << error;
    EXPECT_EQ(ReadFile(dir / "old.bin"), Bytes(kFlashSize, 0xFF));
    EXPECT_EQ(ReadFile(options.flash_file)[0], 0x00);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4) << "layout.ini, flash.bin, its lock file, old.bin and nothing else";
}

// A folder removed under a running simulator: the save fails and says so.
TEST(SimFlashState, SaveIntoAFolderRemovedSinceStartFails) {
    TempDir dir;
    auto options = SmallHandset(dir);
    std::filesystem::create_directory(dir / "state");
    options.flash_file = dir / "state/flash.bin";
    handset_sim::Simulator sim(options);
    ASSERT_TRUE(sim.Start(nullptr));
    std::filesystem::remove_all(dir / "state");
    std::string error;
    EXPECT_FALSE(sim.SaveFlash(&error));
    EXPECT_NE(error.find("flash.bin"), std::string::npos) << error;
}

// Two simulators on one state file would each save their own flash and one run's writes
// would be lost: the second is refused while the first lives, names it, and the one
// after the first sees what the first saved.
TEST(SimFlashState, SecondSimulatorOnTheSameFileIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    const auto options = SmallHandset(dir);
    auto first = std::make_unique<handset_sim::Simulator>(options);
    std::string error;
    ASSERT_TRUE(first->Start(&error)) << error;
    first->PokeFlash(0x1000, {0x42});
    {
        handset_sim::Simulator second(options);
        EXPECT_FALSE(second.Start(&error));
        EXPECT_NE(error.find("flash state file " + options.flash_file + " is in use by process " +
                             std::to_string(getpid())),
                  std::string::npos)
            << error;
    }  // the refused one must not save its erased flash either
    first.reset();
    EXPECT_EQ(ReadFile(options.flash_file)[0], 0x42);
    EXPECT_FALSE(std::filesystem::exists(options.flash_file + ".lock"));

    handset_sim::Simulator third(options);
    ASSERT_TRUE(third.Start(&error)) << error;
    EXPECT_EQ(third.Flash()[0], 0x42);
}

TEST(SimFlashState, StartRefusesBadInput) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&, handset_sim::Options&)> set;
        const char* in_error;
    };
    const std::vector<Case> cases = {
        {"state file of the wrong size",
         [](const TempDir& d, auto&) { d.Write("flash.bin", std::string(kFlashSize - 1, '\xFF')); },
         "1535 bytes"},
        {"missing layout", [](const TempDir& d, auto& o) { o.layout_ini = d / "none.ini"; },
         "none.ini"},
        {"device beyond the address space",
         [](const TempDir& d, auto&) {
             d.Write("layout.ini", "[FLASH_DEVICE_0]\nPhyStartAddr=0xFFFFFF00\nPhyLen=0x200\n");
         },
         "FLASH_DEVICE_0"},
        {"no state file", [](const TempDir&, auto& o) { o.flash_file.clear(); }, "state file"},
        {"state file in a missing folder",
         [](const TempDir& d, auto& o) { o.flash_file = d / "no-such-folder/flash.bin"; },
         "no-such-folder"},
        {"version text over 12 bytes",
         [](const TempDir&, auto& o) { o.version_text = "1234567890123"; }, "12 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto options = SmallHandset(dir);
        c.set(dir, options);
        handset_sim::Simulator sim(options);
        std::string error;
        EXPECT_FALSE(sim.Start(&error));
        EXPECT_NE(error.find(c.in_error), std::string::npos) << error;
    }
}

// Block maps follow BootDevice; a layout whose map does not reach the end of the device
// still lets every byte be erased.
TEST(SimFlashState, EraseFollowsTheBlockMapOfEachLayout) {
    TempDir dir;
    auto options = SmallHandset(dir);
    dir.Write(
        "layout.ini",
        "[FLASH_DEVICE_0]\nPhyStartAddr=0\nPhyLen=0x400\n"
        "NumOfMainBlk=1\nMainBlkSize=0x200\nNumOfParaBlk=2\nParaBlkSize=0x80\nBootDevice=2\n");
    handset_sim::Simulator sim(options);
    ASSERT_TRUE(sim.Start(nullptr));
    sim.PokeFlash(0, Bytes(0x400, 0x00));
    RawLine line(sim.SlavePath());
    sim.StartLoaderDirectly();
    line.Read(8, 1000);
    // Main block [0,0x200), parameter blocks [0x200,0x280) [0x280,0x300), the rest [0x300,0x400).
    for (uint32_t address : {0x210u, 0x3F0u})
        ASSERT_EQ(line.Transact(EraseFrame(address), 1), Text("R"));
    const auto flash = sim.Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x1FF, flash.begin() + 0x201), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(Bytes(flash.begin() + 0x27F, flash.begin() + 0x281), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(Bytes(flash.begin() + 0x2FF, flash.begin() + 0x301), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(flash.back(), 0xFF);
    EXPECT_TRUE(sim.GetRecording().violations.empty());
}

}  // namespace
