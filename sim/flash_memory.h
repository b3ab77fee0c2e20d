// The simulated handset's NOR flash: the devices and block maps of a flash device INI
// file, the bytes of every device, and the physics the loader sees (erase sets a block
// to 0xFF, programming can only clear bits). The bytes persist in a state file laid out
// like a backup file: the devices' bytes in device order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handset_sim {

struct FlashBlock {
    uint32_t start = 0;
    uint32_t size = 0;
};

struct FlashDeviceLayout {
    uint32_t start = 0;
    uint32_t length = 0;
    std::size_t offset = 0;          // where the device's bytes begin in the state buffer
    std::vector<FlashBlock> blocks;  // in address order, inside [start, start + length)
    std::size_t first_block = 0;     // index of blocks[0] among all devices' blocks
};

class FlashMemory {
public:
    // Reads the layout and then the state file; a missing state file gives erased flash.
    // False with *error when the layout cannot be read, is too large, or the state file
    // has another size than the layout needs or cannot be read.
    bool Load(const std::string& layout_ini, const std::string& state_file, std::string* error);
    // Writes the state file through a temporary file in the same folder and a rename,
    // so that a reader never sees half a file and a failed save leaves the old one.
    bool Save(const std::string& state_file, std::string* error) const;
    // Whether Save could write state_file: a temporary file can be created (and is
    // removed again) in its folder. False with *error naming the folder.
    static bool CanSave(const std::string& state_file, std::string* error);

    const std::vector<FlashDeviceLayout>& Devices() const { return devices_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    // Handset address to index in Bytes(); empty outside every device. The lowest-numbered
    // device that holds the address wins.
    std::optional<std::size_t> IndexOf(uint32_t address) const;
    // Reads count bytes from address; 0xFF outside the devices.
    void Read(uint32_t address, std::size_t count, uint8_t* out) const;
    // Global index of the block that holds address (see FlashDeviceLayout::first_block).
    std::optional<std::size_t> BlockAt(uint32_t address) const;
    FlashBlock Block(std::size_t global_index) const;
    std::size_t BlockCount() const { return block_count_; }

    void EraseBlock(std::size_t global_index);
    // NOR programming: every byte is ANDed into the cell; the stuck bit stays set.
    // Bytes outside the devices are dropped; returns how many were dropped.
    std::size_t Program(uint32_t address, const uint8_t* data, std::size_t count);
    // Overwrites bytes (test set-up); bytes outside the devices are dropped.
    void Poke(uint32_t address, const std::vector<uint8_t>& data);

    // Another handset's flash: bytes in device order, as many as Bytes() holds (others
    // are ignored). The stuck bit, a fault of the simulator, stays.
    void Replace(const std::vector<uint8_t>& bytes);

    void SetStuckBit(int64_t address, uint8_t mask);

private:
    std::vector<FlashDeviceLayout> devices_;
    std::vector<uint8_t> bytes_;
    std::size_t block_count_ = 0;
    std::optional<std::size_t> stuck_index_;
    uint8_t stuck_mask_ = 0;
};

}  // namespace handset_sim
