/*
 * Wraps the platform's run-time loader in three calls that share one opaque handle: OpenLibrary
 * loads a library and can report why loading failed, FindSymbol looks up a function in the handle
 * it returned, and CloseLibrary releases that handle. A null handle stands for no library, and
 * FindSymbol and CloseLibrary both accept it.
 */
#include "dynamic_library.h"

#include "system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace borvane::platform {

#if defined(_WIN32)

void* OpenLibrary(const char* path, std::string* error) {
    // No "cannot find the DLL" box from the system: the caller reports the failure.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(path);
    // The code is read at once, before SetErrorMode or another call can replace it.
    const DWORD code = library == nullptr ? GetLastError() : 0;
    SetErrorMode(old_mode);
    if (library == nullptr && error != nullptr) {
        const std::string reason = SystemErrorText(code);
        *error = std::string(path) + ": " + reason;
    }
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

#else

void* OpenLibrary(const char* path, std::string* error) {
    // RTLD_NOW resolves every symbol during the load, so a missing one fails here rather than at
    // its first call.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : path;
    }
    return library;
}

void* FindSymbol(void* library, const char* name) {
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

#endif

}  // namespace borvane::platform
