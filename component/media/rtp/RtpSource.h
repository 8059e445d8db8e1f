// RtpSource.h: which datagrams of a unicast RTP session are the camera's.
//   RtpCamera           what SETUP's answer and the RTSP connection say of the camera's sockets
//   RtpSourceFilter     locks on to the camera's address, port and SSRC; counts what it drops
//   RtpSourceLimits     how long and how much another sender is held back, and
//                       how near RTP-Info its proof must lie (settings)
//   RtpStart            RTP-Info's seq= and rtptime= for the track
//   RtpHeaderIds        the SSRC, sequence number and timestamp of a datagram
//   RtpVerdict          what Judge says of one datagram
//
// Whoever knows our client port can send there, so who is taken decides who
// can inject pictures. Strict by default; each leniency below is for a kind
// of camera that needs it (docs/component.md, "where RTP over UDP may come
// from").
//
// The camera's own socket is the server_port SETUP's answer named (RFC 2326
// §12.39), on the camera's address (source=, else the RTSP peer's): what
// comes from there is the camera's whatever SSRC it carries (cameras
// announce ssrc=0 or a stale value, as ffmpeg and GStreamer know and take).
// A camera that names no server_port is known on its address by the SSRC it
// announced. Anything else (another port of that address, another address:
// a camera bound to the wildcard address, behind NAT, multi-homed) must
// carry the announced SSRC and prove itself on PLAY's RTP-Info (RFC 2326
// §12.33): a sequence number at most proofSequenceWindow packets at or
// after seq= and a timestamp near rtptime=. The camera draws both at random
// per session (RFC 3550 §5.1), and only a peer of the RTSP connection reads
// them; a forger elsewhere that knows the port and the SSRC guesses a window
// of 64 in 2^16 sequence numbers and one of about 11 s of a 90 kHz clock in
// 2^32 timestamps, roughly one datagram in four million. Until PLAY's answer
// is in nothing unproven can be taken: it is held and judged then. While
// RTP-Info is known, an unproven sender is never taken (the session leaves
// UDP as when no RTP comes). Only where PLAY's answer gives no RTP-Info is
// the first held sender (the camera's address first) taken once the
// camera's own socket has sent nothing for otherSenderWaitUs after PLAY's
// answer. Either way the camera's own socket, when it sends, overrules
// whoever was taken. RTCP is taken only from the camera's RTCP port.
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
    std::uint64_t judged = 0;          // RTP datagrams judged: taken, dropped or still held add up to it
    std::uint64_t taken = 0;
    std::uint64_t droppedAddress = 0;  // not from the camera's socket nor proven, or not from the locked socket
    std::uint64_t droppedSsrc = 0;     // another SSRC than the announced or locked one
    std::uint64_t held = 0;            // held back at first (taken later or dropped: counted there too)
    std::uint64_t ssrcChanges = 0;     // the locked source started a new SSRC (RFC 3550 §8.2)
    std::uint64_t ssrcNotAnnounced = 0;  // taken from the camera's socket with another SSRC than ssrc=
    std::uint64_t otherSenderTaken = 0;  // another socket taken, on a proof or after the wait
    std::uint64_t otherSenderProven = 0;  // of those, taken on RTP-Info's numbers
    std::uint64_t cameraTookOver = 0;    // the camera's socket after another had been taken
    std::uint64_t overruled = 0;         // held datagrams of others dropped (counted in droppedAddress too)
    std::uint64_t rtcpDropped = 0;       // RTCP not from the camera's RTCP port or with another SSRC

    // A session's counters over every filter it had (UDP, then UDP again).
    RtpSourceCounters& operator+=(const RtpSourceCounters& other) {
        judged += other.judged;
        taken += other.taken;
        droppedAddress += other.droppedAddress;
        droppedSsrc += other.droppedSsrc;
        held += other.held;
        ssrcChanges += other.ssrcChanges;
        ssrcNotAnnounced += other.ssrcNotAnnounced;
        otherSenderTaken += other.otherSenderTaken;
        otherSenderProven += other.otherSenderProven;
        cameraTookOver += other.cameraTookOver;
        overruled += other.overruled;
        rtcpDropped += other.rtcpDropped;
        return *this;
    }
};

// What the session knows of the camera's sockets before its first datagram.
struct RtpCamera {
    std::optional<IpAddress> source;       // source=
    std::optional<IpAddress> rtspPeer;     // where the RTSP connection goes: the camera without source=
    std::optional<std::uint16_t> rtpPort;  // server_port=, its first
    std::optional<std::uint16_t> rtcpPort;  // server_port=, its RTCP port
    std::optional<std::uint32_t> ssrc;     // ssrc=
};

struct RtpSourceLimits {
    // How long after PLAY's answer the camera's own socket has to send
    // before a sender held back is taken (where the answer has no
    // RTP-Info): longer than the start-up skew of a camera's sockets, short
    // beside the connect's bounds. Counted from the answer, not from the
    // other sender's first datagram: one that sends from SETUP's answer on
    // has waited for nothing the camera could have done.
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
    void Configure(const RtpCamera& camera, RtpSourceLimits limits = {});
    // Without server_port: the camera is known on its address by ssrc=.
    void Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc,
                   std::optional<IpAddress> rtspPeer = std::nullopt, RtpSourceLimits limits = {});
    // PLAY was answered: what came from elsewhere before is judged now, on
    // RTP-Info's numbers where they came (`clockRate` from the SDP).
    void OnPlay(const RtpStart& start, std::uint32_t clockRate, std::uint64_t nowUs);
    // An RTP datagram from `from`, as the socket reported it (an IPv4 peer
    // of a dual-stack socket already unmapped). `bytes` are kept when the
    // verdict is Held. After every Judge, OnPlay and Poll, take what
    // PopReleased gives (in arrival order) before a datagram judged Take.
    RtpVerdict Judge(const SocketAddress& from, const RtpHeaderIds& ids, const std::uint8_t* bytes, std::size_t size,
                     std::uint64_t nowUs);
    // Takes the sender held back once the wait after PLAY's answer is over.
    void Poll(std::uint64_t nowUs);
    // When Poll has something to decide; nothing while no datagram is held,
    // PLAY is not answered yet, or RTP-Info rules the wait out.
    std::optional<std::uint64_t> NextDeadline() const;
    // Datagrams from elsewhere wait for a verdict.
    bool Holding() const { return !m_lock && !m_held.empty(); }
    std::size_t HeldCount() const { return m_lock ? 0 : m_held.size(); }
    bool PopReleased(HeldRtp& datagram);
    // Another socket than the camera's own was taken (on a proof or the wait).
    bool LockedOnOther() const { return m_lock && m_lock->claim != Claim::Own; }
    bool LockedOnProof() const { return m_lock && m_lock->claim == Claim::Proven; }
    // RTCP (sender reports, BYE) only from the camera's RTCP port (its
    // server_port's second; any port where none was named), on the address
    // taken, with the SSRC taken (before the lock: the announced one).
    bool TakeRtcp(const SocketAddress& from, std::uint32_t senderSsrc);

    bool Locked() const { return m_lock.has_value(); }
    SocketAddress LockedSource() const { return m_lock ? m_lock->socket : SocketAddress(); }
    std::uint32_t LockedSsrc() const { return m_lock ? m_lock->ssrc : 0; }
    const RtpSourceCounters& Counters() const { return m_counters; }
    // The set-up is left: what is still held from elsewhere will never be
    // taken, and counts as dropped for its address.
    void DropHeld();

private:
    // Why a socket was taken, strongest first: a later datagram of a
    // stronger claim takes over.
    enum class Claim { Own, Proven, Waited };
    struct Lock {
        SocketAddress socket;
        std::uint32_t ssrc = 0;
        Claim claim = Claim::Own;
    };

    bool OnCameraAddress(const IpAddress& from) const;
    bool CamerasOwn(const SocketAddress& from, std::uint32_t ssrc) const;
    bool AnnouncedOrNone(std::uint32_t ssrc) const;
    bool ProvesStart(const RtpHeaderIds& ids) const;
    bool WaitRuns() const { return m_playAnsweredUs && !m_start; }
    void TakeLock(const SocketAddress& from, std::uint32_t ssrc, Claim claim);
    void DropReleased();
    void TakeHeldFrom(const SocketAddress& chosen, Claim claim);

    RtpCamera m_camera;
    std::optional<IpAddress> m_cameraAddress;  // source=, else the RTSP peer
    RtpSourceLimits m_limits;
    std::optional<Lock> m_lock;
    RtpSourceCounters m_counters;
    std::deque<HeldRtp> m_held;
    std::size_t m_heldBytes = 0;
    std::deque<HeldRtp> m_released;
    std::optional<std::uint64_t> m_playAnsweredUs;
    std::optional<RtpStart> m_start;  // seq= and rtptime= both given
    std::int64_t m_behindTicks = 0;
    std::int64_t m_aheadTicks = 0;
};

}  // namespace media
