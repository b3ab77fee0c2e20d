// Fuzz target for the backup manifest reader: restore reads a manifest that lies beside a
// backup, a file anyone may have edited. The promises checked: nothing throws out; a
// refusal says why; an accepted manifest written out again is valid UTF-8 JSON that reads
// back to the same manifest.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "manifest.h"

namespace {

using fuzzsupport::IsUtf8;
using fuzzsupport::Require;

bool Same(const cli::BackupManifest& a, const cli::BackupManifest& b) {
    return a.file == b.file && a.size == b.size && a.sha256 == b.sha256 && a.date == b.date &&
           a.tool == b.tool && a.devices == b.devices && a.stamps == b.stamps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cli::BackupManifest manifest;
    std::string error;
    if (!cli::ParseManifest(text, &manifest, &error)) {
        Require(!error.empty(), "a refused manifest says why");
        return 0;
    }
    const std::string written = cli::ManifestText(manifest);
    Require(IsUtf8(written), "a manifest written out is not UTF-8");
    cli::BackupManifest again;
    std::string again_error;
    // Text that was not UTF-8 is written with replacement characters, so only a manifest
    // whose texts were UTF-8 must read back unchanged.
    Require(cli::ParseManifest(written, &again, &again_error), "a written manifest reads back");
    if (IsUtf8(text)) Require(Same(manifest, again), "a manifest reads back unchanged");
    return 0;
}
