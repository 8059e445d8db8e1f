/*
 * Writes a duration in seconds where at most one decimal is exact, otherwise in milliseconds.
 */
#include "component/media/common/Clock.h"

namespace media {

std::string DurationText(Micros duration) {
    constexpr Micros kSecond = 1000 * kMillis;
    if (duration % kSecond == 0) return std::to_string(duration / kSecond) + " s";
    // 2,500,000 leaves five tenths, "2.5 s"; 2,550,000 falls through to "2550 ms".
    if (duration % (100 * kMillis) == 0)
        return std::to_string(duration / kSecond) + "." + std::to_string(duration % kSecond / (100 * kMillis)) + " s";
    return std::to_string(duration / kMillis) + " ms";
}

}  // namespace media
