// Erasing and programming against the simulated handset: frames, replies, progress and
// every failure with its message.
#include <chrono>
#include <thread>

#include "link/flash_program.h"
#include "link/serial_port.h"
#include "link_sim_fixture.h"

namespace {

using linktest::SimLinkTest;
using Bytes = std::vector<uint8_t>;
using Message = std::pair<std::string, std::string>;

// Sixteen blocks of 8 KiB: many blocks, small transfers.
const std::string kSmallBlockLayout =
    "[FLASH_DEVICE_0]\nPhyStartAddr=0x0\nPhyLen=0x20000\nNumOfMainBlk=16\n"
    "MainBlkSize=0x2000\nBootDevice=0\nFlashType=amd\nProgramOp=word\n";

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

TEST(ChunkChecksum, WeighsEachWordByItsIndex) {
    using borvane::link::ChunkChecksum;
    const Bytes even{0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    EXPECT_EQ(ChunkChecksum(even.data(), even.size(), 0x77), 8u);  // 0*1 + 1*2 + 2*3
    const Bytes odd{0x01, 0x02, 0x03};
    EXPECT_EQ(ChunkChecksum(odd.data(), odd.size(), 0xAB), 0xAB03u);
    EXPECT_EQ(ChunkChecksum(odd.data(), 1, 0xAB), 0u);  // the first word never counts
    // The sum wraps modulo 2^32.
    const Bytes ones(8192, 0xFF);
    const uint64_t expected = 0xFFFFull * (4096ull * 4095ull / 2ull);
    EXPECT_EQ(ChunkChecksum(ones.data(), ones.size(), 0),
              static_cast<uint32_t>(expected & 0xFFFFFFFFu));
}

TEST_F(SimLinkTest, EraseSendsOneFramePerMarkedBlockAndCountsProgress) {
    StartLoader();
    auto& dev = borvane::Kernel().Device[0];
    dev.BlockMark[1] = 'x';
    dev.BlockMark[2] = 's';  // skipped: left alone
    dev.BlockMark[3] = 'x';
    sim_->PokeFlash(0x10000, Bytes(16, 0x00));
    ASSERT_EQ(dl_EraseFlash(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), 4096 + 2);
    const auto erases = Frames('e');
    ASSERT_EQ(erases.size(), 2u);
    EXPECT_EQ(erases[0].bytes, (Bytes{0x65, 0x00, 0x00, 0x01, 0x00, 0x49}));
    EXPECT_EQ(erases[1].bytes, (Bytes{0x65, 0x00, 0x00, 0x03, 0x00, 0x49}));
    EXPECT_EQ(sim_->Flash()[0x10000], 0xFF);
    EXPECT_EQ(hooks_.log, "**");

    // Nothing marked: nothing sent, the phase is still announced.
    dev.BlockMark.fill(0);
    sim_->ClearRecording();
    ASSERT_EQ(dl_EraseFlash(), 0);
    EXPECT_EQ(dl_GetDlProgress(), 4096);
    EXPECT_TRUE(sim_->GetRecording().frames.empty());
}

TEST_F(SimLinkTest, EraseFailuresNameTheBlock) {
    struct Case {
        bool no_reply;
        int code;
        std::string log;
        Message message;
    };
    const Case cases[] = {
        {true,
         -327,
         "-- erase target flash block[2] time-out.\r\n",
         {"-- erase target flash block[2] time-out.", "Erase flash block time-out"}},
        {false,
         -328,
         "-- erase target flash block[2] error status: 83\r\n",
         {"-- erase target flash block[2] error status: 83\r\n", "Erase flash block error"}},
    };
    InitKernel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        handset_sim::Options options;
        (c.no_reply ? options.faults.no_reply_at_erase : options.faults.wrong_reply_at_erase) = 2;
        sim_.reset();
        StartSim(options);
        ASSERT_EQ(dl_Rs232DlLd(), 0);
        hooks_.log.clear();
        hooks_.messages.clear();
        auto& dev = borvane::Kernel().Device[0];
        dev.BlockMark.fill(0);
        dev.BlockMark[0] = dev.BlockMark[2] = dev.BlockMark[3] = 'x';
        // Erasing waits under the port's current time-out; keep the silent case short.
        borvane::link::ComPortSetReadTimeout(100);
        EXPECT_EQ(dl_EraseFlash(), c.code);
        EXPECT_EQ(hooks_.log, "*" + c.log);
        EXPECT_EQ(hooks_.messages, std::vector<Message>{c.message});
        EXPECT_EQ(dl_GetDlProgress(), 4096 + 1);
    }
}

TEST_F(SimLinkTest, ProgramSendsHeaderAndFullChunksPerBlock) {
    StartLoader();
    const Bytes image = linktest::Pattern(0x10000, 7);
    Convert(0x10000, image);
    sim_->ClearRecording();
    hooks_.log.clear();

    ASSERT_EQ(dl_ProgramFlash(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), 1);
    const auto headers = Frames('p');
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].bytes,
              (Bytes{0x70, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x49, 0x42}));
    const auto chunks = Frames('M');
    ASSERT_EQ(chunks.size(), 8u);
    for (const auto& c : chunks) EXPECT_EQ(c.length, 8197u);
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
    const Bytes flash = sim_->Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x10000, flash.begin() + 0x20000), image);
    EXPECT_EQ(borvane::link::CurrentReadTimeouts().constant, 3000u);
    EXPECT_TRUE(
        hooks_.LogContains("-- Programming flash ... \r\n*\r\n-- Programming flash "
                           "elapse time ("))
        << hooks_.log;
}

TEST_F(SimLinkTest, ProgramWalksTheRangeAndCountsUnselectedBlocks) {
    // An image over blocks 1 to 5 of 8 KiB that ends 1000 bytes into block 5; block 3 is
    // skipped. A second device that the image does not touch adds nothing.
    const std::string layout = kSmallBlockLayout +
                               "[FLASH_DEVICE_1]\nPhyStartAddr=0x100000\nPhyLen=0x4000\n"
                               "NumOfMainBlk=2\nMainBlkSize=0x2000\nBootDevice=0\n";
    StartLoader({}, layout);
    const Bytes image = linktest::Pattern(4 * 0x2000 + 1000, 9);
    Convert(0x2000, image);
    borvane::Kernel().Device[0].BlockMark[3] = 's';
    sim_->ClearRecording();

    ASSERT_EQ(dl_ProgramFlash(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), 4);
    const auto headers = Frames('p');
    ASSERT_EQ(headers.size(), 4u);
    const uint32_t starts[] = {0x2000, 0x4000, 0x8000, 0xA000};
    const uint32_t lengths[] = {0x2000, 0x2000, 0x2000, 1000};
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes expected{0x70};
        for (uint8_t b : Le32(starts[i])) expected.push_back(b);
        for (uint8_t b : Le32(lengths[i])) expected.push_back(b);
        expected.push_back('A');
        expected.push_back('W');
        EXPECT_EQ(headers[i].bytes, expected) << i;
    }
    const Bytes flash = sim_->Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0xA000, flash.begin() + 0xA000 + 1000),
              Bytes(image.begin() + 0x8000, image.end()));
    EXPECT_EQ(flash[0x6000], 0xFF);  // the skipped block was not written
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
}

TEST_F(SimLinkTest, RangeStartingInsideABlockWritesOnlyMarkedBlocksWhole) {
    // Data 0x2100..0x2200 in block 1 and all of block 4: the walk's pieces start 0x100
    // into their blocks, so piece 1 runs into unmarked block 2 and piece 3 (unmarked
    // block 3) ends in the first 0x100 bytes of block 4. Block 2 holds another file's
    // data, which must survive; the first bytes of block 4 must be written.
    StartLoader({}, kSmallBlockLayout);
    const Bytes head = linktest::Pattern(0x100, 3);
    const Bytes body = linktest::Pattern(0x2000, 4);
    std::string records = linktest::SRecords(0x2100, head);
    records = records.substr(0, records.rfind("S7"));
    const std::string tail = linktest::SRecords(0x8000, body);
    records += tail.substr(tail.find('\n') + 1);
    dir_.Write("image.mot", records);
    image_path_ = (dir_ / "image.mot").string();
    ASSERT_EQ(dl_ConvertImg(image_path_.c_str()), 0);
    ASSERT_EQ(borvane::Kernel().Device[0].LowestAddr, 0x2100u);
    const Bytes other = linktest::Pattern(0x100, 5);
    sim_->PokeFlash(0x4000, other);
    sim_->ClearRecording();

    ASSERT_EQ(dl_ProgramFlash(), 0) << hooks_.log;
    EXPECT_EQ(dl_GetDlProgress(), 2) << "one step per marked block";
    const Bytes flash = sim_->Flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x2100, flash.begin() + 0x2200), head);
    EXPECT_EQ(Bytes(flash.begin() + 0x8000, flash.begin() + 0xA000), body);
    EXPECT_EQ(Bytes(flash.begin() + 0x4000, flash.begin() + 0x4100), other);
    for (const auto& header : Frames('p')) {
        const uint32_t start = header.bytes[1] | header.bytes[2] << 8 | header.bytes[3] << 16 |
                               static_cast<uint32_t>(header.bytes[4]) << 24;
        EXPECT_TRUE((start >= 0x2000 && start < 0x4000) || (start >= 0x8000 && start < 0xA000))
            << std::hex << start;
    }
    EXPECT_TRUE(sim_->GetRecording().violations.empty());
}

TEST_F(SimLinkTest, ChunkFramesCarryTheirChecksum) {
    StartLoader();
    // The example chunk, and an odd chunk that ends the buffer, whose missing high byte
    // is taken as erased flash.
    const Bytes even{0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    ASSERT_EQ(borvane::link::ProgramBlock(even.data(), 6, 0x1000, 0x1000, 6, "intel", "word"), 0);
    uint8_t reply = 0;
    ASSERT_EQ(borvane::link::ComPortRead(&reply, 1), 1u);
    EXPECT_EQ(reply, 'T');
    const Bytes odd{0x01, 0x02, 0x03};
    ASSERT_EQ(borvane::link::ProgramBlock(odd.data(), 3, 0x2000, 0x2000, 3, "intel", "word"), 0);
    ASSERT_EQ(borvane::link::ComPortRead(&reply, 1), 1u);

    const auto chunks = Frames('M');
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].bytes,
              (Bytes{0x4D, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(chunks[1].bytes, (Bytes{0x4D, 0x01, 0x02, 0x03, 0x03, 0xFF, 0x00, 0x00}));

    // A span outside the buffer is refused without a frame.
    sim_->ClearRecording();
    EXPECT_NE(borvane::link::ProgramBlock(odd.data(), 3, 0x2000, 0x2001, 3, "intel", "word"), 0);
    EXPECT_NE(borvane::link::ProgramBlock(odd.data(), 3, 0x2000, 0x1FFF, 1, "intel", "word"), 0);
    EXPECT_TRUE(sim_->GetRecording().frames.empty());
}

TEST_F(SimLinkTest, WrongRepliesWhileProgrammingGiveTheirCodesAndMessages) {
    struct Case {
        int wrong_chunk;
        int wrong_block;
        int code;
        std::string log;
        Message message;
        int progress;
    };
    const Case cases[] = {
        // The second chunk of the first block.
        {2,
         0,
         -328,
         "-- target receive sblock[1] error status:0x53\r\n",
         {"target receive sblock[1] error status: 83\r\n", "Small blocks Response Error"},
         0},
        // The third block programmed is the fourth walked: block 1 is skipped but counted.
        {0,
         3,
         -326,
         "-- Receive sector[3] error status:0x53\r\n\r\n",
         {"Receive sector[3] error status:0x53\r\n\r\n", "Sector Error"},
         2},
    };
    InitKernel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        handset_sim::Options options;
        options.faults.wrong_reply_at_chunk = c.wrong_chunk;
        options.faults.wrong_reply_at_block = c.wrong_block;
        sim_.reset();
        StartSim(options);
        ASSERT_EQ(dl_Rs232DlLd(), 0);
        Convert(0, linktest::Pattern(4 * 0x10000));
        borvane::Kernel().Device[0].BlockMark[1] = 's';
        hooks_.log.clear();
        hooks_.messages.clear();
        EXPECT_EQ(dl_ProgramFlash(), c.code);
        EXPECT_TRUE(hooks_.LogContains(c.log)) << hooks_.log;
        EXPECT_EQ(hooks_.messages, std::vector<Message>{c.message});
        EXPECT_EQ(dl_GetDlProgress(), c.progress);
        // A failure leaves the raised time-out in place.
        EXPECT_EQ(borvane::link::CurrentReadTimeouts().constant, 24576u);
    }
}

TEST_F(SimLinkTest, MissingRepliesWhileProgrammingGiveTheirCodes) {
    struct Case {
        int silent_chunk;
        int silent_block;
        int code;
        std::string text;
        std::string caption;
        int progress;
    };
    const Case cases[] = {
        // One chunk per block: the third chunk belongs to the third block.
        {3, 0, -327, "target receive sblock[i] time-out.\r\n", "Small blocks Error", 2},
        {0, 2, -325, "\r\n-- Receive sector[i] time-out.\r\n", "Sector Error", 1},
    };
    InitKernel(kSmallBlockLayout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        handset_sim::Options options;
        options.faults.no_reply_at_chunk = c.silent_chunk;
        options.faults.no_reply_at_block = c.silent_block;
        sim_.reset();
        StartSim(options);
        ASSERT_EQ(dl_Rs232DlLd(), 0);
        Convert(0, linktest::Pattern(3 * 0x2000));
        hooks_.log.clear();
        // The reply wait lasts 24.6 s; the operator's stop ends it. The step's code stays,
        // but the log says the run was stopped rather than that the handset failed.
        std::jthread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            dl_RequestStop();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(dl_ProgramFlash(), c.code);
        // Far below the 24.6 s the wait would take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
        stopper.join();
        EXPECT_TRUE(hooks_.LogContains("-- stopped on request\r\n")) << hooks_.log;
        EXPECT_FALSE(hooks_.LogContains(c.text)) << hooks_.log;
        EXPECT_TRUE(hooks_.messages.empty());
        EXPECT_EQ(dl_GetDlProgress(), c.progress);
        dl_ClearStop();
    }
}

TEST_F(SimLinkTest, LostLineWhileProgrammingIsAChunkTimeoutAtOnce) {
    handset_sim::Options options;
    // Download request, loader frame, the first header and one byte into its first chunk.
    options.faults.hangup_after_bytes = 7 + 7 + 11 + 1;
    InitKernel(kSmallBlockLayout);
    StartSim(options);
    ASSERT_EQ(dl_Rs232DlLd(), 0);
    Convert(0, linktest::Pattern(0x2000));
    hooks_.messages.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(dl_ProgramFlash(), -327);
    // Far below the 24.6 s reply wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    ASSERT_FALSE(hooks_.messages.empty());
    EXPECT_EQ(hooks_.messages.back(),
              (Message{"target receive sblock[i] time-out.\r\n", "Small blocks Error"}));
}

}  // namespace
