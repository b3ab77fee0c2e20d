// The simulated handset's loader: commands, NOR flash physics, chunk checksums, faults
// and the paced wire, seen from a raw host on the pseudo-terminal.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "chunk_checksum.h"
#include "flash_memory.h"
#include "loader.h"
#include "paced_line.h"
#include "sim_client.h"

using namespace simtest;
using Clock = std::chrono::steady_clock;

namespace {

// A handset whose loader was started directly, with the version text already read.
struct LoaderSession {
    explicit LoaderSession(const std::function<void(handset_sim::Options&)>& adjust = {},
                           const char* layout = nullptr) {
        options = SmallHandset(dir);
        if (layout != nullptr) dir.Write("layout.ini", layout);
        if (adjust) adjust(options);
        sim = std::make_unique<handset_sim::Simulator>(options);
        std::string error;
        started = sim->Start(&error);
        EXPECT_TRUE(started) << error;
        if (!started) return;
        // Poke before the line opens so that nothing races the set-up.
        line = std::make_unique<RawLine>(sim->SlavePath());
        sim->StartLoaderDirectly();
        if (!options.faults.no_version_text)
            version = line->Read(options.version_text.size(), 1000);
    }
    // Flash bytes at a handset address of the small layout.
    Bytes FlashAt(uint32_t address, std::size_t count) const {
        const auto flash = sim->Flash();
        const std::size_t offset =
            address >= 0x8000 ? 0x400 + (address - 0x8000) : address - 0x1000;
        return Bytes(flash.begin() + static_cast<std::ptrdiff_t>(offset),
                     flash.begin() + static_cast<std::ptrdiff_t>(offset + count));
    }
    // Programs data at address as one 'p' block; returns the replies.
    Bytes Program(uint32_t address, const Bytes& data) {
        line->Write(ProgramHeader(address, static_cast<uint32_t>(data.size())));
        return line->Transact(Chunk(data), 2, 1000);
    }

    TempDir dir;
    handset_sim::Options options;
    std::unique_ptr<handset_sim::Simulator> sim;
    std::unique_ptr<RawLine> line;
    bool started = false;
    Bytes version;
};

Bytes Fill(std::size_t count, uint8_t value) {
    return Bytes(count, value);
}

TEST(SimLoader, ReadsFlashQueriesTheIdAndRecordsExactFrames) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    EXPECT_EQ(s.version, Text("LDR 1.00"));
    s.sim->PokeFlash(0x13FC, {1, 2, 3, 4});
    // The read runs off the end of device 0 into unmapped space: 0xFF there.
    EXPECT_EQ(s.line->Transact(ReadFrame(0x13FC, 8), 8),
              (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s.line->Transact(Bytes{'q', 0, 0, 0, 2}, 4), (Bytes{0x89, 0x00, 0x18, 0x88}));
    const auto rec = s.sim->GetRecording();
    ASSERT_EQ(rec.frames.size(), 2u);
    EXPECT_EQ(rec.frames[0].command, 'r');
    EXPECT_EQ(rec.frames[0].bytes, (Bytes{0x72, 0xFC, 0x13, 0, 0, 8, 0, 0, 0}));
    EXPECT_EQ(rec.frames[1].command, 'q');
    EXPECT_EQ(rec.frames[1].bytes, (Bytes{0x71, 0, 0, 0, 2}));
    EXPECT_EQ(rec.bytes_received, 14u);
    EXPECT_TRUE(rec.violations.empty());
}

// One-shot downloads never erase, so the program command erases the blocks it reaches
// first; a second piece straddling a block the first piece wrote must not wipe it.
TEST(SimLoader, ProgramErasesFirstButNotABlockWrittenSinceTheLoaderStarted) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    s.sim->PokeFlash(0x1000, Fill(0x400, 0x00));  // old contents everywhere
    // Blocks: [0x1000,0x1080) [0x1080,0x1100) [0x1100,0x1200) [0x1200,0x1300) [0x1300,0x1400)
    EXPECT_EQ(s.Program(0x1040, Fill(0x80, 0x11)), Text("RT"));
    EXPECT_EQ(s.Program(0x10C0, Fill(0x80, 0x22)), Text("RT"));

    EXPECT_EQ(s.FlashAt(0x1000, 0x40), Fill(0x40, 0xFF)) << "erased ahead of the first piece";
    EXPECT_EQ(s.FlashAt(0x1040, 0x80), Fill(0x80, 0x11)) << "the second piece wiped the first";
    EXPECT_EQ(s.FlashAt(0x10C0, 0x80), Fill(0x80, 0x22));
    EXPECT_EQ(s.FlashAt(0x1140, 0xC0), Fill(0xC0, 0xFF)) << "erased behind the second piece";
    EXPECT_EQ(s.FlashAt(0x1200, 0x200), Fill(0x200, 0x00)) << "blocks out of range untouched";
    EXPECT_TRUE(s.sim->GetRecording().violations.empty());
}

TEST(SimLoader, NorFlashAndsProgrammedBytesAndKeepsAStuckBit) {
    LoaderSession s([](handset_sim::Options& o) {
        o.faults.stuck_bit_address = 0x8002;
        o.faults.stuck_bit_mask = 0x04;
    });
    ASSERT_TRUE(s.started);
    s.sim->PokeFlash(0x8000, {0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(s.Program(0x8000, {0xF0, 0x0F, 0xFF, 0x3C}), Text("RT"));
    EXPECT_EQ(s.FlashAt(0x8000, 4), (Bytes{0xF0, 0x0F, 0xFF, 0x3C})) << "erased before writing";
    // The block was written since the loader started: no erase, programming only clears.
    ASSERT_EQ(s.Program(0x8000, {0x0F, 0x0F, 0x00, 0xFC}), Text("RT"));
    EXPECT_EQ(s.FlashAt(0x8000, 4), (Bytes{0x00, 0x0F, 0x04, 0x3C}));
    // An explicit erase sets the whole block to 0xFF, the stuck bit included.
    EXPECT_EQ(s.line->Transact(EraseFrame(0x8010), 1), Text("R"));
    EXPECT_EQ(s.FlashAt(0x8000, 0x100), Fill(0x100, 0xFF));
    EXPECT_EQ(s.FlashAt(0x8100, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SimLoader, ARestartedLoaderErasesAgainBeforeItWrites) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    ASSERT_EQ(s.Program(0x8100, {0x0F, 0xF0}), Text("RT"));
    s.sim->StartLoaderDirectly();
    ASSERT_EQ(s.line->Read(8, 1000), Text("LDR 1.00"));
    ASSERT_EQ(s.Program(0x8100, {0xF0, 0x0F}), Text("RT"));
    EXPECT_EQ(s.FlashAt(0x8100, 2), (Bytes{0xF0, 0x0F}));
}

TEST(SimChunkChecksum, WordsWeightedByTheirIndex) {
    const Bytes data = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
    EXPECT_EQ(handset_sim::ChunkChecksum(data.data(), data.size()), 8u);
    EXPECT_EQ(Chunk(data), (Bytes{0x4D, 1, 0, 2, 0, 3, 0, 8, 0, 0, 0}));
}

// An odd chunk's last word takes the unknown image byte after it as its high byte.
TEST(SimChunkChecksum, OddLengthAcceptsAnyFollowingByteAndNothingElse) {
    const Bytes odd = {0x10, 0x20, 0x30, 0x40, 0x50};
    const uint32_t base = handset_sim::ChunkChecksum(odd.data(), odd.size(), 0);
    for (unsigned next : {0x00u, 0x01u, 0xABu, 0xFFu}) {
        const uint32_t sum =
            handset_sim::ChunkChecksum(odd.data(), odd.size(), static_cast<uint8_t>(next));
        EXPECT_TRUE(handset_sim::ChunkChecksumMatches(odd.data(), odd.size(), sum)) << next;
    }
    EXPECT_FALSE(handset_sim::ChunkChecksumMatches(odd.data(), odd.size(), base + 1));
    EXPECT_FALSE(
        handset_sim::ChunkChecksumMatches(odd.data(), odd.size(), base + 0x100 * 2 * 0x100));
    const Bytes one = {0x7F};  // a one-byte chunk's only word has index 0
    EXPECT_TRUE(handset_sim::ChunkChecksumMatches(one.data(), 1, 0));
    EXPECT_FALSE(handset_sim::ChunkChecksumMatches(one.data(), 1, 0x100));
    const Bytes even = {0x01, 0x02, 0x03, 0x04};
    EXPECT_FALSE(handset_sim::ChunkChecksumMatches(even.data(), 4, 0x0403 + 1));
}

TEST(SimLoader, BadChunkChecksumIsAnsweredWithAnotherLetter) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    s.line->Write(ProgramHeader(0x8000, 4));
    Bytes chunk = Chunk({1, 2, 3, 4});
    chunk.back() ^= 0x40;
    const Bytes reply = s.line->Transact(chunk, 2, 500);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_NE(reply[0], 'R');
    EXPECT_EQ(s.sim->GetRecording().violations.size(), 1u);
    // The loader takes commands again.
    EXPECT_EQ(s.line->Transact(Bytes{'q', 0, 0, 0, 0}, 4).size(), 4u);
}

TEST(SimLoader, OddLengthChunkAndEmptyProgramCommand) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    s.line->Write(ProgramHeader(0x8000, 3));
    EXPECT_EQ(s.line->Transact(Chunk({0xA1, 0xA2, 0xA3}, 0x5C), 2), Text("RT"));
    EXPECT_EQ(s.FlashAt(0x8000, 4), (Bytes{0xA1, 0xA2, 0xA3, 0xFF}));
    EXPECT_EQ(s.line->Transact(ProgramHeader(0x8010, 0), 1), Text("T"));
    const auto rec = s.sim->GetRecording();
    EXPECT_TRUE(rec.violations.empty());
    ASSERT_EQ(rec.frames.size(), 3u);
    EXPECT_EQ(rec.frames[1].command, 'M');
    EXPECT_EQ(rec.frames[1].bytes, Chunk({0xA1, 0xA2, 0xA3}, 0x5C));
}

// A block longer than 8192 bytes arrives as full chunks and a remainder; large chunks
// are recorded by their head and length.
TEST(SimLoader, LongBlockTravelsInChunksOfAtMost8192Bytes) {
    LoaderSession s({},
                    "[FLASH_DEVICE_0]\nPhyStartAddr=0\nPhyLen=0x4000\n"
                    "NumOfMainBlk=1\nMainBlkSize=0x4000\nBootDevice=0\n");
    ASSERT_TRUE(s.started);
    Bytes image(10000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    const Bytes first(image.begin(), image.begin() + 8192);
    const Bytes rest(image.begin() + 8192, image.end());
    s.line->Write(ProgramHeader(0, 10000));
    EXPECT_EQ(s.line->Transact(Chunk(first), 1), Text("R"));
    EXPECT_EQ(s.line->Transact(Chunk(rest), 2), Text("RT"));
    const auto flash = s.sim->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    const auto rec = s.sim->GetRecording();
    ASSERT_EQ(rec.frames.size(), 3u);
    EXPECT_EQ(rec.frames[1].length, 8197u);
    const Bytes first_chunk = Chunk(first);
    EXPECT_EQ(rec.frames[1].bytes, Bytes(first_chunk.begin(), first_chunk.begin() + 16));
    EXPECT_EQ(rec.frames[2].length, 1813u);
    EXPECT_TRUE(rec.violations.empty());
}

TEST(SimLoader, InjectedReplyFaults) {
    struct Case {
        const char* name;
        std::function<void(handset_sim::Faults&)> set;
        Bytes
            expected;  // replies to: erase, erase, block 1 (one chunk), block 2 (one chunk), read 4
    };
    const std::vector<Case> cases = {
        {"none", [](auto&) {}, Text("RRRTRT\xFF\xFF\xFF\xFF")},
        {"wrong 2nd erase", [](auto& f) { f.wrong_reply_at_erase = 2; },
         Text("RSRTRT\xFF\xFF\xFF\xFF")},
        {"no reply to 1st erase", [](auto& f) { f.no_reply_at_erase = 1; },
         Text("RRTRT\xFF\xFF\xFF\xFF")},
        {"wrong 2nd chunk",
         [](auto& f) {
             f.wrong_reply_at_chunk = 2;
             f.wrong_letter = 'X';
         },
         Text("RRRTX\xFF\xFF\xFF\xFF")},
        {"no reply to 1st chunk", [](auto& f) { f.no_reply_at_chunk = 1; },
         Text("RRRT\xFF\xFF\xFF\xFF")},
        {"wrong 1st block", [](auto& f) { f.wrong_reply_at_block = 1; },
         Text("RRRSRT\xFF\xFF\xFF\xFF")},
        {"no reply to 2nd block", [](auto& f) { f.no_reply_at_block = 2; },
         Text("RRRTR\xFF\xFF\xFF\xFF")},
        {"short 1st read", [](auto& f) { f.short_read_at = 1; }, Text("RRRTRT\xFF\xFF\xFF")},
        {"silence after 11 bytes", [](auto& f) { f.silence_after_bytes = 11; }, Text("R")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoaderSession s([&c](handset_sim::Options& o) { c.set(o.faults); });
        ASSERT_TRUE(s.started);
        // Sent step by step, each step after the previous reply had its chance to come,
        // so that a missing reply does not shift the rest.
        Bytes replies;
        auto step = [&](const Bytes& bytes, std::size_t expected) {
            const Bytes r = s.line->Transact(bytes, expected, 150);
            replies.insert(replies.end(), r.begin(), r.end());
        };
        step(EraseFrame(0x1000), 1);
        step(EraseFrame(0x1080), 1);
        s.line->Write(ProgramHeader(0x1100, 2));
        step(Chunk({1, 2}), 2);
        s.line->Write(ProgramHeader(0x8000, 2));
        step(Chunk({5, 6}), 2);
        step(ReadFrame(0x9000, 4), 4);
        step({}, 16);  // a reply that came late on a busy machine
        EXPECT_EQ(replies, c.expected);
    }
}

TEST(SimLoader, UnknownLetterIsAViolationAndIgnored) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    s.line->Write({'Z'});
    EXPECT_EQ(s.line->Transact(Bytes{'q', 0, 0, 0, 0}, 4), (Bytes{0x89, 0x00, 0x18, 0x88}));
    const auto rec = s.sim->GetRecording();
    ASSERT_EQ(rec.violations.size(), 1u);
    EXPECT_NE(rec.violations[0].find("0x5A"), std::string::npos) << rec.violations[0];
}

// The host sleeps and purges its input after the speed command before it listens for
// 'H', so the loader keeps offering 'H' until the host confirms with 'R'.
TEST(SimLoader, SpeedChangeRepeatsHUntilConfirmed) {
    LoaderSession s;
    ASSERT_TRUE(s.started);
    const auto sent = Clock::now();
    s.line->Write({'b', 0x00, 0x07, 0x00});
    EXPECT_EQ(s.line->Read(1, 1000), Text("H"));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count(),
              50);
    s.line->Purge();
    EXPECT_EQ(s.line->Read(1, 1000), Text("H")) << "'H' again after the host purged";
    s.line->Write({'R'});
    s.line->Read(8, 300);  // whatever was under way
    EXPECT_TRUE(s.line->Read(1, 400).empty());
    EXPECT_EQ(s.line->Transact(Bytes{'q', 0, 0, 0, 0}, 4).size(), 4u);
    const auto rec = s.sim->GetRecording();
    EXPECT_TRUE(rec.violations.empty());
    ASSERT_EQ(rec.frames.size(), 3u);
    EXPECT_EQ(rec.frames[0].bytes, (Bytes{'b', 0x00, 0x07, 0x00}));
    EXPECT_EQ(rec.frames[1].command, 'R');
}

// The speed a speed command switches to, checked on the loader itself: through the line
// it shows only as timing.
TEST(SimLoader, SpeedCommandSwitchesThePaceWhenItOffersH) {
    struct Log final : handset_sim::ProtocolLog {
        void RecordFrame(char, const std::vector<uint8_t>&) override {}
        void Violation(std::string text) override { violations.push_back(std::move(text)); }
        std::vector<std::string> violations;
    };
    struct Case {
        uint32_t power_up_baud;
        uint16_t divisor;
        uint32_t pace_after;
        std::size_t violations;
    };
    const Case cases[] = {
        {115200, 7, 116071, 0},  // 13000000 / (16 * 7)
        {115200, 0x0100, 3173, 0},
        {115200, 0, 115200, 1},  // no speed to switch to: the line keeps its pace
        {0, 7, 0, 0},            // an unpaced line stays unpaced
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.power_up_baud << " baud, divisor " << c.divisor);
        handset_sim::PacedLine line({.power_up_baud = c.power_up_baud});
        handset_sim::FlashMemory flash;
        Log log;
        handset_sim::Loader loader(line, flash, log, {.version_text = "LDR 1.00"});
        const handset_sim::TimePoint start{std::chrono::seconds(100)};
        loader.Start(start);
        loader.HandleFrame(
            {'b', static_cast<uint8_t>(c.divisor >> 8), static_cast<uint8_t>(c.divisor), 0}, start);
        const auto offer = loader.NextDeadline();
        ASSERT_TRUE(offer.has_value());
        loader.RunTimers(*offer - std::chrono::nanoseconds(1));
        EXPECT_EQ(line.pace(), c.power_up_baud) << "the old speed until 'H' is offered";
        loader.RunTimers(*offer);
        EXPECT_EQ(line.pace(), c.pace_after);
        loader.HandleFrame({'R'}, *offer);
        EXPECT_FALSE(loader.NextDeadline()) << "'H' stops once the host confirmed";
        EXPECT_EQ(line.pace(), c.pace_after);
        EXPECT_EQ(log.violations.size(), c.violations);
    }
}

TEST(SimLoader, PacedLineIsNoFasterThanTheBaudRate) {
    LoaderSession s([](handset_sim::Options& o) { o.pace_baud = 9600; });
    ASSERT_TRUE(s.started);
    const auto sent = Clock::now();
    // 9 bytes out and 96 back at 960 bytes per second take at least 109 ms.
    const Bytes reply = s.line->Transact(ReadFrame(0x1000, 96), 96, 3000);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    EXPECT_EQ(reply, Fill(96, 0xFF));
    EXPECT_GE(elapsed, 109);
}

TEST(SimLoader, HangUpClosesTheLineAfterNBytes) {
    LoaderSession s([](handset_sim::Options& o) { o.faults.hangup_after_bytes = 7; });
    ASSERT_TRUE(s.started);
    EXPECT_EQ(s.line->Transact(Bytes{'q', 0, 0, 0, 0}, 4).size(), 4u);
    s.line->Write({'q', 0, 0, 0, 0});
    EXPECT_TRUE(s.line->Read(4, 1000).empty());
    EXPECT_TRUE(s.line->hung_up());
    EXPECT_EQ(s.sim->GetRecording().bytes_received, 7u);
}

}  // namespace
