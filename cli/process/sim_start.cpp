/*
 * Builds the simulator's command line from the start directory and the options and starts it
 * through SimProcess. SimStateFile names the flash file of each simulated handset; StartHandsetSim
 * checks config.ini and the flash device file before any process starts, so those failures come
 * back as Status codes with their text, while a failure of the simulator itself comes back as
 * status 0 with its own words.
 */
#include "sim_start.h"

#include <filesystem>

#include "borvane.h"
#include "flash_devices.h"
#include "commands.h"
#include "options.h"
#include "start_directory.h"
#include "status_text.h"

namespace cli {

std::string SimStateFile(const std::string& start_dir, int index) {
    // Index 2 gives START_DIR/.handset-sim/flash-2.bin; 0, and any index below 1, gives flash.bin.
    const std::string name = index > 0 ? "flash-" + std::to_string(index) + ".bin" : "flash.bin";
    return (std::filesystem::path(start_dir) / ".handset-sim" / name).string();
}

bool StartHandsetSim(const Options& o, const std::string& start_dir, const std::string& state_file,
                     SimProcess& sim, int* status, std::string* message, int number) {
    namespace fs = std::filesystem;
    const std::string config = (fs::path(start_dir) / "config.ini").string();
    const auto fail_with_status = [&](int code) {
        *status = code;
        *message = frontend::binding::StatusErrorText(code);
        return false;
    };
    std::error_code ec;
    // With ec, filesystem errors are not thrown; a path that cannot be examined counts as missing.
    if (!fs::is_regular_file(config, ec)) return fail_with_status(BORVANE_MISSING_CONFIG);
    const std::string layout = frontend::run::FlashDeviceIniName(config, o.device);
    fs::path layout_path = layout;
    // A relative file name from config.ini is taken from the start directory, not the working
    // directory.
    if (layout_path.is_relative()) layout_path = fs::path(start_dir) / layout_path;
    if (layout.empty() || !fs::is_regular_file(layout_path, ec)) {
        return fail_with_status(BORVANE_BAD_FLASH_DEVICE_FILE);
    }

    const fs::path state_dir = fs::path(start_dir) / ".handset-sim";
    // Errors stay in ec and are not checked here.
    fs::create_directories(state_dir, ec);
    std::vector<std::string> args = {"--layout",      layout_path.string(),
                                     "--flash",       state_file,
                                     "--jtag-socket", (state_dir / "jtag.sock").string()};
    // The debug procedure always talks at 115200 without the wake-up byte.
    if (o.turbo && o.row->fixed_baud == 0) args.push_back("--wakeup");
    // a is a copy, so the options keep their "{n}"; with number 3, "--stats=s{n}.txt" becomes
    // "--stats=s3.txt", and every "{n}" in a word is replaced.
    for (std::string a : o.sim_args) {
        for (auto at = a.find("{n}"); at != std::string::npos; at = a.find("{n}", at)) {
            a.replace(at, 3, std::to_string(number));
        }
        args.push_back(a);
    }

    // The simulator is looked for beside this program, or in the working directory when that
    // directory is not known.
    std::string dir = borvane::platform::ProgramDirectory();
    if (dir.empty()) dir = ".";
    std::string error;
    if (!sim.Start(dir + "/handset-sim", args, &error)) {
        *status = 0;
        *message = "Error: " + error;
        return false;
    }
    // sim is left started here; its Stop or destructor ends it.
    if (sim.port().size() > 15) {
        *status = 0;
        *message = "Error: the simulator's port " + sim.port() + " is longer than 15 characters";
        return false;
    }
    return true;
}

}  // namespace cli
