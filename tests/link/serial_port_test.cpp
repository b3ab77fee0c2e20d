// The serial layer against a raw pseudo-terminal pair: the test holds the far side.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "borvane.h"
#include "link/port_name.h"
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
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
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
        {"COM1", "/dev/ttyS0"},
        {"COM9", "/dev/ttyS8"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"\\\\.\\COM39", "/dev/ttyS38"},
        {"\\\\.\\COM3", "/dev/ttyS2"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"com1", "com1"},
        {"\\\\.\\COM0", "\\\\.\\COM0"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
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

// The name this process runs under, as /proc shows it to others.
std::string OwnCommand() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

constexpr char kOpenFailed[] = "Could NOT open Serial port, Error: ";

// Each way an open can fail: its code, and a message that names the port and the
// system's reason after the fixed text.
TEST_F(SerialPortTest, OpenFailuresNameThePortAndTheReason) {
    // Port names hold at most 15 characters.
    char plain_name[] = "/tmp/bvXXXXXX";
    const int plain_fd = mkstemp(plain_name);
    ASSERT_GE(plain_fd, 0);
    close(plain_fd);
    const std::string plain = plain_name;
    const std::string folder = "/tmp";
    const std::string busy = pty_.path() + ": Device or resource busy (in use by process " +
                             std::to_string(getpid()) + " " + OwnCommand() + ")";
    struct Case {
        std::string port;
        bool held_elsewhere;  // another open of this process holds the port's lock
        int baud;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"/dev/nosuchport", false, 115200, -320,
         std::string(kOpenFailed) + "/dev/nosuchport: No such file or directory"},
        {pty_.path(), true, 115200, -320, kOpenFailed + busy},
        {plain, false, 115200, -320, kOpenFailed + plain + ": not a terminal"},
        {folder, false, 115200, -320, kOpenFailed + folder + ": not a terminal"},
        {"/dev/null", false, 115200, -320, std::string(kOpenFailed) + "/dev/null: not a terminal"},
        {"", false, 115200, -320, std::string(kOpenFailed) + "no port name given"},
        {pty_.path(), false, 123456, -322, "Performing SetCommState Failed, Error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        int other = -1;
        if (c.held_elsewhere) {
            other = open(pty_.path().c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(other, 0);
            ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        }
        hooks_.messages.clear();
        EXPECT_EQ(dl_OpenComPort(c.port.c_str(), c.baud), c.code);
        if (other >= 0) close(other);
        ASSERT_EQ(hooks_.messages.size(), 1u);
        EXPECT_EQ(hooks_.messages[0].first, c.text);
        EXPECT_EQ(hooks_.messages[0].second, "Error");
        EXPECT_FALSE(borvane::link::IsPortOpen());
    }
    unlink(plain_name);
    EXPECT_EQ(dl_CloseComPort(), 0);
    // A failed open leaves the port free for the next one.
    Open();
}

// A port locked by another program names that program.
TEST_F(SerialPortTest, BusyPortNamesTheProcessHoldingIt) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(pty_.path().c_str(), O_RDWR | O_NOCTTY);
        const char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(dl_OpenComPort(pty_.path().c_str(), 115200), -320);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(hooks_.messages.size(), 1u);
    EXPECT_EQ(hooks_.messages[0].first, kOpenFailed + pty_.path() +
                                            ": Device or resource busy (in use by process " +
                                            std::to_string(holder) + " " + OwnCommand() + ")");
}

// Runs dl_OpenComPort on port in a child that has given up root, and returns its code
// and the message it showed as "code|text".
std::string OpenAsNobody(const std::string& port, const testsupport::HookRecorder& hooks) {
    int result[2];
    if (pipe(result) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        close(result[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const int rc = dl_OpenComPort(port.c_str(), 115200);
        std::string report = std::to_string(rc) + "|";
        if (!hooks.messages.empty()) report += hooks.messages.back().first;
        if (write(result[1], report.data(), report.size()) < 0) _exit(3);
        _exit(0);
    }
    close(result[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(result[0], buf, sizeof buf)) > 0;) {
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return report;
}

// A user without the right to the device is told so, and when a group may open the
// device, which group that is. The open runs in a child that gives up root.
TEST_F(SerialPortTest, PermissionDeniedSaysWhichGroupOpensThePort) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the open as another user";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no dialout group";
    const gid_t dialout_gid = dialout->gr_gid;
    const std::string denied = kOpenFailed + pty_.path() + ": Permission denied";
    struct Case {
        mode_t mode;
        gid_t group;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0660, dialout_gid, denied + " (is the user in the dialout group?)"},
        // No group may open it: naming one would send the person the wrong way.
        {0600, dialout_gid, denied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chown(pty_.path().c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(pty_.path().c_str(), c.mode), 0);
        EXPECT_EQ(OpenAsNobody(pty_.path(), hooks_), "-320|" + c.text);
    }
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
    EXPECT_LT(MsSince(start), 1500);  // far below the 3040 ms the total would take
    EXPECT_EQ(buf[3], 4);

    // Three of seven bytes, then silence: the 20 ms gap ends the read, not the total.
    pty_.Send({7, 8, 9});
    start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 7), 3u);
    EXPECT_GE(MsSince(start), 20);
    EXPECT_LT(MsSince(start), 2000);  // the total would be 3070 ms

    // Nothing at all: the total time-out, 10 ms per byte plus the constant.
    ASSERT_TRUE(ComPortSetReadTimeout(100));
    start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 10), 0u);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_LT(MsSince(start), 2000);  // the normal time-out would be 3100 ms
    EXPECT_TRUE(hooks_.messages.empty());
}

TEST_F(SerialPortTest, OneByteReadWithNothingArrivingWaitsTheFullNormalTimeout) {
    Open();
    uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(ComPortRead(&byte, 1), 0u);
    EXPECT_GE(MsSince(start), 3010);
    EXPECT_LT(MsSince(start), 6000);  // one wait, not two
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

TEST_F(SerialPortTest, OpeningDiscardsStaleInputButNotTheLastSessionsOutput) {
    // The reset that ends one session may still be on its way when the next session
    // opens the port: it must reach the handset, or the handset stays in its loader and
    // never answers the next boot handshake.
    // The race is narrow: a few rounds make it show.
    for (int round = 0; round < 8; ++round) {
        Open();
        const uint8_t reset = static_cast<uint8_t>('0' + round);
        ASSERT_TRUE(ComPortWrite(&reset, 1));
        dl_CloseComPort();
        pty_.Send({7, 8, 9});  // what the handset said before the new session
        Open();
        ASSERT_EQ(pty_.Receive(500), std::vector<uint8_t>{reset}) << "round " << round;
        ASSERT_TRUE(ComPortSetReadTimeout(0));
        uint8_t buf[3];
        ASSERT_EQ(ComPortRead(buf, 3), 0u) << "round " << round;
        dl_CloseComPort();
    }
}

TEST_F(SerialPortTest, ALineHandedOverLiveOpensWithoutTheSettlePauseAndStillDropsStaleInput) {
    // A front end that has just heard the handset over its own descriptor keeps it open,
    // marked with a shared open-file lock, while the kernel opens the port: the line is
    // up and in use, so the open does not wait for it to settle. (Another descriptor
    // without the mark, such as the pair's own, is no hand-over: see the settle pause.)
    for (int round = 0; round < 4; ++round) {
        Open();
        const uint8_t reset = static_cast<uint8_t>('0' + round);
        ASSERT_TRUE(ComPortWrite(&reset, 1));
        dl_CloseComPort();
        pty_.Send({7, 8, 9});  // what the handset said before the new session
        const int held = open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct flock mark {};
        mark.l_type = F_RDLCK;
        mark.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(held, F_OFD_SETLK, &mark), 0);
        const auto start = Clock::now();
        Open();
        EXPECT_LT(MsSince(start), 400) << "round " << round;
        EXPECT_EQ(pty_.Receive(500), std::vector<uint8_t>{reset}) << "round " << round;
        ASSERT_TRUE(ComPortSetReadTimeout(0));
        uint8_t buf[3];
        EXPECT_EQ(ComPortRead(buf, 3), 0u) << "round " << round;
        dl_CloseComPort();
        close(held);
    }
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
    EXPECT_LT(MsSince(start), 3000);  // the time-out is 5000 ms
    closer.join();
    EXPECT_TRUE(borvane::link::PortLineDown());
    start = Clock::now();
    EXPECT_EQ(ComPortRead(buf, 1), 0u);
    const uint8_t byte = 0x30;
    EXPECT_FALSE(ComPortWrite(&byte, 1));
    EXPECT_LT(MsSince(start), 3000);  // no wait for a line that is down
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
    EXPECT_LT(MsSince(start), 5000);  // the time-out is 10000 ms
    stopper.join();
    // A write that cannot proceed because nobody reads ends as well.
    std::vector<uint8_t> big(1 << 20, 0x55);
    EXPECT_FALSE(ComPortWrite(big.data(), big.size()));
    EXPECT_LT(MsSince(start), 8000);
    // While stopping nobody is asked to dismiss anything: the log says once that the
    // run was stopped, in place of the failures the stop causes.
    EXPECT_TRUE(hooks_.messages.empty());
    EXPECT_EQ(hooks_.log, "-- stopped on request\r\n");
}

}  // namespace
