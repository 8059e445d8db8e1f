#include "component/media/RtpSource.h"

namespace media {

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint32_t host = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        host = (host << 8) | value;
    }
    if (pos != text.size()) return std::nullopt;
    // Network order, as in sockaddr_in, whatever the host's byte order.
    std::uint32_t network = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&network);
    bytes[0] = static_cast<unsigned char>(host >> 24);
    bytes[1] = static_cast<unsigned char>(host >> 16);
    bytes[2] = static_cast<unsigned char>(host >> 8);
    bytes[3] = static_cast<unsigned char>(host);
    return network;
}

void RtpSourceFilter::Configure(std::optional<std::uint32_t> sourceIp, std::optional<std::uint32_t> ssrc) {
    *this = RtpSourceFilter();
    m_sourceIp = sourceIp;
    m_announcedSsrc = ssrc;
}

bool RtpSourceFilter::TakeRtp(std::uint32_t ip, std::uint16_t port, std::uint32_t ssrc) {
    if (!m_locked) {
        if (m_sourceIp && ip != *m_sourceIp) {
            ++m_counters.droppedAddress;
            return false;
        }
        if (m_announcedSsrc && ssrc != *m_announcedSsrc) {
            ++m_counters.droppedSsrc;
            return false;
        }
        m_locked = true;
        m_ip = ip;
        m_port = port;
        m_ssrc = ssrc;
        ++m_counters.taken;
        return true;
    }
    if (ip != m_ip || port != m_port) {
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

bool RtpSourceFilter::TakeRtcp(std::uint32_t ip, std::uint32_t senderSsrc) const {
    if (m_locked) return ip == m_ip && senderSsrc == m_ssrc;
    if (m_sourceIp && ip != *m_sourceIp) return false;
    return m_announcedSsrc && senderSsrc == *m_announcedSsrc;
}

}  // namespace media
