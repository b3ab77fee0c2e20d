// The simulator's paced line on its own, driven with the times it is given, so that the
// pace of each direction is checked without measuring time.
#include <gtest/gtest.h>

#include "paced_line.h"
#include "sim_client.h"

using namespace simtest;
using handset_sim::PacedLine;
using handset_sim::TimePoint;

namespace {

// At 10000 baud one byte (start bit, 8 data bits, stop bit) takes exactly 1 ms.
constexpr auto kByteTime = std::chrono::milliseconds(1);

// Reads what the host wrote into the line's input, all of it stamped as read at now.
bool ReadFromHost(PacedLine& line, std::size_t count, TimePoint now) {
    while (line.InputSize() < count) {
        pollfd entry = line.MasterPollEntry();
        if (poll(&entry, 1, 2000) <= 0) return false;
        line.MasterReady(entry.revents, now);
    }
    return line.InputSize() == count;
}

TEST(SimPacedLine, AFrameIsTakenOnlyOnceItsLastByteHasArrived) {
    PacedLine line({.power_up_baud = 10000});
    std::string error;
    ASSERT_TRUE(line.Open(&error)) << error;
    RawLine host(line.slave_path());
    ASSERT_TRUE(host.ok());
    const Bytes request = ReadFrame(0x1000, 4);
    host.Write(request);
    const TimePoint read_at{std::chrono::seconds(100)};
    ASSERT_TRUE(ReadFromHost(line, request.size(), read_at));

    const TimePoint arrived = read_at + 9 * kByteTime;
    EXPECT_FALSE(line.TakeFrame(9, arrived - std::chrono::nanoseconds(1)));
    EXPECT_EQ(line.NextDeadline(), arrived);
    EXPECT_EQ(line.TakeFrame(2, read_at + 2 * kByteTime), (Bytes{'r', 0x00}))
        << "the head has arrived";
    EXPECT_EQ(line.TakeFrame(7, arrived), Bytes(request.begin() + 2, request.end()));
    EXPECT_EQ(line.InputSize(), 0u);
}

TEST(SimPacedLine, BytesReachTheHostOneByteTimeApartAtThePaceTheyWereSentAt) {
    PacedLine line({.power_up_baud = 10000});
    std::string error;
    ASSERT_TRUE(line.Open(&error)) << error;
    RawLine host(line.slave_path());
    ASSERT_TRUE(host.ok());
    const TimePoint sent_at{std::chrono::seconds(100)};
    line.Send(Bytes{1, 2, 3}, sent_at);
    line.SetPace(5000);  // two byte times of the first pace per byte from here on
    line.Send(4, sent_at);

    line.Flush(sent_at + kByteTime - std::chrono::nanoseconds(1));
    EXPECT_EQ(line.bytes_sent(), 0u);
    EXPECT_EQ(line.NextDeadline(), sent_at + kByteTime);
    line.Flush(sent_at + 2 * kByteTime);
    EXPECT_EQ(line.bytes_sent(), 2u) << "only what left the wire";
    EXPECT_EQ(host.Read(2, 1000), (Bytes{1, 2}));
    line.Flush(sent_at + 4 * kByteTime);
    EXPECT_EQ(line.bytes_sent(), 3u);
    line.Flush(sent_at + 5 * kByteTime);
    EXPECT_EQ(line.bytes_sent(), 4u);
    EXPECT_EQ(host.Read(2, 1000), (Bytes{3, 4}));
    EXPECT_EQ(line.NextDeadline(), std::nullopt);
}

}  // namespace
