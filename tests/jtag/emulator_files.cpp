/*
 * Prepares the start directory for JTAG tests and reads back what the emulator did there.
 * InstallEmulator copies the emulator simulator in under the library's file name, and WriteBoard
 * writes the board file that names the call record. RecordLines then filters that record by
 * prefix. LoaderSRecords turns bytes into loader S-record text, and StartJtagHandset starts the
 * handset simulator whose socket the board file can point the emulator at. The emulator and board
 * file have to be in place before the library is loaded, since the board is what tells it where to
 * record.
 */
#include "emulator_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/byte_pattern.h"
#include "support/srecord_writer.h"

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
    // If the emulator never wrote a record, the stream fails to open and the result is an empty
    // vector.
    std::ifstream in(dir / kRecordName);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 matches only at the start, so this is a starts-with test, and an
        // empty prefix keeps every line.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

void ClearRecord(const testsupport::ScratchStartDir& dir) {
    std::filesystem::remove(dir / kRecordName);
}

std::vector<uint8_t> LoaderBytes(std::size_t length) {
    return testsupport::CountingBytes(length, 3, 7);
}

std::string LoaderSRecords(const std::vector<uint8_t>& bytes, uint32_t base) {
    // A fixed S0 header, S3 data records of at most 32 bytes each, and an S7 record that carries
    // base and no data.
    return "S00600004844521B\n" + testsupport::S3Records(base, bytes, 32) +
           testsupport::SRecordLine(7, base, nullptr, 0);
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
