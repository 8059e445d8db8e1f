// RtpSequencer.h: the packets of one RTP stream back in sequence order,
// whatever codec they carry (RFC 3550 §5.1, A.1).
//   RtpSequencerLimits  how many packets wait for a missing one, and how long
//   SequencedPacket     one packet in order, with what came before it (a gap, a restart)
//   RtpSequencer        reordering window, duplicates, loss, SSRC change,
//                       numbering restarts, the first sequence number from RTP-Info
//
// Pure: no clock, no threads. The caller pushes each parsed packet with its
// own monotonic time, pops the packets released in order after every call,
// and polls now and then so that a packet waiting for a lost predecessor is
// not held for ever. A depacketiser builds its pictures from what Pop gives.
#pragma once

#include "component/media/common/Bytes.h"
#include "component/media/rtp/Rtp.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

namespace media {

struct RtpSequencerLimits {
    std::size_t reorderPackets = 128;
    std::uint64_t maxHoldUs = 150 * 1000;  // the bound of the hold, however the path looks
    // The hold before the stream has shown any reordering (0: maxHoldUs).
    std::uint64_t holdUs = 0;
};

struct SequencedPacket {
    bool marker = false;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    ByteVector payload;
    // Sequence numbers are missing just before this one (or it is the first
    // of its source: whatever came before it is unknown).
    bool gapBefore = false;
    // A new source or a restart of the sender's numbering comes with it:
    // nothing before it belongs with it.
    bool restart = false;
};

class RtpSequencer {
public:
    // A jump further than this (forwards or backwards) is a restart of the
    // sender's numbering, not loss or reordering (RFC 3550 A.1 uses 3000 too).
    static constexpr int kMaxDropout = 3000;

    struct Counters {
        std::uint64_t packets = 0;       // packets given to Push
        std::uint64_t duplicates = 0;    // dropped: already seen
        std::uint64_t late = 0;          // dropped: arrived after their gap was given up
        std::uint64_t reordered = 0;     // arrived out of order but in time
        std::uint64_t lost = 0;          // sequence numbers never seen
        std::uint64_t sourceChanges = 0;
        std::uint64_t startIgnored = 0;  // RTP-Info's seq too far from the first packet to be its start
    };

    explicit RtpSequencer(RtpSequencerLimits limits = {}) : m_limits(limits) { SetHold(limits.holdUs); }

    // The sequence number PLAY's RTP-Info gives for the first packet (RFC
    // 2326 §12.33): packets are then taken in order from there, so one that
    // overtook the first waits for it. A first arrival not within the
    // reorder window after it starts the stream as without (counted). Once
    // a packet has come it does nothing.
    void ExpectFirstSequence(std::uint16_t sequence);
    void Push(const RtpPacket& packet, std::uint64_t nowUs);
    // Gives up on gaps whose packets have waited longer than the hold in force.
    void Poll(std::uint64_t nowUs);
    // The hold from what the path showed before the stream (within
    // maxHoldUs). Packets that come out of order or late widen it to twice
    // the largest delay they showed, never beyond maxHoldUs; a later call
    // never narrows what the stream showed.
    void SetHold(std::uint64_t holdUs);
    std::uint64_t HoldUs() const { return m_holdUs; }
    // Releases every held packet, giving up the gaps between them.
    void Flush();
    // Forgets everything but the limits, the hold and the counters.
    void Reset();
    bool Pop(SequencedPacket& packet);

    const Counters& Stats() const { return m_counters; }

private:
    struct Held {
        SequencedPacket packet;
        std::uint64_t arrivalUs = 0;
    };

    void Resync(std::int64_t extended);
    void Advance(std::int64_t to, bool lastReceived);
    void ReleaseInOrder();
    void GiveUpOldestGap();
    void Widen(std::uint64_t delayUs);

    RtpSequencerLimits m_limits;
    std::uint64_t m_holdUs = 0;
    std::uint64_t m_widenedUs = 0;      // twice the largest delay the stream showed
    // When a gap was last given up: the arrival of the oldest packet then held.
    bool m_gaveUp = false;
    std::uint64_t m_gaveUpWaitedSince = 0;
    bool m_started = false;
    bool m_haveFirstSequence = false;
    std::uint16_t m_firstSequence = 0;  // from RTP-Info, until the first packet
    std::uint32_t m_ssrc = 0;
    std::int64_t m_nextExpected = 0;   // extended sequence number awaited next
    std::uint64_t m_receivedMask = 0;  // bit i: m_nextExpected - 1 - i was received (duplicates)
    std::map<std::int64_t, Held> m_held;
    bool m_pendingGap = false;         // loss seen since the last released packet
    bool m_pendingRestart = false;
    std::deque<SequencedPacket> m_released;
    Counters m_counters;
};

}  // namespace media
