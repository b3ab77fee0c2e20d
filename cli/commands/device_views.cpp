/*
 * Copies the kernel's device and block tables and its verification walks into plain vectors, and
 * maps region-file offsets and check values to handset addresses. ReadDevices feeds ImageSpans,
 * whose spans AddressOfOffset walks. CheckWindows must be read before a check so that
 * MismatchWindow can turn the check's value into an address range.
 */
#include "device_views.h"

#include <algorithm>
#include <cstdio>

namespace cli {

std::vector<DeviceView> ReadDevices(const frontend::binding::KernelBinding& k) {
    std::vector<DeviceView> devices;
    if (k.dl_GetDeviceCount == nullptr || k.dl_GetDeviceInfo == nullptr ||
        k.dl_GetBlockInfo == nullptr) {
        return devices;
    }
    const int count = k.dl_GetDeviceCount();
    for (int d = 0; d < count; ++d) {
        DeviceView view;
        // A failing device read ends the scan and keeps the devices read so far; a failing block
        // read cuts only that device's block map short.
        if (k.dl_GetDeviceInfo(d, &view.info) != 0) break;
        for (unsigned b = 0; b < view.info.block_count; ++b) {
            unsigned start = 0, size = 0;
            int mark = 0;
            if (k.dl_GetBlockInfo(d, static_cast<int>(b), &start, &size, &mark) != 0) break;
            view.block_start.push_back(start);
            view.block_size.push_back(size);
            view.marks.push_back(mark);
        }
        devices.push_back(std::move(view));
    }
    return devices;
}

std::vector<Span> ImageSpans(const std::vector<DeviceView>& devices) {
    std::vector<Span> spans;
    for (const auto& d : devices) {
        if (d.HasRange()) spans.push_back({d.info.range_start, d.info.range_len});
    }
    return spans;
}

bool AddressOfOffset(const std::vector<Span>& spans, uint64_t offset, uint32_t* address) {
    for (const auto& s : spans) {
        // Spans lie end to end in file order: spans of 0x1000 at 0x8000 and 0x2000 at 0x20000 put
        // offset 0x1800 at 0x20800, which is 0x800 into the second span.
        if (offset < s.length) {
            *address = s.address + static_cast<uint32_t>(offset);
            return true;
        }
        offset -= s.length;
    }
    return false;
}

namespace {

// The kernel's verification walk (enum borvane_check_walk); empty when the kernel does
// not offer it.
std::vector<BorvaneCheckEntry> CheckWalk(const frontend::binding::KernelBinding& k, int walk) {
    const auto get = k.dl_GetCheckWalk;
    if (get == nullptr) return {};
    // The first call, with no buffer, asks for the count and the second call fills the entries;
    // the clamp keeps a reported fill count inside 0..count.
    const int count = get(walk, nullptr, 0);
    if (count <= 0) return {};
    std::vector<BorvaneCheckEntry> entries(static_cast<std::size_t>(count));
    const int filled = get(walk, entries.data(), count);
    entries.resize(static_cast<std::size_t>(std::clamp(filled, 0, count)));
    return entries;
}

}  // namespace

std::vector<uint32_t> SampleWalk(const frontend::binding::KernelBinding& k) {
    std::vector<uint32_t> walk;
    for (const BorvaneCheckEntry& e : CheckWalk(k, BORVANE_WALK_FACTORY_CHECK)) {
        walk.push_back(e.first);
    }
    return walk;
}

std::vector<BorvaneCheckEntry> CheckWindows(const frontend::binding::KernelBinding& k,
                                            bool all_bytes) {
    return CheckWalk(k, all_bytes ? BORVANE_WALK_FULL_CHECK : BORVANE_WALK_PROGRAMMED_CHECK);
}

bool MismatchWindow(const std::vector<BorvaneCheckEntry>& windows, int check_value, uint32_t* first,
                    uint32_t* last) {
    // The value one past BORVANE_PROGRESS_VERIFYING names window 0 and two past names window 1; a
    // lower value, or one beyond the last window, names none.
    const int64_t window = int64_t{check_value} - BORVANE_PROGRESS_VERIFYING - 1;
    if (window < 0 || static_cast<uint64_t>(window) >= windows.size()) return false;
    *first = windows[static_cast<std::size_t>(window)].first;
    *last = windows[static_cast<std::size_t>(window)].last;
    return true;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace cli
