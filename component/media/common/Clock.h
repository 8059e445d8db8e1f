// Clock.h: the time the engines are fed, and how their texts name it.
//   Duration       a length of time, in microseconds; may be negative in arithmetic
//   Instant        a point on the caller's monotonic clock; never added to another
//   Budget         one deadline from which every phase's deadline is cut
//   Micros         the raw microsecond count (engines not yet on the types above)
//   DurationText   a setting as a failure text names it
//
// A point and a length are different types, so "deadline = now + now" or a
// duration handed where a deadline is expected does not compile (quinn's
// Instant and Duration).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace media {

using Micros = std::uint64_t;
constexpr Micros kMillis = 1000;

class Duration {
public:
    constexpr Duration() = default;
    static constexpr Duration FromMicros(std::int64_t us) { return Duration(us); }
    static constexpr Duration Millis(std::int64_t ms) { return Duration(ms * 1000); }
    static constexpr Duration Seconds(std::int64_t s) { return Duration(s * 1000 * 1000); }
    static constexpr Duration Zero() { return Duration(0); }

    constexpr std::int64_t micros() const { return m_us; }
    constexpr std::int64_t millis() const { return m_us / 1000; }

    constexpr Duration operator+(Duration other) const { return Duration(m_us + other.m_us); }
    constexpr Duration operator-(Duration other) const { return Duration(m_us - other.m_us); }
    constexpr Duration operator*(std::int64_t factor) const { return Duration(m_us * factor); }
    constexpr Duration operator/(std::int64_t divisor) const { return Duration(m_us / divisor); }
    constexpr Duration& operator+=(Duration other) { m_us += other.m_us; return *this; }
    constexpr Duration& operator-=(Duration other) { m_us -= other.m_us; return *this; }
    friend constexpr bool operator==(Duration a, Duration b) { return a.m_us == b.m_us; }
    friend constexpr bool operator!=(Duration a, Duration b) { return a.m_us != b.m_us; }
    friend constexpr bool operator<(Duration a, Duration b) { return a.m_us < b.m_us; }
    friend constexpr bool operator<=(Duration a, Duration b) { return a.m_us <= b.m_us; }
    friend constexpr bool operator>(Duration a, Duration b) { return a.m_us > b.m_us; }
    friend constexpr bool operator>=(Duration a, Duration b) { return a.m_us >= b.m_us; }

private:
    constexpr explicit Duration(std::int64_t us) : m_us(us) {}
    std::int64_t m_us = 0;
};

class Instant {
public:
    constexpr Instant() = default;
    static constexpr Instant FromMicros(Micros us) { return Instant(us); }

    constexpr Micros micros() const { return m_us; }

    // A point before the clock's start saturates at 0: callers' clocks start
    // well after it, and a deadline is never asked for in the past.
    constexpr Instant operator+(Duration d) const {
        return d.micros() >= 0 ? Instant(m_us + static_cast<Micros>(d.micros()))
                               : *this - Duration::FromMicros(-d.micros());
    }
    constexpr Instant operator-(Duration d) const {
        if (d.micros() < 0) return *this + Duration::FromMicros(-d.micros());
        const Micros back = static_cast<Micros>(d.micros());
        return Instant(back > m_us ? 0 : m_us - back);
    }
    constexpr Duration operator-(Instant earlier) const {
        return Duration::FromMicros(static_cast<std::int64_t>(m_us) - static_cast<std::int64_t>(earlier.m_us));
    }
    constexpr Instant& operator+=(Duration d) { return *this = *this + d; }
    friend constexpr bool operator==(Instant a, Instant b) { return a.m_us == b.m_us; }
    friend constexpr bool operator!=(Instant a, Instant b) { return a.m_us != b.m_us; }
    friend constexpr bool operator<(Instant a, Instant b) { return a.m_us < b.m_us; }
    friend constexpr bool operator<=(Instant a, Instant b) { return a.m_us <= b.m_us; }
    friend constexpr bool operator>(Instant a, Instant b) { return a.m_us > b.m_us; }
    friend constexpr bool operator>=(Instant a, Instant b) { return a.m_us >= b.m_us; }

private:
    constexpr explicit Instant(Micros us) : m_us(us) {}
    Micros m_us = 0;
};

// Connect's budget: one end, fixed when connect starts. Each phase's deadline
// is cut from it (its own time, but never past the end), so a phase that
// waits on a slow camera or on retransmissions takes what is left instead of
// a fixed share, and a retry inside connect spends the same budget.
class Budget {
public:
    constexpr Budget() = default;
    constexpr Budget(Instant start, Duration length) : m_start(start), m_end(start + length) {}

    constexpr Instant start() const { return m_start; }
    constexpr Instant end() const { return m_end; }
    constexpr Duration length() const { return m_end - m_start; }
    constexpr Duration Left(Instant now) const { return now >= m_end ? Duration::Zero() : m_end - now; }
    constexpr bool Spent(Instant now) const { return now >= m_end; }
    // The deadline of a phase that may take `phase` from now, within the budget.
    constexpr Instant Cut(Instant now, Duration phase) const { return std::min(now + phase, m_end); }

private:
    Instant m_start;
    Instant m_end;
};

// "5 s", "2.5 s", "250 ms": built from the setting in force, so a text never
// names a value the engine is not using.
std::string DurationText(Micros duration);
inline std::string DurationText(Duration duration) {
    return DurationText(static_cast<Micros>(std::max<std::int64_t>(duration.micros(), 0)));
}

}  // namespace media
