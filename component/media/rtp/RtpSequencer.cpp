/*
 * Extends 16-bit sequence numbers to 64 bits and keys waiting packets by them in m_held, so the
 * map's order is stream order even across a wrap. Push files a packet, ReleaseInOrder moves the
 * unbroken run at m_nextExpected to m_released, and Pop hands it out. When a predecessor stays
 * away, GiveUpOldestGap skips it, driven by the window's size, the hold or a flush. m_pendingGap
 * and m_pendingRestart carry a break to the next packet released. Time comes only from the caller,
 * so without Poll a hold cannot run out while no packets arrive.
 */
#include "component/media/rtp/RtpSequencer.h"

#include <algorithm>
#include <utility>

namespace media {

void RtpSequencer::ExpectFirstSequence(std::uint16_t sequence) {
    // RTP that overtook PLAY's answer has started the stream already: its
    // numbering stands (a later source change must not take this start).
    if (m_started) return;
    m_haveFirstSequence = true;
    m_firstSequence = sequence;
}

void RtpSequencer::Push(const RtpPacket& packet, std::uint64_t nowUs) {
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
        // The extra 65536 leaves room to step back over a wrap: first 65534 and packet 2 are 4
        // apart, so 65538 becomes 65534.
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
        // Whatever came before the first packet is unknown: a picture joined
        // in its middle must not pass for whole.
        m_pendingGap = true;
        m_pendingRestart = true;
    }

    const std::uint16_t next16 = static_cast<std::uint16_t>(m_nextExpected & 0xFFFF);
    const int distance = SequenceDistance(next16, packet.sequence);
    if (distance > kMaxDropout || distance < -kMaxDropout) {
        Resync(m_nextExpected + distance);
    } else if (distance < 0) {
        const std::int64_t back = -std::int64_t(distance) - 1;
        if (back < 64 && ((m_receivedMask >> back) & 1))
            ++m_counters.duplicates;
        else {
            // It waited longer than the hold: the path reorders by more.
            ++m_counters.late;
            if (m_gaveUp && nowUs > m_gaveUpWaitedSince) Widen(nowUs - m_gaveUpWaitedSince);
        }
        return;
    }

    // Computed afresh, since Resync may have moved m_nextExpected.
    const std::int64_t extended =
        m_nextExpected + SequenceDistance(static_cast<std::uint16_t>(m_nextExpected & 0xFFFF), packet.sequence);
    if (m_held.count(extended)) {
        ++m_counters.duplicates;
        return;
    }
    Held& held = m_held[extended];
    held.packet.marker = packet.marker;
    held.packet.timestamp = packet.timestamp;
    held.packet.ssrc = packet.ssrc;
    held.packet.payload.assign(packet.payload, packet.payload + packet.payloadSize);
    held.arrivalUs = nowUs;
    // Only the packet that fills the front gap, with later ones already waiting, counts as
    // reordered.
    if (extended == m_nextExpected && m_held.size() > 1) {
        ++m_counters.reordered;
        // It came this long after a packet that follows it.
        std::uint64_t firstArrival = nowUs;
        for (const auto& entry : m_held) firstArrival = std::min(firstArrival, entry.second.arrivalUs);
        Widen(nowUs - firstArrival);
    }

    ReleaseInOrder();
    while (m_held.size() > m_limits.reorderPackets) GiveUpOldestGap();
    Poll(nowUs);
}

// Every held packet is checked, because arrival order differs from sequence order. Expecting 10
// with a fresh 12 and an expired 15, the first pass gives up 10 and 11, the second 13 and 14.
void RtpSequencer::Poll(std::uint64_t nowUs) {
    for (;;) {
        bool expired = false;
        for (const auto& entry : m_held) {
            if (nowUs >= entry.second.arrivalUs && nowUs - entry.second.arrivalUs >= m_holdUs) {
                expired = true;
                break;
            }
        }
        if (!expired) return;
        GiveUpOldestGap();
    }
}

// Zero asks for the full bound. With a bound of 150000, asking for 40000 after the stream widened
// to 60000 leaves 60000.
void RtpSequencer::SetHold(std::uint64_t holdUs) {
    const std::uint64_t bound = m_limits.maxHoldUs;
    m_holdUs = std::max(holdUs ? std::min(holdUs, bound) : bound, m_widenedUs);
}

void RtpSequencer::Widen(std::uint64_t delayUs) {
    const std::uint64_t wanted = std::min(delayUs * 2, m_limits.maxHoldUs);
    m_widenedUs = std::max(m_widenedUs, wanted);
    m_holdUs = std::max(m_holdUs, m_widenedUs);
}

void RtpSequencer::Flush() {
    while (!m_held.empty()) GiveUpOldestGap();
}

// m_ssrc and m_nextExpected may stay stale: with m_started false, the next Push sets both.
// Released packets not yet popped are discarded.
void RtpSequencer::Reset() {
    m_started = false;
    m_haveFirstSequence = false;
    m_held.clear();
    m_released.clear();
    m_pendingGap = false;
    m_pendingRestart = false;
    m_receivedMask = 0;
    m_gaveUp = false;
}

bool RtpSequencer::Pop(SequencedPacket& packet) {
    if (m_released.empty()) return false;
    packet = std::move(m_released.front());
    m_released.pop_front();
    return true;
}

void RtpSequencer::Resync(std::int64_t extended) {
    // Too far to be loss or reordering: the sender started numbering anew.
    Flush();
    // Set after Flush, which itself advances m_nextExpected; the restart flags also wait, so that
    // they mark the new numbering's first packet and not an old one.
    m_nextExpected = extended;
    m_receivedMask = 0;
    m_pendingGap = true;
    m_pendingRestart = true;
}

void RtpSequencer::Advance(std::int64_t to, bool lastReceived) {
    const std::int64_t steps = to - m_nextExpected;
    if (steps <= 0) return;
    // Shifting a 64-bit value by 64 or more is undefined, hence the zero. Skipped numbers leave
    // clear bits, by which Push tells a late packet from a duplicate.
    m_receivedMask = steps >= 64 ? 0 : m_receivedMask << steps;
    if (lastReceived) m_receivedMask |= 1;
    m_nextExpected = to;
}

void RtpSequencer::ReleaseInOrder() {
    while (!m_held.empty() && m_held.begin()->first == m_nextExpected) {
        auto it = m_held.begin();
        SequencedPacket packet = std::move(it->second.packet);
        m_held.erase(it);
        packet.gapBefore = m_pendingGap;
        packet.restart = m_pendingRestart;
        m_pendingGap = false;
        m_pendingRestart = false;
        Advance(m_nextExpected + 1, true);
        m_released.push_back(std::move(packet));
    }
}

// Expecting 10 with 13 held first, this counts 3 lost and releases 13 and whatever follows
// unbroken. At least one packet leaves per call, so the loops that call it end.
void RtpSequencer::GiveUpOldestGap() {
    if (m_held.empty()) return;
    const std::int64_t first = m_held.begin()->first;
    if (first > m_nextExpected) {
        m_gaveUp = true;
        m_gaveUpWaitedSince = m_held.begin()->second.arrivalUs;
        for (const auto& entry : m_held) m_gaveUpWaitedSince = std::min(m_gaveUpWaitedSince, entry.second.arrivalUs);
        m_counters.lost += static_cast<std::uint64_t>(first - m_nextExpected);
        Advance(first, false);
        m_pendingGap = true;
    }
    ReleaseInOrder();
}

}  // namespace media
