// RtpSource.h: which datagrams of a unicast RTP session are the camera's.
//   RtpSourceFilter     locks on to the camera's address, port and SSRC; counts what it drops
//   RtpSourceLimits     how long and how much another sender is held back, and
//                       how near RTP-Info its proof must lie (settings)
//   RtpStart            RTP-Info's seq= and rtptime= for the track
//   RtpHeaderIds        the SSRC, sequence number and timestamp of a datagram
//   RtpVerdict          what Judge says of one datagram
//
// A camera does not always send from the address its RTSP connection goes to:
// one that binds its RTP sockets to the wildcard address lets the kernel pick
// the source (GStreamer's server does), and a multi-homed one or one behind
// NAT sends from another interface. RFC 2326 §12.39 gives source= for that;
// without it RTP may come from anywhere. Whoever knows our client port can
// send there, so who is taken decides who can inject pictures.
//
// Judge: what comes from the camera's own address (source=, or without it
// the RTSP peer's) is the camera's, whatever SSRC it carries (cameras
// announce ssrc=0 or a stale value, as ffmpeg and GStreamer know and take).
// Another address is the camera's at once only when it proves it: the SSRC
// ssrc= announced (where it did), a sequence number at most
// proofSequenceWindow packets at or after the seq= of PLAY's RTP-Info (RFC
// 2326 §12.33) and a timestamp near its rtptime=. The camera draws both at
// random per session (RFC 3550 §5.1), and only a peer of the RTSP
// connection reads them; a forger elsewhere that knows the port and the SSRC
// guesses a window of 64 in 2^16 sequence numbers and one of about 11 s of
// a 90 kHz clock in 2^32 timestamps, roughly one datagram in four million,
// before the camera's own packets come. Until PLAY's answer is in nothing from elsewhere can prove
// anything: it is held and judged then. Without RTP-Info's seq= and
// rtptime= (or what fails the proof) another address is held back for
// otherSenderWaitUs and taken, with what it sent meanwhile, only if the
// camera's own address sent nothing by then; a sender that proves itself
// later still wins over one taken that way. Either way the camera's own
// address, when it sends, overrules whoever was taken.
#pragma once

#include "component/media/common/Address.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "component/media/common/Bytes.h"

namespace media {

// Where PLAY's answer says the camera's stream starts (RTP-Info, RFC 2326
// §12.33): the sequence number and the timestamp of its first packet.
struct RtpStart {
    std::optional<std::uint16_t> seq;
    std::optional<std::uint32_t> rtptime;
};

// What Judge reads of a datagram's RTP header.
struct RtpHeaderIds {
    std::uint32_t ssrc = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
};

struct RtpSourceCounters {
    std::uint64_t taken = 0;
    std::uint64_t droppedAddress = 0;  // not from source=, or not from the locked address and port
    std::uint64_t droppedSsrc = 0;     // another SSRC than the announced or locked one
    std::uint64_t ssrcChanges = 0;     // the locked source started a new SSRC (RFC 3550 §8.2)
    std::uint64_t ssrcNotAnnounced = 0;  // Judge: taken from the camera's address with another SSRC than ssrc=
    std::uint64_t otherSenderTaken = 0;  // Judge: another address taken, the camera's own silent
    std::uint64_t otherSenderProven = 0;  // Judge: of those, taken at once on RTP-Info's numbers
    std::uint64_t cameraTookOver = 0;    // Judge: the camera's address (or a late proof) after another had been taken
    std::uint64_t overruled = 0;         // Judge: held datagrams of others dropped (counted in droppedAddress too)

    // A session's counters over every filter it had (UDP, then UDP again).
    RtpSourceCounters& operator+=(const RtpSourceCounters& other) {
        taken += other.taken;
        droppedAddress += other.droppedAddress;
        droppedSsrc += other.droppedSsrc;
        ssrcChanges += other.ssrcChanges;
        ssrcNotAnnounced += other.ssrcNotAnnounced;
        otherSenderTaken += other.otherSenderTaken;
        otherSenderProven += other.otherSenderProven;
        cameraTookOver += other.cameraTookOver;
        overruled += other.overruled;
        return *this;
    }
};

struct RtpSourceLimits {
    // How long a sender other than the camera's address waits, from its first
    // datagram, for the camera's own: longer than the start-up skew of one
    // camera's sockets, short beside the connect's bounds.
    std::uint64_t otherSenderWaitUs = 200 * 1000;
    // What is held meanwhile, at most: as much as the RTP socket's receive
    // buffer (4 MiB asked) may bring at once. A server that sends what it
    // encoded since DESCRIBE in one burst at PLAY (GStreamer's: over a
    // thousand datagrams at 640 x 480) from an address other than the
    // camera's has all of it held until PLAY's answer proves it, and the
    // answer may be read after the burst when the machine is busy.
    std::size_t maxHeldDatagrams = 4096;
    std::size_t maxHeldBytes = 4 * 1024 * 1024;
    // The proof of another address: its first packets lie at or after
    // RTP-Info's seq=. Room for the camera's first intra VOP (up to ~60
    // packets at 1400 bytes) lost whole, and still 1 in 1024 for a guess.
    std::uint16_t proofSequenceWindow = 64;
    // ... and their timestamps near rtptime=: behind it by at most a second
    // (B-VOPs are stamped before the P-VOP sent ahead of them), ahead by at
    // most what a camera queued before PLAY and sends in a burst with the
    // first packets (GStreamer: the pictures since DESCRIBE; cameras with a
    // fast start: a GOP).
    std::uint64_t proofBehindUs = 1000 * 1000;
    std::uint64_t proofAheadUs = 10 * 1000 * 1000;
};

enum class RtpVerdict {
    Take,  // the camera's: use it now
    Drop,
    Held,  // kept; comes back from PopReleased if its sender is taken
};

struct HeldRtp {
    SocketAddress from;
    RtpHeaderIds ids;
    ByteVector bytes;
};

class RtpSourceFilter {
public:
    // `source`: from source=; `ssrc`: from ssrc=; `rtspPeer`: the address the
    // RTSP connection goes to, the camera's own address for Judge where
    // source= is absent.
    void Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc,
                   std::optional<IpAddress> rtspPeer = std::nullopt, RtpSourceLimits limits = {});
    // PLAY was answered: what came from elsewhere before is judged now, on
    // RTP-Info's numbers where they came (`clockRate` from the SDP).
    void OnPlay(const RtpStart& start, std::uint32_t clockRate, std::uint64_t nowUs);
    // An RTP datagram from `from`, as the socket reported it (an IPv4 peer
    // of a dual-stack socket already unmapped): the camera's address first
    // (see above). `bytes` are kept when the verdict is Held. After every
    // Judge, OnPlay and Poll, take what PopReleased gives (in arrival order)
    // before a datagram judged Take.
    RtpVerdict Judge(const SocketAddress& from, const RtpHeaderIds& ids, const std::uint8_t* bytes, std::size_t size,
                     std::uint64_t nowUs);
    // Takes the sender held back longest once its wait is over.
    void Poll(std::uint64_t nowUs);
    // When Poll has something to decide; nothing while no datagram is held
    // or PLAY is not answered yet.
    std::optional<std::uint64_t> NextDeadline() const;
    // Datagrams from elsewhere wait for a verdict.
    bool Holding() const { return !m_locked && !m_held.empty(); }
    bool PopReleased(HeldRtp& datagram);
    // Judge took another address than the camera's (on RTP-Info's numbers).
    bool LockedOnOther() const { return m_locked && m_lockedOnOther; }
    bool LockedOnProof() const { return LockedOnOther() && m_lockedProven; }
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
    bool AnnouncedOrNone(std::uint32_t ssrc) const;
    bool ProvesStart(const RtpHeaderIds& ids) const;
    void Lock(const SocketAddress& from, std::uint32_t ssrc, bool other, bool proven = false);
    void DropHeld();
    void DropReleased();
    void TakeHeldFrom(const SocketAddress& chosen, bool proven);

    std::optional<IpAddress> m_source;
    std::optional<std::uint32_t> m_announcedSsrc;
    bool m_locked = false;
    SocketAddress m_lockedSource;
    std::uint32_t m_ssrc = 0;
    RtpSourceCounters m_counters;

    std::optional<IpAddress> m_camera;   // source=, else the RTSP peer
    RtpSourceLimits m_limits;
    bool m_lockedOnOther = false;
    bool m_lockedProven = false;  // on another address, by RTP-Info's numbers
    std::deque<HeldRtp> m_held;
    std::size_t m_heldBytes = 0;
    std::uint64_t m_firstHeldUs = 0;
    std::deque<HeldRtp> m_released;
    bool m_playAnswered = false;
    std::optional<RtpStart> m_start;  // seq= and rtptime= both given
    std::int64_t m_behindTicks = 0;
    std::int64_t m_aheadTicks = 0;
};

}  // namespace media
