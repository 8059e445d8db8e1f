// TimerTable.h: an engine's named timers, each with an optional deadline.
//   TimerTable<Timer>   Timer: an enum class whose last value is Count
//
// The next deadline is the earliest one set, and a timeout handler walks the
// timers in their enum order taking the expired ones: both read the same
// table, so what the caller waits for is what fires (quinn-proto's
// TimerTable). Times are the caller's monotonic microseconds; 0 is "none"
// for NextDeadline only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace media {

template <typename Timer>
class TimerTable {
public:
    static constexpr std::size_t kCount = static_cast<std::size_t>(Timer::Count);

    void Set(Timer timer, std::uint64_t at) { m_at[Index(timer)] = at; }
    void Stop(Timer timer) { m_at[Index(timer)].reset(); }
    void StopAll() { m_at.fill(std::nullopt); }
    std::optional<std::uint64_t> Get(Timer timer) const { return m_at[Index(timer)]; }
    bool IsSet(Timer timer) const { return m_at[Index(timer)].has_value(); }

    // The earliest deadline set; 0 when none is.
    std::uint64_t NextDeadline() const {
        std::optional<std::uint64_t> next;
        for (const std::optional<std::uint64_t>& at : m_at)
            if (at && (!next || *at < *next)) next = at;
        return next.value_or(0);
    }

    // Stops `timer` and says so when it had expired by `now`.
    bool TakeExpired(Timer timer, std::uint64_t now) {
        std::optional<std::uint64_t>& at = m_at[Index(timer)];
        if (!at || *at > now) return false;
        at.reset();
        return true;
    }

private:
    static std::size_t Index(Timer timer) { return static_cast<std::size_t>(timer); }
    std::array<std::optional<std::uint64_t>, kCount> m_at{};
};

}  // namespace media
