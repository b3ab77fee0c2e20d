// What the kernel learned from the running loader for a front end to show: its version
// text and which stamp records have been read from the handset.
//
// This lives beside the serial link rather than in KernelConfig because the version
// text has to outlive a release (dl_Exit): a front end reports it after the run is over.
// The stamp records themselves are the kernel state's; only whether each was read is
// kept here, and a release forgets that with the records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace borvane::link {

inline constexpr std::size_t kLoaderVersionLength = 12;

// A loader start begins: the previous version text and stamp reads are forgotten.
void BeginLoaderStart();

// The version text the started loader sent (length bytes, at most 12 are kept; the
// text ends at a NUL byte).
void RecordLoaderVersion(const uint8_t* text, std::size_t length);

// Stamp record index (0..3) has been read from the handset.
void RecordStampRead(std::size_t index);

// The kernel is released: the stamp records are gone; the version text stays.
void ForgetStampRecords();

}  // namespace borvane::link
