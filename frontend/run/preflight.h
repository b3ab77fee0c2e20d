// The check of a run's firmware files before the link is opened: a file that a
// conversion would refuse (also for a record whose checksum is wrong, asked of the
// kernel), that would program nothing, or whose SHA-256 is not the one expected, is
// found before the first file is written into the handset, and named; so is a loader
// file with a broken record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "borvane.h"
#include "kernel_binding.h"

namespace frontend::run {

// Why a path that stat describes is not read as a file: empty for a regular file, else
// "not a regular file (a folder)", "(a FIFO)" or "(a device)". Both front ends refuse
// such a path with this text before they open it: opening a FIFO would wait for a
// writer for ever.
std::string NotRegularFileText(const struct stat& st);

// What a firmware file holds for a run: the bytes its S3 records carry.
struct FirmwareFileCheck {
    std::string problem;      // empty when the file can be converted; else why not
    uint64_t data_bytes = 0;  // the S3 records' data bytes
};

// Reads the file as a conversion reads it: it must be a readable regular file (a FIFO
// or a folder is refused without being opened for long), not empty, and hold at least
// one S3 record with data (count above 5). Record checksums are the kernel's check
// (PreflightFiles with a kernel).
FirmwareFileCheck CheckFirmwareFile(const std::string& path);

struct PreflightProblem {
    int file = -1;  // position in the order given; kLoaderFile for the loader
    std::string path;
    std::string problem;
    int status = BORVANE_CONVERT_IMAGE_FAILED;  // the Status code that refuses the run
};

// PreflightProblem::file of the start directory's loader file.
inline constexpr int kLoaderFile = -2;

// The file name of the loader, in the kernel's start directory.
inline constexpr const char* kLoaderFileName = "r_INTEL.mot";

// A file and the SHA-256 it must have (64 hexadecimal digits, either case).
struct ExpectedDigest {
    std::string path;
    std::string sha256;
};

// What the pre-flight checks beyond the files' shape.
struct PreflightChecks {
    // When set, every file and the loader pass the kernel's record check (dl_CheckMotFile):
    // a broken record or a wrong checksum refuses the run.
    const binding::KernelBinding* kernel = nullptr;
    bool accept_bad_checksums = false;  // wrong checksums accepted (the kernel's note kept)
    // The loader file; checked when it exists (a missing one is the link's failure).
    std::string loader_path;
    std::vector<ExpectedDigest> expected;  // a file named here must have that digest
};

// Checks every file in order; the first that fails, or nothing. data_bytes, when given,
// receives each file's data bytes up to the failing one; notes, when given, the kernel's
// notes on accepted wrong checksums ("File[1] PATH: 2 records with wrong checksums
// accepted (first: line 7: ...)").
std::optional<PreflightProblem> PreflightFiles(const std::vector<std::string>& paths,
                                               std::vector<uint64_t>* data_bytes = nullptr,
                                               const PreflightChecks& checks = {},
                                               std::vector<std::string>* notes = nullptr);

// The SHA-256 of a file's bytes in lower-case hexadecimal; empty with *error set when the
// file cannot be read.
std::string FileSha256(const std::string& path, std::string* error);

// "File[<file>] <path>: <problem>", the line that names a refused file ("Loader <path>:
// <problem>" for the loader).
std::string PreflightText(const PreflightProblem& problem);

}  // namespace frontend::run
