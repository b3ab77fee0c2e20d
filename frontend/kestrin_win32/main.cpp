// kestrin.exe: the operator's download dialog on Windows.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>

#include "main_window.h"
#include "shot_driver.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    // The screenshot driver, for the test scripts only.
    if (__argc == 5 && std::string(__argv[1]) == "--shots")
        return kestrin::win32::RunShotDriver(instance, __argv[2], __argv[3], __argv[4]);

    // config.ini, like the kernel's own files, is found in the directory the program was
    // started in.
    kestrin::win32::MainWindow dialog(kestrin::win32::Options{});
    dialog.RunModal(instance);
    return 0;
}
