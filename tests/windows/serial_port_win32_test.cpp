// The Win32 serial link against a Linux pseudo-terminal that Wine maps as COM6, with
// tests/windows/pty_peer.py answering on the far side (see its command letters).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "borvane.h"
#include "host/host.h"
#include "link/serial_port.h"
#include "support/kernel_fixture.h"

namespace {

using namespace borvane::link;

constexpr const char* kPeerPort = "COM6";

class SerialPortWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        borvane::host::ClearStop();
        ASSERT_EQ(OpenComPort(kPeerPort, 115200), 0)
            << (hooks_.messages.empty() ? "" : hooks_.messages.back().first);
    }
    void TearDown() override {
        CloseComPort();
        borvane::host::ClearStop();
    }

    void Send(const std::string& bytes) {
        ASSERT_TRUE(ComPortWrite(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    std::string Receive(std::size_t length) {
        std::vector<uint8_t> buffer(length);
        const std::size_t n = ComPortRead(buffer.data(), length);
        return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The rate the far side's terminal was set to.
    uint32_t PeerSpeed() {
        Send("S");
        const std::string reply = Receive(4);
        uint32_t speed = 0;
        if (reply.size() == 4) std::memcpy(&speed, reply.data(), 4);
        return speed;
    }

    testsupport::HookRecorder hooks_;
};

TEST_F(SerialPortWin32, OpensWithTheLineSettingsAndTimeoutsOfTheLink) {
    const LineSettings s = CurrentLineSettings();
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.baud, 115200);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_FALSE(s.parity);
    EXPECT_FALSE(s.two_stop_bits);
    EXPECT_FALSE(s.hardware_flow);
    EXPECT_FALSE(s.software_flow);
    EXPECT_EQ(PeerSpeed(), 115200u);
    const ReadTimeouts t = CurrentReadTimeouts();
    EXPECT_EQ(t.interval, 20u);
    EXPECT_EQ(t.per_byte, 10u);
    EXPECT_EQ(t.constant, 3000u);
    EXPECT_TRUE(hooks_.messages.empty());
}

// Every byte value crosses unchanged in both directions, the ones a text mode or a
// software flow control would take (CR, LF, 0x1A, XON, XOFF) included.
TEST_F(SerialPortWin32, CarriesEveryByteValueUnchanged) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (std::size_t at = 0; at < all.size(); at += 128) {
        const std::string piece = all.substr(at, 128);
        Send("E" + std::string(1, static_cast<char>(piece.size())) + piece);
        EXPECT_EQ(Receive(piece.size()), piece);
    }
}

TEST_F(SerialPortWin32, AReplyThatStopsShortEndsAtTheIntervalWithWhatArrived) {
    Send("A");
    EXPECT_EQ(Receive(7), "abc");
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(SerialPortWin32, ASilentLineEndsAReadWithNothingAndNoMessage) {
    ASSERT_TRUE(ComPortSetReadTimeout(200));
    EXPECT_EQ(Receive(1), "");
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_FALSE(PortLineDown());
}

TEST_F(SerialPortWin32, ATimeoutChangeKeepsTheOtherPartsAndIsUndone) {
    ASSERT_TRUE(ComPortSetReadTimeout(kProgramReadTimeout));
    EXPECT_EQ(CurrentReadTimeouts().constant, kProgramReadTimeout);
    ASSERT_TRUE(ComPortSetReadTimeout(kNormalReadTimeout));
    const ReadTimeouts t = CurrentReadTimeouts();
    EXPECT_EQ(t.interval, 20u);
    EXPECT_EQ(t.per_byte, 10u);
    EXPECT_EQ(t.constant, 3000u);
}

TEST_F(SerialPortWin32, PurgeDiscardsWhatArrivedUnread) {
    Send("B");
    borvane::host::SleepMs(500);  // the ten bytes are in the driver's queue by now
    ComPortPurge();
    ASSERT_TRUE(ComPortSetReadTimeout(200));
    EXPECT_EQ(Receive(10), "");
    // The line still works after the purge.
    ASSERT_TRUE(ComPortSetReadTimeout(kNormalReadTimeout));
    Send("A");
    EXPECT_EQ(Receive(3), "abc");
}

// A stop request ends a read that would otherwise wait for the peer's late byte: the
// read returns nothing and the byte, when it comes, is not taken.
TEST_F(SerialPortWin32, AStopEndsAWaitingRead) {
    ASSERT_TRUE(ComPortSetReadTimeout(60000));
    Send("D");
    std::thread stopper([] {
        borvane::host::SleepMs(300);
        borvane::host::RequestStop();
    });
    const std::string got = Receive(1);
    stopper.join();
    EXPECT_EQ(got, "");
    EXPECT_TRUE(borvane::host::StopRequested());
}

TEST_F(SerialPortWin32, TheRateChangesOnTheLineAndTheOtherSettingsStay) {
    ASSERT_EQ(ComPortSetBaud(460800), 0);
    EXPECT_EQ(PeerSpeed(), 460800u);
    const LineSettings s = CurrentLineSettings();
    EXPECT_EQ(s.baud, 460800);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_FALSE(s.parity);
    EXPECT_FALSE(s.hardware_flow);
    EXPECT_FALSE(s.software_flow);
}

// The serial driver under Wine sets a rate it does not know as 38400 and reports
// success; the link must refuse such a rate instead of talking at the wrong speed.
TEST_F(SerialPortWin32, ARateTheDriverCannotSetIsRefused) {
    EXPECT_EQ(ComPortSetBaud(123456), BORVANE_SET_PORT_STATE_FAILED);
    EXPECT_EQ(PeerSpeed(), 115200u);
    CloseComPort();
    EXPECT_EQ(OpenComPort(kPeerPort, 123456), BORVANE_SET_PORT_STATE_FAILED);
    EXPECT_FALSE(IsPortOpen());
}

TEST_F(SerialPortWin32, AHangUpEndsTransfersAndMarksTheLineDown) {
    Send("H");
    EXPECT_EQ(Receive(1), "");
    EXPECT_TRUE(PortLineDown());
    // The next open reaches the peer's new terminal.
    CloseComPort();
    ASSERT_EQ(OpenComPort(kPeerPort, 115200), 0);
    Send("A");
    EXPECT_EQ(Receive(3), "abc");
}

TEST(SerialPortWin32Open, AMissingPortFailsWithItsMessageAndCloseIsHarmless) {
    testsupport::HookRecorder hooks;
    EXPECT_EQ(OpenComPort("COM9", 115200), BORVANE_OPEN_PORT_FAILED);
    ASSERT_EQ(hooks.messages.size(), 1u);
    EXPECT_EQ(hooks.messages[0].first.rfind("Could NOT open Serial port, Error:", 0), 0u);
    EXPECT_FALSE(IsPortOpen());
    EXPECT_EQ(CloseComPort(), 0);
}

TEST(SerialPortWin32Open, OpeningAnOpenPortAgainStartsAfresh) {
    testsupport::HookRecorder hooks;
    ASSERT_EQ(OpenComPort(kPeerPort, 115200), 0);
    ASSERT_EQ(OpenComPort(kPeerPort, 460800), 0);
    EXPECT_EQ(CurrentLineSettings().baud, 460800);
    EXPECT_EQ(CloseComPort(), 1);
}

}  // namespace
