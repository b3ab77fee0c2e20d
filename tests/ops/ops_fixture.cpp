/*
 * Builds the shared ground for the ops tests. The constructor writes config.ini, the two-device
 * fldev.ini and a 64-byte loader image into a scratch start directory, and the free helpers make
 * address-keyed byte patterns, S-record images and 260-byte path fields. StartSim runs the
 * simulator on the same fldev.ini, so host and handset share one layout, and copies its slave path
 * into the 16-byte port field. The checks that depend on the simulator's recording poll it through
 * WaitFor. The destructor releases the kernel before dropping the simulator, then restores the
 * working directory.
 */
#include "ops_fixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "borvane.h"
#include "link/serial_port.h"
#include "state/kernel_state.h"
#include "support/srecord_writer.h"

namespace opstest {
namespace {

// Names fldev.ini both as the device file and as extended device 0, and r_INTEL.mot as the loader;
// tests may overwrite or delete it to make setup fail.
constexpr const char* kConfigIni =
    "[FLASH_DEVICE_INI_FILE]\r\n"
    "FlDeviniFile=fldev.ini\r\n"
    "[LOADER_MOT_FILE]\r\n"
    "LoaderFile=r_INTEL.mot\r\n"
    "[FLASH_DEVICE_EXTENDED_INI_FILE]\r\n"
    "FlDevIni0=fldev.ini\r\n";

// Agrees with the header's constants: device 0 is 4 × 0x1000 + 6 × 0x8000 = 0x34000 bytes and
// device 1 is 4 × 0x8000 = 0x20000. The skip regions cover the first two parameter blocks and main
// block 4 at 0x4000 + 4 × 0x8000 = 0x24000.
constexpr const char* kFlashDeviceIni =
    "[FLASH_DEVICE_0]\r\n"
    "PhyStartAddr=0x00000000\r\n"
    "PhyLen=0x34000\r\n"
    "NumOfParaBlk=4\r\n"
    "ParaBlkSize=0x1000\r\n"
    "NumOfMainBlk=6\r\n"
    "MainBlkSize=0x8000\r\n"
    "BootDevice=1\r\n"
    "FlashType=intel\r\n"
    "ProgramOp=buffer\r\n"
    "[FLASH_DEVICE_1]\r\n"
    "PhyStartAddr=0x00100000\r\n"
    "PhyLen=0x20000\r\n"
    "NumOfMainBlk=4\r\n"
    "MainBlkSize=0x8000\r\n"
    "NumOfParaBlk=0\r\n"
    "ParaBlkSize=0\r\n"
    "BootDevice=0\r\n"
    "FlashType=amd\r\n"
    "ProgramOp=word\r\n"
    "[SKIP_PROGRAM_REGION]\r\n"
    "RegionAddr0=0x00000000\r\n"
    "RegionSize0=0x2000\r\n"
    "RegionAddr1=0x00024000\r\n"
    "RegionSize1=0x8000\r\n"
    "[VER_STAMP_INFO]\r\n"
    "VerHwIdAddr=0x00033F00\r\n"
    "VerSwIdAddr=0x00033F20\r\n"
    "TimeStampIdAddr=0x00033F40\r\n"
    "SeedIdAddr=0x00033F60\r\n";

}  // namespace

std::vector<uint8_t> Pattern(uint32_t address, uint32_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = address + i;
        // The % 0xFF keeps every byte in 0..0xFE, so it never equals erased flash. Because the
        // value depends on the absolute address, any slice of a pattern equals Pattern called at
        // the slice's start. For example, address 2 with seed 0 gives (262 ^ 0 ^ 0) % 255 = 7.
        bytes[i] = static_cast<uint8_t>(((a * 131u) ^ (a >> 9) ^ seed) % 0xFF);
    }
    return bytes;
}

std::string SRecordText(const std::vector<Record>& records, bool with_s7) {
    std::string text = "S00F000068656C6C6F202020202000003C\r\n";
    for (const Record& r : records) {
        // Splits each record into S3 lines of at most 32 data bytes, continuing across records in
        // the given order.
        text += testsupport::S3Records(r.address, r.bytes, 32, {"\r\n"});
    }
    if (with_s7) text += "S70500000000FA\r\n";
    return text;
}

std::vector<uint8_t> WholeFlashPattern(uint8_t seed) {
    std::vector<uint8_t> all = Pattern(kDev0Start, kDev0Len, seed);
    const std::vector<uint8_t> dev1 = Pattern(kDev1Start, kDev1Len, seed);
    // Device 1 follows device 0 directly, the same order FlashOffset uses, so index FlashOffset(a)
    // holds Pattern(a, 1, seed)[0].
    all.insert(all.end(), dev1.begin(), dev1.end());
    return all;
}

std::vector<char> PathField(const std::string& text) {
    std::vector<char> field(260, '\0');
    // Copying at most 259 bytes keeps byte 259 a terminator even for longer text.
    std::memcpy(field.data(), text.data(), std::min<std::size_t>(text.size(), 259));
    // For "a.mot", bytes 0–4 hold the name, byte 5 the NUL, and 6–259 '#'; text of 259 or more
    // bytes gets no filler.
    for (std::size_t i = text.size() + 1; i < field.size(); ++i) field[i] = '#';
    return field;
}

std::size_t FlashOffset(uint32_t address) {
    // Device 1 addresses follow the whole of device 0: kDev1Start + 0x10 maps to 0x34000 + 0x10 =
    // 0x34010.
    return address >= kDev1Start ? kDev0Len + (address - kDev1Start) : address - kDev0Start;
}

// The working directory is saved before any test can run flexDM, which changes it.
OpsTest::OpsTest() : saved_cwd_(std::filesystem::current_path().string()) {
    dir_.Write("config.ini", kConfigIni);
    dir_.Write("fldev.ini", kFlashDeviceIni);
    // The loader lies at 0x400000, outside both devices' ranges.
    const std::vector<uint8_t> loader = Pattern(0x00400000, 64, 7);
    dir_.Write("r_INTEL.mot", SRecordText({{0x00400000, loader}}));
}

OpsTest::~OpsTest() {
    // The kernel is released first, while the simulator still runs and can see the line close, and
    // only then is the simulator destroyed.
    dl_Exit();
    sim_.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed restore from throwing out of the destructor.
    std::filesystem::current_path(saved_cwd_, ignored);
}

handset_sim::Simulator& OpsTest::StartSim(const handset_sim::Faults& faults, uint32_t pace_baud) {
    handset_sim::Options options;
    options.pace_baud = pace_baud;
    options.layout_ini = (dir_ / "fldev.ini").string();
    options.flash_file = (dir_ / "sim-flash.bin").string();
    options.faults = faults;
    // A second call replaces, and so destroys, the simulator from the first.
    sim_ = std::make_unique<handset_sim::Simulator>(options);
    std::string error;
    EXPECT_TRUE(sim_->Start(&error)) << error;
    port_ = sim_->SlavePath();
    // Checking that the path is shorter than 16 bytes means snprintf cannot truncate it; the
    // memset leaves the rest of the field zero.
    EXPECT_LT(port_.size(), sizeof port_field_);
    std::memset(port_field_, 0, sizeof port_field_);
    std::snprintf(port_field_, sizeof port_field_, "%s", port_.c_str());
    return *sim_;
}

// The field stays empty until StartSim has run.
const char* OpsTest::port_field() {
    return port_field_;
}

std::string OpsTest::WriteImage(const std::string& name, const std::vector<Record>& records,
                                bool with_s7) {
    dir_.Write(name, SRecordText(records, with_s7));
    return (dir_ / name).string();
}

void OpsTest::PokeRecords(const std::vector<Record>& records) {
    // Needs StartSim first, because sim_ is dereferenced without a check.
    for (const Record& r : records) sim_->PokeFlash(r.address, r.bytes);
}

void OpsTest::ExpectReleased() {
    EXPECT_FALSE(borvane::link::IsPortOpen());
    EXPECT_EQ(dl_GetDeviceCount(), 0);
    EXPECT_EQ(borvane::Kernel().Loader.Data, nullptr);
    // -10 is the progress value when no link is held.
    EXPECT_EQ(ReportProgress(), -10);
    if (sim_) {
        EXPECT_TRUE(WaitFor([&] { return sim_->GetRecording().slave_closes > 0; }))
            << "the simulator never saw the line close";
    }
}

bool OpsTest::WaitFor(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before any sleep, so one that already holds returns at once;
    // otherwise it is polled every 5 ms until the deadline has passed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool OpsTest::EndedWithReset() {
    return WaitFor([&] {
        const auto frames = sim_->GetRecording().frames;
        // Takes a fresh copy of the frames on each poll; the result is true only once the last
        // frame is the reset command.
        return !frames.empty() && frames.back().command == '0';
    });
}

std::vector<char> OpsTest::ReadFile(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    // If the file cannot be opened, the result is an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint32_t> OpsTest::EraseAddresses() const {
    std::vector<uint32_t> addresses;
    for (const handset_sim::Frame& f : sim_->GetRecording().frames) {
        // Erase frames shorter than 5 bytes are skipped.
        if (f.command != 'e' || f.bytes.size() < 5) continue;
        // Bytes 1–4 form a little-endian address: 00 40 02 00 gives 0x00024000.
        addresses.push_back(uint32_t{f.bytes[1]} | uint32_t{f.bytes[2]} << 8 |
                            uint32_t{f.bytes[3]} << 16 | uint32_t{f.bytes[4]} << 24);
    }
    return addresses;
}

}  // namespace opstest
