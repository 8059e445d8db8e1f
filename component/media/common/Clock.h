// Clock.h: the time the engines are fed, and how their texts name it.
//   Micros         the caller's monotonic clock, in microseconds
//   DurationText   a setting as a failure text names it
#pragma once

#include <cstdint>
#include <string>

namespace media {

using Micros = std::uint64_t;
constexpr Micros kMillis = 1000;

// "5 s", "2.5 s", "250 ms": built from the setting in force, so a text never
// names a value the engine is not using.
std::string DurationText(Micros duration);

}  // namespace media
