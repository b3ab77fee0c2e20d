/*
 * Loads the kernel library and fills KernelBinding with one function pointer per listed operation.
 * The enum, the members, the name table and AllOperations are all generated from the single
 * BORVANE_BOUND_OPERATIONS list, so they share one order. LoadKernel first clears any earlier
 * binding. Has, MissingOperations and LastReason only read the members, and UnloadKernel returns
 * the binding to its empty state.
 */
#include "kernel_binding.h"

#include <array>
#include <cstring>

#include "dynamic_library.h"
#include "path_rules.h"
#include "start_directory.h"

namespace frontend::binding {

namespace {

namespace platform = borvane::platform;

void* OpenLibrary(const char* file, std::string* error) {
    std::string failures;
    const auto try_open = [&](const std::string& name) -> void* {
        std::string why;
        void* handle = platform::OpenLibrary(name.c_str(), &why);
        if (handle == nullptr) {
            if (!failures.empty()) failures += "; ";
            // Each failed attempt adds the loader's reason, or the name when there is none, so an
            // error after two tries lists both, joined by "; ".
            failures += why.empty() ? name : why;
        }
        return handle;
    };

    void* handle = nullptr;
    // A nonzero offset means the name has a folder part, which is loaded as given with no search.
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

// The operations' names, in Operation order.
constexpr const char* kOperationNames[] = {
#define BORVANE_OPERATION_NAME(name) #name,
    BORVANE_BOUND_OPERATIONS(BORVANE_OPERATION_NAME)
#undef BORVANE_OPERATION_NAME
};

}  // namespace

bool LoadKernel(KernelBinding& binding, std::string* error, const char* file) {
    // Unloading first means a failed load leaves the binding empty rather than holding an earlier
    // kernel.
    UnloadKernel(binding);
    if (file == nullptr || *file == '\0') {
        if (error != nullptr) *error = "no kernel library named";
        return false;
    }
    void* handle = OpenLibrary(file, error);
    if (handle == nullptr) return false;
    binding.handle = handle;

#define BORVANE_OPERATION_BIND(name) \
    binding.name = reinterpret_cast<decltype(binding.name)>(platform::FindSymbol(handle, #name));
    // Each member is cast to its own declared type; a symbol not found leaves it null, and that is
    // not a failure.
    BORVANE_BOUND_OPERATIONS(BORVANE_OPERATION_BIND)
#undef BORVANE_OPERATION_BIND
    return true;
}

bool KernelBinding::Has(Operation op) const {
    switch (op) {
#define BORVANE_OPERATION_HAS(name) \
    case Operation::name: return name != nullptr;
        BORVANE_BOUND_OPERATIONS(BORVANE_OPERATION_HAS)
#undef BORVANE_OPERATION_HAS
    }
    return false;
}

const std::vector<Operation>& AllOperations() {
    static const std::vector<Operation> kAll = {
#define BORVANE_OPERATION_VALUE(name) Operation::name,
        BORVANE_BOUND_OPERATIONS(BORVANE_OPERATION_VALUE)
#undef BORVANE_OPERATION_VALUE
    };
    return kAll;
}

const char* OperationName(Operation op) {
    // Indexes by the enum's value, which matches the table because both come from the same list;
    // op must be one of the enum's members.
    return kOperationNames[static_cast<std::size_t>(op)];
}

std::vector<const char*> MissingOperations(const KernelBinding& binding,
                                           const std::vector<Operation>& needs) {
    std::vector<const char*> missing;
    for (const Operation op : needs) {
        if (!binding.Has(op)) missing.push_back(OperationName(op));
    }
    return missing;
}

std::string LastReason(const KernelBinding& binding) {
    if (binding.dl_GetLastReason == nullptr) return {};
    std::string reason(256, '\0');
    int length = binding.dl_GetLastReason(reason.data(), static_cast<int>(reason.size()));
    // A return at or above the buffer size means the text was cut, so the call is retried with
    // length + 1 bytes to leave room for the terminator.
    if (length >= static_cast<int>(reason.size())) {
        reason.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = binding.dl_GetLastReason(reason.data(), static_cast<int>(reason.size()));
    }
    // The reason may have changed between the calls: keep what was copied.
    reason.resize(std::strlen(reason.c_str()));
    return length > 0 ? reason : std::string();
}

void UnloadKernel(KernelBinding& binding) {
    void* handle = binding.handle;
    // The members are cleared before the library is closed, so none is left pointing into code
    // that is gone.
    binding = KernelBinding{};
    platform::CloseLibrary(handle);
}

}  // namespace frontend::binding
