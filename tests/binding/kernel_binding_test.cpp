// The shared binding against the built kernel library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kernel_binding.h"

namespace {

TEST(KernelBinding, LooksUpTheTwentyEightNamesInOrder) {
    frontend::KernelBinding k;
    std::string error;
    ASSERT_TRUE(frontend::LoadKernel(k, &error, BORVANE_LIBRARY_PATH)) << error;
    for (std::size_t i = 0; i < 26; ++i) {
        EXPECT_NE(k.entries[i], nullptr) << frontend::kBindingNames[i];
    }
    // The kernel exports neither AutoDetect operation: their entries stay null.
    EXPECT_STREQ(frontend::kBindingNames[26], "MultiFile_AutoDetect_InitRs232");
    EXPECT_EQ(k.entries[26], nullptr);
    EXPECT_EQ(k.entries[27], nullptr);
    // The typed views name the same functions as the table.
    EXPECT_EQ(reinterpret_cast<void*>(k.dl_Exit), k.entries[1]);
    EXPECT_EQ(reinterpret_cast<void*>(k.MultiFile_InitRs232), k.entries[18]);
    EXPECT_EQ(reinterpret_cast<void*>(k.MultiFile_Erase), k.entries[24]);
    for (const void* typed :
         {reinterpret_cast<void*>(k.dl_InitExtended), reinterpret_cast<void*>(k.dl_SetHostHooks),
          reinterpret_cast<void*>(k.dl_RequestStop), reinterpret_cast<void*>(k.dl_ClearStop),
          reinterpret_cast<void*>(k.MultiFile_CheckTargetWithImgData),
          reinterpret_cast<void*>(k.MultiFile_FlashGhost_Dump),
          reinterpret_cast<void*>(k.Debug_MainProc),
          reinterpret_cast<void*>(k.dl_ReadImageBytes)}) {
        EXPECT_NE(typed, nullptr);
    }
    EXPECT_EQ(k.ReportProgress(), -10);  // a loaded, idle kernel

    // The additions are bound by name: each typed entry is what the library exports
    // under that name (null for a kernel without it).
    const std::vector<std::pair<const char*, void*>> by_name = {
        {"dl_CheckTargetVerStamp", reinterpret_cast<void*>(k.dl_CheckTargetVerStamp)},
        {"MultiFile_FlashGhost_DumpAllDataExtended",
         reinterpret_cast<void*>(k.MultiFile_FlashGhost_DumpAllDataExtended)},
        {"MultiFile_FlashGhost_DumpExtended",
         reinterpret_cast<void*>(k.MultiFile_FlashGhost_DumpExtended)},
        {"MultiFile_CheckTargetWithImgDataExtended",
         reinterpret_cast<void*>(k.MultiFile_CheckTargetWithImgDataExtended)},
        {"dl_GetStampRecord", reinterpret_cast<void*>(k.dl_GetStampRecord)},
        {"dl_GetLoaderVersion", reinterpret_cast<void*>(k.dl_GetLoaderVersion)},
        {"dl_ViewImageBytes", reinterpret_cast<void*>(k.dl_ViewImageBytes)},
    };
    for (const auto& [name, typed] : by_name) EXPECT_EQ(typed, dlsym(k.handle, name)) << name;
    EXPECT_NE(k.dl_CheckTargetVerStamp, nullptr);

    frontend::UnloadKernel(k);
    EXPECT_EQ(k.handle, nullptr);
    EXPECT_EQ(k.entries[0], nullptr);
    EXPECT_EQ(k.dl_Exit, nullptr);
}

TEST(KernelBinding, AMissingLibraryIsReportedNotBound) {
    frontend::KernelBinding k;
    std::string error;
    EXPECT_FALSE(frontend::LoadKernel(k, &error, "libborvane-missing.so"));
    EXPECT_NE(error.find("libborvane-missing.so"), std::string::npos) << error;
    EXPECT_EQ(k.handle, nullptr);
    EXPECT_EQ(k.MultiFile_InitRs232, nullptr);
}

}  // namespace
