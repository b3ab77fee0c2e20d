// Run-time binding of the Borvane kernel, shared by the borvane command-line tool and
// the Kestrin dialog: the library is loaded by file name (dlopen) and its operations
// are looked up by name (dlsym). A name that is not found stays null.
#pragma once

#include <string>

#include "borvane.h"
#include "dynamic_library.h"

namespace frontend {

// The 28 names the dialog binds, in the order in which they are looked up.
inline constexpr const char* kBindingNames[28] = {"dl_Init",
                                                  "dl_Exit",
                                                  "dl_ConvertLd",
                                                  "dl_Rs232DlLd",
                                                  "dl_JtagDlLd",
                                                  "dl_ConvertImg",
                                                  "dl_ProgramFlash",
                                                  "dl_OpenComPort",
                                                  "dl_CloseComPort",
                                                  "dl_ResetTarget",
                                                  "dl_GetConvertImgLen",
                                                  "dl_GetDlProgress",
                                                  "dl_GetConvertImgBlock",
                                                  "flexDM",
                                                  "DownloadRS232",
                                                  "DownloadJtag",
                                                  "ReportProgress",
                                                  "ReportNumOfMotBlock",
                                                  "MultiFile_InitRs232",
                                                  "MultiFile_InitJtag",
                                                  "MultiFile_Dl",
                                                  "MultiFile_End",
                                                  "MultiFile_Convert",
                                                  "MultiFile_FactoryCheck",
                                                  "MultiFile_Erase",
                                                  "MultiFile_QueryFlash",
                                                  "MultiFile_AutoDetect_InitRs232",
                                                  "MultiFile_AutoDetect_InitJtag"};

struct KernelBinding {
    // The 28 entries, each null when the lookup found nothing, in kBindingNames order.
    void* entries[28] = {};

    // Typed views of the operations the front ends call.
    int (*dl_Init)() = nullptr;
    int (*dl_InitExtended)(int) = nullptr;
    int (*dl_Exit)() = nullptr;
    int (*dl_ConvertImg)(const char*) = nullptr;
    int (*dl_GetConvertImgLen)() = nullptr;
    int (*dl_GetConvertImgBlock)() = nullptr;
    int (*ReportProgress)() = nullptr;
    int (*ReportNumOfMotBlock)() = nullptr;
    int (*MultiFile_InitRs232)(const char*, int, int, int) = nullptr;
    int (*MultiFile_InitJtag)(const char*, int, int, int) = nullptr;
    int (*MultiFile_Convert)(const char*, int) = nullptr;
    int (*MultiFile_Erase)(unsigned, unsigned, int) = nullptr;
    int (*MultiFile_Dl)(const char*) = nullptr;
    int (*MultiFile_FactoryCheck)() = nullptr;
    int (*MultiFile_CheckTargetWithImgData)() = nullptr;
    int (*MultiFile_QueryFlash)() = nullptr;
    int (*MultiFile_End)() = nullptr;
    int (*MultiFile_FlashGhost_DumpAllData)() = nullptr;
    int (*MultiFile_FlashGhost_WriteAllData)(const char*) = nullptr;
    int (*MultiFile_FlashGhost_Dump)(unsigned, unsigned) = nullptr;
    int (*Debug_MainProc)(const char*, const char*) = nullptr;
    int (*dl_JtagDlLd)() = nullptr;
    int (*dl_CheckTargetVerStamp)() = nullptr;

    // Backup and region dump to the caller's path, the verification of what programming
    // writes, and the views of the stamp records and the loader version. Kernels before
    // these additions lack them: the entries then stay null.
    int (*MultiFile_FlashGhost_DumpAllDataExtended)(const char*) = nullptr;
    int (*MultiFile_FlashGhost_DumpExtended)(unsigned, unsigned, const char*) = nullptr;
    int (*MultiFile_CheckTargetWithImgDataExtended)(int, unsigned*) = nullptr;
    int (*dl_GetStampRecord)(int, unsigned char*) = nullptr;
    int (*dl_GetLoaderVersion)(char*, int) = nullptr;

    // Host hooks, stop request and the image views.
    void (*dl_SetHostHooks)(borvane_message_fn, borvane_log_fn, void*) = nullptr;
    void (*dl_RequestStop)() = nullptr;
    void (*dl_ClearStop)() = nullptr;
    int (*dl_GetDeviceCount)() = nullptr;
    int (*dl_GetDeviceInfo)(int, BorvaneDeviceInfo*) = nullptr;
    int (*dl_GetBlockInfo)(int, int, unsigned*, unsigned*, int*) = nullptr;
    int (*dl_ReadImageBytes)(int, unsigned, void*, unsigned) = nullptr;
    int (*dl_ViewImageBytes)(int, unsigned, unsigned, const void**) = nullptr;

    void* handle = nullptr;
};

// Loads the kernel library by file name ("libborvane.so", "borvane.dll" on Windows:
// beside the program first, then the ordinary library search) and binds every name.
// False with *error when the library cannot be loaded; a missing name is not an error
// (its entry stays null).
bool LoadKernel(KernelBinding& binding, std::string* error,
                const char* file = borvane::platform::kKernelLibraryFile);

// Unloads the library and clears every entry.
void UnloadKernel(KernelBinding& binding);

}  // namespace frontend
