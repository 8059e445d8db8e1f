#include "component/media/RtpSource.h"

namespace media {

void RtpSourceFilter::Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc) {
    *this = RtpSourceFilter();
    m_source = source;
    m_announcedSsrc = ssrc;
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

bool RtpSourceFilter::TakeRtcp(const IpAddress& from, std::uint32_t senderSsrc) const {
    if (m_locked) return from == m_lockedSource.ip && senderSsrc == m_ssrc;
    if (!FromAnnouncedSource(from)) return false;
    return m_announcedSsrc && senderSsrc == *m_announcedSsrc;
}

}  // namespace media
