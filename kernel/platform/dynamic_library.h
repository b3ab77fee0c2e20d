// Loading a library at run time and finding its functions by name: dlopen and dlsym,
// or LoadLibrary and GetProcAddress.
#pragma once

#include <string>

namespace borvane::platform {

// The kernel library's file name, by the platform's convention.
#if defined(_WIN32)
inline constexpr char kKernelLibraryFile[] = "borvane.dll";
#else
inline constexpr char kKernelLibraryFile[] = "libborvane.so";
#endif

// The library at path (a path with a folder is used as it stands), or null with the
// system's reason in *error when error is not null.
void* OpenLibrary(const char* path, std::string* error);
// The named function of a library, or null.
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace borvane::platform
