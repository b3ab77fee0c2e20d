// The shared binding against the built kernel library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "kernel_binding.h"

namespace {

// The names of the operator program's own binding: the library exports all but the two
// auto-detect operations.
constexpr const char* kOperatorProgramNames[] = {"dl_Init",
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

// Loads the library built for the test, named by BORVANE_LIBRARY_PATH, and checks the binding
// against what dlsym finds under each name.
TEST(KernelBinding, EveryOperationIsBoundByItsName) {
    frontend::binding::KernelBinding k;
    std::string error;
    ASSERT_TRUE(frontend::binding::LoadKernel(k, &error, BORVANE_LIBRARY_PATH)) << error;
    for (std::size_t i = 0; i < std::size(kOperatorProgramNames); ++i) {
        // Indexes 26 and 27 are the two auto-detect names at the end of the list. They are the
        // only ones dlsym must fail to find, so reordering the list means changing this bound.
        const bool auto_detect = i >= 26;
        EXPECT_EQ(dlsym(k.handle, kOperatorProgramNames[i]) == nullptr, auto_detect)
            << kOperatorProgramNames[i];
    }
    // Each member is what the library exports under the operation's name, and this
    // kernel has every operation of the list.
    const std::vector<std::pair<frontend::binding::Operation, void*>> by_name = {
        {frontend::binding::Operation::dl_Exit, reinterpret_cast<void*>(k.dl_Exit)},
        {frontend::binding::Operation::MultiFile_InitRs232,
         reinterpret_cast<void*>(k.MultiFile_InitRs232)},
        {frontend::binding::Operation::MultiFile_Erase, reinterpret_cast<void*>(k.MultiFile_Erase)},
        {frontend::binding::Operation::dl_CheckTargetVerStamp,
         reinterpret_cast<void*>(k.dl_CheckTargetVerStamp)},
        {frontend::binding::Operation::MultiFile_FlashGhost_DumpAllDataExtended,
         reinterpret_cast<void*>(k.MultiFile_FlashGhost_DumpAllDataExtended)},
        {frontend::binding::Operation::MultiFile_FlashGhost_DumpExtended,
         reinterpret_cast<void*>(k.MultiFile_FlashGhost_DumpExtended)},
        {frontend::binding::Operation::MultiFile_CheckTargetWithImgDataExtended,
         reinterpret_cast<void*>(k.MultiFile_CheckTargetWithImgDataExtended)},
        {frontend::binding::Operation::dl_GetStampRecord,
         reinterpret_cast<void*>(k.dl_GetStampRecord)},
        {frontend::binding::Operation::dl_GetLoaderVersion,
         reinterpret_cast<void*>(k.dl_GetLoaderVersion)},
        {frontend::binding::Operation::dl_ViewImageBytes,
         reinterpret_cast<void*>(k.dl_ViewImageBytes)},
        {frontend::binding::Operation::dl_GetCheckWalk, reinterpret_cast<void*>(k.dl_GetCheckWalk)},
    };
    // For each sampled operation, the bound member must be non-null, must equal dlsym's result
    // under OperationName, and must make Has report true.
    for (const auto& [op, member] : by_name) {
        const char* name = frontend::binding::OperationName(op);
        EXPECT_NE(member, nullptr) << name;
        EXPECT_EQ(member, dlsym(k.handle, name)) << name;
        EXPECT_TRUE(k.Has(op)) << name;
    }
    // These members have no entry in the sample above, so they are only checked to be bound.
    for (const void* typed :
         {reinterpret_cast<void*>(k.dl_InitExtended), reinterpret_cast<void*>(k.dl_SetHostHooks),
          reinterpret_cast<void*>(k.dl_RequestStop), reinterpret_cast<void*>(k.dl_ClearStop),
          reinterpret_cast<void*>(k.MultiFile_CheckTargetWithImgData),
          reinterpret_cast<void*>(k.MultiFile_FlashGhost_Dump),
          reinterpret_cast<void*>(k.Debug_MainProc),
          reinterpret_cast<void*>(k.dl_ReadImageBytes)}) {
        EXPECT_NE(typed, nullptr);
    }
    // -10 decodes as the idle phase in the progress test, so a freshly loaded kernel reports idle
    // before any job.
    EXPECT_EQ(k.ReportProgress(), -10);  // a loaded, idle kernel
    // An empty result over AllOperations means every listed operation was found in this library.
    EXPECT_TRUE(
        frontend::binding::MissingOperations(k, frontend::binding::AllOperations()).empty());

    // After unloading, the handle and the members are null and Has is false.
    frontend::binding::UnloadKernel(k);
    EXPECT_EQ(k.handle, nullptr);
    EXPECT_EQ(k.dl_Exit, nullptr);
    EXPECT_FALSE(k.Has(frontend::binding::Operation::dl_Exit));
}

// A default binding has nothing bound. Missing names come back in the order they were asked for,
// not in table order: dl_GetCheckWalk comes before dl_Init.
TEST(KernelBinding, MissingOperationsAreNamedInTheOrderAsked) {
    frontend::binding::KernelBinding k;  // nothing bound
    EXPECT_STREQ(frontend::binding::OperationName(frontend::binding::Operation::dl_Init),
                 "dl_Init");
    const auto missing = frontend::binding::MissingOperations(
        k, {frontend::binding::Operation::dl_GetCheckWalk, frontend::binding::Operation::dl_Init});
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_STREQ(missing[0], "dl_GetCheckWalk");
    EXPECT_STREQ(missing[1], "dl_Init");
}

TEST(KernelBinding, AMissingLibraryIsReportedNotBound) {
    frontend::binding::KernelBinding k;
    std::string error;
    // A library that cannot be loaded gives false, an error naming the file, and a binding left
    // with null members.
    EXPECT_FALSE(frontend::binding::LoadKernel(k, &error, "libborvane-missing.so"));
    EXPECT_NE(error.find("libborvane-missing.so"), std::string::npos) << error;
    EXPECT_EQ(k.handle, nullptr);
    EXPECT_EQ(k.MultiFile_InitRs232, nullptr);
}

}  // namespace
