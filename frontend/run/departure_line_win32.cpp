// The port between two handsets on Windows: not built yet (the station that watches its
// ports runs on POSIX); opening it says so.
#include "watch_loop.h"

namespace frontend::run {

namespace {

class UnavailableLine : public DepartureLine {
public:
    bool Open(std::string* error) override {
        *error = "watching a port for the handset to go is not in the Windows build yet";
        return false;
    }
    void Close() override {}
    int Drain(int) override { return -1; }
    void WakeUp() override {}
};

}  // namespace

std::unique_ptr<DepartureLine> MakePortLine(const std::string&) {
    return std::make_unique<UnavailableLine>();
}

}  // namespace frontend::run
