// SamplePacer.h: when each ready sample of a stream goes to the sinks.
//   SamplePacerSettings  how far delivery may fall behind the camera (a setting)
//   SamplePacer<T>       a backlog from its newest intra VOP on, at the camera's clock
//
// Pictures do not always come at the camera's rate. A camera with a fast
// start sends the GOP it buffered since its last intra VOP at once on PLAY;
// GStreamer's server sends what it encoded since DESCRIBE in one burst;
// after the fall-back to the RTSP connection, or over a slow path, the
// pictures queued meanwhile arrive together. Fired as they came, the sinks
// see an intra VOP and then, within a millisecond, the P-VOPs after it: a
// sink that keeps the last sample before its Stop keeps a P-VOP, which
// nothing can decode alone. So a backlog starts at its newest intra VOP
// (what came before it is superseded: the intra VOP needs no reference),
// and each later sample is due when the camera took it, by the RTP times
// (start100ns) from the one before. Live pictures, which come at that rate
// anyway, go out as they arrive.
//
// Pure: the caller gives each sample with its arrival time and whether it is
// an intra VOP, takes the due ones with PopDue and waits until NextDeadline.
// T needs a `std::uint64_t start100ns` and a `long flags`; the first sample
// after dropped ones gets `discontinuityFlag` set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace media {

struct SamplePacerSettings {
    // A sample is never held longer than this after it arrived: a camera
    // whose clock runs fast, or a jump in its RTP times, must not make
    // delivery fall behind the stream.
    std::uint64_t maxHoldUs = 500 * 1000;
    // Samples waiting at most; a full queue takes no more but intra VOPs.
    std::size_t maxQueued = 64;
    // A picture carrying the RTP time of the one before has no clock to go
    // by: GStreamer's server stamps every picture it queued before PLAY
    // alike. Such pictures go a picture time (40 ms at 25 a second) apart.
    std::uint64_t sameTimeSpacingUs = 40 * 1000;
};

template <typename T>
class SamplePacer {
public:
    explicit SamplePacer(long discontinuityFlag, SamplePacerSettings settings = {})
        : m_discontinuityFlag(discontinuityFlag), m_settings(settings) {}

    void Push(T&& sample, bool intraVop, std::uint64_t nowUs)
    {
        if (intraVop && !m_queue.empty()) {
            // Caught up: the intra VOP goes now and the clock starts from it.
            m_queue.clear();
            m_gap = Gap::Break;
            m_haveLast = false;
        }
        // Full: what comes now is dropped until the next intra VOP, which
        // clears the queue (a picture after a dropped one would predict from
        // it); the head, which may be the one intra VOP, stays.
        if (!intraVop && (m_gap == Gap::AwaitingIntra ||
                          (m_settings.maxQueued && m_queue.size() >= m_settings.maxQueued))) {
            m_gap = Gap::AwaitingIntra;
            return;
        }
        if (m_gap != Gap::None)
            sample.flags |= m_discontinuityFlag;
        m_gap = Gap::None;
        m_queue.push_back({std::move(sample), nowUs});
    }

    // The next sample whose time has come, oldest first.
    bool PopDue(std::uint64_t nowUs, T& sample)
    {
        if (m_queue.empty() || DueUs(m_queue.front()) > nowUs)
            return false;
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_lastDueUs = DueUs(entry);
        m_lastStart100ns = entry.sample.start100ns;
        m_haveLast = true;
        sample = std::move(entry.sample);
        return true;
    }

    std::optional<std::uint64_t> NextDeadline() const
    {
        if (m_queue.empty())
            return std::nullopt;
        return DueUs(m_queue.front());
    }

    bool empty() const { return m_queue.empty(); }
    std::size_t size() const { return m_queue.size(); }
    // Forgets the queue and the clock (a new PLAY, a Stop).
    void Reset()
    {
        m_queue.clear();
        m_haveLast = false;
        m_gap = Gap::None;
    }

private:
    enum class Gap {
        None,
        Break,          // samples were dropped before the next one
        AwaitingIntra,  // ... and what is not an intra VOP is dropped until one comes
    };

    struct Entry {
        T sample;
        std::uint64_t arrivalUs = 0;
    };

    // At the camera's clock after the last one delivered; at once for the
    // first, for one whose time went backwards, and never later than
    // maxHoldUs after it arrived.
    std::uint64_t DueUs(const Entry& entry) const
    {
        const std::uint64_t latest = entry.arrivalUs + m_settings.maxHoldUs;
        if (!m_haveLast || entry.sample.start100ns < m_lastStart100ns)
            return entry.arrivalUs;
        std::uint64_t step = (entry.sample.start100ns - m_lastStart100ns) / 10;
        if (step == 0)
            step = m_settings.sameTimeSpacingUs;
        const std::uint64_t due = std::max(entry.arrivalUs, m_lastDueUs + step);
        return std::min(due, latest);
    }

    long m_discontinuityFlag;
    SamplePacerSettings m_settings;
    std::deque<Entry> m_queue;
    bool m_haveLast = false;
    std::uint64_t m_lastStart100ns = 0;
    std::uint64_t m_lastDueUs = 0;
    Gap m_gap = Gap::None;
};

}  // namespace media
