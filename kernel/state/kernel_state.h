// The kernel's one process-wide state record and its flash device records.
// Every kernel module reads and writes these fields directly; nothing else in the
// kernel holds mutable process-wide state apart from the serial link.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "borvane.h"

namespace borvane {

inline constexpr std::size_t kMaxDevices = 4;
inline constexpr std::size_t kMaxBlocks = 1024;
inline constexpr std::size_t kMaxSkipRegions = 20;
inline constexpr std::size_t kPathSize = 260;
inline constexpr std::size_t kNameSize = 256;
inline constexpr std::size_t kTextFieldSize = 50;
inline constexpr std::size_t kLoaderCapacity = 8192;
inline constexpr std::size_t kStampSize = 32;
inline constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// The most bytes the image buffers of all devices together may take (1 GiB);
// initialisation refuses a larger description with BORVANE_ALLOC_FLASH_FAILED.
inline constexpr uint64_t kMaxImageBufferBytes = uint64_t{1} << 30;

// Block marks of the block plan.
inline constexpr uint8_t kMarkNone = 0;
inline constexpr uint8_t kMarkProgram = 'x';
inline constexpr uint8_t kMarkSkipped = 's';

// Image buffers come from AllocateImageBuffer and go back through the platform's aligned
// release (free on Linux, where a test may hand over a malloc'd buffer of exact size).
struct ImageBufferRelease {
    void operator()(uint8_t* buffer) const noexcept;
};
using ImageBufferPtr = std::unique_ptr<uint8_t[], ImageBufferRelease>;

// An image buffer of at least length bytes, or null when memory is short. It starts on
// a 2 MiB boundary and is advised for large pages over its whole length, whatever the
// size: filling a buffer for the first time otherwise costs one page fault per 4 KiB,
// more than the filling itself. The advice is a hint the system may not follow.
uint8_t* AllocateImageBuffer(uint32_t length);

struct FlashDevice {
    uint32_t PhyStartAddr = 0;
    uint32_t PhyLen = 0;
    uint16_t NumOfMainBlk = 0;
    uint32_t MainBlkSize = 0;
    uint16_t NumOfParaBlk = 0;
    uint32_t ParaBlkSize = 0;
    int32_t BootDevice = 0;
    char FlashType[kTextFieldSize] = {};
    char ProgramOp[kTextFieldSize] = {};
    std::array<uint32_t, kMaxBlocks> BlockStart{};
    std::array<uint32_t, kMaxBlocks> BlockSize{};
    std::array<uint8_t, kMaxBlocks> BlockMark{};
    // The device's image: byte k stands for handset address PhyStartAddr + k.
    // BufferLen is the allocated size, at least PhyLen while the kernel is configured.
    ImageBufferPtr ImageBuffer;
    uint32_t BufferLen = 0;
    // Offset into ImageBuffer where conversion writes next (the write cursor).
    uint32_t WriteCursor = 0;
    uint32_t LowestAddr = 0;
    uint32_t ImageLen = 0;

    // NumOfMainBlk + NumOfParaBlk when BootDevice >= 1, else NumOfMainBlk; never more
    // than the 1024 entries of the tables.
    uint32_t BlockCount() const;
};

struct LoaderImage {
    uint32_t BaseAddr = 0;
    uint32_t Length = 0;
    std::unique_ptr<uint8_t[]> Data;  // kLoaderCapacity bytes once converted
};

struct SkipRegion {
    uint32_t address = 0;
    uint32_t size = 0;
};

struct KernelConfig {
    uint8_t DeviceCount = 0;
    std::array<FlashDevice, kMaxDevices> Device{};
    LoaderImage Loader;
    const char* ImageSourcePath = nullptr;  // the caller's text, not owned
    uint32_t StartTick = 0;
    uint32_t EndTick = 0;
    std::atomic<int32_t> DownloadProgress{BORVANE_PROGRESS_IDLE};
    std::array<SkipRegion, kMaxSkipRegions> Skip{};
    uint32_t VerHwIdAddr = 0;
    uint32_t VerSwIdAddr = 0;
    uint32_t TimeStampIdAddr = 0;
    uint32_t SeedIdAddr = 0;
    std::array<std::array<uint8_t, kStampSize>, 4> TargetStamp{};
    int32_t WakeUp = 0;
};

// Texts outside KernelConfig that dl_Exit leaves unchanged.
struct KernelNames {
    char StartDirectory[kPathSize] = {};
    char FlashDeviceIniName[kNameSize] = {};
    char LoaderFileName[kNameSize] = {};
};

KernelConfig& Kernel();
KernelNames& Names();

// The devices of the current configuration: DeviceCount, never more than kMaxDevices.
inline uint32_t DevicesInUse() {
    const uint32_t count = Kernel().DeviceCount;
    return count < kMaxDevices ? count : static_cast<uint32_t>(kMaxDevices);
}

// Frees the image and loader buffers and sets every field of KernelConfig to zero;
// DownloadProgress becomes BORVANE_PROGRESS_IDLE. The serial link and the emulator library are
// released by dl_Exit itself, which calls this last.
void ClearKernelConfig();

// Composes StartDirectory + "/" + name into out (kPathSize bytes). False when the
// result would not fit; out then holds an empty string.
bool StartPath(const char* name, char* out, std::size_t out_size = kPathSize);

// Timing of conversion and programming: start timer, elapsed seconds.
void StartTimer();
double ElapsedSeconds();

inline void SetProgress(int32_t value) {
    Kernel().DownloadProgress.store(value, std::memory_order_relaxed);
}
inline void AddProgress(int32_t delta) {
    Kernel().DownloadProgress.fetch_add(delta, std::memory_order_relaxed);
}
inline int32_t Progress() {
    return Kernel().DownloadProgress.load(std::memory_order_relaxed);
}

}  // namespace borvane
