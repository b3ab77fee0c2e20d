/*
 * Blinks the lamp from a counter the caller keeps; resetting it to 1 repeats the cycle every 15
 * ticks.
 */
#include "lamp_blink.h"

namespace kestrin {

std::optional<Rgb> BlinkTick(int32_t& counter) {
    if (counter % 15 == 0) {
        counter = 1;
        return kYellow;
    }
    std::optional<Rgb> colour;
    if (counter % 8 == 0) colour = kAmber;
    ++counter;
    return colour;
}

}  // namespace kestrin
