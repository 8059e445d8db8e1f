// RtpSource.h: which datagrams of a unicast RTP session are the camera's.
//   RtpSourceFilter     locks on to the camera's address, port and SSRC; counts what it drops
//   RtpSourceLimits     how long and how much another sender is held back (settings)
//   RtpVerdict          what Judge says of one datagram
//
// A camera does not always send from the address its RTSP connection goes to:
// one that binds its RTP sockets to the wildcard address lets the kernel pick
// the source (GStreamer's server does), and a multi-homed one sends from
// another interface. RFC 2326 §12.39 gives source= for that; without it RTP
// may come from anywhere. The first packet with the SSRC the SETUP reply
// announced (ssrc=), or simply the first packet when none was announced,
// fixes the address and port; from then on only that source is taken, so a
// stray or hostile stream cannot inject pictures.
//
// Judge goes further, for the camera's own address (source=, or without it
// the RTSP peer's): what comes from there is the camera's, whatever SSRC it
// carries (cameras announce ssrc=0 or a stale value, as ffmpeg and GStreamer
// know and take); what comes from anywhere else is held back for a moment
// and taken only if the camera's own address has sent nothing by then (a
// wildcard-bound server, a camera behind NAT or with a second interface),
// with the packets held, so its first picture is not lost. A sender
// elsewhere that knows the client port and the SSRC thus never wins by being
// first: the camera's packets, when they come, overrule it.
#pragma once

#include "component/media/Address.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "component/media/Bytes.h"

namespace media {

struct RtpSourceCounters {
    std::uint64_t taken = 0;
    std::uint64_t droppedAddress = 0;  // not from source=, or not from the locked address and port
    std::uint64_t droppedSsrc = 0;     // another SSRC than the announced or locked one
    std::uint64_t ssrcChanges = 0;     // the locked source started a new SSRC (RFC 3550 §8.2)
    std::uint64_t ssrcNotAnnounced = 0;  // Judge: taken from the camera's address with another SSRC than ssrc=
    std::uint64_t otherSenderTaken = 0;  // Judge: another address taken, the camera's own silent
    std::uint64_t cameraTookOver = 0;    // Judge: the camera's address after another had been taken
    std::uint64_t overruled = 0;         // Judge: held datagrams of others dropped (counted in droppedAddress too)
};

struct RtpSourceLimits {
    // How long a sender other than the camera's address waits, from its first
    // datagram, for the camera's own: longer than the start-up skew of one
    // camera's sockets, short beside the connect's bounds.
    std::uint64_t otherSenderWaitUs = 200 * 1000;
    // What is held meanwhile, at most: a second of a few Mbit/s.
    std::size_t maxHeldDatagrams = 512;
    std::size_t maxHeldBytes = 1024 * 1024;
};

enum class RtpVerdict {
    Take,  // the camera's: use it now
    Drop,
    Held,  // kept; comes back from PopReleased if its sender is taken
};

struct HeldRtp {
    SocketAddress from;
    std::uint32_t ssrc = 0;
    ByteVector bytes;
};

class RtpSourceFilter {
public:
    // `source`: from source=; `ssrc`: from ssrc=; `rtspPeer`: the address the
    // RTSP connection goes to, the camera's own address for Judge where
    // source= is absent.
    void Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc,
                   std::optional<IpAddress> rtspPeer = std::nullopt, RtpSourceLimits limits = {});
    // An RTP datagram from `from`, as the socket reported it (an IPv4 peer
    // of a dual-stack socket already unmapped).
    // The first matching packet locks (source= and ssrc= both hold before it).
    bool TakeRtp(const SocketAddress& from, std::uint32_t ssrc);

    // The camera's address first (see above). `bytes` are kept when the
    // verdict is Held. After every Judge and Poll, take what PopReleased
    // gives (in arrival order) before a datagram judged Take.
    RtpVerdict Judge(const SocketAddress& from, std::uint32_t ssrc, const std::uint8_t* bytes, std::size_t size,
                     std::uint64_t nowUs);
    // Takes the sender held back longest once its wait is over.
    void Poll(std::uint64_t nowUs);
    // When Poll has something to decide; nothing while no datagram is held.
    std::optional<std::uint64_t> NextDeadline() const;
    bool PopReleased(HeldRtp& datagram);
    // Judge took another address than the camera's.
    bool LockedOnOther() const { return m_locked && m_lockedOnOther; }
    // RTCP comes from the camera's RTCP port, not its RTP port: the address
    // and, once locked, the sender's SSRC must match.
    bool TakeRtcp(const IpAddress& from, std::uint32_t senderSsrc) const;

    bool Locked() const { return m_locked; }
    const SocketAddress& LockedSource() const { return m_lockedSource; }
    std::uint32_t LockedSsrc() const { return m_ssrc; }
    const RtpSourceCounters& Counters() const { return m_counters; }

private:
    bool FromAnnouncedSource(const IpAddress& from) const;
    bool FromCamera(const IpAddress& from) const;
    void Lock(const SocketAddress& from, std::uint32_t ssrc, bool other);
    void DropHeld();

    std::optional<IpAddress> m_source;
    std::optional<std::uint32_t> m_announcedSsrc;
    bool m_locked = false;
    SocketAddress m_lockedSource;
    std::uint32_t m_ssrc = 0;
    RtpSourceCounters m_counters;

    std::optional<IpAddress> m_camera;   // source=, else the RTSP peer
    RtpSourceLimits m_limits;
    bool m_lockedOnOther = false;
    std::deque<HeldRtp> m_held;
    std::size_t m_heldBytes = 0;
    std::uint64_t m_firstHeldUs = 0;
    std::deque<HeldRtp> m_released;
};

}  // namespace media
