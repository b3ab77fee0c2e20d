// Starting handset-sim for a command: the start directory's flash device and a state file
// per simulated handset.
#pragma once

#include <string>

#include "sim_process.h"

namespace cli {

struct Options;

// Starts handset-sim for the start directory's flash device (config.ini's file for
// options.device), its flash kept in state_file, with the options' --sim-arg words and
// the wake-up byte when the command talks turbo; "{n}" in a --sim-arg word becomes the
// handset's number (so that each of --sim=N writes its own --stats file). False with
// *status (a Status code, or 0 for a failure of the simulator itself) and *message
// ("Error: ...") when it cannot run.
bool StartHandsetSim(const Options& options, const std::string& start_dir,
                     const std::string& state_file, SimProcess& sim, int* status,
                     std::string* message, int number = 1);

// The state file of simulated handset index (1-based) of --sim=N, or of plain --sim (0):
// START_DIR/.handset-sim/flash-INDEX.bin, or flash.bin.
std::string SimStateFile(const std::string& start_dir, int index);

}  // namespace cli
