// Test support: a scratch folder under the system's temporary folder, optionally filled
// with a copy of another folder (the committed examples), removed with everything in it
// when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class ScratchDir {
public:
    // `prefix` names the folder (prefix-XXXXXX); `copy_from`, when given, is copied in
    // recursively. Throws std::runtime_error when the folder cannot be made.
    explicit ScratchDir(const std::string& prefix = "borvane-test",
                        const std::filesystem::path& copy_from = {});
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes a text or binary file relative to the folder (folders are created).
    void Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace testsupport
