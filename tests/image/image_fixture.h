// Test support for the image module: flash devices set up directly in the kernel
// record, S-record text built from bytes, and the block plan read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "state/kernel_state.h"
#include "support/kernel_fixture.h"

namespace imagetest {

struct DeviceSpec {
    uint32_t start = 0;
    uint32_t len = 0;
    uint16_t main_count = 0;
    uint32_t main_size = 0;
    uint16_t para_count = 0;
    uint32_t para_size = 0;
    int32_t boot = 0;
};

// Uniform main blocks only.
inline DeviceSpec Uniform(uint32_t start, uint16_t blocks, uint32_t block_size) {
    return {start, blocks * block_size, blocks, block_size, 0, 0, 0};
}

std::string S3(uint32_t address, const std::vector<uint8_t>& data, bool lower = false);
std::string S7(uint32_t address = 0);
std::string S0(const std::string& text = "HDR");
std::vector<uint8_t> Bytes(std::size_t n, uint8_t first = 0);

// A FIFO whose writer, on its own thread, waits for a reader, writes `content` and
// closes. A reader that opens it therefore sees `content` and then the end, rather than
// waiting for ever; when nobody opened it, the destructor opens it itself to let the
// writer finish.
class FifoFeeder {
public:
    FifoFeeder(std::string path, std::string content);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

private:
    std::string path_;
    std::thread writer_;
};

class ImageTest : public ::testing::Test {
protected:
    ~ImageTest() override;

    // Fills Device[] from the specs, builds the block maps, allocates the buffers and
    // resets the image bookkeeping, as a successful initialisation leaves them.
    void Configure(std::initializer_list<DeviceSpec> devices);
    borvane::FlashDevice& Dev(std::size_t i) { return borvane::Kernel().Device[i]; }
    // Marks of blocks 0 .. n-1 as text: '.' for unmarked, else the mark.
    std::string Marks(std::size_t device, std::size_t n);
    void SetMarks(std::size_t device, const std::string& marks);
    // Writes a file into the scratch start directory and returns its full path.
    std::string Put(const std::string& name, const std::string& content);

    testsupport::ScratchStartDir dir_;
    testsupport::HookRecorder hooks_;
};

}  // namespace imagetest
