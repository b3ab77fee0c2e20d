// The emulator simulator's way to the simulated handset: it asks the handset to start its
// loader, as the real emulator's run of the loader would, through the simulator's start
// socket: a TCP socket on 127.0.0.1 (board key handset_port; the only way from a Windows
// build) or a Unix socket (handset_socket).
#pragma once

#include <string>

#include "board_file.h"

namespace emulator_sim {

// Sends "START\n" and waits up to board.start_timeout_ms for "OK\n". Returns "ok", or
// why not: "no-socket" (none configured or none listening), "send-failed", "no-answer",
// "refused" (any other reply, such as the "ERROR\n" of a line without a handset).
std::string StartHandsetLoader(const BoardFile& board);

}  // namespace emulator_sim
