#include "component/media/rtp/RtpSource.h"

#include <algorithm>

namespace media {

void RtpSourceFilter::Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc,
                                std::optional<IpAddress> rtspPeer, RtpSourceLimits limits) {
    *this = RtpSourceFilter();
    m_source = source;
    m_announcedSsrc = ssrc;
    m_camera = source ? source : rtspPeer;
    m_limits = limits;
}

// source= never carries a zone (it names the camera's address as the camera
// knows it); the socket reports a link-local sender with the zone of the
// interface it came in on. The address decides.
bool RtpSourceFilter::FromAnnouncedSource(const IpAddress& from) const {
    return !m_source || from.WithoutZone() == m_source->WithoutZone();
}

bool RtpSourceFilter::FromCamera(const IpAddress& from) const {
    return m_camera && from.WithoutZone() == m_camera->WithoutZone();
}

void RtpSourceFilter::OnPlay(const RtpStart& start, std::uint32_t clockRate, std::uint64_t nowUs) {
    // Each answer says where the stream goes on from.
    m_playAnswered = true;
    m_start.reset();
    if (start.seq && start.rtptime) m_start = start;
    const std::uint64_t rate = clockRate ? clockRate : 90000;
    m_behindTicks = static_cast<std::int64_t>(m_limits.proofBehindUs * rate / 1000000);
    m_aheadTicks = static_cast<std::int64_t>(m_limits.proofAheadUs * rate / 1000000);
    if (m_locked) return;
    // What came before the answer, in its order: the first that proves
    // itself takes its sender.
    for (const HeldRtp& datagram : m_held) {
        if (!ProvesStart(datagram.ids)) continue;
        const SocketAddress chosen = datagram.from;
        TakeHeldFrom(chosen, true);
        ++m_counters.otherSenderProven;
        return;
    }
    Poll(nowUs);
}

bool RtpSourceFilter::AnnouncedOrNone(std::uint32_t ssrc) const { return !m_announcedSsrc || ssrc == *m_announcedSsrc; }

// Sequence numbers and timestamps wrap (RFC 3550 §5.1): both are compared
// as distances modulo their width.
bool RtpSourceFilter::ProvesStart(const RtpHeaderIds& ids) const {
    if (!m_start) return false;
    const std::uint16_t after = static_cast<std::uint16_t>(ids.sequence - *m_start->seq);
    if (after >= m_limits.proofSequenceWindow) return false;
    const std::int64_t ticks = static_cast<std::int32_t>(ids.timestamp - *m_start->rtptime);
    return ticks >= -m_behindTicks && ticks <= m_aheadTicks;
}

void RtpSourceFilter::Lock(const SocketAddress& from, std::uint32_t ssrc, bool other, bool proven) {
    m_locked = true;
    m_lockedOnOther = other;
    m_lockedProven = proven;
    m_lockedSource = from;
    m_ssrc = ssrc;
}

void RtpSourceFilter::DropHeld() {
    m_counters.droppedAddress += m_held.size();
    m_counters.overruled += m_held.size();
    m_held.clear();
    m_heldBytes = 0;
}

// What the wait released inside this Judge, not yet given out, is the
// sender's that has just lost.
void RtpSourceFilter::DropReleased() {
    m_counters.taken -= m_released.size();
    m_counters.droppedAddress += m_released.size();
    m_counters.overruled += m_released.size();
    m_released.clear();
}

// `chosen`'s datagrams, all of them in order; the others are not the
// camera's.
void RtpSourceFilter::TakeHeldFrom(const SocketAddress& chosen, bool proven) {
    std::optional<std::uint32_t> ssrc;
    for (HeldRtp& datagram : m_held) {
        if (datagram.from != chosen) {
            ++m_counters.droppedAddress;
            continue;
        }
        if (ssrc && datagram.ids.ssrc != *ssrc) ++m_counters.ssrcChanges;
        ssrc = datagram.ids.ssrc;
        ++m_counters.taken;
        m_released.push_back(std::move(datagram));
    }
    m_held.clear();
    m_heldBytes = 0;
    ++m_counters.otherSenderTaken;
    Lock(chosen, ssrc.value_or(0), true, proven);
}

RtpVerdict RtpSourceFilter::Judge(const SocketAddress& from, const RtpHeaderIds& ids, const std::uint8_t* bytes,
                                  std::size_t size, std::uint64_t nowUs) {
    Poll(nowUs);
    if (m_locked) {
        if (from == m_lockedSource) {
            if (ids.ssrc != m_ssrc) {
                ++m_counters.ssrcChanges;
                m_ssrc = ids.ssrc;
            }
            ++m_counters.taken;
            // Released just now: this one queues behind them.
            if (!m_released.empty()) {
                m_released.push_back({from, ids, ByteVector(bytes, bytes + size)});
                return RtpVerdict::Held;
            }
            return RtpVerdict::Take;
        }
        if (m_lockedOnOther && FromCamera(from.ip)) {
            // The camera itself, late: it wins over whoever was taken, proven
            // or not (a proof is very likely right; the camera's own address
            // is certain).
            ++m_counters.cameraTookOver;
            DropReleased();
            Lock(from, ids.ssrc, false);
            ++m_counters.taken;
            return RtpVerdict::Take;
        }
        // A sender that proves itself late (its first packets slower than
        // the wait) wins over one that only waited.
        if (m_lockedOnOther && !m_lockedProven && AnnouncedOrNone(ids.ssrc) && ProvesStart(ids)) {
            ++m_counters.cameraTookOver;
            ++m_counters.otherSenderProven;
            DropReleased();
            Lock(from, ids.ssrc, true, true);
            ++m_counters.taken;
            return RtpVerdict::Take;
        }
        ++m_counters.droppedAddress;
        return RtpVerdict::Drop;
    }
    if (FromCamera(from.ip)) {
        if (m_announcedSsrc && ids.ssrc != *m_announcedSsrc) ++m_counters.ssrcNotAnnounced;
        DropHeld();
        Lock(from, ids.ssrc, false);
        ++m_counters.taken;
        return RtpVerdict::Take;
    }
    // Elsewhere: another stream (not the SSRC announced) is never the camera's.
    if (!AnnouncedOrNone(ids.ssrc)) {
        ++m_counters.droppedSsrc;
        return RtpVerdict::Drop;
    }
    if (ProvesStart(ids)) {
        ++m_counters.otherSenderProven;
        const bool heldBefore = std::any_of(m_held.begin(), m_held.end(), [&](const HeldRtp& d) { return d.from == from; });
        if (!heldBefore) {
            m_counters.droppedAddress += m_held.size();
            m_held.clear();
            m_heldBytes = 0;
            ++m_counters.otherSenderTaken;
            ++m_counters.taken;
            Lock(from, ids.ssrc, true, true);
            return RtpVerdict::Take;
        }
        // Behind what it sent before (failing the proof, or before PLAY's
        // answer), past the limits on what is held: it is the camera's.
        m_held.push_back({from, ids, ByteVector(bytes, bytes + size)});
        TakeHeldFrom(from, true);
        return RtpVerdict::Held;
    }
    if (m_held.size() >= m_limits.maxHeldDatagrams || m_heldBytes + size > m_limits.maxHeldBytes) {
        ++m_counters.droppedAddress;
        return RtpVerdict::Drop;
    }
    if (m_held.empty()) m_firstHeldUs = nowUs;
    m_held.push_back({from, ids, ByteVector(bytes, bytes + size)});
    m_heldBytes += size;
    return RtpVerdict::Held;
}

// Before PLAY's answer nothing from elsewhere is taken by waiting: the answer
// may yet prove one sender, and which one is first to have waited long
// enough would otherwise decide.
void RtpSourceFilter::Poll(std::uint64_t nowUs) {
    if (m_locked || m_held.empty() || !m_playAnswered || nowUs < m_firstHeldUs + m_limits.otherSenderWaitUs) return;
    const SocketAddress chosen = m_held.front().from;
    TakeHeldFrom(chosen, false);
}

std::optional<std::uint64_t> RtpSourceFilter::NextDeadline() const {
    if (m_locked || m_held.empty() || !m_playAnswered) return std::nullopt;
    return m_firstHeldUs + m_limits.otherSenderWaitUs;
}

bool RtpSourceFilter::PopReleased(HeldRtp& datagram) {
    if (m_released.empty()) return false;
    datagram = std::move(m_released.front());
    m_released.pop_front();
    return true;
}

bool RtpSourceFilter::TakeRtcp(const IpAddress& from, std::uint32_t senderSsrc) const {
    if (m_locked) return from == m_lockedSource.ip && senderSsrc == m_ssrc;
    if (!FromAnnouncedSource(from)) return false;
    return m_announcedSsrc && senderSsrc == *m_announcedSsrc;
}

}  // namespace media
