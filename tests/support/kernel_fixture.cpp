#include "support/kernel_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "borvane.h"
#include "state/kernel_state.h"

namespace testsupport {

ScratchStartDir::ScratchStartDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "borvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    auto& names = borvane::Names();
    saved_start_dir_ = names.StartDirectory;
    std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s", path_.c_str());
}

ScratchStartDir::~ScratchStartDir() {
    dl_Exit();
    auto& names = borvane::Names();
    std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s",
                  saved_start_dir_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void ScratchStartDir::Write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ScratchStartDir::Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {
void OnMessage(const char* text, const char* caption, void* user) {
    static_cast<HookRecorder*>(user)->messages.emplace_back(text, caption);
}
void OnLog(const char* text, void* user) { static_cast<HookRecorder*>(user)->log += text; }
}  // namespace

HookRecorder::HookRecorder() { dl_SetHostHooks(OnMessage, OnLog, this); }
HookRecorder::~HookRecorder() { dl_SetHostHooks(nullptr, nullptr, nullptr); }

}  // namespace testsupport
