#include "emulator_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace jtagtest {

void InstallEmulator(const testsupport::ScratchStartDir& dir) {
    std::filesystem::copy_file(EMULATOR_SIM_PATH, dir / "libvexolin.so",
                               std::filesystem::copy_options::overwrite_existing);
}

void WriteBoard(const testsupport::ScratchStartDir& dir, const std::string& lines) {
    dir.Write("board.pol", std::string("record=") + kRecordName + "\n" + lines);
}

std::vector<std::string> RecordLines(const testsupport::ScratchStartDir& dir,
                                     const std::string& prefix) {
    std::vector<std::string> out;
    std::ifstream in(dir / kRecordName);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

void ClearRecord(const testsupport::ScratchStartDir& dir) {
    std::filesystem::remove(dir / kRecordName);
}

std::vector<uint8_t> LoaderBytes(std::size_t length) {
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

std::string LoaderSRecords(const std::vector<uint8_t>& bytes, uint32_t base) {
    std::string text = "S00600004844521B\n";
    char field[8];
    for (std::size_t offset = 0; offset < bytes.size(); offset += 32) {
        const std::size_t n = std::min<std::size_t>(32, bytes.size() - offset);
        const uint32_t address = base + static_cast<uint32_t>(offset);
        unsigned sum = static_cast<unsigned>(n + 5);
        char head[16];
        std::snprintf(head, sizeof head, "S3%02X%08X", static_cast<unsigned>(n + 5), address);
        text += head;
        for (int shift = 0; shift < 32; shift += 8) sum += (address >> shift) & 0xFF;
        for (std::size_t i = 0; i < n; ++i) {
            std::snprintf(field, sizeof field, "%02X", bytes[offset + i]);
            text += field;
            sum += bytes[offset + i];
        }
        std::snprintf(field, sizeof field, "%02X\n", ~sum & 0xFF);
        text += field;
    }
    char end[32];
    unsigned sum = 5;
    for (int shift = 0; shift < 32; shift += 8) sum += (base >> shift) & 0xFF;
    std::snprintf(end, sizeof end, "S705%08X%02X\n", base, ~sum & 0xFF);
    return text + end;
}

std::unique_ptr<handset_sim::Simulator> StartJtagHandset(const testsupport::ScratchStartDir& dir,
                                                         const std::string& layout) {
    handset_sim::Options options;
    options.layout_ini = dir / layout;
    options.flash_file = dir / "flash.bin";
    options.jtag_socket = dir / "jtag.sock";
    options.faults.boot_rom_silent = true;
    auto sim = std::make_unique<handset_sim::Simulator>(options);
    std::string error;
    if (!sim->Start(&error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return sim;
}

}  // namespace jtagtest
