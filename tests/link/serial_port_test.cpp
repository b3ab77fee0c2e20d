// The serial layer against a raw pseudo-terminal pair: the test holds the far side.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "borvane.h"
#include "link/serial_port.h"
#include "support/kernel_fixture.h"

namespace {

using borvane::link::ComPortPurge;
using borvane::link::ComPortRead;
using borvane::link::ComPortSetBaud;
using borvane::link::ComPortSetReadTimeout;
using borvane::link::ComPortWrite;
using borvane::link::CurrentLineSettings;
using borvane::link::CurrentReadTimeouts;
using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A pseudo-terminal pair whose far side (the master) the test plays.
class PtyPair {
public:
    PtyPair() {
        char name[64] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            path_ = name;
            termios t{};
            tcgetattr(master_, &t);
            cfmakeraw(&t);
            tcsetattr(master_, TCSANOW, &t);
        }
    }
    ~PtyPair() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& path() const { return path_; }
    void Send(const std::vector<uint8_t>& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Whatever arrives at the far side within wait_ms.
    std::vector<uint8_t> Receive(int wait_ms = 200) const {
        std::vector<uint8_t> out;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
            uint8_t buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
            wait_ms = 20;
        }
        return out;
    }
    void HangUp() {
        close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so that the far side never sees the host's close as its own
    std::string path_;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(pty_.path().empty()); }
    void TearDown() override {
        dl_ClearStop();
        dl_CloseComPort();
    }
    void Open() { ASSERT_EQ(dl_OpenComPort(pty_.path().c_str(), 115200), 0); }

    testsupport::HookRecorder hooks_;
    PtyPair pty_;
};

TEST(PortDevicePath, MapsWindowsNamesAndKeepsPaths) {
    struct Case {
        const char* port;
        const char* path;
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"},         {"COM9", "/dev/ttyS8"},
        {"\\\\.\\COM10", "/dev/ttyS9"}, {"\\\\.\\COM39", "/dev/ttyS38"},
        {"\\\\.\\COM3", "/dev/ttyS2"},  {"COM10", "COM10"},
        {"COM0", "COM0"},               {"com1", "com1"},
        {"\\\\.\\COM0", "\\\\.\\COM0"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM1x", "COM1x"},
    };
    for (const Case& c : cases) {
        char out[64];
        borvane::link::PortDevicePath(c.port, out, sizeof out);
        EXPECT_STREQ(out, c.path) << c.port;
    }
    // A field without its terminator is read to 15 characters only.
    char field[16];
    std::memset(field, 'a', sizeof field);
    char out[64];
    borvane::link::PortDevicePath(field, out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(15, 'a'));
}

TEST_F(SerialPortTest, OpenAppliesRawEightNoneOneAfterTheSettlePause) {
    const auto start = Clock::now();
    Open();
    EXPECT_GE(MsSince(start), 500);
    const auto s = CurrentLineSettings();
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.baud, 115200);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_FALSE(s.parity);
    EXPECT_FALSE(s.two_stop_bits);
    EXPECT_FALSE(s.hardware_flow);
    EXPECT_FALSE(s.software_flow);
    EXPECT_TRUE(s.raw);
    const auto t = CurrentReadTimeouts();
    EXPECT_EQ(t.interval, 20u);
    EXPECT_EQ(t.per_byte, 10u);
    EXPECT_EQ(t.constant, 3000u);
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(SerialPortTest, OpenFailuresGiveTheirCodesAndMessages) {
    // A missing device, a port held by another open, a file that is no terminal, and a
    // rate that is not a standard one.
    EXPECT_EQ(dl_OpenComPort("/dev/borvane-no-such-port", 115200), -320);
    {
        const int other = open(pty_.path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(other, 0);
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(dl_OpenComPort(pty_.path().c_str(), 115200), -320);
        close(other);
    }
    EXPECT_EQ(dl_OpenComPort("/dev/null", 115200), -321);
    EXPECT_EQ(dl_OpenComPort(pty_.path().c_str(), 123456), -322);

    const std::vector<std::pair<std::string, std::string>> expected{
        {"Could NOT open Serial port, Error:", "Error"},
        {"Could NOT open Serial port, Error:", "Error"},
        {"performing GetCommState", "Error"},
        {"Performing SetCommState Failed, Error:", "Error"},
    };
    EXPECT_EQ(hooks_.messages, expected);
    EXPECT_FALSE(borvane::link::IsPortOpen());
    EXPECT_EQ(dl_CloseComPort(), 0);
    // A failed open leaves the port free for the next one.
    Open();
}

TEST_F(SerialPortTest, ReopeningClosesTheOldPortAndAnotherOpenIsThenRefused) {
    Open();
    Open();
    // The kernel holds the port: another program's open must not share it.
    const int other = open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    EXPECT_EQ(dl_CloseComPort(), 1);
    // After the close the terminal is neither locked nor exclusive.
    const int again = open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(again, 0);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
}

TEST_F(SerialPortTest, ReadEndsOnCountIntervalOrTotalTimeout) {
    Open();
    uint8_t buf[16] = {};

    // All bytes there: at once.
    pty_.Send({1, 2, 3, 4});
    auto start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 4), 4u);
    EXPECT_LT(MsSince(start), 200);
    EXPECT_EQ(buf[3], 4);

    // Three of seven bytes, then silence: the 20 ms gap ends the read, not the total.
    pty_.Send({7, 8, 9});
    start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 7), 3u);
    EXPECT_GE(MsSince(start), 20);
    EXPECT_LT(MsSince(start), 500);

    // Nothing at all: the total time-out, 10 ms per byte plus the constant.
    ASSERT_TRUE(ComPortSetReadTimeout(100));
    start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 10), 0u);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_LT(MsSince(start), 400);
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(SerialPortTest, OneByteReadWithNothingArrivingWaitsTheFullNormalTimeout) {
    Open();
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ComPortRead(&byte, 1), 0u);
    EXPECT_GE(MsSince(start), 3010);
    EXPECT_LT(MsSince(start), 3300);
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(SerialPortTest, ReadTimeoutChangeKeepsTheOtherParts) {
    Open();
    ASSERT_TRUE(ComPortSetReadTimeout(24576));
    EXPECT_EQ(CurrentReadTimeouts().constant, 24576u);
    ASSERT_TRUE(ComPortSetReadTimeout(3000));
    const auto t = CurrentReadTimeouts();
    EXPECT_EQ(t.interval, 20u);
    EXPECT_EQ(t.per_byte, 10u);
    EXPECT_EQ(t.constant, 3000u);
    // A reopened port starts again from the normal values.
    ASSERT_TRUE(ComPortSetReadTimeout(8192));
    Open();
    EXPECT_EQ(CurrentReadTimeouts().constant, 3000u);
}

TEST_F(SerialPortTest, BaudChangeAltersOnlyTheRate) {
    Open();
    for (int baud : {57600, 230400, 460800, 921600}) {
        EXPECT_EQ(ComPortSetBaud(baud), 0);
        const auto s = CurrentLineSettings();
        EXPECT_EQ(s.baud, baud);
        EXPECT_EQ(s.data_bits, 8);
        EXPECT_FALSE(s.parity || s.two_stop_bits || s.hardware_flow || s.software_flow);
        EXPECT_TRUE(s.raw);
    }
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_EQ(ComPortSetBaud(250000), -322);
    EXPECT_EQ(ComPortSetBaud(0), -322);
    EXPECT_EQ(CurrentLineSettings().baud, 921600);
    ASSERT_EQ(hooks_.messages.size(), 2u);
    EXPECT_EQ(hooks_.messages[0].first, "performing SetCommState");
    EXPECT_EQ(hooks_.messages[0].second, "Error");
}

TEST_F(SerialPortTest, WrittenBytesSurviveAPurgeRightAfterTheWrite) {
    Open();
    // The speed change's 'R' and the reset before a close are followed by a purge at
    // once; none of those bytes may be lost.
    for (int i = 0; i < 200; ++i) {
        const uint8_t byte = static_cast<uint8_t>('a' + i % 26);
        ASSERT_TRUE(ComPortWrite(&byte, 1));
        ComPortPurge();
        const auto got = pty_.Receive(500);
        ASSERT_EQ(got, std::vector<uint8_t>{byte}) << "round " << i;
    }
    // Bytes waiting for the host are what a purge discards.
    pty_.Send({1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ComPortPurge();
    ASSERT_TRUE(ComPortSetReadTimeout(0));
    uint8_t buf[3];
    EXPECT_EQ(ComPortRead(buf, 3), 0u);
}

TEST_F(SerialPortTest, LargeWriteArrivesWholeWhileTheFarSideReadsSlowly) {
    Open();
    std::vector<uint8_t> data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> got;
    std::jthread reader([&] {
        while (got.size() < data.size()) {
            const auto part = pty_.Receive(2000);
            if (part.empty()) break;
            got.insert(got.end(), part.begin(), part.end());
        }
    });
    EXPECT_TRUE(ComPortWrite(data.data(), data.size()));
    reader.join();
    EXPECT_EQ(got, data);
}

TEST_F(SerialPortTest, HangUpEndsReadsAndWritesAtOnce) {
    Open();
    ASSERT_TRUE(ComPortSetReadTimeout(5000));
    std::jthread closer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty_.HangUp();
    });
    uint8_t buf[4];
    auto start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 4), 0u);
    EXPECT_LT(MsSince(start), 1000);
    closer.join();
    EXPECT_TRUE(borvane::link::PortLineDown());
    start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 1), 0u);
    const uint8_t byte = 0x30;
    EXPECT_FALSE(ComPortWrite(&byte, 1));
    EXPECT_LT(MsSince(start), 200);
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].first.rfind("WriteFile Error: ", 0), 0u);
}

TEST_F(SerialPortTest, StopRequestEndsWaitsPromptly) {
    Open();
    ASSERT_TRUE(ComPortSetReadTimeout(10000));
    std::jthread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dl_RequestStop();
    });
    uint8_t buf[1];
    const auto start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 1), 0u);
    EXPECT_LT(MsSince(start), 1000);
    stopper.join();
    // A write that cannot proceed because nobody reads ends as well.
    std::vector<uint8_t> big(1 << 20, 0x55);
    EXPECT_FALSE(ComPortWrite(big.data(), big.size()));
    EXPECT_LT(MsSince(start), 2000);
    // While stopping nobody is asked to dismiss anything: the log says once that the
    // run was stopped, in place of the failures the stop causes.
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_EQ(hooks_.log, "-- stopped on request\r\n");
}

}  // namespace
