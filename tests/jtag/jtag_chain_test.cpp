// The JTAG start inside the kernel's chains: MultiFile_InitJtag followed by a multi-file
// download with the factory check, and flexDM followed by DownloadJtag, against the
// emulator simulator and the handset simulator.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "borvane.h"
#include "emulator_files.h"
#include "handset_sim.h"
#include "jtag/emulator.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"

namespace {

// The flash is 0x40000 bytes in 8 main blocks of 0x8000, with the version stamps at 0x3F000 to
// 0x3F060, above both images. For example, second.mot runs from 0x20000 to 0x28100, so it fills
// block 4 and spills 0x100 bytes into block 5.
constexpr char kLayout[] =
    "[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x40000\nNumOfMainBlk=8\n"
    "MainBlkSize=0x8000\nNumOfParaBlk=0\nParaBlkSize=0\nBootDevice=0\n"
    "[VER_STAMP_INFO]\nVerHwIdAddr=0x3F000\nVerSwIdAddr=0x3F020\n"
    "TimeStampIdAddr=0x3F040\nSeedIdAddr=0x3F060\n";
// Both the device ini and the extended ini name flash.ini, and the loader is r_INTEL.mot. SetUp
// writes all three files.
constexpr char kConfig[] =
    "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=flash.ini\n"
    "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n"
    "[FLASH_DEVICE_EXTENDED_INI_FILE]\nFlDevIni0=flash.ini\n";

struct Image {
    const char* name;
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Byte i is (i * 13 + seed) mod 256, so seed 2 gives 2, 15, 28, and so on. Neighbouring bytes
// differ, which means a shifted or swapped write fails the comparison.
std::vector<uint8_t> Pattern(std::size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

// At most N - 1 characters are copied into a zero-filled array, so the result always ends in a
// zero byte and longer text is cut off. Field<16> therefore keeps 15 characters of the slave path.
template <std::size_t N>
std::array<char, N> Field(const std::string& text) {
    std::array<char, N> field{};
    std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
    return field;
}

class JtagChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        jtagtest::InstallEmulator(dir_);
        // The board points the emulator at jtag.sock, which is the socket that StartJtagHandset
        // gives the handset simulator.
        jtagtest::WriteBoard(dir_, "handset_socket=jtag.sock\n");
        dir_.Write("config.ini", kConfig);
        dir_.Write("flash.ini", kLayout);
        dir_.Write("r_INTEL.mot", jtagtest::LoaderSRecords(jtagtest::LoaderBytes(1000)));
        for (const Image& image : images_) {
            dir_.Write(image.name, jtagtest::LoaderSRecords(image.bytes, image.address));
        }

        sim_ = jtagtest::StartJtagHandset(dir_, "flash.ini");
        ASSERT_NE(sim_, nullptr);
        // The kernel reaches the handset through the simulator's slave serial path, passed as a
        // 16-byte C string.
        port_ = Field<16>(sim_->SlavePath());
    }
    // Releases the kernel after every test, so the next test starts without a loaded loader or an
    // open port.
    void TearDown() override { dl_Exit(); }

    std::string PathOf(const Image& image) const { return (dir_ / image.name).string(); }

    void ExpectFlashHolds(const Image& image) {
        const auto flash = sim_->Flash();
        // Checks the size first, so that std::equal never reads past the end of the flash copy.
        ASSERT_GE(flash.size(), image.address + image.bytes.size());
        EXPECT_TRUE(
            std::equal(image.bytes.begin(), image.bytes.end(), flash.begin() + image.address))
            << image.name;
    }

    testsupport::ScratchStartDir dir_;
    testsupport::HookRecorder hooks_;
    std::unique_ptr<handset_sim::Simulator> sim_;
    std::array<char, 16> port_{};
    const std::vector<Image> images_ = {{"first.mot", 0x08100, Pattern(0x300, 1)},
                                        {"second.mot", 0x20000, Pattern(0x8100, 2)}};
};

TEST_F(JtagChainTest, MultiFileDownloadAfterAJtagStart) {
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(MultiFile_InitJtag(port_.data(), 115200, 0, 0), 0) << hooks_.log;
    // The loader is given a second to settle after it answered.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_TRUE(hooks_.LogContains("-- Get the LOADER Version: LDR 1.00\r\n"));
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());

    // Each image is converted, downloaded and factory-checked before the next one starts, and
    // MultiFile_End runs only after all of them.
    for (const Image& image : images_) {
        const std::string path = PathOf(image);
        ASSERT_EQ(MultiFile_Convert(path.c_str(), 1), 0) << image.name;
        ASSERT_EQ(MultiFile_Dl(path.c_str()), 0) << image.name << hooks_.log;
        ASSERT_EQ(MultiFile_FactoryCheck(), 0) << image.name;
    }
    ASSERT_EQ(MultiFile_End(), 0);
    // The version text of a JTAG start is kept for the front end like that of a boot.
    char version[13];
    // The return value is 8, the length of "LDR 1.00", which fits in the 13-byte buffer together
    // with its terminator.
    EXPECT_EQ(dl_GetLoaderVersion(version, sizeof version), 8);
    EXPECT_STREQ(version, "LDR 1.00");

    for (const Image& image : images_) ExpectFlashHolds(image);
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
}

// A JTAG run without the emulator library ends with the library's message: the chain
// stops there and releases the kernel, with no message about the serial port.
TEST_F(JtagChainTest, WithoutTheLibraryTheRunEndsWithTheLibrarysMessage) {
    std::filesystem::remove(dir_ / "libvexolin.so");
    // The library is removed after SetUp has installed it. The loader is started directly, so only
    // the missing library can end the run.
    sim_->StartLoaderDirectly();
    // -330 is the code that the log reports from dl_JtagDlLd.
    EXPECT_EQ(MultiFile_InitJtag(port_.data(), 115200, 0, 0), -330);
    ASSERT_EQ(hooks_.messages.size(), 1u) << hooks_.log;
    EXPECT_EQ(hooks_.messages[0].first.rfind("Error loading libvexolin.so: ", 0), 0u);
    EXPECT_EQ(hooks_.messages[0].second, "DLL Error");
    EXPECT_FALSE(hooks_.LogContains("-- Jtag: run."));
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_JtagDlLd(): -330\r\n"));
    EXPECT_FALSE(borvane::link::IsPortOpen());
    char reason[512];
    EXPECT_GT(dl_GetLastReason(reason, sizeof reason), 0);
    EXPECT_EQ(std::string(reason), hooks_.messages[0].first);
}

TEST_F(JtagChainTest, DownloadJtagAfterFlexDM) {
    const auto path = Field<260>(PathOf(images_[1]));
    ASSERT_EQ(flexDM(path.data(), 1, path.data(), 0, 2), 0);
    ASSERT_EQ(DownloadJtag(port_.data(), 115200), 0) << hooks_.log;

    ExpectFlashHolds(images_[1]);
    EXPECT_TRUE(hooks_.LogContains("-- Get the LOADER Version: LDR 1.00\r\n"));
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_FALSE(borvane::jtag::EmulatorLibraryLoaded());
    EXPECT_FALSE(borvane::link::IsPortOpen());
}

// A failing JTAG start: the person dismisses the adapter message while the handset's
// loader happens to run, so its version comes back at once and the start still fails.
class JtagChainFailure : public JtagChainTest {
protected:
    // Rewrites the board after the base SetUp so that the adapter probe sees an absent adapter.
    // The fixture's own hooks then replace the host hooks.
    void SetUp() override {
        JtagChainTest::SetUp();
        jtagtest::WriteBoard(dir_, "handset_socket=jtag.sock\nadapter=absent\n");
        dl_SetHostHooks(&JtagChainFailure::OnMessage, &JtagChainFailure::OnLog, this);
    }
    // The hooks are cleared before the base teardown, so dl_Exit runs with no callback still
    // pointing at this fixture.
    void TearDown() override {
        dl_SetHostHooks(nullptr, nullptr, nullptr);
        JtagChainTest::TearDown();
    }
    static void OnMessage(const char* text, const char* caption, void* user) {
        auto* self = static_cast<JtagChainFailure*>(user);
        self->hooks_.messages.emplace_back(text, caption);
        // Dismissing the message starts the loader, so the version query succeeds even though the
        // adapter start has already failed.
        self->sim_->StartLoaderDirectly();
    }
    static void OnLog(const char* text, void* user) {
        static_cast<JtagChainFailure*>(user)->hooks_.log += text;
    }
};

TEST_F(JtagChainFailure, MultiFileInitJtagReleasesTheKernel) {
    // A failed MultiFile_InitJtag closes the port and drops the loader data. Afterwards
    // ReportProgress returns -10.
    EXPECT_EQ(MultiFile_InitJtag(port_.data(), 115200, 0, 0), -330);
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].second, "JTAG Error");
    EXPECT_TRUE(hooks_.LogContains("-- Get the LOADER Version: LDR 1.00\r\n"));
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_JtagDlLd(): -330\r\n"));
    EXPECT_FALSE(borvane::link::IsPortOpen());
    EXPECT_EQ(borvane::Kernel().Loader.Data, nullptr);
    EXPECT_EQ(ReportProgress(), -10);
}

TEST_F(JtagChainFailure, DownloadJtagKeepsPortAndImage) {
    const auto path = Field<260>(PathOf(images_[1]));
    ASSERT_EQ(flexDM(path.data(), 1, path.data(), 0, 2), 0);
    // Unlike the multi-file chain, a failed DownloadJtag leaves the port open and keeps both the
    // loader data and the converted image.
    EXPECT_EQ(DownloadJtag(port_.data(), 115200), -330);
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].second, "JTAG Error");
    EXPECT_TRUE(hooks_.LogContains("-- error code in dl_JtagDlLd(): -330\r\n"));
    EXPECT_TRUE(borvane::link::IsPortOpen());
    EXPECT_NE(borvane::Kernel().Loader.Data, nullptr);
    EXPECT_GT(dl_GetConvertImgLen(), 0);
}

}  // namespace
