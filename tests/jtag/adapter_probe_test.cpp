// The adapter probe against the emulator simulator's adapter, reached through the
// library's own port entry points as the kernel reaches it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emulator_files.h"
#include "jtag/adapter_probe.h"
#include "jtag/port_access.h"

namespace {

using jtagtest::RecordLines;

class AdapterProbeTest : public ::testing::Test {
protected:
    void SetUp() override { jtagtest::InstallEmulator(dir_); }
    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
    }

    bool Probe(const std::string& adapter) {
        jtagtest::WriteBoard(dir_, "adapter=" + adapter + "\n");
        library_ = dlopen((dir_ / "libvexolin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library_, nullptr) << dlerror();
        if (library_ == nullptr) return false;
        auto ports = borvane::jtag::LibraryPorts(
            reinterpret_cast<TrgPortIn16Fn>(dlsym(library_, "TRG_port_in16")),
            reinterpret_cast<TrgPortOut16Fn>(dlsym(library_, "TRG_port_out16")));
        EXPECT_NE(ports, nullptr);
        return ports != nullptr && borvane::jtag::AdapterProbe(*ports);
    }

    testsupport::ScratchStartDir dir_;
    void* library_ = nullptr;
};

TEST_F(AdapterProbeTest, PresentAdapterPassesEveryStepInOrder) {
    ASSERT_TRUE(Probe("present"));
    const std::vector<std::string> expected = {
        "port out=0x0a40 value=0x0100",
        "port out=0x0a40 value=0x0000",
        "port out=0x0254 value=0x7001",
        "port out=0x024a value=0x0c0c",
        "port in=0x0a40 value=0x0000",
        "port in=0x024a value=0x0c0c",
        // status bit 0 clear: one extra clock pulse, then the control value read anew
        "port out=0x024a value=0x0c08",
        "port in=0x024a value=0x0c08",
        "port out=0x024a value=0x0c0c",
        "port in=0x024a value=0x0c0c",
        "port out=0x024a value=0x0c08",
        "port in=0x024a value=0x0c08",
        "port out=0x024a value=0x0c0c",
        "port in=0x0a40 value=0x0000",
        "port out=0x0244 value=0x0001",
        "port out=0x0248 value=0x0080",
        "port out=0x0246 value=0x0010",
        "port out=0x0242 value=0x0005",
        "port in=0x0242 value=0x0005",
        "port in=0x0a40 value=0x0000",
        "port out=0x0242 value=0x0000",
    };
    EXPECT_EQ(RecordLines(dir_, "port"), expected);
}

struct FailingAdapter {
    const char* adapter;
    const char* last_access;  // the probe gives up right after it
};

void PrintTo(const FailingAdapter& f, std::ostream* os) {
    *os << f.adapter;
}

class AdapterProbeFailure : public AdapterProbeTest,
                            public ::testing::WithParamInterface<FailingAdapter> {};

TEST_P(AdapterProbeFailure, FailsAtTheStepThatShowsTheFault) {
    EXPECT_FALSE(Probe(GetParam().adapter));
    const auto lines = RecordLines(dir_, "port");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), GetParam().last_access);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AdapterProbeFailure,
    ::testing::Values(
        // Nothing on the bus: the status reads all ones, so step 4 is skipped and
        // step 6 fails.
        FailingAdapter{"absent", "port in=0x0a40 value=0xffff"},
        FailingAdapter{"unpowered", "port in=0x0a40 value=0x0001"},
        // Powered, but the scan register does not keep what was written: step 7.
        FailingAdapter{"loose", "port in=0x0242 value=0x0000"}),
    [](const auto& info) { return std::string(info.param.adapter); });

TEST_F(AdapterProbeTest, AbsentAdapterSkipsTheExtraClockPulse) {
    EXPECT_FALSE(Probe("absent"));
    // Step 3's status has bit 0 set, so the only pulse is step 5's.
    const auto lines = RecordLines(dir_, "port out=0x024a");
    EXPECT_EQ(lines.size(), 3u);  // 0x0C0C, then one low-high pulse
}

}  // namespace
