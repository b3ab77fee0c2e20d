// The serial ports present, the kernel's port-name mapping and the port diagnosis.
#include "serial_ports.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/kernel_fixture.h"

namespace {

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

TEST(SerialPorts, PortNamesMapAsTheKernelMapsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"COM1", "/dev/ttyS0"},
        {"COM9", "/dev/ttyS8"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"\\\\.\\COM1", "/dev/ttyS0"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"com1", "com1"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(frontend::PortDevicePath(name), path) << name;
}

TEST(SerialPorts, DiagnosisTellsMissingAndNotATerminal) {
    // Port names are at most 15 characters: a short scratch file.
    char plain[] = "/tmp/bvpXXXXXX";
    const int fd = mkstemp(plain);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(frontend::DiagnosePort(plain).cause, frontend::PortCause::kNotTerminal);
    unlink(plain);
    EXPECT_EQ(frontend::DiagnosePort(plain).cause, frontend::PortCause::kMissing);
    EXPECT_EQ(frontend::DiagnosePort("/dev/null").cause, frontend::PortCause::kNotTerminal);
    EXPECT_EQ(frontend::DiagnosePort("COM10").cause, frontend::PortCause::kMissing);
}

}  // namespace
