// TimerTable.h: an engine's named timers, each with an optional deadline.
//   TimerTable<Timer>   Timer: an enum class whose last value is Count
//
// The next deadline is the earliest one set, and a timeout handler walks the
// timers in their enum order taking the expired ones: both read the same
// table, so what the caller waits for is what fires (quinn-proto's
// TimerTable). A timer not set is none: no time point stands for "none".
#pragma once

#include "component/media/common/Clock.h"

#include <array>
#include <cstddef>
#include <optional>

namespace media {

template <typename Timer>
class TimerTable {
public:
    static constexpr std::size_t kCount = static_cast<std::size_t>(Timer::Count);

    void Set(Timer timer, Instant at) { m_at[Index(timer)] = at; }
    void Stop(Timer timer) { m_at[Index(timer)].reset(); }
    void StopAll() { m_at.fill(std::nullopt); }
    std::optional<Instant> Get(Timer timer) const { return m_at[Index(timer)]; }
    bool IsSet(Timer timer) const { return m_at[Index(timer)].has_value(); }

    // The earliest deadline set, if any is.
    std::optional<Instant> NextDeadline() const {
        std::optional<Instant> next;
        for (const std::optional<Instant>& at : m_at)
            if (at && (!next || *at < *next)) next = at;
        return next;
    }

    // Stops `timer` and says so when it had expired by `now`.
    bool TakeExpired(Timer timer, Instant now) {
        std::optional<Instant>& at = m_at[Index(timer)];
        if (!at || *at > now) return false;
        at.reset();
        return true;
    }

private:
    static std::size_t Index(Timer timer) { return static_cast<std::size_t>(timer); }
    std::array<std::optional<Instant>, kCount> m_at{};
};

// The earlier of two optional deadlines: what a caller that waits on several
// tables waits for.
inline std::optional<Instant> Earliest(std::optional<Instant> a, std::optional<Instant> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace media
