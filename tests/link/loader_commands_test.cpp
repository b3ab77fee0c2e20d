// The loader's read, query, stamp, read-back, reset and speed commands against the
// simulated handset.
#include <chrono>

#include "link/loader_commands.h"
#include "link_sim_fixture.h"

namespace {

using linktest::SimLinkTest;
using Bytes = std::vector<uint8_t>;

// The message and caption pair reported for every short read reply; the read, query and stamp
// tests compare the recorded messages against it.
const std::pair<std::string, std::string> kReadFailure{"read flash data return error.\r\n",
                                                       "Read Data"};

// Letters follow the start of the name in any case: "intel", "amd" and "mitsubishi" prefixes give
// I, A and M, and any other name, including an empty one or a partial family name, falls back to
// 'I'. Only "buffer" in any case gives 'B'; every other method, even its prefix "buf", gives 'W'.
TEST(LoaderLetters, FlashTypeAndProgramMethod) {
    using borvane::link::FlashTypeLetter;
    using borvane::link::ProgramMethodLetter;
    EXPECT_EQ(FlashTypeLetter("intel"), 'I');
    EXPECT_EQ(FlashTypeLetter("INTEL28F"), 'I');
    EXPECT_EQ(FlashTypeLetter("Amd"), 'A');
    EXPECT_EQ(FlashTypeLetter("amd29"), 'A');
    EXPECT_EQ(FlashTypeLetter("MITSUBISHI"), 'M');
    EXPECT_EQ(FlashTypeLetter("mitsu"), 'I');  // too short to name the family
    EXPECT_EQ(FlashTypeLetter(""), 'I');
    EXPECT_EQ(ProgramMethodLetter("Buffer"), 'B');
    EXPECT_EQ(ProgramMethodLetter("word"), 'W');
    EXPECT_EQ(ProgramMethodLetter("buf"), 'W');
    EXPECT_EQ(ProgramMethodLetter("other"), 'W');
}

// The read frame is 'r' (0x72), the address 4096 as four little-endian bytes 00 10 00 00, then the
// length 32 as 20 00 00 00. A successful read logs one star.
TEST_F(SimLinkTest, ReadFlashSendsItsFrameAndCopiesTheReply) {
    StartLoader();
    const Bytes stored = linktest::Pattern(32);
    sim_->PokeFlash(4096, stored);
    Bytes got(32);
    ASSERT_EQ(borvane::link::ReadFlash(got.data(), 4096, 32), 0);
    EXPECT_EQ(got, stored);
    const auto reads = Frames('r');
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].bytes, (Bytes{0x72, 0x00, 0x10, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}));
    EXPECT_EQ(hooks_.log, "*");
}

// A reply one byte short is rejected whole: the buffer keeps its 0xEE fill, the code is -345, and
// both a log line and one message are reported.
TEST_F(SimLinkTest, ShortReadReplyCopiesNothing) {
    handset_sim::Options options;
    options.faults.short_read_at = 1;  // 1023 of 1024 bytes
    StartLoader(options);
    Bytes got(1024, 0xEE);
    EXPECT_EQ(borvane::link::ReadFlash(got.data(), 0, 1024), -345);
    EXPECT_EQ(got, Bytes(1024, 0xEE));
    EXPECT_EQ(hooks_.log, "-- read flash data return error.\r\n");
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0], kReadFailure);
}

// The query frame is 'q' (0x71) followed by four address bytes. The answer is copied unchanged,
// and a query, unlike a read, adds no progress star.
TEST_F(SimLinkTest, QueryFlashIdSendsAddressAndCopiesTheAnswer) {
    StartLoader();
    Bytes id(4);
    ASSERT_EQ(dl_QueryFlashID(id.data(), 0x02000000u, 4), 0);
    EXPECT_EQ(id, (Bytes{0x89, 0x00, 0x18, 0x88}));
    EXPECT_EQ(hooks_.log, "");  // no star for a query

    sim_->ClearRecording();
    EXPECT_EQ(dl_QueryFlashInfo(), 0);
    const auto queries = Frames('q');
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].bytes, (Bytes{0x71, 0x00, 0x00, 0x00, 0x00}));
    // dl_QueryFlashInfo sends two queries whose frames differ only in their last byte.
    EXPECT_EQ(queries[1].bytes, (Bytes{0x71, 0x00, 0x00, 0x00, 0x02}));
}

TEST_F(SimLinkTest, QueryFlashInfoIsZeroEvenWhenTheQueriesFail) {
    handset_sim::Options options;
    options.flash_id = {0x89, 0x00};  // two of the four bytes asked for
    StartLoader(options);
    // The handset answers two bytes of the four asked for, so each reply wait runs to the read
    // time-out; 50 ms keeps the test short.
    borvane::link::ComPortSetReadTimeout(50);
    // Both failed queries are reported, yet the call still returns 0; only dl_QueryFlashID passes
    // the -345 on.
    EXPECT_EQ(dl_QueryFlashInfo(), 0);
    EXPECT_EQ(hooks_.messages,
              (std::vector<std::pair<std::string, std::string>>{kReadFailure, kReadFailure}));
    Bytes id(32, 0xEE);
    EXPECT_EQ(dl_QueryFlashID(id.data(), 0, 4), -345);
    EXPECT_EQ(id, Bytes(32, 0xEE));
}

TEST_F(SimLinkTest, StampRecordsAreReadInOrderAndAFailureStopsTheRest) {
    handset_sim::Options options;
    // The second read is short, so only the first of the four stamp records can arrive.
    options.faults.short_read_at = 2;
    StartLoader(options);
    sim_->PokeFlash(0x3F000, Bytes(32, 0x11));
    sim_->PokeFlash(0x3F020, Bytes(32, 0x22));
    auto& stamps = borvane::Kernel().TargetStamp;
    // Filling every record with 0xEE shows which ones the check overwrote.
    for (auto& s : stamps) s.fill(0xEE);

    EXPECT_EQ(dl_CheckTargetVerStamp(), -345);
    EXPECT_EQ(Bytes(stamps[0].begin(), stamps[0].end()), Bytes(32, 0x11));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(Bytes(stamps[i].begin(), stamps[i].end()), Bytes(32, 0xEE)) << i;
    }
    const auto reads = Frames('r');
    ASSERT_EQ(reads.size(), 2u);
    // The failing second read still went out: address 0x3F020 as 20 F0 03 00 and length 32.
    EXPECT_EQ(reads[1].bytes, (Bytes{0x72, 0x20, 0xF0, 0x03, 0x00, 0x20, 0x00, 0x00, 0x00}));
}

// A front end reads the stamp records that were read from the handset, and only those.
TEST_F(SimLinkTest, StampRecordViewGivesTheRecordsReadUntilRelease) {
    // The view answers -1 for any record not yet read, for an index outside 0 to 3, for a null
    // buffer, and again for all records after dl_Exit.
    handset_sim::Options options;
    options.faults.short_read_at = 2;
    StartLoader(options);
    sim_->PokeFlash(0x3F000, Bytes(32, 0x11));
    Bytes record(32, 0xEE);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dl_GetStampRecord(i, record.data()), -1) << i;

    EXPECT_EQ(dl_CheckTargetVerStamp(), -345);  // the second record's read fails
    ASSERT_EQ(dl_GetStampRecord(0, record.data()), 0);
    EXPECT_EQ(record, Bytes(32, 0x11));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(dl_GetStampRecord(i, record.data()), -1) << i;

    sim_->PokeFlash(0x3F020, Bytes(32, 0x22));
    sim_->PokeFlash(0x3F040, Bytes(32, 0x33));
    sim_->PokeFlash(0x3F060, Bytes(32, 0x44));
    // With all four records poked, record i reads back as 0x11 times (i + 1), for example 0x33 for
    // i = 2.
    ASSERT_EQ(dl_CheckTargetVerStamp(), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(dl_GetStampRecord(i, record.data()), 0) << i;
        EXPECT_EQ(record, Bytes(32, static_cast<uint8_t>(0x11 * (i + 1)))) << i;
    }
    EXPECT_EQ(dl_GetStampRecord(4, record.data()), -1);
    EXPECT_EQ(dl_GetStampRecord(-1, record.data()), -1);
    EXPECT_EQ(dl_GetStampRecord(0, nullptr), -1);

    dl_Exit();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(dl_GetStampRecord(i, record.data()), -1) << i;
}

TEST_F(SimLinkTest, ReadAllRegionsReadsEveryDeviceWhole) {
    // Device 0: four 64 KiB blocks. Device 1 has no bytes. Device 2: 4.5 KiB in blocks of
    // 512 bytes, neither a whole number of pieces nor blocks of a whole piece.
    const std::string layout = linktest::kFourBlockLayout +
                               "[FLASH_DEVICE_1]\nPhyStartAddr=0x100000\nPhyLen=0\n"
                               "NumOfMainBlk=0\nMainBlkSize=0x10000\nBootDevice=0\n"
                               "[FLASH_DEVICE_2]\nPhyStartAddr=0x200000\nPhyLen=0x1200\n"
                               "NumOfMainBlk=9\nMainBlkSize=0x200\nBootDevice=0\n";
    StartLoader({}, layout);
    ASSERT_EQ(dl_GetDeviceCount(), 3);
    const Bytes first = linktest::Pattern(0x40000, 3);
    const Bytes third = linktest::Pattern(0x1200, 4);
    sim_->PokeFlash(0, first);
    sim_->PokeFlash(0x200000, third);

    // Device 0 is read in 1 KiB pieces: 0x40000 / 0x400 = 256 frames. Device 2 holds 0x1200 bytes,
    // so four full pieces and a 0x200 remainder make five. Device 1 has no bytes and sends
    // nothing.
    ASSERT_EQ(borvane::link::ReadAllRegions(), 0) << hooks_.log;
    // 256 pieces of device 0 make 4 blocks; 5 pieces of device 2 count one each.
    EXPECT_EQ(dl_GetDlProgress(), 12288 + 4 + 5);
    // A successful read-back puts the port's constant read time-out back to 3000.
    EXPECT_EQ(borvane::link::CurrentReadTimeouts().constant, 3000u);

    const auto& k = borvane::Kernel();
    EXPECT_EQ(Bytes(k.Device[0].ImageBuffer.get(), k.Device[0].ImageBuffer.get() + 0x40000), first);
    EXPECT_EQ(Bytes(k.Device[2].ImageBuffer.get(), k.Device[2].ImageBuffer.get() + 0x1200), third);
    for (std::size_t d : {0u, 2u}) {
        EXPECT_EQ(k.Device[d].LowestAddr, k.Device[d].PhyStartAddr);
        EXPECT_EQ(k.Device[d].ImageLen, k.Device[d].PhyLen);
        for (uint32_t b = 0; b < k.Device[d].BlockCount(); ++b) {
            EXPECT_EQ(k.Device[d].BlockMark[b], 'x');
        }
    }

    const auto reads = Frames('r');
    ASSERT_EQ(reads.size(), 256u + 5u);
    const Bytes last = reads.back().bytes;
    // The last piece of device 2 starts at 0x200000 + 4 * 0x400 = 0x201000 (00 10 20 00) and
    // carries the remaining 0x1200 - 0x1000 = 0x200 bytes (00 02 00 00).
    EXPECT_EQ(last, (Bytes{0x72, 0x00, 0x10, 0x20, 0x00, 0x00, 0x02, 0x00, 0x00}));
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
}

// The third read comes back short, so the walk sends exactly three frames and returns -345.
TEST_F(SimLinkTest, ReadAllRegionsStopsAtAShortReplyWithTheReadBackTimeout) {
    handset_sim::Options options;
    options.faults.short_read_at = 3;
    StartLoader(options);
    EXPECT_EQ(borvane::link::ReadAllRegions(), -345);
    EXPECT_EQ(Frames('r').size(), 3u);
    // A failure leaves the raised read-back time-out of 8192 in place instead of restoring 3000.
    EXPECT_EQ(borvane::link::CurrentReadTimeouts().constant, 8192u);
}

TEST_F(SimLinkTest, ResetSendsTheSingleByte) {
    StartLoader();
    // The reset command returns 1 rather than 0 on success.
    EXPECT_EQ(dl_ResetTarget(), 1);
    dl_CloseComPort();  // purges at once: the byte must be out already
    // This pause gives the simulator time to record the byte that was already sent before the port
    // closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto resets = Frames('0');
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].bytes, Bytes{0x30});
    EXPECT_TRUE(hooks_.LogContains("-- Reset the target \r\n"));
}

TEST_F(SimLinkTest, SpeedChangeSwitchesLoaderAndHost) {
    StartLoader();
    const auto start = std::chrono::steady_clock::now();
    // The frame carries 0x62, two bytes derived from the rate, and then the second argument 0x5A.
    ASSERT_EQ(dl_Baudrate(460800, 0x5A), 0);
    // Six and one seconds of settling, then the emptying read's full time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7000 + 3010));
    const auto speed = Frames('b');
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_EQ(speed[0].bytes, (Bytes{0x62, 0x00, 0x01, 0x5A}));
    // Exactly one 'R' frame is recorded during the speed change as well.
    EXPECT_EQ(Frames('R').size(), 1u);
    // The host side of the line now runs at the new rate too.
    EXPECT_EQ(borvane::link::CurrentLineSettings().baud, 460800);
    // The loader still answers at the new speed.
    Bytes got(16);
    EXPECT_EQ(borvane::link::ReadFlash(got.data(), 0, 16), 0);
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
}

// No fixture and no open port: a rate of zero or below is refused with -322 before any frame is
// built. Each refusal reports one message, whose text names SetCommState.
TEST(LoaderDivisor, BaudRatesThatAreNotPositiveAreRefusedBeforeSending) {
    testsupport::HookRecorder hooks;
    EXPECT_EQ(dl_Baudrate(0, 0), -322);
    EXPECT_EQ(dl_Baudrate(-115200, 0), -322);
    ASSERT_EQ(hooks.messages.size(), 2u);
    EXPECT_EQ(hooks.messages[0].first, "performing SetCommState");
}

}  // namespace
