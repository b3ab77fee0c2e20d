// A start directory, a kernel initialised from it and the handset simulator on a
// pseudo-terminal, with the port opened to it: the set-up of every protocol test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "borvane.h"
#include "handset_sim.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"
#include "support/kernel_fixture.h"
#include "support/srecord_writer.h"

namespace linktest {

// One device of four 64 KiB blocks; stamp records near the end.
inline const std::string kFourBlockLayout =
    "[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x40000\nNumOfMainBlk=4\n"
    "MainBlkSize=0x10000\nBootDevice=0\nFlashType=intel\nProgramOp=buffer\n"
    "[VER_STAMP_INFO]\nVerHwIdAddr=0x3F000\nVerSwIdAddr=0x3F020\n"
    "TimeStampIdAddr=0x3F040\nSeedIdAddr=0x3F060\n";

// A three-byte loader AA BB CC at 0x1000.
inline const std::string kLoaderMot = "S00600004844521B\nS30800001000AABBCCB6\nS70500001000EA\n";

// S3 records of up to 16 bytes for data at address, closed by an S7 record.
inline std::string SRecords(uint32_t address, const std::vector<uint8_t>& data) {
    return "S0030000FC\n" + testsupport::S3Records(address, data, 16) + "S70500000000FA\n";
}

// Bytes that differ from one position to the next and from the erased state.
inline std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

class SimLinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        dl_ClearStop();
        dl_Exit();
    }

    // Writes the start directory and initialises the kernel with the loader converted.
    void InitKernel(const std::string& layout = kFourBlockLayout) {
        layout_ = layout;
        dir_.Write("config.ini",
                   "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=fldevice.ini\n"
                   "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n");
        dir_.Write("fldevice.ini", layout);
        dir_.Write("r_INTEL.mot", kLoaderMot);
        ASSERT_EQ(dl_Init(), 0);
        ASSERT_EQ(dl_ConvertLd(), 0);
    }

    // Starts the simulator on the kernel's layout and opens the port to it.
    void StartSim(handset_sim::Options options = {}) {
        options.layout_ini = (dir_ / "fldevice.ini").string();
        options.flash_file = (dir_ / "flash.bin").string();
        sim_ = std::make_unique<handset_sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        ASSERT_EQ(dl_OpenComPort(sim_->SlavePath().c_str(), 115200), 0);
    }

    // Kernel, simulator and a running loader; the recording starts empty.
    void StartLoader(handset_sim::Options options = {},
                     const std::string& layout = kFourBlockLayout) {
        InitKernel(layout);
        StartSim(options);
        ASSERT_EQ(dl_Rs232DlLd(), 0) << hooks_.log;
        sim_->ClearRecording();
        hooks_.log.clear();
    }

    // Converts an image file written into the start directory.
    void Convert(uint32_t address, const std::vector<uint8_t>& data) {
        dir_.Write("image.mot", SRecords(address, data));
        image_path_ = (dir_ / "image.mot").string();
        ASSERT_EQ(dl_ConvertImg(image_path_.c_str()), 0);
    }

    std::vector<handset_sim::Frame> Frames(char command) const {
        std::vector<handset_sim::Frame> out;
        for (const auto& f : sim_->GetRecording().frames) {
            if (f.command == command) out.push_back(f);
        }
        return out;
    }

    testsupport::ScratchStartDir dir_;
    testsupport::HookRecorder hooks_;
    std::string layout_;
    std::string image_path_;
    std::unique_ptr<handset_sim::Simulator> sim_;
};

}  // namespace linktest
