#include "component/media/video/Mpeg4Depacketizer.h"

#include <algorithm>

#include "component/media/video/Mpeg4Video.h"

namespace media {

namespace {

// After a gap, the first packet of a new timestamp may still be the whole
// start of its access unit: RFC 3016 3.2 has an access unit's first packet
// begin with its first header (VOS, VO, VOL, GOV or VOP start code). A
// payload that starts anywhere else lost its beginning.
bool StartsAccessUnit(const ByteVector& payload)
{
    if (payload.size() < 4 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1)
        return false;
    const std::uint8_t code = payload[3];
    return code <= mpeg4::kVolLast || code == mpeg4::kVisualObjectSequence || code == mpeg4::kVisualObject ||
           code == mpeg4::kGroupOfVop || code == mpeg4::kVop || code == mpeg4::kUserData;
}

}  // namespace

void Mpeg4Depacketizer::Push(const RtpPacket& packet, std::uint64_t nowUs)
{
    ++m_counters.packets;
    if (!m_started || packet.ssrc != m_ssrc) {
        if (m_started) {
            // A camera restarting its encoder (or a second sender) comes
            // with a new SSRC: nothing of the old numbering carries over.
            ++m_counters.sourceChanges;
            Flush();
        }
        m_started = true;
        m_ssrc = packet.ssrc;
        m_nextExpected = std::int64_t(packet.sequence) + 65536;
        if (m_haveFirstSequence) {
            const int ahead = SequenceDistance(m_firstSequence, packet.sequence);
            if (ahead >= 0 && static_cast<std::size_t>(ahead) < m_limits.reorderPackets)
                m_nextExpected -= ahead;
            else
                ++m_counters.startIgnored;
            m_haveFirstSequence = false;
        }
        m_receivedMask = 0;
        // Whatever came before the first packet is unknown: an access unit
        // joined in its middle must not pass for whole.
        m_pendingGap = true;
        m_pendingDiscontinuity = true;
    }

    const std::uint16_t next16 = static_cast<std::uint16_t>(m_nextExpected & 0xFFFF);
    const int distance = SequenceDistance(next16, packet.sequence);
    if (distance > kMaxDropout || distance < -kMaxDropout) {
        Resync(m_nextExpected + distance);
    } else if (distance < 0) {
        const std::int64_t back = -std::int64_t(distance) - 1;
        if (back < 64 && ((m_receivedMask >> back) & 1))
            ++m_counters.duplicates;
        else
            ++m_counters.late;
        return;
    }

    const std::int64_t extended = m_nextExpected + SequenceDistance(
        static_cast<std::uint16_t>(m_nextExpected & 0xFFFF), packet.sequence);
    if (m_held.count(extended)) {
        ++m_counters.duplicates;
        return;
    }
    HeldPacket& held = m_held[extended];
    held.marker = packet.marker;
    held.timestamp = packet.timestamp;
    held.payload.assign(packet.payload, packet.payload + packet.payloadSize);
    held.arrivalUs = nowUs;
    if (extended == m_nextExpected && m_held.size() > 1)
        ++m_counters.reordered;

    ReleaseInOrder();
    while (m_held.size() > m_limits.reorderPackets)
        GiveUpOldestGap();
    Poll(nowUs);
}

void Mpeg4Depacketizer::Poll(std::uint64_t nowUs)
{
    for (;;) {
        bool expired = false;
        for (const auto& entry : m_held) {
            if (nowUs >= entry.second.arrivalUs && nowUs - entry.second.arrivalUs >= m_limits.maxHoldUs) {
                expired = true;
                break;
            }
        }
        if (!expired)
            return;
        GiveUpOldestGap();
    }
}

void Mpeg4Depacketizer::Flush()
{
    while (!m_held.empty())
        GiveUpOldestGap();
    FinishCurrent(true);
}

void Mpeg4Depacketizer::ExpectFirstSequence(std::uint16_t sequence)
{
    // RTP that overtook PLAY's answer has started the stream already: its
    // numbering stands (a later source change must not take this start).
    if (m_started)
        return;
    m_haveFirstSequence = true;
    m_firstSequence = sequence;
}

void Mpeg4Depacketizer::Reset()
{
    m_started = false;
    m_haveFirstSequence = false;
    m_held.clear();
    m_haveCurrent = false;
    m_current = Mpeg4Picture();
    m_currentTruncated = false;
    m_ready.Clear();
    m_pendingGap = false;
    m_pendingDiscontinuity = true;
    m_receivedMask = 0;
}

bool Mpeg4Depacketizer::PopPicture(Mpeg4Picture& picture)
{
    return m_ready.Pop(picture);
}

void Mpeg4Depacketizer::Resync(std::int64_t extended)
{
    // Too far to be loss or reordering: the sender started numbering anew.
    while (!m_held.empty())
        GiveUpOldestGap();
    FinishCurrent(true);
    m_nextExpected = extended;
    m_receivedMask = 0;
    m_pendingGap = true;
    m_pendingDiscontinuity = true;
}

void Mpeg4Depacketizer::Advance(std::int64_t to, bool lastReceived)
{
    const std::int64_t steps = to - m_nextExpected;
    if (steps <= 0)
        return;
    if (lastReceived) {
        m_receivedMask = steps >= 64 ? 0 : m_receivedMask << steps;
        m_receivedMask |= 1;
    } else {
        m_receivedMask = steps >= 64 ? 0 : m_receivedMask << steps;
    }
    m_nextExpected = to;
}

void Mpeg4Depacketizer::ReleaseInOrder()
{
    while (!m_held.empty() && m_held.begin()->first == m_nextExpected) {
        auto it = m_held.begin();
        HeldPacket packet = std::move(it->second);
        m_held.erase(it);
        const bool gap = m_pendingGap;
        m_pendingGap = false;
        Advance(m_nextExpected + 1, true);
        Assemble(packet, gap);
    }
}

void Mpeg4Depacketizer::GiveUpOldestGap()
{
    if (m_held.empty())
        return;
    const std::int64_t first = m_held.begin()->first;
    if (first > m_nextExpected) {
        m_counters.lost += static_cast<std::uint64_t>(first - m_nextExpected);
        Advance(first, false);
        m_pendingGap = true;
    }
    ReleaseInOrder();
}

void Mpeg4Depacketizer::Assemble(HeldPacket& packet, bool gapBefore)
{
    if (m_haveCurrent && packet.timestamp != m_current.rtpTimestamp) {
        // A new timestamp closes the access unit even without its marker
        // (RFC 3016 3.2: all packets of one VOP carry one timestamp). If
        // packets went missing just before, its end may be among them.
        FinishCurrent(gapBefore);
    }
    if (!m_haveCurrent) {
        m_haveCurrent = true;
        m_currentTruncated = false;
        m_current = Mpeg4Picture();
        m_current.rtpTimestamp = packet.timestamp;
        m_current.ssrc = m_ssrc;
        m_current.discontinuity = m_pendingDiscontinuity || gapBefore;
        m_current.damaged = gapBefore && !StartsAccessUnit(packet.payload);
        m_pendingDiscontinuity = false;
    } else if (gapBefore) {
        m_current.damaged = true;
    }

    if (!m_currentTruncated) {
        const std::size_t room = m_limits.maxPictureBytes - m_current.bytes.size();
        if (packet.payload.size() > room) {
            m_current.bytes.insert(m_current.bytes.end(), packet.payload.begin(), packet.payload.begin() + room);
            m_current.damaged = true;
            m_currentTruncated = true;
            ++m_counters.truncated;
        } else {
            m_current.bytes.insert(m_current.bytes.end(), packet.payload.begin(), packet.payload.end());
        }
    }
    if (packet.marker)
        FinishCurrent(false);
}

void Mpeg4Depacketizer::FinishCurrent(bool damaged)
{
    if (!m_haveCurrent)
        return;
    m_haveCurrent = false;
    m_current.damaged = m_current.damaged || damaged;
    // A damaged picture is not delivered as a reference: what follows it
    // starts after a break.
    if (m_current.damaged)
        m_pendingDiscontinuity = true;
    Emit(std::move(m_current));
    m_current = Mpeg4Picture();
}

void Mpeg4Depacketizer::Emit(Mpeg4Picture&& picture)
{
    m_ready.Push(std::move(picture), [](Mpeg4Picture& next) { next.discontinuity = true; });
}

}  // namespace media
