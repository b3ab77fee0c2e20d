// kestrin.exe: the operator's download dialog on Windows.
#include <windows.h>

#include <commctrl.h>

#include "main_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    // config.ini, like the kernel's own files, is found in the directory the program was
    // started in.
    kestrin::win32::MainWindow dialog(kestrin::win32::Options{});
    dialog.RunModal(instance);
    return 0;
}
