// The integrity record written beside a backup file ("FILE.json"): how the flash was laid
// out, the file's size and SHA-256, when and by what it was written, and the handset's
// stamp records. The backup file itself stays raw bytes, as the kernel reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

namespace cli {

struct DeviceLayout {
    uint32_t start = 0;  // handset address of the device's first byte
    uint32_t size = 0;   // bytes

    bool operator==(const DeviceLayout&) const = default;
};

struct BackupManifest {
    std::string file;                   // the backup's file name, without folder
    uint64_t size = 0;                  // bytes
    std::string sha256;                 // lower-case hexadecimal
    std::string date;                   // UTC, ISO 8601
    std::string tool;                   // "borvane VERSION"
    std::vector<DeviceLayout> devices;  // in device order
    records::Stamps stamps;             // as read from the handset before the backup
};

// The manifest's path for a backup file: the file's path with ".json" added.
std::string ManifestPath(const std::string& backup);

std::string ManifestText(const BackupManifest& manifest);

// False with *error when text is not a manifest (not JSON, or a required member missing
// or of the wrong kind: size, sha256 and devices are required).
bool ParseManifest(const std::string& text, BackupManifest* out, std::string* error);

// Writes the manifest to path through a temporary file beside it and a rename, so that
// the name never holds half a manifest. An error text naming the cause, or empty.
std::string WriteManifest(const std::string& path, const BackupManifest& manifest);

// The SHA-256 (hexadecimal) and size of a file. False with *error on a read failure.
bool HashFile(const std::string& path, std::string* sha256, uint64_t* size, std::string* error);

// What makes a backup unfit to restore, in this order: its size is not the manifest's,
// its SHA-256 is not the manifest's, the manifest's layout is not current's. Empty when
// all agree.
std::vector<std::string> IntegrityProblems(const BackupManifest& manifest, uint64_t size,
                                           const std::string& sha256,
                                           const std::vector<DeviceLayout>& current);

// One note per stamp record known both in the manifest and on the handset where the two
// differ: restoring another handset's backup can be intended, so this never refuses.
std::vector<std::string> StampDifferences(const BackupManifest& manifest,
                                          const records::Stamps& handset);

// "0x00000000+0x200000, 0x01000000+0x100000".
std::string LayoutText(const std::vector<DeviceLayout>& layout);

}  // namespace cli
