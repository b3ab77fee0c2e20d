// The region file: for each flash device in device order the bytes of its current range,
// no header. "TargetRegionImg.bin", "MotImage.Bin" and "TargetImage.Bin" are region files.
#pragma once

namespace borvane::ops {

// Writes the region file into the start directory. Failures are not reported to the
// caller (the operations that write region files report none); an earlier file of the
// name is replaced only by a complete new one. True when the file was written.
bool WriteRegionFile(const char* name);

}  // namespace borvane::ops
