#include "kernel_binding.h"

#include <array>
#include <cstring>

#include "dynamic_library.h"
#include "path_rules.h"
#include "start_directory.h"

namespace frontend {

namespace {

namespace platform = borvane::platform;

void* OpenLibrary(const char* file, std::string* error) {
    std::string failures;
    const auto try_open = [&](const std::string& name) -> void* {
        std::string why;
        void* handle = platform::OpenLibrary(name.c_str(), &why);
        if (handle == nullptr) {
            if (!failures.empty()) failures += "; ";
            failures += why.empty() ? name : why;
        }
        return handle;
    };

    void* handle = nullptr;
    if (platform::BaseNameOffset(file) != 0) {
        handle = try_open(file);
    } else {
        // The copy shipped beside the program wins over whatever the library search
        // would find, so that a program and its kernel always travel together.
        const std::string dir = platform::ProgramDirectory();
        if (!dir.empty()) handle = try_open(dir + platform::kPathSeparator + file);
        if (handle == nullptr) handle = try_open(file);
    }
    if (handle == nullptr && error != nullptr) *error = failures;
    return handle;
}

template <typename Fn>
void BindTyped(void* handle, const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(platform::FindSymbol(handle, name));
}

}  // namespace

bool LoadKernel(KernelBinding& binding, std::string* error, const char* file) {
    UnloadKernel(binding);
    if (file == nullptr || *file == '\0') {
        if (error != nullptr) *error = "no kernel library named";
        return false;
    }
    void* handle = OpenLibrary(file, error);
    if (handle == nullptr) return false;
    binding.handle = handle;

    for (std::size_t i = 0; i < std::size(kBindingNames); ++i) {
        binding.entries[i] = platform::FindSymbol(handle, kBindingNames[i]);
    }

    BindTyped(handle, "dl_Init", binding.dl_Init);
    BindTyped(handle, "dl_InitExtended", binding.dl_InitExtended);
    BindTyped(handle, "dl_Exit", binding.dl_Exit);
    BindTyped(handle, "dl_ConvertImg", binding.dl_ConvertImg);
    BindTyped(handle, "dl_GetConvertImgLen", binding.dl_GetConvertImgLen);
    BindTyped(handle, "dl_GetConvertImgBlock", binding.dl_GetConvertImgBlock);
    BindTyped(handle, "ReportProgress", binding.ReportProgress);
    BindTyped(handle, "ReportNumOfMotBlock", binding.ReportNumOfMotBlock);
    BindTyped(handle, "MultiFile_InitRs232", binding.MultiFile_InitRs232);
    BindTyped(handle, "MultiFile_InitJtag", binding.MultiFile_InitJtag);
    BindTyped(handle, "MultiFile_Convert", binding.MultiFile_Convert);
    BindTyped(handle, "MultiFile_Erase", binding.MultiFile_Erase);
    BindTyped(handle, "MultiFile_Dl", binding.MultiFile_Dl);
    BindTyped(handle, "MultiFile_FactoryCheck", binding.MultiFile_FactoryCheck);
    BindTyped(handle, "MultiFile_CheckTargetWithImgData", binding.MultiFile_CheckTargetWithImgData);
    BindTyped(handle, "MultiFile_QueryFlash", binding.MultiFile_QueryFlash);
    BindTyped(handle, "MultiFile_End", binding.MultiFile_End);
    BindTyped(handle, "MultiFile_FlashGhost_DumpAllData", binding.MultiFile_FlashGhost_DumpAllData);
    BindTyped(handle, "MultiFile_FlashGhost_WriteAllData",
              binding.MultiFile_FlashGhost_WriteAllData);
    BindTyped(handle, "MultiFile_FlashGhost_Dump", binding.MultiFile_FlashGhost_Dump);
    BindTyped(handle, "Debug_MainProc", binding.Debug_MainProc);
    BindTyped(handle, "dl_JtagDlLd", binding.dl_JtagDlLd);
    BindTyped(handle, "dl_CheckTargetVerStamp", binding.dl_CheckTargetVerStamp);
    BindTyped(handle, "MultiFile_FlashGhost_DumpAllDataExtended",
              binding.MultiFile_FlashGhost_DumpAllDataExtended);
    BindTyped(handle, "MultiFile_FlashGhost_DumpExtended",
              binding.MultiFile_FlashGhost_DumpExtended);
    BindTyped(handle, "MultiFile_CheckTargetWithImgDataExtended",
              binding.MultiFile_CheckTargetWithImgDataExtended);
    BindTyped(handle, "dl_GetStampRecord", binding.dl_GetStampRecord);
    BindTyped(handle, "dl_GetLoaderVersion", binding.dl_GetLoaderVersion);
    BindTyped(handle, "dl_SetHostHooks", binding.dl_SetHostHooks);
    BindTyped(handle, "dl_RequestStop", binding.dl_RequestStop);
    BindTyped(handle, "dl_ClearStop", binding.dl_ClearStop);
    BindTyped(handle, "dl_GetDeviceCount", binding.dl_GetDeviceCount);
    BindTyped(handle, "dl_GetDeviceInfo", binding.dl_GetDeviceInfo);
    BindTyped(handle, "dl_GetBlockInfo", binding.dl_GetBlockInfo);
    BindTyped(handle, "dl_ReadImageBytes", binding.dl_ReadImageBytes);
    BindTyped(handle, "dl_ViewImageBytes", binding.dl_ViewImageBytes);
    return true;
}

void UnloadKernel(KernelBinding& binding) {
    void* handle = binding.handle;
    binding = KernelBinding{};
    platform::CloseLibrary(handle);
}

}  // namespace frontend
