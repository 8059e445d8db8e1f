// RtpSource.h: which datagrams of a unicast RTP session are the camera's.
//   ParseIpv4           dotted quad to a network-order address (source= in a Transport)
//   RtpSourceFilter     locks on to the camera's address, port and SSRC; counts what it drops
//
// A camera does not always send from the address its RTSP connection goes to:
// one that binds its RTP sockets to the wildcard address lets the kernel pick
// the source (GStreamer's server does), and a multi-homed one sends from
// another interface. RFC 2326 §12.39 gives source= for that; without it RTP
// may come from anywhere. The first packet with the SSRC the SETUP reply
// announced (ssrc=), or simply the first packet when none was announced,
// fixes the address and port; from then on only that source is taken, so a
// stray or hostile stream cannot inject pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace media {

// "a.b.c.d" to an address in network byte order; nothing for a name, a
// range or anything that is not four decimal bytes.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

struct RtpSourceCounters {
    std::uint64_t taken = 0;
    std::uint64_t droppedAddress = 0;  // not from source=, or not from the locked address and port
    std::uint64_t droppedSsrc = 0;     // another SSRC than the announced or locked one
    std::uint64_t ssrcChanges = 0;     // the locked source started a new SSRC (RFC 3550 §8.2)
};

class RtpSourceFilter {
public:
    // `sourceIp`: from source=, network order; `ssrc`: from ssrc=.
    void Configure(std::optional<std::uint32_t> sourceIp, std::optional<std::uint32_t> ssrc);
    // An RTP datagram from ip:port (network order address, host order port).
    bool TakeRtp(std::uint32_t ip, std::uint16_t port, std::uint32_t ssrc);
    // RTCP comes from the camera's RTCP port, not its RTP port: the address
    // and, once locked, the sender's SSRC must match.
    bool TakeRtcp(std::uint32_t ip, std::uint32_t senderSsrc) const;

    bool Locked() const { return m_locked; }
    std::uint32_t LockedIp() const { return m_ip; }
    std::uint16_t LockedPort() const { return m_port; }
    std::uint32_t LockedSsrc() const { return m_ssrc; }
    const RtpSourceCounters& Counters() const { return m_counters; }

private:
    std::optional<std::uint32_t> m_sourceIp;
    std::optional<std::uint32_t> m_announcedSsrc;
    bool m_locked = false;
    std::uint32_t m_ip = 0;
    std::uint16_t m_port = 0;
    std::uint32_t m_ssrc = 0;
    RtpSourceCounters m_counters;
};

}  // namespace media
