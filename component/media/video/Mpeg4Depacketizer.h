// Mpeg4Depacketizer.h: RTP payload of MPEG-4 Visual (RFC 3016 section 3, MP4V-ES)
// back into access units.
//   Mpeg4Picture        one access unit: the bytes exactly as sent, with damage flags
//   Mpeg4DepacketizerLimits  memory and waiting bounds (settings, so tests and fuzzers
//                       can use small ones)
//   Mpeg4Depacketizer   assembly per RTP timestamp closed by the marker bit, over the
//                       packets in order (RtpSequencer: reordering, duplicates, loss,
//                       SSRC change, the first sequence number from RTP-Info)
//
// Pure: no clock, no threads. The caller passes each parsed packet and its own
// monotonic time, takes the finished pictures out with PopPicture after every
// call, and calls Poll now and then (e.g. each 20 ms) so that a packet waiting
// for a lost predecessor is not held for ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "component/media/common/BoundedQueue.h"
#include "component/media/common/Bytes.h"
#include "component/media/rtp/Rtp.h"
#include "component/media/rtp/RtpSequencer.h"
#include "component/media/video/CodedPicture.h"

namespace media {

// The MPEG-4 depacketiser's picture, limits and counters are every codec's.
using Mpeg4Picture = CodedPicture;
using Mpeg4DepacketizerLimits = DepacketizerLimits;

class Mpeg4Depacketizer {
public:
    // The default limits, by name for callers that size buffers from them.
    static constexpr std::size_t kMaxPictureBytes = Mpeg4DepacketizerLimits().maxPictureBytes;
    static constexpr std::size_t kReorderWindow = Mpeg4DepacketizerLimits().reorderPackets;
    static constexpr std::uint64_t kMaxHoldUs = Mpeg4DepacketizerLimits().maxHoldUs;
    static constexpr std::size_t kMaxQueuedPictures = Mpeg4DepacketizerLimits().maxQueuedPictures;
    // A jump further than this (forwards or backwards) is a restart of the
    // sender's numbering, not loss or reordering (RFC 3550 A.1 uses 3000 too).
    static constexpr int kMaxDropout = RtpSequencer::kMaxDropout;

    using Counters = DepacketizerCounters;

    explicit Mpeg4Depacketizer(Mpeg4DepacketizerLimits limits = {})
        : m_limits(limits), m_sequencer({limits.reorderPackets, limits.maxHoldUs, limits.holdUs}) {}

    // The sequence number PLAY's RTP-Info gives for the first packet (RFC
    // 2326 12.33). Packets are then taken in order from there, so one that
    // overtook the first on the path waits for it instead of making it
    // late. A first arrival that is not within the reorder window after
    // `sequence` is the camera's numbering, not this: it starts the stream as
    // without RTP-Info (counted). Call after Reset, before the first Push;
    // once a packet has come (RTP can overtake PLAY's answer) it does nothing.
    void ExpectFirstSequence(std::uint16_t sequence);

    // Takes one packet (its payload is copied). Packets of another SSRC than
    // the current one start afresh: what was pending is flushed (as damaged if
    // unfinished) and the first picture of the new source has discontinuity set.
    void Push(const RtpPacket& packet, std::uint64_t nowUs);
    // Gives up on gaps whose packets have waited longer than the hold in force.
    void Poll(std::uint64_t nowUs);
    // The hold from what the path showed (RtpSequencer::SetHold): within
    // maxHoldUs, and never below what the stream's reordering asked for.
    void SetHold(std::uint64_t holdUs) { m_sequencer.SetHold(holdUs); }
    std::uint64_t HoldUs() const { return m_sequencer.HoldUs(); }
    // End of stream: releases every held packet and the unfinished access unit
    // (damaged, since its marker never came).
    void Flush();
    // Forgets everything (e.g. a new PLAY) but the limits and the hold, an
    // RTP-Info start included; the next picture has discontinuity set.
    void Reset();

    // The next finished picture, oldest first. False when there is none.
    bool PopPicture(Mpeg4Picture& picture);

    Counters Stats() const;
    // Finished pictures dropped because the caller did not pop them.
    std::uint64_t Overflowed() const { return m_ready.dropped(); }

private:
    // Assembles what the sequencer has released.
    void Drain();
    void Assemble(SequencedPacket& packet);
    void FinishCurrent(bool damaged);
    void Emit(Mpeg4Picture&& picture);

    Mpeg4DepacketizerLimits m_limits;
    RtpSequencer m_sequencer;
    bool m_pendingDiscontinuity = true;

    bool m_haveCurrent = false;
    bool m_currentTruncated = false;
    Mpeg4Picture m_current;

    BoundedQueue<Mpeg4Picture> m_ready{m_limits.maxQueuedPictures};
    std::uint64_t m_truncated = 0;
};

}  // namespace media
