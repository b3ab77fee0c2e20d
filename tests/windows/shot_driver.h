// The Win32 dialog's screenshot driver (kestrin-shots.exe OUT_DIR PORT BAD_PORT): opens the dialog,
// drives it through a run against the handset on PORT (idle, running, PASS, STOPPED) and through
// the kernel's error box for BAD_PORT with Abort pressed while the box is open, and writes one PNG
// per state into OUT_DIR.
#pragma once

#include <windows.h>

#include <string>

namespace kestrin::win32 {

// 0 when every state was reached and grabbed; else 1, with the reason in
// OUT_DIR\shots.log.
int RunShotDriver(HINSTANCE instance, const std::string& out_dir, const std::string& port,
                  const std::string& bad_port);

}  // namespace kestrin::win32
