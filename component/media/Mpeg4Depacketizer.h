// Mpeg4Depacketizer.h: RTP payload of MPEG-4 Visual (RFC 3016 section 3, MP4V-ES)
// back into access units.
//   Mpeg4Picture        one access unit: the bytes exactly as sent, with damage flags
//   Mpeg4Depacketizer   reordering window, duplicate and loss detection, SSRC change,
//                       assembly per RTP timestamp closed by the marker bit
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

#include "component/media/Bytes.h"
#include "component/media/Rtp.h"

namespace media {

struct Mpeg4Picture {
    ByteVector bytes;             // VOS/VO/VOL/GOV headers and the VOP, as the camera sent them
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t ssrc = 0;
    // A sequence gap fell inside this access unit, its first or last packet may
    // be missing, or it was cut at kMaxPictureBytes. Never decode it as whole.
    bool damaged = false;
    // Packets were lost, a source changed or the stream jumped before this
    // picture: whatever the decoder held is no reference for it.
    bool discontinuity = false;
};

class Mpeg4Depacketizer {
public:
    // An access unit larger than this is cut and reported damaged: memory
    // stays bounded whatever the camera sends.
    static constexpr std::size_t kMaxPictureBytes = 4 * 1024 * 1024;
    // Packets held while waiting for a missing one, at most.
    static constexpr std::size_t kReorderWindow = 8;
    // How long a packet waits for its missing predecessor before the gap is
    // taken as loss.
    static constexpr std::uint64_t kMaxHoldUs = 100 * 1000;
    // Finished pictures kept when the caller does not pop them; the oldest goes
    // first and the next one is marked as a discontinuity.
    static constexpr std::size_t kMaxQueuedPictures = 16;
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
        std::uint64_t truncated = 0;     // pictures cut at kMaxPictureBytes
    };

    // Takes one packet (its payload is copied). Packets of another SSRC than
    // the current one start afresh: what was pending is flushed (as damaged if
    // unfinished) and the first picture of the new source has discontinuity set.
    void Push(const RtpPacket& packet, std::uint64_t nowUs);
    // Gives up on gaps whose packets have waited longer than kMaxHoldUs.
    void Poll(std::uint64_t nowUs);
    // End of stream: releases every held packet and the unfinished access unit
    // (damaged, since its marker never came).
    void Flush();
    // Forgets everything (e.g. a new PLAY); the next picture has discontinuity set.
    void Reset();

    // The next finished picture, oldest first. False when there is none.
    bool PopPicture(Mpeg4Picture& picture);

    const Counters& Stats() const { return m_counters; }

private:
    struct HeldPacket {
        bool marker = false;
        std::uint32_t timestamp = 0;
        ByteVector payload;
        std::uint64_t arrivalUs = 0;
    };

    void Resync(std::int64_t extended);
    void Advance(std::int64_t to, bool lastReceived);
    void ReleaseInOrder();
    void GiveUpOldestGap();
    void Assemble(HeldPacket& packet, bool gapBefore);
    void FinishCurrent(bool damaged);
    void Emit(Mpeg4Picture&& picture);

    bool m_started = false;
    std::uint32_t m_ssrc = 0;
    std::int64_t m_nextExpected = 0;    // extended sequence number awaited next
    std::uint64_t m_receivedMask = 0;   // bit i: m_nextExpected - 1 - i was received (duplicates)
    std::map<std::int64_t, HeldPacket> m_held;
    bool m_pendingDiscontinuity = true;
    bool m_pendingGap = false;          // loss seen since the last released packet

    bool m_haveCurrent = false;
    bool m_currentTruncated = false;
    Mpeg4Picture m_current;

    std::deque<Mpeg4Picture> m_ready;
    Counters m_counters;
};

}  // namespace media
