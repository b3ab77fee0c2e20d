// The check of a run's firmware files before the link is opened: a file that a
// conversion would refuse, or that would program nothing, is found before the first
// file is written into the handset, and named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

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
// one S3 record with data (count above 5). Record checksums are not looked at, as the
// conversion ignores them too.
FirmwareFileCheck CheckFirmwareFile(const std::string& path);

struct PreflightProblem {
    int file = -1;  // position in the order given
    std::string path;
    std::string problem;
};

// Checks every file in order; the first that fails, or nothing. data_bytes, when given,
// receives each file's data bytes up to the failing one.
std::optional<PreflightProblem> PreflightFiles(const std::vector<std::string>& paths,
                                               std::vector<uint64_t>* data_bytes = nullptr);

// "File[<file>] <path>: <problem>", the line that names a refused file.
std::string PreflightText(const PreflightProblem& problem);

}  // namespace frontend::run
