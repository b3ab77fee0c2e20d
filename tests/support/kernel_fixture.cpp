/*
 * Points the kernel's start directory at a scratch folder for one object's lifetime, then writes
 * the earlier value back. HookRecorder routes the kernel's message and log hooks into its own
 * fields through the user pointer.
 */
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

ScratchStartDir::ScratchStartDir(const std::filesystem::path& copy_from)
    : dir_("borvane-test", copy_from) {
    auto& names = borvane::Names();
    saved_start_dir_ = names.StartDirectory;
    // snprintf cuts a path longer than the array and still ends it with a NUL.
    std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s",
                  dir_.path().string().c_str());
}

// The scratch folder itself is removed after this, by its member's destructor.
ScratchStartDir::~ScratchStartDir() {
    // Runs before the saved start directory is written back; the folder goes only after this body
    // ends, when dir_ is destroyed.
    dl_Exit();
    auto& names = borvane::Names();
    std::snprintf(names.StartDirectory, sizeof names.StartDirectory, "%s",
                  saved_start_dir_.c_str());
}

namespace {
void OnMessage(const char* text, const char* caption, void* user) {
    static_cast<HookRecorder*>(user)->messages.emplace_back(text, caption);
}
void OnLog(const char* text, void* user) {
    static_cast<HookRecorder*>(user)->log += text;
}
}  // namespace

HookRecorder::HookRecorder() {
    // The recorder is the user pointer both callbacks cast back to, so the hooks are cleared
    // before it goes.
    dl_SetHostHooks(OnMessage, OnLog, this);
}
HookRecorder::~HookRecorder() {
    dl_SetHostHooks(nullptr, nullptr, nullptr);
}

}  // namespace testsupport
