#include "jtag/emulator.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "dynamic_library.h"
#include "host/host.h"
#include "jtag/adapter_probe.h"
#include "jtag/port_access.h"
#include "state/kernel_state.h"

namespace borvane::jtag {
namespace {

// The emulator library while it is loaded, and what TRG_init was handed: a library may
// keep those pointers, so they live exactly as long as the library does.
struct EmulatorBinding {
    void* handle = nullptr;
    TrgInitFn init = nullptr;
    TrgCallFn call = nullptr;
    // Bound for completeness; the kernel never calls them.
    void* quit = nullptr;
    void* mode = nullptr;
    void* dequeue = nullptr;
    void* check = nullptr;
    TrgPortIn16Fn port_in16 = nullptr;
    TrgPortOut16Fn port_out16 = nullptr;
    char board_path[kPathSize] = {};
    int32_t init_option = 0;
    TrgInitRecord init_record{};
};

// The emulator library is, like the serial link, one resource per process.
EmulatorBinding g_emulator;

constexpr char kCpuName[] = "arm";

template <typename Fn>
Fn Lookup(void* handle, const char* name) {
    return reinterpret_cast<Fn>(platform::FindSymbol(handle, name));
}

void BindEntryPoints() {
    void* h = g_emulator.handle;
    g_emulator.init = Lookup<TrgInitFn>(h, "TRG_init");
    g_emulator.quit = platform::FindSymbol(h, "TRG_quit");
    g_emulator.call = Lookup<TrgCallFn>(h, "TRG_call");
    g_emulator.mode = platform::FindSymbol(h, "TRG_mode");
    g_emulator.dequeue = platform::FindSymbol(h, "TRG_dequeue");
    g_emulator.check = platform::FindSymbol(h, "TRG_check");
    g_emulator.port_in16 = Lookup<TrgPortIn16Fn>(h, "TRG_port_in16");
    g_emulator.port_out16 = Lookup<TrgPortOut16Fn>(h, "TRG_port_out16");
}

void ShowLoadError(const std::string& why) {
    const std::string text = "Error loading " TRG_LIBRARY_FILE ": " + why;
    host::ShowMessage(text.c_str(), "DLL Error");
}

bool ProbeAdapter() {
    // A library with its own port driver owns the adapter; otherwise the platform's
    // ports are used where the process may use them.
    std::unique_ptr<PortAccess> ports =
        (g_emulator.port_in16 != nullptr && g_emulator.port_out16 != nullptr)
            ? LibraryPorts(g_emulator.port_in16, g_emulator.port_out16)
            : OpenPlatformPorts();
    return ports != nullptr && AdapterProbe(*ports);
}

}  // namespace

JtagOpenResult JtagOpen() {
    std::array<char, kPathSize> board_path{};
    std::array<char, kPathSize> library_path{};
    if (!StartPath(TRG_BOARD_FILE, board_path.data(), board_path.size()) ||
        !StartPath(TRG_LIBRARY_FILE, library_path.data(), library_path.size())) {
        ShowLoadError(std::string(Names().StartDirectory) + ": path too long");
        return JtagOpenResult::NoLibrary;
    }

    if (g_emulator.handle == nullptr) {
        std::string why;
        g_emulator.handle = platform::OpenLibrary(library_path.data(), &why);
        if (g_emulator.handle == nullptr) {
            ShowLoadError(why);
            return JtagOpenResult::NoLibrary;
        }
    }
    BindEntryPoints();
    // A library without the two entry points the start calls cannot be driven at all:
    // treat it as one that failed to load rather than call through a null pointer.
    if (g_emulator.init == nullptr || g_emulator.call == nullptr) {
        ReleaseEmulatorLibrary();
        ShowLoadError(std::string(library_path.data()) + ": it has no " +
                      (g_emulator.init == nullptr ? "TRG_init" : "TRG_call") +
                      ", not an emulator library");
        return JtagOpenResult::NoLibrary;
    }
    host::LogText("-- Loading " TRG_LIBRARY_FILE " Successful.\r\n");

    if (!ProbeAdapter()) {
        host::ShowMessage("JTAG not powered on or cable not well connected.", "JTAG Error");
        ReleaseEmulatorLibrary();
        return JtagOpenResult::NotReady;
    }

    host::LogText("-- Initializing JTAG ...\r\n");
    std::memcpy(g_emulator.board_path, board_path.data(), board_path.size());
    g_emulator.init_option = 1;
    TrgInitRecord& record = g_emulator.init_record;
    record = TrgInitRecord{};
    record.io_base = TRG_IO_BASE;
    record.cpu = kCpuName;
    record.board_file = g_emulator.board_path;
    record.option = &g_emulator.init_option;
    if ((static_cast<uint32_t>(g_emulator.init(&record)) & 0xFFFFu) != 0) {
        ReleaseEmulatorLibrary();
        return JtagOpenResult::NotReady;
    }

    host::LogText("-- Initializing JTAG OK...\r\n");
    std::array<uint8_t, TRG_IDENTIFY_BUFFER_SIZE> identity{};
    if ((static_cast<uint32_t>(g_emulator.call(TRG_CMD_IDENTIFY, identity.data())) & 0xFFFFu) !=
        0) {
        ReleaseEmulatorLibrary();
        return JtagOpenResult::NotReady;
    }
    return JtagOpenResult::Ready;
}

int32_t TrgCall(int32_t command, void* parameter) {
    if (g_emulator.call == nullptr) return -1;
    return g_emulator.call(command, parameter);
}

void ReleaseEmulatorLibrary() {
    platform::CloseLibrary(g_emulator.handle);
    g_emulator = EmulatorBinding{};
}

bool EmulatorLibraryLoaded() {
    return g_emulator.handle != nullptr;
}

}  // namespace borvane::jtag
