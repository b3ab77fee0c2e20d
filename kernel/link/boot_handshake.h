// Meeting the handset's boot ROM and handing it the loader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace borvane::link {

inline constexpr std::size_t kBootFrameLength = 7;
inline constexpr std::size_t kLoaderFrameCapacity = 16384;

// Waits for the boot ROM's response of step 1, 2 or 3 and checks it byte for byte. Step 1 waits
// without limit (sending the wake-up byte first when Kernel().WakeUp is set) until the line
// hangs up or a stop is requested. 0, BORVANE_BAD_FIRST_RESPONSE, BORVANE_BAD_SECOND_RESPONSE
// or BORVANE_BAD_THIRD_RESPONSE.
int AwaitBootResponse(int step);

// Builds the loader frame (0x02, length high, length low, the loader bytes, XOR check)
// into frame. Returns the frame's length; at most 8192 loader bytes are taken.
std::size_t BuildLoaderFrame(const uint8_t* loader, std::size_t length,
                             std::array<uint8_t, kLoaderFrameCapacity>& frame);

}  // namespace borvane::link
