/*
 * Holds a handset's flash as one byte vector covering every device in a layout INI file. The whole
 * vector is read from and written to a state file. Load gives each device an offset in the vector
 * and a range of global block numbers, then fills the vector from the state file or leaves it
 * erased at 0xFF. Reads, programs and erases map each 32-bit address through the device list.
 * Program can only clear bits, except for an optional stuck bit. Save writes a hidden temporary
 * beside the state file and renames it over it, and CanSave checks that such a temporary can be
 * created.
 */
#include "flash_memory.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "profile.h"

namespace handset_sim {
namespace {

// Sections past FLASH_DEVICE_3 are ignored.
constexpr std::size_t kMaxDevices = 4;
// A state file is held in memory and rewritten whole; a layout beyond this is a typo.
constexpr uint64_t kMaxFlashBytes = 256ull << 20;

std::string ErrnoText() {
    return std::strerror(errno);
}

// The same device count the kernel derives: every section whose name starts with
// FLASH_DEVICE counts, and device i is read from FLASH_DEVICE_<i>.
std::size_t CountDeviceSections(const char* path) {
    std::array<char, 1024> names{};
    const std::size_t length = borvane::profile::GetSectionNames(names.data(), names.size(), path);
    std::size_t count = 0;
    std::size_t pos = 0;
    // Names are walked as consecutive NUL-terminated strings, stopping at an empty name, the
    // returned length or the buffer end.
    while (pos < length && pos < names.size() && names[pos] != '\0') {
        const char* name = names.data() + pos;
        const std::size_t n = strnlen(name, names.size() - pos);
        // The prefix match ignores case. Sections FLASH_DEVICE_0 and FLASH_DEVICE_5 give a count
        // of 2, so _0 and _1 are read.
        if (n >= 12 && strncasecmp(name, "FLASH_DEVICE", 12) == 0) ++count;
        pos += n + 1;
    }
    return std::min(count, kMaxDevices);
}

// Block sizes in address order as the BootDevice value arranges them; an unknown value
// builds no map.
std::vector<uint32_t> BlockSizes(const char* section, const char* path) {
    using borvane::profile::GetInt;
    // Counts keep only their low 16 bits.
    const uint32_t main_count = GetInt(section, "NumOfMainBlk", 0, path) & 0xFFFFu;
    const uint32_t main_size = GetInt(section, "MainBlkSize", 0, path);
    const uint32_t para_count = GetInt(section, "NumOfParaBlk", 0, path) & 0xFFFFu;
    const uint32_t para_size = GetInt(section, "ParaBlkSize", 0, path);
    // A missing key reads as 255 and falls to the default case.
    const auto boot = static_cast<int32_t>(GetInt(section, "BootDevice", 255, path));
    std::vector<uint32_t> sizes;
    auto add = [&sizes](uint32_t count, uint32_t size) { sizes.insert(sizes.end(), count, size); };
    switch (boot) {
        case 0: add(main_count, main_size); break;
        case 1:
            add(para_count, para_size);
            add(main_count, main_size);
            break;
        case 2:
            add(main_count, main_size);
            add(para_count, para_size);
            break;
        default: break;
    }
    return sizes;
}

// Blocks are clipped to the device; whatever the map leaves uncovered at the end (or the
// whole device, without a map) is one more block, so every device byte can be erased.
std::vector<FlashBlock> BuildBlocks(uint32_t start, uint32_t length,
                                    const std::vector<uint32_t>& sizes) {
    std::vector<FlashBlock> blocks;
    uint64_t offset = 0;
    for (uint32_t size : sizes) {
        // Zero sizes are skipped so that no empty block appears.
        if (size == 0) continue;
        if (offset >= length) break;
        // With length 0x30000 and sizes 0x20000, 0x20000, the blocks are 0x20000 and 0x10000.
        const uint64_t clipped = std::min<uint64_t>(size, length - offset);
        blocks.push_back({static_cast<uint32_t>(start + offset), static_cast<uint32_t>(clipped)});
        offset += clipped;
    }
    // Without a map, the whole device is one block; a zero-length device has none.
    if (offset < length) {
        blocks.push_back(
            {static_cast<uint32_t>(start + offset), static_cast<uint32_t>(length - offset)});
    }
    return blocks;
}

std::filesystem::path Folder(const std::string& state_file) {
    const std::filesystem::path folder = std::filesystem::path(state_file).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The temporary a save writes before it renames it over the state file: hidden, beside it.
std::string TempPattern(const std::string& state_file) {
    const std::string name = std::filesystem::path(state_file).filename().string();
    // For example, "data/flash.bin" gives "data/.flash.bin.XXXXXX", whose Xs mkostemp replaces.
    // Staying in the same folder keeps the rename on one filesystem.
    return (Folder(state_file) / ("." + name + ".XXXXXX")).string();
}

}  // namespace

bool FlashMemory::Load(const std::string& layout_ini, const std::string& state_file,
                       std::string* error) {
    // This is cleared first, so a failed Load leaves no devices rather than a mix of old and new
    // ones.
    devices_.clear();
    bytes_.clear();
    block_count_ = 0;
    std::error_code ec;
    // A missing layout file is an error, unlike a missing state file.
    if (!std::filesystem::is_regular_file(layout_ini, ec)) {
        *error = "flash device INI file not found: " + layout_ini;
        return false;
    }
    const char* path = layout_ini.c_str();
    const std::size_t count = CountDeviceSections(path);
    uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string section = "FLASH_DEVICE_" + std::to_string(i);
        FlashDeviceLayout device;
        device.start = borvane::profile::GetInt(section.c_str(), "PhyStartAddr", 0, path);
        device.length = borvane::profile::GetInt(section.c_str(), "PhyLen", 0, path);
        // Ending exactly at 2^32 is allowed: start 0xFFFF0000 with length 0x10000 passes.
        if (uint64_t{device.start} + device.length > (1ull << 32)) {
            *error = section + " ends beyond the 32-bit address space in " + layout_ini;
            return false;
        }
        // Devices sit back to back in section order, whatever their addresses.
        device.offset = static_cast<std::size_t>(total);
        total += device.length;
        if (total > kMaxFlashBytes) {
            *error = "flash layout larger than 256 MiB in " + layout_ini;
            return false;
        }
        device.blocks = BuildBlocks(device.start, device.length, BlockSizes(section.c_str(), path));
        // Global block numbers run on across devices. If device 0 has 5 blocks, device 1's first
        // block is 5.
        device.first_block = block_count_;
        block_count_ += device.blocks.size();
        devices_.push_back(std::move(device));
    }
    bytes_.assign(static_cast<std::size_t>(total), 0xFF);

    struct stat st {};
    if (stat(state_file.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // a new handset: erased flash
        *error = "cannot read flash state file " + state_file + ": " + ErrnoText();
        return false;
    }
    // The size must match the layout exactly; a shorter or longer file is refused, not padded.
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != total) {
        *error = "flash state file " + state_file + " has " + std::to_string(st.st_size) +
                 " bytes; the flash layout needs " + std::to_string(total);
        return false;
    }
    FILE* in = std::fopen(state_file.c_str(), "rb");
    if (in == nullptr) {
        *error = "cannot open flash state file " + state_file + ": " + ErrnoText();
        return false;
    }
    // An empty layout skips fread and succeeds with got 0.
    const std::size_t got = bytes_.empty() ? 0 : std::fread(bytes_.data(), 1, bytes_.size(), in);
    std::fclose(in);
    if (got != bytes_.size()) {
        *error = "cannot read flash state file " + state_file;
        return false;
    }
    return true;
}

bool FlashMemory::CanSave(const std::string& state_file, std::string* error) {
    std::string temp = TempPattern(state_file);
    // The temporary is created and removed at once, only to learn whether the folder accepts a new
    // file.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot save flash state file " + state_file + ": cannot create a file in " +
                 Folder(state_file).string() + ": " + ErrnoText();
        return false;
    }
    close(fd);
    unlink(temp.c_str());
    return true;
}

bool FlashMemory::Save(const std::string& state_file, std::string* error) const {
    std::string temp = TempPattern(state_file);
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot create a temporary file beside " + state_file + ": " + ErrnoText();
        return false;
    }
    std::size_t done = 0;
    while (done < bytes_.size()) {
        // This loops over short writes and retries on EINTR.
        const ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file with mode 0600, so it is widened before the rename. fsync makes
    // sure the data is on disk before the name is replaced.
    const bool written = done == bytes_.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int saved_errno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temp.c_str(), state_file.c_str()) != 0) {
        // When writing and closing succeeded, errno comes from the rename; otherwise it is the
        // saved value.
        errno = written && closed ? errno : saved_errno;
        *error = "cannot write flash state file " + state_file + ": " + ErrnoText();
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::size_t> FlashMemory::IndexOf(uint32_t address) const {
    for (const auto& device : devices_) {
        // Comparing the difference avoids overflowing start + length. If devices overlap, the
        // first in order wins.
        if (address >= device.start && address - device.start < device.length) {
            return device.offset + (address - device.start);
        }
    }
    return std::nullopt;
}

void FlashMemory::Read(uint32_t address, std::size_t count, uint8_t* out) const {
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = IndexOf(static_cast<uint32_t>(address + i));
        // An address outside every device reads as erased.
        out[i] = index ? bytes_[*index] : 0xFF;
    }
}

std::optional<std::size_t> FlashMemory::BlockAt(uint32_t address) const {
    for (const auto& device : devices_) {
        if (address < device.start || address - device.start >= device.length) continue;
        // Blocks are sorted and cover the device, so the last one starting at or below
        // the address holds it.
        auto it = std::upper_bound(device.blocks.begin(), device.blocks.end(), address,
                                   [](uint32_t a, const FlashBlock& b) { return a < b.start; });
        if (it == device.blocks.begin()) return std::nullopt;
        // If a device's first_block is 3 and the address falls in its second block, the result is
        // 4.
        return device.first_block + static_cast<std::size_t>(it - device.blocks.begin() - 1);
    }
    return std::nullopt;
}

FlashBlock FlashMemory::Block(std::size_t global_index) const {
    for (const auto& device : devices_) {
        if (global_index >= device.first_block &&
            global_index - device.first_block < device.blocks.size()) {
            return device.blocks[global_index - device.first_block];
        }
    }
    // An unknown index gives a zero-size block, which EraseBlock ignores.
    return {};
}

void FlashMemory::EraseBlock(std::size_t global_index) {
    const FlashBlock block = Block(global_index);
    if (block.size == 0) return;
    const auto index = IndexOf(block.start);
    if (!index) return;
    // A block lies inside one device, so its bytes are contiguous in the vector.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(*index), block.size, 0xFF);
}

std::size_t FlashMemory::Program(uint32_t address, const uint8_t* data, std::size_t count) {
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = IndexOf(static_cast<uint32_t>(address + i));
        if (!index) {
            ++dropped;
            continue;
        }
        // Programming can only clear bits: 0xF0 programmed with 0x3C gives 0x30. Only an erase
        // sets them back.
        uint8_t value = bytes_[*index] & data[i];
        // The stuck bits read 1 after every program of that byte, whatever the data.
        if (stuck_index_ && *stuck_index_ == *index) value |= stuck_mask_;
        bytes_[*index] = value;
    }
    // The result counts the bytes that fell outside every device.
    return dropped;
}

void FlashMemory::Poke(uint32_t address, const std::vector<uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto index = IndexOf(static_cast<uint32_t>(address + i));
        // Poke stores bytes as they are, without the AND, and skips unmapped addresses.
        if (index) bytes_[*index] = data[i];
    }
}

void FlashMemory::Replace(const std::vector<uint8_t>& bytes) {
    // A vector of another size is ignored without notice.
    if (bytes.size() == bytes_.size()) bytes_ = bytes;
}

void FlashMemory::SetStuckBit(int64_t address, uint8_t mask) {
    stuck_index_.reset();
    // An address outside 32 bits, or one outside every device through IndexOf, leaves no stuck
    // bit.
    if (address < 0 || address > 0xFFFFFFFFll) return;
    stuck_index_ = IndexOf(static_cast<uint32_t>(address));
    stuck_mask_ = mask;
}

}  // namespace handset_sim
