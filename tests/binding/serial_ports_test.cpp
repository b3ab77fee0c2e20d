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
    const auto ports = frontend::ports::ListSerialPorts(sys.string(), dev.string());
    const std::string d = dev.string();
    EXPECT_EQ(ports, (std::vector<std::string>{d + "/ttyS0", d + "/ttyS2", d + "/ttyS10",
                                               d + "/ttyUSB0", d + "/ttyUSB3"}));
}

TEST(SerialPorts, ChoicesShowEachDeviceMarkTheMissingAndAddTheAdapters) {
    testsupport::ScratchStartDir dir;
    const auto sys = dir.path() / "sys";
    const auto dev = dir.path() / "dev";
    for (const char* name : {"ttyS0", "ttyS1", "ttyS12", "ttyUSB0", "ttyAMA0"})
        std::filesystem::create_directories(sys / name / "device");
    std::ofstream(sys / "ttyS0" / "type") << "4\n";
    std::ofstream(sys / "ttyS1" / "type") << "0\n";  // registered, no chip
    std::ofstream(sys / "ttyS12" / "type") << "4\n";
    std::filesystem::create_directories(dev / "serial" / "by-id");
    for (const char* name : {"ttyS0", "ttyS1", "ttyS12", "ttyUSB0", "ttyAMA0", "ttyACM1"})
        std::ofstream(dev / name) << "";
    std::filesystem::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI-port0");
    frontend::ports::SerialRoots roots;
    roots.sys_tty = sys.string();
    roots.dev = dev.string();

    std::vector<std::string> texts;
    for (const auto& entry : frontend::ports::PortChoices(roots))
        texts.push_back(frontend::ports::PortChoiceText(entry));
    const std::string d = dev.string();
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "COM1 (/dev/ttyS0)",
                         "COM2 (/dev/ttyS1) - not present",
                         "COM3 (/dev/ttyS2) - not present",
                         "COM4 (/dev/ttyS3) - not present",
                         "COM5 (/dev/ttyS4) - not present",
                         "COM6 (/dev/ttyS5) - not present",
                         "COM7 (/dev/ttyS6) - not present",
                         "COM8 (/dev/ttyS7) - not present",
                         "COM9 (/dev/ttyS8) - not present",
                         d + "/ttyACM1",
                         d + "/ttyAMA0",
                         d + "/ttyS12",
                         d + "/ttyUSB0 (usb-FTDI-port0)",
                     }));
    // A choice opens the port by its name: COMn for the fixed entries, else the device.
    const auto choices = frontend::ports::PortChoices(roots);
    EXPECT_EQ(choices[0].name, "COM1");
    EXPECT_EQ(choices.back().name, d + "/ttyUSB0");

    // borvane ports: the ports found, with the by-id path to give --port; that path is
    // followed to the device the kernel's port field takes.
    const auto found = frontend::ports::FoundSerialPorts(roots);
    ASSERT_EQ(found.size(), 5u);  // ttyS0 too, which the list shows as COM1
    EXPECT_EQ(frontend::ports::ByIdPath(found[0], roots), "");
    const std::string by_id = frontend::ports::ByIdPath(found[4], roots);
    EXPECT_EQ(by_id, d + "/serial/by-id/usb-FTDI-port0");
    EXPECT_EQ(frontend::ports::KernelPortName(by_id),
              std::filesystem::canonical(dev / "ttyUSB0").string());
    EXPECT_EQ(frontend::ports::KernelPortName(d + "/ttyS12"), d + "/ttyS12");  // no link
    EXPECT_EQ(frontend::ports::KernelPortName("COM3"), "COM3");
    std::filesystem::create_symlink("nowhere", dev / "serial" / "by-id" / "dangling");
    const std::string dangling = d + "/serial/by-id/dangling";
    EXPECT_EQ(frontend::ports::KernelPortName(dangling), dangling);  // the open then fails
}

// On Windows a COM port opens in the device namespace; that is no news to show.
TEST(SerialPorts, ChoiceTextLeavesOutTheDeviceNamespaceOfAComName) {
    const std::pair<frontend::ports::PortEntry, const char*> cases[] = {
        {{"COM5", "\\\\.\\COM5", "", true}, "COM5"},
        {{"COM3", "\\\\.\\COM3", "", false}, "COM3 - not present"},
        {{"COM12", "\\\\.\\COM12", "", true}, "COM12"},
        {{"COM1", "/dev/ttyS0", "", true}, "COM1 (/dev/ttyS0)"},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(frontend::ports::PortChoiceText(entry), expected);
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
    for (const auto& [name, path] : cases)
        EXPECT_EQ(frontend::ports::PortDevicePath(name), path) << name;
}

TEST(SerialPorts, DiagnosisTellsMissingAndNotATerminal) {
    // Port names are at most 15 characters: a short scratch file.
    char plain[] = "/tmp/bvpXXXXXX";
    const int fd = mkstemp(plain);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(frontend::ports::DiagnosePort(plain).cause, frontend::ports::PortCause::kNotTerminal);
    unlink(plain);
    EXPECT_EQ(frontend::ports::DiagnosePort(plain).cause, frontend::ports::PortCause::kMissing);
    EXPECT_EQ(frontend::ports::DiagnosePort("/dev/null").cause,
              frontend::ports::PortCause::kNotTerminal);
    EXPECT_EQ(frontend::ports::DiagnosePort("COM10").cause, frontend::ports::PortCause::kMissing);
}

}  // namespace
