#include "component/media/rtp/RtpSource.h"

#include <algorithm>

namespace media {

void RtpSourceFilter::Configure(const RtpCamera& camera, RtpSourceLimits limits) {
    *this = RtpSourceFilter();
    m_camera = camera;
    m_cameraAddress = camera.source ? camera.source : camera.rtspPeer;
    m_limits = limits;
}

void RtpSourceFilter::Configure(std::optional<IpAddress> source, std::optional<std::uint32_t> ssrc,
                                std::optional<IpAddress> rtspPeer, RtpSourceLimits limits) {
    RtpCamera camera;
    camera.source = source;
    camera.rtspPeer = rtspPeer;
    camera.ssrc = ssrc;
    Configure(camera, limits);
}

// source= never carries a zone (it names the camera's address as the camera
// knows it); the socket reports a link-local sender with the zone of the
// interface it came in on. The address decides.
bool RtpSourceFilter::OnCameraAddress(const IpAddress& from) const {
    return m_cameraAddress && from.WithoutZone() == m_cameraAddress->WithoutZone();
}

// The socket SETUP's answer named; without server_port, the camera's address
// with the SSRC it announced (a camera that names neither is known only by
// RTP-Info's proof).
bool RtpSourceFilter::CamerasOwn(const SocketAddress& from, std::uint32_t ssrc) const {
    if (!OnCameraAddress(from.ip)) return false;
    if (m_camera.rtpPort) return from.port == *m_camera.rtpPort;
    return m_camera.ssrc && ssrc == *m_camera.ssrc;
}

bool RtpSourceFilter::AnnouncedOrNone(std::uint32_t ssrc) const { return !m_camera.ssrc || ssrc == *m_camera.ssrc; }

void RtpSourceFilter::OnPlay(const RtpStart& start, std::uint32_t clockRate, std::uint64_t nowUs) {
    // Each answer says where the stream goes on from.
    m_playAnsweredUs = nowUs;
    m_start.reset();
    if (start.seq && start.rtptime) m_start = start;
    const std::uint64_t rate = clockRate ? clockRate : 90000;
    m_behindTicks = static_cast<std::int64_t>(m_limits.proofBehindUs * rate / 1000000);
    m_aheadTicks = static_cast<std::int64_t>(m_limits.proofAheadUs * rate / 1000000);
    if (m_lock) return;
    // What came before the answer, in its order: the first that proves
    // itself takes its sender.
    for (const HeldRtp& datagram : m_held) {
        if (!ProvesStart(datagram.ids)) continue;
        const SocketAddress chosen = datagram.from;
        TakeHeldFrom(chosen, Claim::Proven);
        return;
    }
    Poll(nowUs);
}

// Sequence numbers and timestamps wrap (RFC 3550 §5.1): both are compared
// as distances modulo their width. Only what is held carries the announced
// SSRC (or none was announced).
bool RtpSourceFilter::ProvesStart(const RtpHeaderIds& ids) const {
    if (!m_start) return false;
    const std::uint16_t after = static_cast<std::uint16_t>(ids.sequence - *m_start->seq);
    if (after >= m_limits.proofSequenceWindow) return false;
    const std::int64_t ticks = static_cast<std::int32_t>(ids.timestamp - *m_start->rtptime);
    return ticks >= -m_behindTicks && ticks <= m_aheadTicks;
}

void RtpSourceFilter::TakeLock(const SocketAddress& from, std::uint32_t ssrc, Claim claim) {
    if (claim != Claim::Own) ++m_counters.otherSenderTaken;
    if (claim == Claim::Proven) ++m_counters.otherSenderProven;
    m_lock = Lock{from, ssrc, claim};
}

void RtpSourceFilter::DropHeld() {
    m_counters.droppedAddress += m_held.size();
    m_counters.overruled += m_held.size();
    m_held.clear();
    m_heldBytes = 0;
}

// What was released inside this Judge, not yet given out, is the sender's
// that has just lost.
void RtpSourceFilter::DropReleased() {
    m_counters.taken -= m_released.size();
    m_counters.droppedAddress += m_released.size();
    m_counters.overruled += m_released.size();
    m_released.clear();
}

// `chosen`'s datagrams, all of them in order; the others are not the
// camera's.
void RtpSourceFilter::TakeHeldFrom(const SocketAddress& chosen, Claim claim) {
    std::optional<std::uint32_t> ssrc;
    for (HeldRtp& datagram : m_held) {
        if (datagram.from != chosen) {
            ++m_counters.droppedAddress;
            ++m_counters.overruled;
            continue;
        }
        if (ssrc && datagram.ids.ssrc != *ssrc) ++m_counters.ssrcChanges;
        ssrc = datagram.ids.ssrc;
        ++m_counters.taken;
        m_released.push_back(std::move(datagram));
    }
    m_held.clear();
    m_heldBytes = 0;
    TakeLock(chosen, ssrc.value_or(0), claim);
}

RtpVerdict RtpSourceFilter::Judge(const SocketAddress& from, const RtpHeaderIds& ids, const std::uint8_t* bytes,
                                  std::size_t size, std::uint64_t nowUs) {
    ++m_counters.judged;
    Poll(nowUs);
    const bool own = CamerasOwn(from, ids.ssrc);
    if (m_lock) {
        if (from == m_lock->socket) {
            if (ids.ssrc != m_lock->ssrc) {
                ++m_counters.ssrcChanges;
                m_lock->ssrc = ids.ssrc;
            }
            ++m_counters.taken;
            // Released just now: this one queues behind them.
            if (!m_released.empty()) {
                m_released.push_back({from, ids, ByteVector(bytes, bytes + size)});
                return RtpVerdict::Held;
            }
            return RtpVerdict::Take;
        }
        if (own && m_lock->claim != Claim::Own) {
            // The camera's own socket, late: it wins over whoever was taken,
            // proven or not (a proof is very likely right; server_port is
            // what the camera said), another port of its address included.
            ++m_counters.cameraTookOver;
            DropReleased();
            TakeLock(from, ids.ssrc, Claim::Own);
            ++m_counters.taken;
            return RtpVerdict::Take;
        }
        ++m_counters.droppedAddress;
        return RtpVerdict::Drop;
    }
    if (own) {
        if (m_camera.ssrc && ids.ssrc != *m_camera.ssrc) ++m_counters.ssrcNotAnnounced;
        DropHeld();
        TakeLock(from, ids.ssrc, Claim::Own);
        ++m_counters.taken;
        return RtpVerdict::Take;
    }
    // Elsewhere: another stream (not the SSRC announced) is never the camera's.
    if (!AnnouncedOrNone(ids.ssrc)) {
        ++m_counters.droppedSsrc;
        return RtpVerdict::Drop;
    }
    if (ProvesStart(ids)) {
        const bool heldBefore =
            std::any_of(m_held.begin(), m_held.end(), [&](const HeldRtp& d) { return d.from == from; });
        if (!heldBefore) {
            DropHeld();
            TakeLock(from, ids.ssrc, Claim::Proven);
            ++m_counters.taken;
            return RtpVerdict::Take;
        }
        // Behind what it sent before (failing the proof, or before PLAY's
        // answer), past the limits on what is held: it is the camera's.
        m_held.push_back({from, ids, ByteVector(bytes, bytes + size)});
        TakeHeldFrom(from, Claim::Proven);
        return RtpVerdict::Held;
    }
    if (m_held.size() >= m_limits.maxHeldDatagrams || m_heldBytes + size > m_limits.maxHeldBytes) {
        ++m_counters.droppedAddress;
        return RtpVerdict::Drop;
    }
    ++m_counters.held;
    m_held.push_back({from, ids, ByteVector(bytes, bytes + size)});
    m_heldBytes += size;
    // The camera's socket has had its time already: this one goes at once,
    // through PopReleased.
    Poll(nowUs);
    return RtpVerdict::Held;
}

// Before PLAY's answer nothing from elsewhere is taken by waiting: the answer
// may yet prove one sender. With RTP-Info nothing is taken by waiting at
// all. Of those held, a sender on the camera's address (another port) before
// one elsewhere, else the first.
void RtpSourceFilter::Poll(std::uint64_t nowUs) {
    const std::optional<std::uint64_t> due = NextDeadline();
    if (!due || nowUs < *due) return;
    const auto onAddress =
        std::find_if(m_held.begin(), m_held.end(), [&](const HeldRtp& d) { return OnCameraAddress(d.from.ip); });
    const SocketAddress chosen = onAddress != m_held.end() ? onAddress->from : m_held.front().from;
    TakeHeldFrom(chosen, Claim::Waited);
}

std::optional<std::uint64_t> RtpSourceFilter::NextDeadline() const {
    if (m_lock || m_held.empty() || !WaitRuns()) return std::nullopt;
    return *m_playAnsweredUs + m_limits.otherSenderWaitUs;
}

bool RtpSourceFilter::PopReleased(HeldRtp& datagram) {
    if (m_released.empty()) return false;
    datagram = std::move(m_released.front());
    m_released.pop_front();
    return true;
}

// Without server_port (multicast answers name none) the camera's RTCP port
// is unknown: its source port need not be the RTP port's neighbour (RFC 3550
// §11 speaks of the ports sent to), so the address and SSRC taken decide.
bool RtpSourceFilter::TakeRtcp(const SocketAddress& from, std::uint32_t senderSsrc) {
    const bool port = !m_camera.rtcpPort || from.port == *m_camera.rtcpPort;
    const bool ok = m_lock ? port && from.ip == m_lock->socket.ip && senderSsrc == m_lock->ssrc
                           : port && OnCameraAddress(from.ip) && m_camera.ssrc && senderSsrc == *m_camera.ssrc;
    if (!ok) ++m_counters.rtcpDropped;
    return ok;
}

}  // namespace media
