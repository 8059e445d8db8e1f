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
    m_sequencer.Push(packet, nowUs);
    Drain();
}

void Mpeg4Depacketizer::Poll(std::uint64_t nowUs)
{
    m_sequencer.Poll(nowUs);
    Drain();
}

void Mpeg4Depacketizer::Flush()
{
    m_sequencer.Flush();
    Drain();
    FinishCurrent(true);
}

void Mpeg4Depacketizer::ExpectFirstSequence(std::uint16_t sequence)
{
    m_sequencer.ExpectFirstSequence(sequence);
}

void Mpeg4Depacketizer::Reset()
{
    m_sequencer.Reset();
    m_haveCurrent = false;
    m_current = Mpeg4Picture();
    m_currentTruncated = false;
    m_ready.Clear();
    m_pendingDiscontinuity = true;
}

bool Mpeg4Depacketizer::PopPicture(Mpeg4Picture& picture)
{
    return m_ready.Pop(picture);
}

Mpeg4Depacketizer::Counters Mpeg4Depacketizer::Stats() const
{
    Counters counters;
    static_cast<RtpSequencer::Counters&>(counters) = m_sequencer.Stats();
    counters.truncated = m_truncated;
    return counters;
}

void Mpeg4Depacketizer::Drain()
{
    SequencedPacket packet;
    while (m_sequencer.Pop(packet)) {
        if (packet.restart) {
            // A new source or numbering: the picture being assembled ends here.
            FinishCurrent(true);
            m_pendingDiscontinuity = true;
        }
        Assemble(packet);
    }
}

void Mpeg4Depacketizer::Assemble(SequencedPacket& packet)
{
    const bool gapBefore = packet.gapBefore;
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
        m_current.ssrc = packet.ssrc;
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
            ++m_truncated;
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
