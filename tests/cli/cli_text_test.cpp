// The tool's pure pieces: command line, file order, progress and plan texts, JSON, the
// address arithmetic over the kernel's views, Status texts and the port list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device_views.h"
#include "file_order.h"
#include "options.h"
#include "outcome.h"
#include "progress_text.h"
#include "serial_ports.h"
#include "status_text.h"
#include "support/kernel_fixture.h"

namespace {

using cli::Options;

bool Parse(std::vector<const char*> args, Options* o, std::string* error) {
    args.insert(args.begin(), "borvane");
    return cli::ParseCommandLine(static_cast<int>(args.size()), args.data(), o, error);
}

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
    EXPECT_EQ(o.Baud(), 460800);
    EXPECT_EQ(o.WakeUp(), 1);
    EXPECT_EQ(o.AllRegions(), 1);  // JTAG always writes the boot core
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.args, (std::vector<std::string>{"a.mot", "b.mot"}));

    ASSERT_TRUE(Parse({"--sim", "--sim-arg", "--stuck-bit", "--sim-arg", "0x20000", "dump",
                       "0x20000", "256", "-o", "out.bin"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.sim_args, (std::vector<std::string>{"--stuck-bit", "0x20000"}));
    EXPECT_EQ(o.dump_address, 0x20000u);
    EXPECT_EQ(o.dump_length, 256u);
    EXPECT_EQ(o.output, "out.bin");
    EXPECT_EQ(o.Baud(), 115200);
    EXPECT_EQ(o.AllRegions(), 0);
}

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
        EXPECT_FALSE(Parse(c, &o, &error)) << (c.empty() ? "(nothing)" : c[0]);
        EXPECT_FALSE(error.empty());
    }
    Options o;
    std::string error;
    EXPECT_TRUE(Parse({"--port", "/dev/pts/123456", "backup"}, &o, &error)) << error;  // 15
}

TEST(FileOrder, LastVersionImageIsExchangedWithTheLastFile) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const std::vector<Case> cases = {
        {{"/d/A.mot", "/d/Vovu.x.mot", "/d/B.mot"}, {"/d/A.mot", "/d/B.mot", "/d/Vovu.x.mot"}},
        {{"/d/Vovu.1.mot", "/d/Vovu.2.mot", "/d/D.mot"},
         {"/d/Vovu.1.mot", "/d/D.mot", "/d/Vovu.2.mot"}},
        {{"/d/vovu.a.mot", "/d/B.mot", "/d/C.mot"}, {"/d/C.mot", "/d/B.mot", "/d/vovu.a.mot"}},
        {{"/d/Vovu.only.mot"}, {"/d/Vovu.only.mot"}},
        {{"/d/A.mot", "/d/Vovu.x.mot"}, {"/d/A.mot", "/d/Vovu.x.mot"}},
        {{"/Vovu.d/A.mot", "/d/Vovuible.mot", "/d/B.mot"},
         {"/Vovu.d/A.mot", "/d/Vovuible.mot", "/d/B.mot"}},
    };
    for (const auto& c : cases) {
        auto paths = c.in;
        cli::MoveVersionImageLast(paths);
        EXPECT_EQ(paths, c.out) << c.in[0];
    }
}

TEST(FileOrder, ErasePrefixesIgnoreCaseAndNeedTheDot) {
    EXPECT_TRUE(cli::ErasedBeforeDownload("/x/vovu.abc.mot"));
    EXPECT_TRUE(cli::ErasedBeforeDownload("/x/lp.abc.mot"));
    EXPECT_TRUE(cli::ErasedBeforeDownload("/x/RSPK.abc.mot"));
    EXPECT_FALSE(cli::ErasedBeforeDownload("/x/LPX.mot"));
    EXPECT_FALSE(cli::ErasedBeforeDownload("/x/Vovuible.mot"));
    EXPECT_FALSE(cli::ErasedBeforeDownload("/LP.dir/App.mot"));
    EXPECT_FALSE(cli::ErasedBeforeDownload("LP.no-folder.mot"));  // no base name
}

TEST(Progress, ValuesDecodeIntoPhases) {
    using cli::Phase;
    const std::vector<std::tuple<int, Phase, int>> cases = {
        {-10, Phase::kIdle, 0},        {-6, Phase::kConverting, 0},
        {-5, Phase::kConverted, 0},    {-1, Phase::kBooting, 1},
        {-3, Phase::kBooting, 3},      {0, Phase::kProgramming, 0},
        {4095, Phase::kProgramming, 4095}, {4096, Phase::kErasing, 0},
        {4100, Phase::kErasing, 4},    {8192, Phase::kVerifying, 0},
        {12288 + 7, Phase::kReadingBack, 7}, {-7, Phase::kOther, 0},
        {-11, Phase::kOther, 0},
    };
    for (const auto& [value, phase, count] : cases) {
        const auto s = cli::DecodeProgress(value);
        EXPECT_EQ(s.phase, phase) << value;
        EXPECT_EQ(s.count, count) << value;
    }
}

TEST(Progress, LineShowsCountBarRateAndTimeLeft) {
    const std::string line =
        cli::ProgressLine({cli::Phase::kErasing, 10}, 40, 65536, 5.0, 200);
    EXPECT_EQ(line, "erasing 10/40 [#####...............]  128.0 KiB/s  0:15 left");
    // A count past the total (the kernel counts what it walks) never overfills the bar.
    EXPECT_EQ(cli::ProgressLine({cli::Phase::kProgramming, 50}, 40, 0, 0.0, 200),
              "programming 40/40 [####################]");
    EXPECT_EQ(cli::ProgressLine({cli::Phase::kBooting, 2}, 0, 0, 1.0, 200),
              "booting: step 2 of 3 done");
    EXPECT_EQ(cli::ProgressLine({cli::Phase::kErasing, 1}, 40, 1, 1.0, 7), "erasing");
}

TEST(BlockPlan, RunsOfEqualMarks) {
    EXPECT_EQ(cli::BlockRuns({'s', 's', 's', 0, 'x', 'x', 0}), "blocks 0-2 s, 3 -, 4-5 x, 6 -");
    EXPECT_EQ(cli::BlockRuns({'x'}), "blocks 0 x");
    EXPECT_EQ(cli::BlockRuns({}), "blocks none");
}

TEST(Json, StringsAreEscapedAndTheReportCarriesEveryField) {
    EXPECT_EQ(cli::JsonString("a\"b\\c\r\n\x01"), "\"a\\\"b\\\\c\\r\\n\\u0001\"");
    cli::Outcome o;
    o.exit_code = 1;
    o.status = -318;
    o.result = "FAIL";
    o.files.push_back({"/x/A.mot", 3, 0.25, 1.5});
    EXPECT_EQ(cli::JsonReport("flash", o),
              "{\"command\": \"flash\", \"result\": \"FAIL\", \"exit_code\": 1, \"status\": -318, "
              "\"status_text\": \"Convert the mot to flash bin data failed\", \"message\": \"\", "
              "\"files\": [{\"name\": \"/x/A.mot\", \"blocks\": 3, \"convert_seconds\": 0.250, "
              "\"download_seconds\": 1.500}]}");
}

// Two devices: a boot-block device at 0 (four 8 KiB blocks, then 64 KiB blocks) and a
// uniform one at 0x01000000.
std::vector<cli::DeviceView> TwoDevices(uint32_t r0_start, uint32_t r0_len, uint32_t r1_start,
                                        uint32_t r1_len) {
    cli::DeviceView a;
    a.info = {0, 0x40000, 7, r0_start, r0_len, 1};
    uint32_t at = 0;
    for (int i = 0; i < 7; ++i) {
        const uint32_t size = i < 4 ? 0x2000 : 0x10000;
        a.block_start.push_back(at);
        a.block_size.push_back(size);
        a.marks.push_back(0);
        at += size;
    }
    cli::DeviceView b;
    b.info = {0x01000000, 0x40000, 4, r1_start, r1_len, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        b.block_start.push_back(0x01000000 + i * 0x10000);
        b.block_size.push_back(0x10000);
        b.marks.push_back(0);
    }
    return {a, b};
}

TEST(DeviceViews, SampleWalkStartsAtTheRangeAndStepsByBlockSize) {
    // A range starting inside block 1 steps by 8 KiB pieces that straddle blocks.
    auto devices = TwoDevices(0x3000, 0x5000, 0xFFFFFFFF, 0);
    EXPECT_EQ(cli::SampleWalk(devices), (std::vector<uint32_t>{0x3000, 0x5000, 0x7000}));
    devices = TwoDevices(0x10000, 0x20000, 0x01010000, 0x10001);
    EXPECT_EQ(cli::SampleWalk(devices),
              (std::vector<uint32_t>{0x10000, 0x20000, 0x01010000, 0x01020000}));
}

TEST(DeviceViews, OffsetsOfARegionFileMapToAddressesAcrossDevices) {
    const auto spans = cli::ImageSpans(TwoDevices(0x8000, 0x100, 0x01000010, 0x20));
    uint32_t address = 0;
    ASSERT_TRUE(cli::AddressOfOffset(spans, 0xFF, &address));
    EXPECT_EQ(address, 0x80FFu);
    ASSERT_TRUE(cli::AddressOfOffset(spans, 0x100, &address));
    EXPECT_EQ(address, 0x01000010u);
    EXPECT_FALSE(cli::AddressOfOffset(spans, 0x120, &address));
}

TEST(DeviceViews, FullCheckValueNamesA128KiBWindow) {
    // Device 0's range holds 192 pieces of 1 KiB, device 1's 256.
    const auto spans = cli::ImageSpans(TwoDevices(0x0, 0x30000, 0x01000000, 0x40000));
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(cli::MismatchWindow(spans, 8193, &first, &last));
    EXPECT_EQ(first, 0x0u);
    EXPECT_EQ(last, 0x1FFFFu);
    // Pieces 128..255 straddle the two devices.
    ASSERT_TRUE(cli::MismatchWindow(spans, 8194, &first, &last));
    EXPECT_EQ(first, 0x20000u);
    EXPECT_EQ(last, 0x0100FFFFu);
    ASSERT_TRUE(cli::MismatchWindow(spans, 8195, &first, &last));
    EXPECT_EQ(first, 0x01010000u);
    EXPECT_EQ(last, 0x0102FFFFu);
    EXPECT_FALSE(cli::MismatchWindow(spans, 8197, &first, &last));  // past the ranges
    EXPECT_FALSE(cli::MismatchWindow(spans, 8192, &first, &last));
}

TEST(StatusText, TableAndUnknownCodes) {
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
        // codes with a row but no text, and codes without a row
        {-320, "Unknow status"},
        {-331, "Unknow status"},
        {-355, "Unknow status"},
        {-356, "Unknow status"},
        {-999, "Unknow status"},
        {1, "Unknow status"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(frontend::StatusText(code), text) << code;
}

TEST(SerialPorts, HardwarePortsAndAdaptersInNaturalOrder) {
    testsupport::ScratchStartDir dir;
    const auto sys = dir.path() / "sys";
    const auto dev = dir.path() / "dev";
    // ttyS0 has a chip, ttyS1 is a placeholder of the legacy driver, tty1 is a console,
    // ttyUSB3 is missing from the tty class, ttyACM0 has no device node.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyACM0"}) {
        std::filesystem::create_directories(sys / name / "device");
    }
    std::filesystem::create_directories(sys / "tty1");
    std::ofstream(sys / "ttyS0" / "type") << "4\n";
    std::ofstream(sys / "ttyS1" / "type") << "0\n";
    std::ofstream(sys / "ttyS10" / "type") << "4\n";
    std::ofstream(sys / "ttyS2" / "type") << "4\n";
    std::filesystem::create_directories(dev);
    for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2", "ttyUSB0", "ttyUSB3", "tty1"}) {
        std::ofstream(dev / name) << "";
    }
    const auto ports = frontend::ListSerialPorts(sys.string(), dev.string());
    const std::string d = dev.string();
    EXPECT_EQ(ports, (std::vector<std::string>{d + "/ttyS0", d + "/ttyS2", d + "/ttyS10",
                                               d + "/ttyUSB0", d + "/ttyUSB3"}));
}

}  // namespace
