// Run-time binding of the Borvane kernel, shared by the borvane command-line tool and
// the Kestrin dialogs: the library is loaded by file name and its operations are looked
// up by name, through the platform's loader (dlopen and dlsym, or LoadLibrary and
// GetProcAddress on Windows). An operation that is not found stays null.
#pragma once

#include <string>
#include <vector>

#include "borvane.h"
#include "dynamic_library.h"

namespace frontend::binding {

// Every kernel operation a front end calls, once: X(name) for each. The binding's member
// of that name has the type of the exported header's own declaration.
#define BORVANE_BOUND_OPERATIONS(X)             \
    X(dl_Init)                                  \
    X(dl_InitExtended)                          \
    X(dl_Exit)                                  \
    X(dl_ConvertImg)                            \
    X(dl_GetConvertImgLen)                      \
    X(dl_GetConvertImgBlock)                    \
    X(ReportProgress)                           \
    X(ReportNumOfMotBlock)                      \
    X(MultiFile_InitRs232)                      \
    X(MultiFile_InitJtag)                       \
    X(MultiFile_Convert)                        \
    X(MultiFile_Erase)                          \
    X(MultiFile_Dl)                             \
    X(MultiFile_FactoryCheck)                   \
    X(MultiFile_CheckTargetWithImgData)         \
    X(MultiFile_QueryFlash)                     \
    X(MultiFile_End)                            \
    X(MultiFile_FlashGhost_DumpAllData)         \
    X(MultiFile_FlashGhost_WriteAllData)        \
    X(MultiFile_FlashGhost_Dump)                \
    X(Debug_MainProc)                           \
    X(dl_JtagDlLd)                              \
    X(dl_CheckTargetVerStamp)                   \
    X(MultiFile_FlashGhost_DumpAllDataExtended) \
    X(MultiFile_FlashGhost_DumpExtended)        \
    X(MultiFile_CheckTargetWithImgDataExtended) \
    X(dl_GetStampRecord)                        \
    X(dl_GetLoaderVersion)                      \
    X(dl_SetHostHooks)                          \
    X(dl_RequestStop)                           \
    X(dl_ClearStop)                             \
    X(dl_GetDeviceCount)                        \
    X(dl_GetDeviceInfo)                         \
    X(dl_GetBlockInfo)                          \
    X(dl_ReadImageBytes)                        \
    X(dl_ViewImageBytes)                        \
    X(dl_GetCheckWalk)                          \
    X(dl_GetLastReason)                         \
    X(dl_SetAcceptBadChecksums)                 \
    X(dl_CheckMotFile)                          \
    X(dl_GetFirstDifference)

// An operation of the list, by its name: Operation::dl_Init.
enum class Operation {
#define BORVANE_OPERATION_ENUM(name) name,
    BORVANE_BOUND_OPERATIONS(BORVANE_OPERATION_ENUM)
#undef BORVANE_OPERATION_ENUM
};

struct KernelBinding {
    // One member per operation, null when the loaded kernel lacks it (a kernel from
    // before an operation was added, or none loaded).
#define BORVANE_OPERATION_MEMBER(name) decltype(&::name) name = nullptr;
    BORVANE_BOUND_OPERATIONS(BORVANE_OPERATION_MEMBER)
#undef BORVANE_OPERATION_MEMBER

    void* handle = nullptr;

    // Whether the loaded kernel has op.
    bool Has(Operation op) const;
};

// Every operation of the list, in its order.
const std::vector<Operation>& AllOperations();

// The exported name of op: "dl_Init".
const char* OperationName(Operation op);

// The names of the operations of needs that the binding lacks, in the order of needs;
// empty when it has them all.
std::vector<const char*> MissingOperations(const KernelBinding& binding,
                                           const std::vector<Operation>& needs);

// Loads the kernel library by file name (borvane::platform::kKernelLibraryFile:
// "libborvane.so", or "borvane.dll" on Windows; beside the program first, then the
// ordinary library search; a name with a folder is loaded as given) and binds every
// operation. False with *error when the library cannot be loaded; a missing operation
// is not an error (its member stays null).
bool LoadKernel(KernelBinding& binding, std::string* error,
                const char* file = borvane::platform::kKernelLibraryFile);

// The kernel's reason for its last failure (dl_GetLastReason), whole; empty when there is
// none or the kernel lacks the operation.
std::string LastReason(const KernelBinding& binding);

// Unloads the library and clears every member.
void UnloadKernel(KernelBinding& binding);

}  // namespace frontend::binding
