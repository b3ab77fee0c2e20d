// The Win32 dialog's screenshot driver (kestrin-shots.exe OUT_DIR PORT BAD_PORT FAULTY_PORT):
// opens the dialog, drives it through a run against the handset on PORT (idle, running, PASS,
// STOPPED, then the wait for the handset left in its loader), through the kernel's error box
// for BAD_PORT with Abort pressed while the box is open (FAILED with its hint), and through a
// run with the read-back against FAULTY_PORT's handset, whose stuck bit gives a mismatch;
// writes one PNG per state into OUT_DIR and two-metre.png, the states side by side at a
// quarter of their size.
#pragma once

#include <windows.h>

#include <string>

namespace kestrin::win32 {

// 0 when every state was reached and grabbed; else 1, with the reason in
// OUT_DIR\shots.log.
int RunShotDriver(HINSTANCE instance, const std::string& out_dir, const std::string& port,
                  const std::string& bad_port, const std::string& faulty_port);

}  // namespace kestrin::win32
