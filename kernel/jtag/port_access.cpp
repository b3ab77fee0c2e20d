#include "jtag/port_access.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define BORVANE_HAVE_PORT_IO 1
#include <sys/io.h>
#else
#define BORVANE_HAVE_PORT_IO 0
#endif

namespace borvane::jtag {
namespace {

#if BORVANE_HAVE_PORT_IO
// The adapter's register window and its status port; ioperm grants exactly these.
constexpr unsigned long kWindowFirst = 0x242;
constexpr unsigned long kWindowCount = 0x256 - 0x242;
constexpr unsigned long kStatusFirst = 0xA40;
constexpr unsigned long kStatusCount = 2;

class PlatformPorts final : public PortAccess {
public:
    static std::unique_ptr<PortAccess> Open() {
        if (ioperm(kWindowFirst, kWindowCount, 1) != 0) return nullptr;
        if (ioperm(kStatusFirst, kStatusCount, 1) != 0) {
            ioperm(kWindowFirst, kWindowCount, 0);
            return nullptr;
        }
        return std::unique_ptr<PortAccess>(new PlatformPorts());
    }
    ~PlatformPorts() override {
        ioperm(kStatusFirst, kStatusCount, 0);
        ioperm(kWindowFirst, kWindowCount, 0);
    }
    uint16_t In16(uint16_t port) override { return inw(port); }
    void Out16(uint16_t port, uint16_t value) override { outw(value, port); }

private:
    PlatformPorts() = default;
};
#endif

class EmulatorPorts final : public PortAccess {
public:
    EmulatorPorts(TrgPortIn16Fn in16, TrgPortOut16Fn out16) : in16_(in16), out16_(out16) {}
    uint16_t In16(uint16_t port) override { return in16_(port); }
    void Out16(uint16_t port, uint16_t value) override { out16_(port, value); }

private:
    TrgPortIn16Fn in16_;
    TrgPortOut16Fn out16_;
};

}  // namespace

std::unique_ptr<PortAccess> OpenPlatformPorts() {
#if BORVANE_HAVE_PORT_IO
    return PlatformPorts::Open();
#else
    return nullptr;
#endif
}

std::unique_ptr<PortAccess> LibraryPorts(TrgPortIn16Fn in16, TrgPortOut16Fn out16) {
    if (in16 == nullptr || out16 == nullptr) return nullptr;
    return std::make_unique<EmulatorPorts>(in16, out16);
}

}  // namespace borvane::jtag
