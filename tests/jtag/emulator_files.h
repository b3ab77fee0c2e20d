// Start-directory files for JTAG tests: the emulator simulator installed under the
// emulator library's name, its board file and call record, and loader S-records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handset_sim.h"
#include "support/kernel_fixture.h"

namespace jtagtest {

inline constexpr char kRecordName[] = "emulator-calls.log";

// Copies the built emulator simulator into the start directory as libvexolin.so.
void InstallEmulator(const testsupport::ScratchStartDir& dir);

// Writes board.pol: the call record, then `lines` (key=value, one per line).
void WriteBoard(const testsupport::ScratchStartDir& dir, const std::string& lines = "");

// The call record's lines that start with `prefix` ("" for all).
std::vector<std::string> RecordLines(const testsupport::ScratchStartDir& dir,
                                     const std::string& prefix = "");
void ClearRecord(const testsupport::ScratchStartDir& dir);

// Loader bytes that differ from byte to byte.
std::vector<uint8_t> LoaderBytes(std::size_t length);

// An S-record loader file: S0, S3 records of up to 32 bytes from base, S7.
std::string LoaderSRecords(const std::vector<uint8_t>& bytes, uint32_t base = 0x00800100);

// Starts the simulated handset on the layout file `layout` of the start directory, with
// its flash in flash.bin and the emulator's socket at jtag.sock. The boot ROM plays no
// part in a JTAG start and is kept silent, so every byte the start reads comes from the
// loader. Null (with a test failure) when the simulator cannot start.
std::unique_ptr<handset_sim::Simulator> StartJtagHandset(const testsupport::ScratchStartDir& dir,
                                                         const std::string& layout);

}  // namespace jtagtest
