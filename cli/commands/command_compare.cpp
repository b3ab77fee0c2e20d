/*
 * Runs the kernel's debug procedure, which writes the image converted from FILE and the handset's
 * contents as two files in the start directory, then compares them byte by byte. A separate
 * conversion supplies the image's address ranges, so offsets can also be shown as addresses. Up to
 * eight differing bytes are printed while all of them are counted, and a difference in length
 * alone also counts as a mismatch.
 */
#include "command_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "utf8_path.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

void RunCompare(Context& ctx) {
    const frontend::binding::KernelBinding& k = ctx.kernel;
    const std::string& path = ctx.files[0];
    const auto port = PortField(ctx.port);
    int st = 0;
    {
        // Connecting lives only for the Debug_MainProc call, so its scope covers just the link
        // set-up that the main thread times.
        Connecting connecting(ctx);
        st = k.Debug_MainProc(path.c_str(), port.data());
    }
    if (st != 0) {
        Fail(ctx, st, "Debug_MainProc");
        return;
    }
    // Offsets of the two files map to addresses through the image's ranges, which a
    // conversion alone recreates.
    std::vector<Span> spans;
    // If init or conversion fails, spans stays empty and differences show offsets only; dl_Exit
    // runs either way.
    if (k.dl_Init() == 0 && k.dl_ConvertImg(path.c_str()) == 0) spans = ImageSpans(ReadDevices(k));
    k.dl_Exit();

    std::vector<unsigned char> image, target;
    const fs::path start_dir = borvane::platform::Utf8Path(ctx.start_dir);
    const std::string image_path = borvane::platform::Utf8Text(start_dir / kMotImageName);
    const std::string target_path = borvane::platform::Utf8Text(start_dir / kTargetImageName);
    if (!ReadWholeFile(image_path, &image) || !ReadWholeFile(target_path, &target)) {
        ctx.outcome.Set(Result::kFail,
                        "Error: " + image_path + " or " + target_path + " was not written");
        return;
    }
    constexpr std::size_t kShown = 8;
    const std::size_t common = std::min(image.size(), target.size());
    uint64_t differing = 0;
    for (std::size_t i = 0; i < common; ++i) {
        if (image[i] == target[i]) continue;
        // Only the first kShown differences are printed, but differing counts every one.
        if (differing < kShown) {
            uint32_t address = 0;
            std::string where = Format("offset 0x%zx", i);
            if (AddressOfOffset(spans, i, &address)) where += " (address " + Hex32(address) + ")";
            ctx.console.Info(where + Format(": image 0x%02X, handset 0x%02X", image[i], target[i]));
        }
        ++differing;
    }
    // Counts the bytes past the shorter file: an image of 100 bytes and a target of 90 give common
    // 90 and missing 10, which is a mismatch even when those 90 bytes agree.
    const uint64_t missing = std::max(image.size(), target.size()) - common;
    if (differing == 0 && missing == 0) {
        ctx.outcome.Set(Result::kOk, Format("%s and %s are identical (%zu bytes)", kMotImageName,
                                            kTargetImageName, image.size()));
        return;
    }
    std::string text = Format("Mismatch: %llu of %zu bytes differ",
                              static_cast<unsigned long long>(differing), common);
    if (missing > 0) {
        text += Format("; %s holds %zu bytes, %s %zu", kMotImageName, image.size(),
                       kTargetImageName, target.size());
    }
    ctx.outcome.Set(Result::kMismatch, text);
}

}  // namespace cli
