// dl_Init and dl_InitExtended: read "config.ini" and the flash device INI file into the
// kernel record, build the block maps and allocate the image buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "borvane.h"
#include "host/host.h"
#include "binary_file.h"
#include "state/block_map.h"
#include "state/kernel_state.h"
#include "profile.h"

namespace borvane {
namespace {

// Texts of the flash device INI file are read through buffers of this size (and then cut
// to their fields). Section lists are read whole.
constexpr std::size_t kIniListSize = 1024;

// The existence test: a regular file that can be opened for reading. A directory (the
// path an empty name gives) fails like a missing file. O_NONBLOCK keeps a FIFO from
// blocking the test.
bool FileExists(const char* path) {
    const int fd = ::open(path, platform::kOpenReadNoWait);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

// Shows "<path> not found!" and gives the code. The path is the one that failed the
// test, or, when StartDirectory + "/" + name does not fit a path field, the whole
// composed name (the file cannot be used, so it fails like a missing one).
int FailMissing(const std::string& path, const char* caption, int code) {
    char text[kPathSize + 512];
    std::snprintf(text, sizeof text, "%s not found!\r\n", path.c_str());
    host::ShowMessage(text, caption);
    return code;
}

// Names read from INI files were written for a platform whose folder separator is "\";
// here "/" separates folders, so a name such as "flashdev\Q810.ini" keeps working.
std::string IniNameToPath(const char* name) {
    std::string converted(name);
    for (char& c : converted) {
        if (c == '\\') c = '/';
    }
    return converted;
}

// StartDirectory + "/" + name when it fits the 260-byte path field; `out` is set either
// way to what the failure message should name.
bool ComposeStartPath(const std::string& name, std::string& out) {
    char path[kPathSize];
    if (StartPath(name.c_str(), path, sizeof path)) {
        out = path;
        return true;
    }
    out = std::string(Names().StartDirectory) + "/" + name;
    return false;
}

int TestExists(const std::string& name, const char* caption, int code, std::string& path) {
    if (!ComposeStartPath(name, path) || !FileExists(path.c_str())) {
        return FailMissing(path, caption, code);
    }
    return 0;
}

// The character that follows a key's stem for index i: '0' + i, as an 8-bit character.
// Computed without signed overflow whatever the index.
char IndexChar(int i) {
    return static_cast<char>(static_cast<unsigned char>('0' + static_cast<unsigned>(i)));
}

std::string IndexedKey(const char* stem, int i) {
    std::string key(stem);
    const char c = IndexChar(i);
    // An index whose character is NUL would leave the bare stem, a different key; such
    // an index names no key at all.
    if (c == '\0') return std::string();
    key += c;
    return key;
}

// Parses an INI file once for all the look-ups of one initialisation. A file over the
// reader's size limit is no configuration file; reading part of it would turn a key
// beyond the cut into a missing key or file with no hint why, so it is refused with the
// code of the file concerned.
int ReadIni(const std::string& path, int code, profile::ParsedIni& ini) {
    ini = profile::ParsedIni(path.c_str());
    if (!ini.truncated()) return 0;
    char text[kPathSize + 512];
    std::snprintf(text, sizeof text, "%s is larger than %zu bytes: not an INI file\r\n",
                  path.c_str(), profile::kMaxFileBytes);
    host::ShowMessage(text, "Missing INI File");
    return code;
}

void ReadSkipRegions(const profile::ParsedIni& ini) {
    KernelConfig& k = Kernel();
    // Every entry counts, however long the entries are: a list cut at a fixed size
    // would drop regions, and their blocks would be programmed after all.
    std::size_t regions = ini.CountEntries("SKIP_PROGRAM_REGION") / 2;
    // The table holds 20 regions: entries beyond the first 40 are ignored.
    if (regions > kMaxSkipRegions) {
        host::Log("-- more than %zu skip regions, using the first %zu\r\n", kMaxSkipRegions,
                  kMaxSkipRegions);
        regions = kMaxSkipRegions;
    }
    // Regions are read from keys numbered from 0 upwards, however the entries counted
    // above were named; entries at and beyond the count keep what they held.
    for (std::size_t i = 0; i < regions; ++i) {
        const int n = static_cast<int>(i);
        k.Skip[i].address =
            ini.GetInt("SKIP_PROGRAM_REGION", IndexedKey("RegionAddr", n).c_str(), 0);
        k.Skip[i].size = ini.GetInt("SKIP_PROGRAM_REGION", IndexedKey("RegionSize", n).c_str(), 0);
    }
}

void ReadStampAddresses(const profile::ParsedIni& ini) {
    KernelConfig& k = Kernel();
    k.VerHwIdAddr = ini.GetInt("VER_STAMP_INFO", "VerHwIdAddr", 0);
    k.VerSwIdAddr = ini.GetInt("VER_STAMP_INFO", "VerSwIdAddr", 0);
    k.TimeStampIdAddr = ini.GetInt("VER_STAMP_INFO", "TimeStampIdAddr", 0);
    k.SeedIdAddr = ini.GetInt("VER_STAMP_INFO", "SeedIdAddr", 0);
}

void ReadTextField(const char* section, const char* key, const char* def,
                   char (&field)[kTextFieldSize], const profile::ParsedIni& ini) {
    char text[kIniListSize];
    const std::size_t n = ini.GetString(section, key, def, text, sizeof text);
    const std::size_t kept = n < sizeof field - 1 ? n : sizeof field - 1;
    std::memcpy(field, text, kept);
    field[kept] = '\0';
}

// Only the "FLASH_DEVICE" prefix of a section name counts, so "FLASH_DEVICE_EXTRA"
// counts as well; the devices are then read from "FLASH_DEVICE_0", "FLASH_DEVICE_1", ...
// whatever the counted sections were called. Every section name is looked at, however
// many sections come before the devices.
// `boot_device_given` records, per device, whether its section gives BootDevice at all,
// so that a missing key can be told from a wrong value.
void ReadFlashDevices(const profile::ParsedIni& ini, bool (&boot_device_given)[kMaxDevices]) {
    KernelConfig& k = Kernel();
    std::size_t count = 0;
    for (const std::string& name : ini.SectionNameList()) {
        if (name.size() >= 12 && strncasecmp(name.c_str(), "FLASH_DEVICE", 12) == 0) ++count;
    }
    // The record holds four devices: further sections are ignored.
    if (count > kMaxDevices) {
        host::LogText("-- more than 4 flash devices, using the first 4\r\n");
        count = kMaxDevices;
    }
    k.DeviceCount = static_cast<uint8_t>(count);

    for (std::size_t i = 0; i < count; ++i) {
        FlashDevice& d = k.Device[i];
        const std::string section = IndexedKey("FLASH_DEVICE_", static_cast<int>(i));
        const char* s = section.c_str();
        d.PhyStartAddr = ini.GetInt(s, "PhyStartAddr", 0);
        d.PhyLen = ini.GetInt(s, "PhyLen", 0);
        d.NumOfMainBlk = static_cast<uint16_t>(ini.GetInt(s, "NumOfMainBlk", 0));
        d.MainBlkSize = ini.GetInt(s, "MainBlkSize", 0);
        d.NumOfParaBlk = static_cast<uint16_t>(ini.GetInt(s, "NumOfParaBlk", 0));
        d.ParaBlkSize = ini.GetInt(s, "ParaBlkSize", 0);
        d.BootDevice = static_cast<int32_t>(ini.GetInt(s, "BootDevice", 255));
        boot_device_given[i] = ini.HasValue(s, "BootDevice");
        ReadTextField(s, "FlashType", "intel", d.FlashType, ini);
        ReadTextField(s, "ProgramOp", "word", d.ProgramOp, ini);
    }
}

// Logs "-- <section>: <text>" and gives false, for a layout fault. The first fault of an
// initialisation is its reason, with the INI file named: "<path> [<section>]: <text>".
class LayoutFaults {
public:
    explicit LayoutFaults(const std::string& ini_path) : ini_path_(ini_path) {}

    bool Fault(const std::string& section, const char* format, ...) BORVANE_PRINTF_LIKE(3, 4);

private:
    const std::string& ini_path_;
    bool reported_ = false;
};

bool LayoutFaults::Fault(const std::string& section, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    host::Log("-- %s: %s\r\n", section.c_str(), text);
    if (!reported_) host::SetReason(ini_path_ + " [" + section + "]: " + text);
    reported_ = true;
    return false;
}

// A flash device INI file must describe the flash: at least one device section, and in
// each device section that is present a PhyLen, and integers that fit their 32-bit
// fields. Without this, a file that is no flash device file at all (a wrong name in
// "config.ini"), a section that lost its keys or a mistyped length would initialise with
// no device or a wrapped size, and every firmware file would then be refused as lying
// outside the devices, blaming the firmware for a fault of the layout. A section counted
// by its prefix but absent under its indexed name (FLASH_DEVICE_EXTRA) still reads as a
// device that holds nothing.
bool CheckDeviceFile(const profile::ParsedIni& ini, const std::string& ini_path,
                     LayoutFaults& faults) {
    const KernelConfig& k = Kernel();
    if (k.DeviceCount == 0) {
        host::Log("-- %s: no [FLASH_DEVICE_0] section: not a flash device INI file\r\n",
                  ini_path.c_str());
        host::SetReason(ini_path + ": no [FLASH_DEVICE_0] section: not a flash device INI file");
        return false;
    }
    static constexpr const char* kIntegerKeys[] = {"PhyStartAddr", "PhyLen", "MainBlkSize",
                                                   "ParaBlkSize"};
    bool sound = true;
    for (uint32_t i = 0; i < k.DeviceCount; ++i) {
        const std::string section = IndexedKey("FLASH_DEVICE_", static_cast<int>(i));
        if (!ini.HasSection(section.c_str())) continue;
        if (!ini.HasValue(section.c_str(), "PhyLen")) {
            sound = faults.Fault(section, "PhyLen is missing");
        }
        for (const char* key : kIntegerKeys) {
            std::string value;
            if (!ini.IntFits(section.c_str(), key, value)) {
                sound =
                    faults.Fault(section, "%s %.40s does not fit in 32 bits", key, value.c_str());
            }
        }
    }
    return sound;
}

// A device that holds bytes must be writable: a block map (BootDevice 0, 1 or 2), at
// least one block, blocks of a size above 0, and an end within the 32-bit address
// space. Without a map or with blocks of size 0 every walk over the device's blocks ends
// at once, so an image for it would convert and then write nothing. A device of length
// 0 holds nothing and needs no layout: no record can be placed in it (a counted section
// such as FLASH_DEVICE_EXTRA reads as such a device). Every fault of every device is
// logged; false when there was one.
bool CheckLayouts(const bool (&boot_device_given)[kMaxDevices], LayoutFaults& faults) {
    const KernelConfig& k = Kernel();
    bool sound = true;
    for (uint32_t i = 0; i < DevicesInUse(); ++i) {
        const FlashDevice& d = k.Device[i];
        if (d.PhyLen == 0) continue;
        const std::string section = IndexedKey("FLASH_DEVICE_", static_cast<int>(i));
        if (uint64_t{d.PhyStartAddr} + d.PhyLen > (uint64_t{1} << 32)) {
            sound = faults.Fault(section,
                                 "PhyStartAddr 0x%08" PRIX32 " + PhyLen 0x%08" PRIX32
                                 " ends past the 32-bit address space",
                                 d.PhyStartAddr, d.PhyLen);
        }
        if (!boot_device_given[i]) {
            sound = faults.Fault(section, "BootDevice is missing; it must be 0, 1 or 2");
            continue;
        }
        if (d.BootDevice < 0 || d.BootDevice > 2) {
            sound = faults.Fault(section, "BootDevice is %" PRId32 ", not 0, 1 or 2", d.BootDevice);
            continue;
        }
        const bool uses_para = d.BootDevice != 0;
        if (d.NumOfMainBlk == 0 && (!uses_para || d.NumOfParaBlk == 0)) {
            sound =
                faults.Fault(section, uses_para ? "no blocks: NumOfMainBlk and NumOfParaBlk are 0"
                                                : "no blocks: NumOfMainBlk is 0");
        }
        if (d.NumOfMainBlk != 0 && d.MainBlkSize == 0) {
            sound = faults.Fault(section, "MainBlkSize is 0 for %u main blocks",
                                 unsigned{d.NumOfMainBlk});
        }
        if (uses_para && d.NumOfParaBlk != 0 && d.ParaBlkSize == 0) {
            sound = faults.Fault(section, "ParaBlkSize is 0 for %u parameter blocks",
                                 unsigned{d.NumOfParaBlk});
        }
    }
    return sound;
}

// The image buffers of all devices together may not pass kMaxImageBufferBytes: a
// mistyped PhyLen must not make the kernel take (and then fill) gigabytes.
bool CheckBufferTotal() {
    const KernelConfig& k = Kernel();
    uint64_t total = 0;
    for (uint32_t i = 0; i < DevicesInUse(); ++i) total += k.Device[i].PhyLen;
    if (total <= kMaxImageBufferBytes) return true;
    host::Log("-- the flash devices need 0x%" PRIX64
              " bytes of image buffers, more than the limit of 0x%" PRIX64 "\r\n",
              total, kMaxImageBufferBytes);
    return false;
}

void BuildBlockMaps() {
    KernelConfig& k = Kernel();
    for (uint32_t i = 0; i < DevicesInUse(); ++i) {
        FlashDevice& d = k.Device[i];
        // The tables hold 1024 blocks: a longer description is mapped (and walked, see
        // FlashDevice::BlockCount) only up to its first 1024 blocks.
        if (DescribedBlockCount(d) > kMaxBlocks) {
            host::Log("-- flash device %u has more than %zu blocks, using the first %zu\r\n",
                      unsigned{i}, kMaxBlocks, kMaxBlocks);
        }
        BuildBlockMap(d);
    }
}

// A device keeps its buffer across initialisations unless the buffer is now too small.
// The old buffer goes before the new one is asked for: that leaves more memory for the
// new one, and after a failure no buffer shorter than PhyLen remains to be overrun.
int AllocateImageBuffers() {
    KernelConfig& k = Kernel();
    for (uint32_t i = 0; i < DevicesInUse(); ++i) {
        FlashDevice& d = k.Device[i];
        if (d.ImageBuffer && d.BufferLen >= d.PhyLen) continue;
        d.ImageBuffer.reset();
        d.BufferLen = 0;
        d.WriteCursor = 0;
        if (d.PhyLen == 0) continue;  // nothing to hold; not a failure
        d.ImageBuffer.reset(AllocateImageBuffer(d.PhyLen));
        if (!d.ImageBuffer) {
            char text[96];
            std::snprintf(text, sizeof text, "malloc flash[%d] size: 0x%x failed!",
                          static_cast<int>(i), d.PhyLen);
            host::ShowMessage(text, "Missing INI File");
            return BORVANE_ALLOC_FLASH_FAILED;
        }
        d.BufferLen = d.PhyLen;
    }
    return 0;
}

// Steps shared by both initialisations; `ini_key` is the "config.ini" key (in
// `ini_section`) that names the flash device INI file. An empty key names nothing.
int Initialise(const char* ini_section, const std::string& ini_key) {
    KernelNames& names = Names();
    SetProgress(BORVANE_PROGRESS_IDLE);
    host::ClearReason();

    std::string config_path;
    if (int rc =
            TestExists("config.ini", "Missing INI File", BORVANE_MISSING_CONFIG, config_path)) {
        return rc;
    }
    profile::ParsedIni config;
    if (int rc = ReadIni(config_path, BORVANE_MISSING_CONFIG, config)) return rc;

    if (ini_key.empty()) {
        names.FlashDeviceIniName[0] = '\0';
    } else {
        config.GetString(ini_section, ini_key.c_str(), "", names.FlashDeviceIniName,
                         sizeof names.FlashDeviceIniName);
    }
    host::Log("-- get the szFlDevIniFile %s \r\n", names.FlashDeviceIniName);
    config.GetString("LOADER_MOT_FILE", "LoaderFile", "", names.LoaderFileName,
                     sizeof names.LoaderFileName);

    std::string ini_path;
    if (int rc = TestExists(IniNameToPath(names.FlashDeviceIniName), "Missing INI File",
                            BORVANE_BAD_FLASH_DEVICE_FILE, ini_path)) {
        return rc;
    }
    std::string loader_path;
    if (int rc = TestExists(IniNameToPath(names.LoaderFileName), "Missing MOT File",
                            BORVANE_MISSING_LOADER, loader_path)) {
        return rc;
    }

    profile::ParsedIni ini;
    if (int rc = ReadIni(ini_path, BORVANE_BAD_FLASH_DEVICE_FILE, ini)) return rc;
    bool boot_device_given[kMaxDevices] = {};
    ReadSkipRegions(ini);
    ReadStampAddresses(ini);
    ReadFlashDevices(ini, boot_device_given);
    // A layout that can write nothing is a fault of the flash device INI file, reported
    // as such here rather than as a firmware file that "converts" and writes nothing.
    LayoutFaults faults(ini_path);
    if (!CheckDeviceFile(ini, ini_path, faults)) return BORVANE_BAD_FLASH_DEVICE_FILE;
    if (!CheckLayouts(boot_device_given, faults)) return BORVANE_BAD_FLASH_DEVICE_FILE;
    BuildBlockMaps();
    if (!CheckBufferTotal()) return BORVANE_ALLOC_FLASH_FAILED;
    return AllocateImageBuffers();
}

}  // namespace
}  // namespace borvane

extern "C" int dl_Init(void) {
    return borvane::Initialise("FLASH_DEVICE_INI_FILE", "FlDeviniFile");
}

// The index selects the key "FlDevIni" + ('0' + index). Indices outside 0..9 are not
// rejected: -1 looks up "FlDevIni/", finds nothing and fails with BORVANE_BAD_FLASH_DEVICE_FILE.
extern "C" int dl_InitExtended(int flash_device_index) {
    return borvane::Initialise("FLASH_DEVICE_EXTENDED_INI_FILE",
                               borvane::IndexedKey("FlDevIni", flash_device_index));
}
