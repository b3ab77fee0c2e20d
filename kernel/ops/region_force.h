// Forcing an address range into the erase and programming plan.
#pragma once

#include <cstdint>

namespace borvane::ops {

// Marks for programming every block that covers [address, address + length), whatever
// its mark was (skipped blocks included). Walks from the block that holds address in
// the device that holds it; a block of size 0 (the end of the map) ends the walk.
void ForceRegionIntoPlan(uint32_t address, uint32_t length);

}  // namespace borvane::ops
