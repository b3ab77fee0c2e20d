// The flash devices a config.ini names: section [FLASH_DEVICE_EXTENDED_INI_FILE], keys
// FlDevIni0..FlDevIni9, each naming the flash device INI file of one device index.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace frontend::run {

// "FlDevIni<index>" for an index 0..9: key names carry one digit.
std::string FlashDeviceKey(int index);

// The flash device INI file that config_ini_path names for the index, as written there;
// empty when the file, the section or the key is missing.
std::string FlashDeviceIniName(const std::string& config_ini_path, int index);

// The name shown for a flash device INI value: from its tenth character on (past the
// folder the files sit in), cut at the first "." after that. A value shorter than ten
// characters is shown whole.
std::string DeviceDisplayName(std::string_view value);

// The display names of the flash devices a config.ini lists, in key-number order: as
// many as the section has FlDevIni keys, at most ten; a listed number without its key
// reads as an empty name.
std::vector<std::string> ReadFlashDeviceNames(const std::string& config_ini_path);

}  // namespace frontend::run
