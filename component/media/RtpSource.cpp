#include "component/media/RtpSource.h"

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

bool RtpSourceFilter::TakeRtp(const SocketAddress& from, std::uint32_t ssrc) {
    if (!m_locked) {
        if (!FromAnnouncedSource(from.ip)) {
            ++m_counters.droppedAddress;
            return false;
        }
        if (m_announcedSsrc && ssrc != *m_announcedSsrc) {
            ++m_counters.droppedSsrc;
            return false;
        }
        m_locked = true;
        m_lockedSource = from;
        m_ssrc = ssrc;
        ++m_counters.taken;
        return true;
    }
    if (from != m_lockedSource) {
        ++m_counters.droppedAddress;
        return false;
    }
    // The same socket of the camera with a new SSRC is the camera itself,
    // after a collision (RFC 3550 §8.2) or a restart of its encoder.
    if (ssrc != m_ssrc) {
        ++m_counters.ssrcChanges;
        m_ssrc = ssrc;
    }
    ++m_counters.taken;
    return true;
}

bool RtpSourceFilter::FromCamera(const IpAddress& from) const {
    return m_camera && from.WithoutZone() == m_camera->WithoutZone();
}

void RtpSourceFilter::Lock(const SocketAddress& from, std::uint32_t ssrc, bool other) {
    m_locked = true;
    m_lockedOnOther = other;
    m_lockedSource = from;
    m_ssrc = ssrc;
}

void RtpSourceFilter::DropHeld() {
    m_counters.droppedAddress += m_held.size();
    m_counters.overruled += m_held.size();
    m_held.clear();
    m_heldBytes = 0;
}

RtpVerdict RtpSourceFilter::Judge(const SocketAddress& from, std::uint32_t ssrc, const std::uint8_t* bytes,
                                  std::size_t size, std::uint64_t nowUs) {
    Poll(nowUs);
    if (m_locked) {
        if (from == m_lockedSource) {
            if (ssrc != m_ssrc) {
                ++m_counters.ssrcChanges;
                m_ssrc = ssrc;
            }
            ++m_counters.taken;
            // Released just now by Poll: this one queues behind them.
            if (!m_released.empty()) {
                m_released.push_back({from, ssrc, ByteVector(bytes, bytes + size)});
                return RtpVerdict::Held;
            }
            return RtpVerdict::Take;
        }
        if (m_lockedOnOther && FromCamera(from.ip)) {
            // The camera itself, late: it wins over whoever was taken.
            ++m_counters.cameraTookOver;
            Lock(from, ssrc, false);
            ++m_counters.taken;
            return RtpVerdict::Take;
        }
        ++m_counters.droppedAddress;
        return RtpVerdict::Drop;
    }
    if (FromCamera(from.ip)) {
        if (m_announcedSsrc && ssrc != *m_announcedSsrc) ++m_counters.ssrcNotAnnounced;
        DropHeld();
        Lock(from, ssrc, false);
        ++m_counters.taken;
        return RtpVerdict::Take;
    }
    // Elsewhere: another stream (not the SSRC announced) is never the camera's.
    if (m_announcedSsrc && ssrc != *m_announcedSsrc) {
        ++m_counters.droppedSsrc;
        return RtpVerdict::Drop;
    }
    if (m_held.size() >= m_limits.maxHeldDatagrams || m_heldBytes + size > m_limits.maxHeldBytes) {
        ++m_counters.droppedAddress;
        return RtpVerdict::Drop;
    }
    if (m_held.empty()) m_firstHeldUs = nowUs;
    m_held.push_back({from, ssrc, ByteVector(bytes, bytes + size)});
    m_heldBytes += size;
    return RtpVerdict::Held;
}

void RtpSourceFilter::Poll(std::uint64_t nowUs) {
    if (m_locked || m_held.empty() || nowUs < m_firstHeldUs + m_limits.otherSenderWaitUs) return;
    // The first sender held back, all of its datagrams in order; the others
    // are not the camera's.
    const SocketAddress chosen = m_held.front().from;
    std::uint32_t ssrc = m_held.front().ssrc;
    for (HeldRtp& datagram : m_held) {
        if (datagram.from != chosen) {
            ++m_counters.droppedAddress;
            continue;
        }
        if (datagram.ssrc != ssrc) {
            ++m_counters.ssrcChanges;
            ssrc = datagram.ssrc;
        }
        ++m_counters.taken;
        m_released.push_back(std::move(datagram));
    }
    m_held.clear();
    m_heldBytes = 0;
    ++m_counters.otherSenderTaken;
    Lock(chosen, ssrc, true);
}

std::optional<std::uint64_t> RtpSourceFilter::NextDeadline() const {
    if (m_locked || m_held.empty()) return std::nullopt;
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
