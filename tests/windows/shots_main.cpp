// kestrin-shots.exe, the Win32 dialog's screenshot driver for
// scripts/screenshots-windows.sh: "kestrin-shots.exe OUT_DIR PORT BAD_PORT".
#include <windows.h>

#include <commctrl.h>

#include <cstdio>

#include "shot_driver.h"

// Registers the progress-bar and standard control classes before any window is made, exits with 2
// and a usage line unless exactly four arguments follow the program name, then returns
// RunShotDriver's result as the exit code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    if (__argc != 5) {
        std::fprintf(stderr, "usage: kestrin-shots OUT_DIR PORT BAD_PORT FAULTY_PORT\n");
        return 2;
    }
    return kestrin::win32::RunShotDriver(instance, __argv[1], __argv[2], __argv[3], __argv[4]);
}
