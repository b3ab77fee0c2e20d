/*
 * Reads the flash device list of a config.ini through borvane::profile. FlashDeviceKey builds each
 * key name, and FlashDeviceIniName reads one key's value once the file exists.
 * ReadFlashDeviceNames counts the section's keys, then reads each numbered key and shortens its
 * value for display.
 */
#include "flash_devices.h"

#include "text_match.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "profile.h"
#include "utf8_path.h"

namespace frontend::run {

namespace {

constexpr const char* kSection = "FLASH_DEVICE_EXTENDED_INI_FILE";

}  // namespace

std::string FlashDeviceKey(int index) {
    std::string key = "FlDevIni0";
    // Position 8 holds the digit: index 12 clamps to 9 and gives FlDevIni9, and -3 gives
    // FlDevIni0.
    key[8] = static_cast<char>('0' + std::clamp(index, 0, 9));
    return key;
}

std::string FlashDeviceIniName(const std::string& config_ini_path, int index) {
    std::error_code ec;
    // The error_code overload does not throw; a missing path and a failed check both give an empty
    // name.
    if (!std::filesystem::is_regular_file(borvane::platform::Utf8Path(config_ini_path), ec))
        return {};
    std::array<char, 260> name{};
    borvane::profile::GetString(kSection, FlashDeviceKey(index).c_str(), "", name.data(),
                                name.size(), config_ini_path.c_str());
    return name.data();
}

std::string DeviceDisplayName(std::string_view value) {
    if (value.size() < 10) return std::string(value);
    // A value "abcdefghiNOR.ini" becomes "NOR.ini" after the first nine characters, then "NOR". A
    // value with no "." keeps the whole remainder, because find returns npos.
    std::string_view name = value.substr(9);
    return std::string(name.substr(0, name.find('.')));
}

std::vector<std::string> ReadFlashDeviceNames(const std::string& config_ini_path) {
    std::array<char, 1024> section{};
    const std::size_t length = borvane::profile::GetSection(
        kSection, section.data(), section.size(), config_ini_path.c_str());
    int count = 0;
    // The section arrives as NUL-terminated entries; the walk stops at the returned length or at
    // an empty entry.
    for (std::size_t at = 0; at < length && section[at] != '\0';) {
        const std::string_view entry(section.data() + at);
        if (support::StartsWithNoCase(entry, "FlDevIni")) ++count;
        at += entry.size() + 1;
    }
    count = std::min(count, 10);

    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::array<char, 1024> value{};
        borvane::profile::GetString(kSection, FlashDeviceKey(i).c_str(), "", value.data(),
                                    value.size(), config_ini_path.c_str());
        names.push_back(DeviceDisplayName(value.data()));
    }
    return names;
}

}  // namespace frontend::run
