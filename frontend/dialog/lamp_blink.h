// The lamp's colours and its blink cycle while a run is under way.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrin {

// Lamp colours as (red, green, blue).
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kYellow{255, 255, 0};
inline constexpr Rgb kAmber{255, 240, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kRed{255, 0, 0};
// A run the operator stopped: neither the running colours, the pass colour nor the idle
// white.
inline constexpr Rgb kGrey{128, 128, 128};

// One blink step: advances counter and gives the colour the lamp turns, if any.
// A counter that starts at 0 gives yellow, amber 8 ticks later, yellow 7 after that.
std::optional<Rgb> BlinkTick(int32_t& counter);

}  // namespace kestrin
