// Test support: a scratch start directory for the kernel, and a recorder for the
// kernel's messages and log output.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace testsupport {

// A fresh directory under the system's temporary folder (a copy of `copy_from` when
// given), made the kernel's start directory for the lifetime of the object, and removed
// afterwards.
class ScratchStartDir {
public:
    explicit ScratchStartDir(const std::filesystem::path& copy_from = {});
    ~ScratchStartDir();
    ScratchStartDir(const ScratchStartDir&) = delete;
    ScratchStartDir& operator=(const ScratchStartDir&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    // Writes a text or binary file relative to the directory (folders are created).
    void Write(const std::string& name, const std::string& content) const {
        dir_.Write(name, content);
    }
    std::string Read(const std::string& name) const { return dir_.Read(name); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    ScratchDir dir_;
    std::string saved_start_dir_;
};

// Installs itself as the kernel's host hooks and records what arrives; restores the
// defaults on destruction. Messages return at once (the "person" dismisses them).
class HookRecorder {
public:
    HookRecorder();
    ~HookRecorder();
    std::vector<std::pair<std::string, std::string>> messages;  // (text, caption)
    std::string log;
    bool LogContains(const std::string& s) const { return log.find(s) != std::string::npos; }
};

}  // namespace testsupport
