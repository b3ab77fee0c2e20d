/*
 * Builds the flash devices, block marks, S-record lines and files that the image tests work on.
 * Configure rebuilds the kernel's device table from layouts. Marks and SetMarks read and write
 * BlockMark as text, with '.' for zero. FifoFeeder serves content through a named pipe from a
 * writer thread that its destructor joins.
 */
#include "image_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "image/block_plan.h"
#include "state/block_map.h"
#include "support/byte_pattern.h"
#include "support/srecord_writer.h"

namespace imagetest {

std::string S3(uint32_t address, const std::vector<uint8_t>& data, bool lower) {
    return testsupport::SRecordLine(3, address, data, {.line_end = "\n", .lower_hex = lower});
}

std::string S7(uint32_t address) {
    return testsupport::SRecordLine(7, address, nullptr, 0);
}

std::string S0(const std::string& text) {
    return testsupport::SRecordLine(0, 0, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size());
}

std::vector<uint8_t> Bytes(std::size_t n, uint8_t first) {
    return testsupport::CountingBytes(n, first);
}

FifoFeeder::FifoFeeder(std::string path, std::string content) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([path = path_, content = std::move(content)] {
        // Opening for writing waits until some reader opens the pipe; if the open fails, the
        // thread just ends.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        // Small contents fit the pipe's buffer, so this write does not wait for the reader.
        const ssize_t written = ::write(fd, content.data(), content.size());
        (void)written;
        ::close(fd);
    });
}

FifoFeeder::~FifoFeeder() {
    // A reader is opened before the join, so a writer still waiting in open is released even when
    // the code under test never read the pipe; without it the join would hang.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
    ::unlink(path_.c_str());
}

// Clears the kernel configuration that Configure filled, so no later test sees this test's devices
// or buffers.
ImageTest::~ImageTest() {
    borvane::ClearKernelConfig();
}

void ImageTest::Configure(std::initializer_list<DeviceSpec> devices) {
    borvane::ClearKernelConfig();
    auto& k = borvane::Kernel();
    std::size_t i = 0;
    for (const DeviceSpec& layout : devices) {
        borvane::FlashDevice& d = k.Device[i++];
        d.PhyStartAddr = layout.start;
        d.PhyLen = layout.len;
        d.NumOfMainBlk = layout.main_count;
        d.MainBlkSize = layout.main_size;
        d.NumOfParaBlk = layout.para_count;
        d.ParaBlkSize = layout.para_size;
        d.BootDevice = layout.boot;
        borvane::BuildBlockMap(d);
        d.ImageBuffer.reset(borvane::AllocateImageBuffer(layout.len));
        d.BufferLen = layout.len;
    }
    k.DeviceCount = static_cast<uint8_t>(devices.size());
    // The reset comes last, once every buffer exists, because it fills each buffer with 0xFF and
    // clears the marks, as the reset test checks.
    borvane::image::ResetImageBookkeeping();
}

std::string ImageTest::Marks(std::size_t device, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t m = Dev(device).BlockMark[i];
        out += m == 0 ? '.' : static_cast<char>(m);
    }
    return out;
}

void ImageTest::SetMarks(std::size_t device, const std::string& marks) {
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // Only the first marks.size() entries change, and '.' writes 0, the reverse of what Marks
        // does.
        Dev(device).BlockMark[i] = marks[i] == '.' ? 0 : static_cast<uint8_t>(marks[i]);
    }
}

std::string ImageTest::Put(const std::string& name, const std::string& content) {
    dir_.Write(name, content);
    return (dir_ / name).string();
}

}  // namespace imagetest
