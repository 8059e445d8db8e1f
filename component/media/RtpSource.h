// RtpSource.h: which datagrams of a unicast RTP session are the camera's.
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

#include "component/media/Address.h"

#include <cstdint>
#include <optional>

namespace media {

struct RtpSourceCounters {
    std::uint64_t taken = 0;
    std::uint64_t droppedAddress = 0;  // not from source=, or not from the locked address and port
    std::uint64_t droppedSsrc = 0;     // another SSRC than the announced or locked one
    std::uint64_t ssrcChanges = 0;     // the locked source started a new SSRC (RFC 3550 §8.2)
};

class RtpSourceFilter {
public:
    // `source`: from source=; `ssrc`: from ssrc=.
    void Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc);
    // An RTP datagram from `from`, as the socket reported it (an IPv4 peer
    // of a dual-stack socket already unmapped).
    bool TakeRtp(const SocketAddress& from, std::uint32_t ssrc);
    // RTCP comes from the camera's RTCP port, not its RTP port: the address
    // and, once locked, the sender's SSRC must match.
    bool TakeRtcp(const IpAddress& from, std::uint32_t senderSsrc) const;

    bool Locked() const { return m_locked; }
    const SocketAddress& LockedSource() const { return m_lockedSource; }
    std::uint32_t LockedSsrc() const { return m_ssrc; }
    const RtpSourceCounters& Counters() const { return m_counters; }

private:
    bool FromAnnouncedSource(const IpAddress& from) const;

    std::optional<IpAddress> m_source;
    std::optional<std::uint32_t> m_announcedSsrc;
    bool m_locked = false;
    SocketAddress m_lockedSource;
    std::uint32_t m_ssrc = 0;
    RtpSourceCounters m_counters;
};

}  // namespace media
