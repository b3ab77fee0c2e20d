// Initialisation from "config.ini" and the flash device INI file: devices, block maps,
// skip regions, stamp addresses, image buffers, the failures and the release.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "borvane.h"
#include "state/kernel_state.h"
#include "support/kernel_fixture.h"

namespace {

using borvane::Kernel;
using borvane::Names;

class InitTest : public ::testing::Test {
protected:
    // A start directory whose config.ini names "dev.ini" and an existing loader file.
    void WriteStandard(const std::string& device_ini) {
        dir.Write("config.ini",
                  "[FLASH_DEVICE_INI_FILE]\r\nFlDeviniFile=dev.ini\r\n"
                  "[LOADER_MOT_FILE]\r\nLoaderFile=r_INTEL.mot\r\n");
        dir.Write("r_INTEL.mot", "S00600004844521B\r\n");
        dir.Write("dev.ini", device_ini);
    }

    std::string StartDir() const { return dir.path().string(); }

    static std::string LastReason() {
        char text[1024];
        if (dl_GetLastReason(text, sizeof text) < 0) return "(none)";
        return text;
    }

    void ExpectOneMessage(const std::string& text, const std::string& caption) {
        ASSERT_EQ(hooks.messages.size(), 1u);
        EXPECT_EQ(hooks.messages[0].first, text);
        EXPECT_EQ(hooks.messages[0].second, caption);
    }

    testsupport::ScratchStartDir dir;
    testsupport::HookRecorder hooks;
};

std::string DeviceSection(int n, const std::string& body) {
    return "[FLASH_DEVICE_" + std::to_string(n) + "]\n" + body;
}

// The least flash device INI file: one device that holds nothing.
const std::string kNoBytes = "[FLASH_DEVICE_0]\nPhyLen=0\n";

// A device of `len` bytes in one main block: the least layout that can be written.
std::string OneBlock(const std::string& len) {
    return "PhyLen=" + len + "\nNumOfMainBlk=1\nMainBlkSize=" + len + "\nBootDevice=0\n";
}

TEST_F(InitTest, CountsDeviceSectionsByPrefix) {
    struct Case {
        const char* ini;
        int count;
    } cases[] = {
        {"[FLASH_DEVICE_0]\nPhyLen=0\n[FLASH_DEVICE_1]\nPhyLen=0\n", 2},
        {"[flash_device_0]\nPhyLen=16\nNumOfMainBlk=1\nMainBlkSize=16\nBootDevice=0\n", 1},
        {"[FLASH_DEVICE_0]\nPhyLen=0\n[FLASH_DEVICE_EXTRA]\n", 2},
        {"[FLASH_DEVICE]\n", 1},
        {"[FLASH_DEVIC]\n[XFLASH_DEVICE_0]\n[FLASH_DEVICE]\n", 1},
    };
    for (const Case& c : cases) {
        WriteStandard(c.ini);
        EXPECT_EQ(dl_Init(), 0) << c.ini << hooks.log;
        EXPECT_EQ(dl_GetDeviceCount(), c.count) << c.ini;
        dl_Exit();
    }
    EXPECT_TRUE(hooks.messages.empty());
}

// Every section name counts, however many sections come first: a list of names cut at a
// fixed size would drop the devices in silence, and every firmware file would then be
// blamed for lying outside them.
TEST_F(InitTest, DeviceSectionsAfterManyOtherSectionsAreFound) {
    std::string ini;
    for (int i = 0; i < 100; ++i) ini += "[CALIBRATION_TABLE_" + std::to_string(i) + "]\nx=1\n";
    ini += DeviceSection(0, OneBlock("0x1000"));
    ini += DeviceSection(1, "PhyStartAddr=0x100000\n" + OneBlock("0x2000"));
    ini += "[SKIP_PROGRAM_REGION]\n";
    // 10 regions written with long values: more than 1 KiB of entries.
    const std::string zeros(60, '0');
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        ini +=
            "RegionAddr" + n + "=0x" + zeros + "1" + n + "\nRegionSize" + n + "=0x" + zeros + "1\n";
    }
    WriteStandard(ini);
    ASSERT_EQ(dl_Init(), 0) << hooks.log;
    EXPECT_EQ(dl_GetDeviceCount(), 2);
    EXPECT_EQ(Kernel().Device[1].PhyLen, 0x2000u);
    EXPECT_EQ(Kernel().Skip[9].size, 1u) << "regions are counted from all their entries";
}

TEST_F(InitTest, ReadsDeviceKeysWithDefaultsAndCuts) {
    const std::string long_type(60, 't');
    WriteStandard(DeviceSection(0,
                                "PhyStartAddr=0x01000000\nPhyLen=0x40000\n"
                                "NumOfMainBlk=65539\nMainBlkSize=0x10000\n"
                                "NumOfParaBlk=0x10008\nParaBlkSize=8192\nBootDevice=0\n"
                                "FlashType=" +
                                    long_type + "\nProgramOp=\"buffer\"\n") +
                  "[FLASH_DEVICE_EXTRA]\nPhyLen=99\n");
    ASSERT_EQ(dl_Init(), 0);
    ASSERT_EQ(Kernel().DeviceCount, 2);

    const borvane::FlashDevice& d0 = Kernel().Device[0];
    EXPECT_EQ(d0.PhyStartAddr, 0x01000000u);
    EXPECT_EQ(d0.PhyLen, 0x40000u);
    EXPECT_EQ(d0.NumOfMainBlk, 3);  // 65536 + 3 keeps its low 16 bits
    EXPECT_EQ(d0.MainBlkSize, 0x10000u);
    EXPECT_EQ(d0.NumOfParaBlk, 8);
    EXPECT_EQ(d0.ParaBlkSize, 8192u);
    EXPECT_EQ(d0.BootDevice, 0);
    EXPECT_EQ(std::string(d0.FlashType), long_type.substr(0, 49));
    EXPECT_STREQ(d0.ProgramOp, "buffer");

    // Device 1 is read from FLASH_DEVICE_1, which is absent: all defaults.
    const borvane::FlashDevice& d1 = Kernel().Device[1];
    EXPECT_EQ(d1.PhyStartAddr, 0u);
    EXPECT_EQ(d1.PhyLen, 0u);
    EXPECT_EQ(d1.NumOfMainBlk, 0);
    EXPECT_EQ(d1.MainBlkSize, 0u);
    EXPECT_EQ(d1.NumOfParaBlk, 0);
    EXPECT_EQ(d1.ParaBlkSize, 0u);
    EXPECT_EQ(d1.BootDevice, 255);
    EXPECT_STREQ(d1.FlashType, "intel");
    EXPECT_STREQ(d1.ProgramOp, "word");
    EXPECT_FALSE(d1.ImageBuffer);
    EXPECT_EQ(borvane::Progress(), BORVANE_PROGRESS_IDLE);
}

TEST_F(InitTest, BuildsBlockMapsForEachLayout) {
    constexpr uint32_t A = 0x00400000, p = 0x2000, m = 0x10000;
    auto body = [&](const char* boot) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "PhyStartAddr=0x%x\nPhyLen=0\nNumOfParaBlk=8\nParaBlkSize=0x%x\n"
                      "NumOfMainBlk=63\nMainBlkSize=0x%x\n%s",
                      A, p, m, boot);
        return std::string(text);
    };
    WriteStandard(DeviceSection(0, body("BootDevice=1\n")) +
                  DeviceSection(1, body("BootDevice=2\n")) +
                  DeviceSection(2, body("BootDevice=0\n")) + DeviceSection(3, body("")));
    ASSERT_EQ(dl_Init(), 0);
    const auto& dev = Kernel().Device;

    // Parameter blocks first.
    EXPECT_EQ(dev[0].BlockCount(), 71u);
    EXPECT_EQ(dev[0].BlockStart[0], A);
    EXPECT_EQ(dev[0].BlockSize[7], p);
    EXPECT_EQ(dev[0].BlockStart[8], A + 8 * p);
    EXPECT_EQ(dev[0].BlockSize[8], m);
    EXPECT_EQ(dev[0].BlockStart[70], A + 8 * p + 62 * m);
    EXPECT_EQ(dev[0].BlockSize[71], 0u);

    // Main blocks first, the parameter blocks follow at steps of p.
    EXPECT_EQ(dev[1].BlockCount(), 71u);
    EXPECT_EQ(dev[1].BlockStart[62], A + 62 * m);
    EXPECT_EQ(dev[1].BlockStart[63], A + 63 * m);
    for (uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(dev[1].BlockStart[63 + k], A + 63 * m + k * p);
        EXPECT_EQ(dev[1].BlockSize[63 + k], p);
    }

    // Main blocks only: the parameter blocks are neither mapped nor counted.
    EXPECT_EQ(dev[2].BlockCount(), 63u);
    EXPECT_EQ(dev[2].BlockStart[62], A + 62 * m);
    EXPECT_EQ(dev[2].BlockSize[63], 0u);

    // BootDevice absent (255): no map, but the count includes the parameter blocks.
    EXPECT_EQ(dev[3].BootDevice, 255);
    EXPECT_EQ(dev[3].BlockCount(), 71u);
    EXPECT_EQ(dev[3].BlockStart[0], 0u);
    EXPECT_EQ(dev[3].BlockSize[0], 0u);
}

TEST_F(InitTest, UnknownBootDeviceKeepsThePreviousMap) {
    WriteStandard(DeviceSection(0, "PhyLen=0\nNumOfMainBlk=2\nMainBlkSize=0x100\nBootDevice=0\n"));
    ASSERT_EQ(dl_Init(), 0);
    WriteStandard(DeviceSection(0,
                                "PhyStartAddr=0x9000\nPhyLen=0\nNumOfMainBlk=2\n"
                                "MainBlkSize=0x800\nBootDevice=-1\n"));
    ASSERT_EQ(dl_Init(), 0);
    EXPECT_EQ(Kernel().Device[0].BootDevice, -1);
    EXPECT_EQ(Kernel().Device[0].BlockStart[1], 0x100u);
    EXPECT_EQ(Kernel().Device[0].BlockSize[1], 0x100u);
}

TEST_F(InitTest, CapsTablesAtTheirSizes) {
    // Five device sections; device 0 has 8 parameter blocks then 2000 main blocks, of
    // which only the first 1024 blocks fit the map.
    std::string ini = DeviceSection(0,
                                    "PhyStartAddr=0x100\nPhyLen=0\nNumOfParaBlk=8\n"
                                    "ParaBlkSize=0x10\n"
                                    "NumOfMainBlk=2000\nMainBlkSize=0x1000\nBootDevice=1\n");
    for (int i = 1; i < 5; ++i) ini += DeviceSection(i, OneBlock("0x10"));
    ini += "[SKIP_PROGRAM_REGION]\n";
    for (int i = 0; i < 45; ++i) ini += "R" + std::to_string(i) + "=1\n";
    ini += "RegionAddr0=0x77\n";
    WriteStandard(ini);

    ASSERT_EQ(dl_Init(), 0);
    const auto& k = Kernel();
    EXPECT_EQ(k.DeviceCount, 4);
    EXPECT_TRUE(hooks.LogContains("-- more than 4 flash devices, using the first 4\r\n"));

    const borvane::FlashDevice& d0 = k.Device[0];
    EXPECT_EQ(d0.BlockCount(), 1024u);
    EXPECT_EQ(d0.BlockStart[8], 0x100u + 8 * 0x10);
    EXPECT_EQ(d0.BlockStart[1023], 0x100u + 8 * 0x10 + 1015u * 0x1000);
    EXPECT_TRUE(hooks.LogContains("-- flash device 0 has more than 1024 blocks"));

    // 46 entries would give 23 regions; the table holds 20.
    EXPECT_EQ(k.Skip[0].address, 0x77u);
    EXPECT_TRUE(hooks.LogContains("-- more than 20 skip regions, using the first 20\r\n"));
}

TEST_F(InitTest, CountsSkipRegionsByEntriesAndReadsKeysFromZero) {
    struct Case {
        const char* section;
        std::vector<borvane::SkipRegion> regions;  // expected, in table order
    } cases[] = {
        // Three entries: one region.
        {"RegionAddr0=0x100\nRegionSize0=0x20\nRegionAddr1=0x500\n", {{0x100, 0x20}, {7, 7}}},
        // The keys of regions 0 and 5: two regions, and region 1's keys are absent.
        {"RegionAddr0=0x100\nRegionSize0=0x20\nRegionAddr5=0x500\nRegionSize5=0x40\n",
         {{0x100, 0x20}, {0, 0}, {7, 7}}},
        // Counted entries need not be region keys at all.
        {"a=1\nb=2\nc=3\nd=4\nRegionSize1=9\n", {{0, 0}, {0, 9}, {7, 7}}},
        // No entries, no region.
        {"", {{7, 7}}},
    };
    for (const Case& c : cases) {
        WriteStandard(kNoBytes + "[SKIP_PROGRAM_REGION]\n" + c.section);
        // Regions at and beyond the count keep what they held.
        for (auto& r : Kernel().Skip) r = {7, 7};
        ASSERT_EQ(dl_Init(), 0) << c.section;
        for (std::size_t i = 0; i < c.regions.size(); ++i) {
            EXPECT_EQ(Kernel().Skip[i].address, c.regions[i].address) << c.section << " #" << i;
            EXPECT_EQ(Kernel().Skip[i].size, c.regions[i].size) << c.section << " #" << i;
        }
        dl_Exit();
    }

    std::string many = kNoBytes + "[SKIP_PROGRAM_REGION]\n";
    for (int i = 0; i < 11; ++i) {
        const char digit = static_cast<char>('0' + i);
        many += std::string("RegionAddr") + digit + "=" + std::to_string(i * 16) + "\n";
        many += std::string("RegionSize") + digit + "=1\n";
    }
    WriteStandard(many);
    ASSERT_EQ(dl_Init(), 0);
    EXPECT_EQ(Kernel().Skip[10].address, 160u);  // key "RegionAddr:"
    EXPECT_EQ(Kernel().Skip[10].size, 1u);
}

TEST_F(InitTest, ReadsStampAddresses) {
    WriteStandard(kNoBytes +
                  "[ver_stamp_info]\nVerHwIdAddr=0x1F0000\nVerSwIdAddr=0x1F0020\n"
                  "TimeStampIdAddr=2031680\n");
    ASSERT_EQ(dl_Init(), 0);
    EXPECT_EQ(Kernel().VerHwIdAddr, 0x1F0000u);
    EXPECT_EQ(Kernel().VerSwIdAddr, 0x1F0020u);
    EXPECT_EQ(Kernel().TimeStampIdAddr, 2031680u);
    EXPECT_EQ(Kernel().SeedIdAddr, 0u);
}

TEST_F(InitTest, MissingFilesFailWithTheirCodeAndMessage) {
    const std::string ini = "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=";
    const std::string loader = "\n[LOADER_MOT_FILE]\nLoaderFile=";
    struct Case {
        const char* what;
        std::string config;  // empty: no config.ini at all
        int code;
        std::string path;  // relative to the start directory
        const char* caption;
    } cases[] = {
        {"no config.ini", "", -310, "config.ini", "Missing INI File"},
        {"device INI missing", ini + "nothere.ini" + loader + "r_INTEL.mot", -311, "nothere.ini",
         "Missing INI File"},
        {"device INI empty", ini + loader + "r_INTEL.mot", -311, "", "Missing INI File"},
        {"device INI key absent", "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n", -311, "",
         "Missing INI File"},
        {"device INI is a folder", ini + "sub" + loader + "r_INTEL.mot", -311, "sub",
         "Missing INI File"},
        {"loader missing", ini + "dev.ini" + loader + "gone.mot", -312, "gone.mot",
         "Missing MOT File"},
        {"loader empty", ini + "dev.ini" + loader, -312, "", "Missing MOT File"},
    };
    dir.Write("dev.ini", "[FLASH_DEVICE_0]\nPhyLen=16\n");
    dir.Write("r_INTEL.mot", "S9030000FC\n");
    dir.Write("sub/placeholder", "");
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "config.ini");
        if (!c.config.empty()) dir.Write("config.ini", c.config);
        hooks.messages.clear();
        borvane::SetProgress(12);
        EXPECT_EQ(dl_Init(), c.code) << c.what;
        ExpectOneMessage(StartDir() + "/" + c.path + " not found!\r\n", c.caption);
        EXPECT_EQ(borvane::Progress(), BORVANE_PROGRESS_IDLE) << c.what;
        EXPECT_EQ(Kernel().DeviceCount, 0) << c.what;
        dl_Exit();
    }
    // The name read is logged before the files are tested.
    EXPECT_TRUE(hooks.LogContains("-- get the szFlDevIniFile nothere.ini \r\n"));
    EXPECT_TRUE(hooks.LogContains("-- get the szFlDevIniFile  \r\n"));
}

TEST_F(InitTest, ConfigFolderFailsLikeAMissingFile) {
    dir.Write("config.ini/inner", "");
    EXPECT_EQ(dl_Init(), -310);
    ExpectOneMessage(StartDir() + "/config.ini not found!\r\n", "Missing INI File");
}

TEST_F(InitTest, BackslashFoldersInNamesWork) {
    dir.Write("config.ini",
              "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=flashdev\\q.ini\n"
              "[LOADER_MOT_FILE]\nLoaderFile=ld\\r_INTEL.mot\n");
    dir.Write("flashdev/q.ini", DeviceSection(0, OneBlock("32")));
    dir.Write("ld/r_INTEL.mot", "S9030000FC\n");
    EXPECT_EQ(dl_Init(), 0);
    EXPECT_EQ(Kernel().Device[0].PhyLen, 32u);
    // The name is kept as read.
    EXPECT_STREQ(Names().FlashDeviceIniName, "flashdev\\q.ini");
    EXPECT_STREQ(Names().LoaderFileName, "ld\\r_INTEL.mot");
}

TEST_F(InitTest, OverlongPathFailsWithTheFilesCode) {
    // An existing file whose full path does not fit the 260-byte path field.
    const std::string name = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                             std::string(49, 'f') + ".ini";  // 255: the longest name read
    ASSERT_GT(StartDir().size() + 1 + name.size(), 259u);
    WriteStandard("");
    dir.Write(name, "[FLASH_DEVICE_0]\n");
    dir.Write("config.ini", "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=" + name +
                                "\n[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n");
    EXPECT_EQ(dl_Init(), -311);
    ExpectOneMessage(StartDir() + "/" + name + " not found!\r\n", "Missing INI File");
}

TEST_F(InitTest, ExtendedInitPicksTheIndexedKey) {
    dir.Write("config.ini",
              "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=plain.ini\n"
              "[LOADER_MOT_FILE]\nLoaderFile=r_INTEL.mot\n"
              "[FLASH_DEVICE_EXTENDED_INI_FILE]\nFlDevIni0=zero.ini\nFlDevIni9=nine.ini\n"
              "FlDevIni=bare.ini\n");
    dir.Write("r_INTEL.mot", "S9030000FC\n");
    for (const char* name : {"plain.ini", "zero.ini", "nine.ini", "bare.ini"}) {
        dir.Write(name, kNoBytes);
    }
    struct Case {
        int index;
        int code;
        const char* name;
    } cases[] = {
        {0, 0, "zero.ini"}, {9, 0, "nine.ini"}, {1, -311, ""}, {-1, -311, ""},  // key "FlDevIni/"
        {-48, -311, ""},  // would be the bare stem: names no key
    };
    for (const Case& c : cases) {
        hooks.messages.clear();
        EXPECT_EQ(dl_InitExtended(c.index), c.code) << c.index;
        EXPECT_STREQ(Names().FlashDeviceIniName, c.name) << c.index;
        if (c.code == 0) {
            EXPECT_TRUE(hooks.messages.empty());
        } else {
            ExpectOneMessage(StartDir() + "/ not found!\r\n", "Missing INI File");
        }
        dl_Exit();
    }
    EXPECT_EQ(dl_Init(), 0);
    EXPECT_STREQ(Names().FlashDeviceIniName, "plain.ini");
}

TEST_F(InitTest, BuffersAreKeptOrReplacedWhenPhyLenGrows) {
    WriteStandard(DeviceSection(0, OneBlock("0x1000")) + DeviceSection(1, "PhyLen=0\n"));
    ASSERT_EQ(dl_Init(), 0);
    auto& d0 = Kernel().Device[0];
    ASSERT_TRUE(d0.ImageBuffer);
    EXPECT_EQ(d0.BufferLen, 0x1000u);
    EXPECT_FALSE(Kernel().Device[1].ImageBuffer);  // PhyLen 0: no buffer, no failure
    const uint8_t* first = d0.ImageBuffer.get();

    WriteStandard(DeviceSection(0, OneBlock("0x800")));
    ASSERT_EQ(dl_Init(), 0);
    EXPECT_EQ(d0.ImageBuffer.get(), first);
    EXPECT_EQ(d0.BufferLen, 0x1000u);

    WriteStandard(DeviceSection(0, OneBlock("0x3000")));
    ASSERT_EQ(dl_Init(), 0);
    ASSERT_TRUE(d0.ImageBuffer);
    EXPECT_EQ(d0.BufferLen, 0x3000u);
    d0.ImageBuffer[0x2FFF] = 0xA5;  // the whole new size is usable
    EXPECT_EQ(d0.WriteCursor, 0u);
}

// The kernel's flags of the mapping that holds address, from /proc/self/smaps ("rd wr
// mr mw me ac hg"), or "" when no mapping holds it.
std::string MappingFlags(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

// Filling a buffer for the first time costs a page fault per 4 KiB page unless large
// pages back it: every buffer, small or large, starts on a 2 MiB boundary and is
// advised for large pages (the mapping's flag "hg") over its whole length.
TEST_F(InitTest, ImageBuffersStartOnLargePagesAtEverySize) {
    constexpr uintptr_t kLargePage = 2u << 20;
    for (const char* len : {"0x40", "0x1000", "0x100000", "0x200000", "0x500000"}) {
        SCOPED_TRACE(len);
        WriteStandard(DeviceSection(0, OneBlock(len)));
        ASSERT_EQ(dl_Init(), 0);
        const auto& d0 = Kernel().Device[0];
        ASSERT_TRUE(d0.ImageBuffer);
        const uint8_t* first = d0.ImageBuffer.get();
        const uint8_t* last = first + d0.BufferLen - 1;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kLargePage, 0u);
        for (const uint8_t* p : {first, last}) {
            const std::string flags = MappingFlags(p);
            if (flags.empty()) GTEST_SKIP() << "no /proc/self/smaps";
            EXPECT_NE(flags.find(" hg "), std::string::npos) << flags;
        }
        dl_Exit();
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define BORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BORVANE_ASAN 1
#endif
#endif

TEST_F(InitTest, AllocationFailureReportsTheDevice) {
#ifdef BORVANE_ASAN
    GTEST_SKIP() << "the address space limit cannot be lowered under AddressSanitizer";
#else
    // 768 MiB: below the limit on the buffers' total, above what the lowered address
    // space limit leaves.
    WriteStandard(DeviceSection(0, OneBlock("0x1000")) + DeviceSection(1, OneBlock("0x30000000")));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    ASSERT_GT(pages, 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (512u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
    const int rc = dl_Init();
    setrlimit(RLIMIT_AS, &saved);

    EXPECT_EQ(rc, -315);
    ExpectOneMessage("malloc flash[1] size: 0x30000000 failed!", "Missing INI File");
    // Buffers allocated before the failure stay until dl_Exit.
    EXPECT_TRUE(Kernel().Device[0].ImageBuffer);
    EXPECT_FALSE(Kernel().Device[1].ImageBuffer);
    EXPECT_EQ(dl_Exit(), 0);
    EXPECT_FALSE(Kernel().Device[0].ImageBuffer);
#endif
}

// A device that holds bytes needs a block map to write them: without one, or with blocks
// of size 0, a file for it would convert and then write nothing. Such a device, and one
// that reaches past the 32-bit address space, is refused with the flash device INI
// file's code and a log line naming the section and key, before any buffer is allocated.
TEST_F(InitTest, LayoutsThatCannotBeWrittenAreRefused) {
    const std::string good = OneBlock("0x1000");
    struct Case {
        const char* name;
        std::string ini;
        std::string log;
    } cases[] = {
        {"BootDevice missing",
         DeviceSection(0, "PhyLen=0x1000\nNumOfMainBlk=1\nMainBlkSize=0x1000\n"),
         "-- FLASH_DEVICE_0: BootDevice is missing; it must be 0, 1 or 2\r\n"},
        {"BootDevice misspelt",
         DeviceSection(0, "PhyLen=0x1000\nNumOfMainBlk=1\nMainBlkSize=0x1000\nBootDevise=0\n"),
         "-- FLASH_DEVICE_0: BootDevice is missing; it must be 0, 1 or 2\r\n"},
        {"BootDevice 3",
         DeviceSection(0, "PhyLen=0x1000\nNumOfMainBlk=1\nMainBlkSize=0x1000\nBootDevice=3\n"),
         "-- FLASH_DEVICE_0: BootDevice is 3, not 0, 1 or 2\r\n"},
        {"BootDevice -1 on the second device",
         DeviceSection(0, good) +
             DeviceSection(1,
                           "PhyStartAddr=0x100000\nPhyLen=0x1000\nNumOfMainBlk=1\n"
                           "MainBlkSize=0x1000\nBootDevice=-1\n"),
         "-- FLASH_DEVICE_1: BootDevice is -1, not 0, 1 or 2\r\n"},
        {"main blocks of size 0",
         DeviceSection(0, "PhyLen=0x1000\nNumOfMainBlk=16\nMainBlkSize=0\nBootDevice=0\n"),
         "-- FLASH_DEVICE_0: MainBlkSize is 0 for 16 main blocks\r\n"},
        {"parameter blocks of size 0",
         DeviceSection(0,
                       "PhyLen=0x1000\nNumOfParaBlk=8\nNumOfMainBlk=1\nMainBlkSize=0x1000\n"
                       "BootDevice=1\n"),
         "-- FLASH_DEVICE_0: ParaBlkSize is 0 for 8 parameter blocks\r\n"},
        {"no main blocks", DeviceSection(0, "PhyLen=0x1000\nMainBlkSize=0x1000\nBootDevice=0\n"),
         "-- FLASH_DEVICE_0: no blocks: NumOfMainBlk is 0\r\n"},
        {"no blocks of either kind", DeviceSection(0, "PhyLen=0x1000\nBootDevice=2\n"),
         "-- FLASH_DEVICE_0: no blocks: NumOfMainBlk and NumOfParaBlk are 0\r\n"},
        {"past the end of the address space",
         DeviceSection(0,
                       "PhyStartAddr=0xFFFF0000\nPhyLen=0x20000\nNumOfMainBlk=2\n"
                       "MainBlkSize=0x10000\nBootDevice=0\n"),
         "-- FLASH_DEVICE_0: PhyStartAddr 0xFFFF0000 + PhyLen 0x00020000 ends past the 32-bit "
         "address space\r\n"},
        {"PhyLen -1",
         DeviceSection(0,
                       "PhyStartAddr=0x1000\nPhyLen=-1\nNumOfMainBlk=1\nMainBlkSize=0x1000\n"
                       "BootDevice=0\n"),
         "-- FLASH_DEVICE_0: PhyStartAddr 0x00001000 + PhyLen 0xFFFFFFFF ends past the 32-bit "
         "address space\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStandard(c.ini);
        hooks.log.clear();
        EXPECT_EQ(dl_Init(), -311);
        EXPECT_TRUE(hooks.LogContains(c.log)) << hooks.log;
        EXPECT_TRUE(hooks.messages.empty());
        for (const auto& d : Kernel().Device) EXPECT_FALSE(d.ImageBuffer);
        dl_Exit();
    }
}

TEST_F(InitTest, LayoutsThatCanBeWrittenOrHoldNothingAreAccepted) {
    struct Case {
        const char* name;
        std::string ini;
    } cases[] = {
        {"parameter blocks of size 0 unused by BootDevice 0",
         DeviceSection(0,
                       "PhyLen=0x1000\nNumOfParaBlk=8\nParaBlkSize=0\nNumOfMainBlk=1\n"
                       "MainBlkSize=0x1000\nBootDevice=0\n")},
        {"no parameter blocks with BootDevice 1",
         DeviceSection(0, "PhyLen=0x1000\nNumOfMainBlk=1\nMainBlkSize=0x1000\nBootDevice=1\n")},
        {"ending exactly at the top of the address space",
         DeviceSection(0,
                       "PhyStartAddr=0xFFFF0000\nPhyLen=0x10000\nNumOfMainBlk=1\n"
                       "MainBlkSize=0x10000\nBootDevice=0\n")},
        // A device of length 0 holds nothing, so no file can be placed in it: it needs no
        // layout (a counted section such as FLASH_DEVICE_EXTRA reads as such a device).
        {"a device of length 0 without a layout",
         DeviceSection(0, OneBlock("0x1000")) + DeviceSection(1, "PhyLen=0\nBootDevice=9\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStandard(c.ini);
        EXPECT_EQ(dl_Init(), 0) << hooks.log;
        EXPECT_TRUE(Kernel().Device[0].ImageBuffer);
        dl_Exit();
    }
}

// Hostile or mistyped sizes must not make the kernel take and fill gigabytes.
TEST_F(InitTest, ImageBuffersBeyondTheLimitAreRefused) {
    struct Case {
        const char* name;
        std::string ini;
        const char* total;
    } cases[] = {
        {"PhyLen -1 from address 0",
         DeviceSection(0, "PhyLen=-1\nNumOfMainBlk=1\nMainBlkSize=0x10000\nBootDevice=0\n"),
         "0xFFFFFFFF"},
        {"two devices of 768 MiB",
         DeviceSection(0, OneBlock("0x30000000")) +
             DeviceSection(1, "PhyStartAddr=0x40000000\n" + OneBlock("0x30000000")),
         "0x60000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStandard(c.ini);
        hooks.log.clear();
        EXPECT_EQ(dl_Init(), -315);
        EXPECT_TRUE(hooks.LogContains(std::string("-- the flash devices need ") + c.total +
                                      " bytes of image buffers, more than the limit of "
                                      "0x40000000\r\n"))
            << hooks.log;
        for (const auto& d : Kernel().Device) EXPECT_FALSE(d.ImageBuffer);
        dl_Exit();
    }
}

// INI files are read up to a size limit; a file cut there says so, so that a key beyond
// the cut is not simply reported missing.
// An INI file over the reader's limit is not a configuration file: rather than read a
// part of it (and then report a key beyond the cut as missing, or its file as absent),
// the initialisation refuses it with the code of the file concerned and says so.
TEST_F(InitTest, IniFilesOverTheSizeLimitAreRefused) {
    const std::size_t limit = 16u << 20;
    const std::string padding = "; " + std::string(limit, '-') + "\n";
    WriteStandard(DeviceSection(0, OneBlock("0x1000")) + padding +
                  "[VER_STAMP_INFO]\nSeedIdAddr=7\n");
    const std::string ini = StartDir() + "/dev.ini";
    const std::string ini_text = ini + " is larger than 16777216 bytes: not an INI file\r\n";
    EXPECT_EQ(dl_Init(), -311);
    ExpectOneMessage(ini_text, "Missing INI File");
    EXPECT_EQ(LastReason(), ini + " is larger than 16777216 bytes: not an INI file");
    EXPECT_EQ(Kernel().DeviceCount, 0);
    dl_Exit();

    dir.Write("config.ini", padding + "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=dev.ini\n");
    hooks.messages.clear();
    EXPECT_EQ(dl_Init(), -310);
    const std::string config = StartDir() + "/config.ini";
    ExpectOneMessage(config + " is larger than 16777216 bytes: not an INI file\r\n",
                     "Missing INI File");
    EXPECT_EQ(LastReason(), config + " is larger than 16777216 bytes: not an INI file");
}

// A flash device INI file that cannot describe the flash is refused by the
// initialisation, with the file and the key named, rather than accepted and every
// firmware file then blamed for lying outside the devices.
TEST_F(InitTest, FilesThatDoNotDescribeTheFlashAreRefusedWithTheKey) {
    struct Case {
        const char* name;
        std::string ini;
        std::string reason;  // after "<ini path>"
    } cases[] = {
        {"not an INI file",
         "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n",
         ": no [FLASH_DEVICE_0] section: not a flash device INI file"},
        {"an INI file without device sections", "[VER_STAMP_INFO]\nSeedIdAddr=1\n",
         ": no [FLASH_DEVICE_0] section: not a flash device INI file"},
        {"an empty file", "", ": no [FLASH_DEVICE_0] section: not a flash device INI file"},
        {"a device section without PhyLen",
         DeviceSection(0, "PhyStartAddr=0\nNumOfMainBlk=1\nMainBlkSize=0x1000\nBootDevice=0\n"),
         " [FLASH_DEVICE_0]: PhyLen is missing"},
        {"a device section with no keys at all", DeviceSection(0, ""),
         " [FLASH_DEVICE_0]: PhyLen is missing"},
        {"PhyLen beyond 32 bits",
         DeviceSection(0, "PhyLen=0x100000000\nNumOfMainBlk=1\nMainBlkSize=0x1000\nBootDevice=0\n"),
         " [FLASH_DEVICE_0]: PhyLen 0x100000000 does not fit in 32 bits"},
        {"PhyStartAddr beyond 32 bits on the second device",
         DeviceSection(0, OneBlock("0x1000")) +
             DeviceSection(1, "PhyStartAddr=4294967296\n" + OneBlock("0x1000")),
         " [FLASH_DEVICE_1]: PhyStartAddr 4294967296 does not fit in 32 bits"},
        {"MainBlkSize beyond 32 bits",
         DeviceSection(0,
                       "PhyLen=0x1000\nNumOfMainBlk=1\nMainBlkSize=0x1000000001000\n"
                       "BootDevice=0\n"),
         " [FLASH_DEVICE_0]: MainBlkSize 0x1000000001000 does not fit in 32 bits"},
        {"BootDevice missing",
         DeviceSection(0, "PhyLen=0x1000\nNumOfMainBlk=1\nMainBlkSize=0x1000\n"),
         " [FLASH_DEVICE_0]: BootDevice is missing; it must be 0, 1 or 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteStandard(c.ini);
        hooks.log.clear();
        EXPECT_EQ(dl_Init(), -311);
        EXPECT_EQ(LastReason(), StartDir() + "/dev.ini" + c.reason);
        EXPECT_TRUE(hooks.LogContains(c.reason.substr(c.reason.find(':')))) << hooks.log;
        for (const auto& d : Kernel().Device) EXPECT_FALSE(d.ImageBuffer);
        dl_Exit();
    }
    EXPECT_TRUE(hooks.messages.empty());
}

// The last failure's reason: set by a failing step with what it knows (file, line,
// key), kept across the release that follows every failure, cleared by the next
// successful initialisation.
TEST_F(InitTest, LastReasonNamesTheCauseUntilTheNextInitialisation) {
    EXPECT_EQ(dl_GetLastReason(nullptr, 10), -1);
    char tiny[1] = {'x'};
    EXPECT_EQ(dl_GetLastReason(tiny, 0), -1);

    WriteStandard(DeviceSection(0, OneBlock("0x1000")));
    dir.Write("config.ini", "[FLASH_DEVICE_INI_FILE]\nFlDeviniFile=gone.ini\n");
    EXPECT_EQ(dl_Init(), -311);
    dl_Exit();
    EXPECT_EQ(LastReason(), StartDir() + "/gone.ini not found!");

    WriteStandard(DeviceSection(0, OneBlock("0x1000")));
    ASSERT_EQ(dl_Init(), 0);
    EXPECT_EQ(LastReason(), "");
    EXPECT_EQ(dl_GetLastReason(tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], '\0');

    // A refused firmware file: the file and its line.
    dir.Write("fw.mot", "S00600004844521B\nS307000000000001F7\nS30700000002\nS70500000000FA\n");
    const std::string fw = (dir / "fw.mot").string();
    EXPECT_EQ(MultiFile_Convert(fw.c_str(), 0), -318);
    EXPECT_EQ(LastReason(), fw + " line 3: record length disagrees with its count");
    // A cut copy keeps its end and says how long the whole is.
    char cut[8];
    EXPECT_EQ(dl_GetLastReason(cut, sizeof cut), static_cast<int>(LastReason().size()));
    EXPECT_EQ(std::string(cut), LastReason().substr(0, 7));

    ASSERT_EQ(dl_Init(), 0);
    dir.Write("empty.mot", "S00600004844521B\n");
    const std::string empty = (dir / "empty.mot").string();
    EXPECT_EQ(dl_ConvertImg(empty.c_str()), -318);
    EXPECT_EQ(LastReason(), empty + ": no S3 data records");
    ASSERT_EQ(dl_Init(), 0);
    EXPECT_EQ(dl_ConvertImg((dir / "none.mot").string().c_str()), -318);
    EXPECT_EQ(LastReason(),
              (dir / "none.mot").string() + ": cannot open: No such file or directory");
}

TEST_F(InitTest, ExitAnyTimeReleasesAndKeepsNames) {
    EXPECT_EQ(dl_Exit(), 0);
    EXPECT_EQ(dl_Exit(), 0);
    EXPECT_EQ(borvane::Progress(), BORVANE_PROGRESS_IDLE);

    WriteStandard(DeviceSection(0,
                                "PhyLen=0x100\nNumOfMainBlk=1\nMainBlkSize=0x100\n"
                                "BootDevice=0\n") +
                  "[SKIP_PROGRAM_REGION]\nRegionAddr0=1\nRegionSize0=2\n");
    ASSERT_EQ(dl_Init(), 0);
    borvane::SetProgress(300);
    EXPECT_EQ(dl_Exit(), 0);
    EXPECT_EQ(dl_Exit(), 0);
    const auto& k = Kernel();
    EXPECT_EQ(k.DeviceCount, 0);
    EXPECT_FALSE(k.Device[0].ImageBuffer);
    EXPECT_EQ(k.Device[0].PhyLen, 0u);
    EXPECT_EQ(k.Device[0].BlockSize[0], 0u);
    EXPECT_EQ(k.Skip[0].size, 0u);
    EXPECT_EQ(borvane::Progress(), BORVANE_PROGRESS_IDLE);
    EXPECT_STREQ(Names().FlashDeviceIniName, "dev.ini");
    EXPECT_STREQ(Names().LoaderFileName, "r_INTEL.mot");
}

}  // namespace
