// CodedPicture.h: what a depacketiser gives, whatever the codec.
//   CodedPicture         one access unit: the bytes exactly as sent, with damage flags
//   DepacketizerLimits   memory and waiting bounds (settings, so tests and fuzzers
//                        can use small ones)
//   DepacketizerCounters what the sequence handling and the assembly saw
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/media/common/Bytes.h"
#include "component/media/rtp/RtpSequencer.h"

namespace media {

struct CodedPicture {
    ByteVector bytes;             // the access unit as the camera sent it (MPEG-4: VOS/VO/VOL/GOV headers and the VOP)
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t ssrc = 0;
    // A sequence gap fell inside this access unit, its first or last packet may
    // be missing, or it was cut at maxPictureBytes. Never decode it as whole.
    bool damaged = false;
    // Packets were lost, a source changed or the stream jumped before this
    // picture: whatever the decoder held is no reference for it.
    bool discontinuity = false;
};

struct DepacketizerLimits {
    // An access unit larger than this is cut and reported damaged: memory
    // stays bounded whatever the camera sends.
    std::size_t maxPictureBytes = 4 * 1024 * 1024;
    // Packets held while waiting for a missing one, at most. A whole intra
    // picture fits: 640 x 480 takes about 16 packets of 1400 bytes, 1280 x 720
    // about 45, and a jittery path can deliver its first packet last.
    std::size_t reorderPackets = 128;
    // How long a packet waits for its missing predecessor before the gap is
    // taken as loss, at most: longer than the spread of a path with a few
    // tens of milliseconds of jitter (50 ms either way reorders by up to
    // 100 ms).
    std::uint64_t maxHoldUs = 150 * 1000;
    // The hold until the stream shows reordering (0: maxHoldUs). Reception
    // sets it from what the path showed in the handshake; packets that come
    // out of order or late widen it, within maxHoldUs.
    std::uint64_t holdUs = 0;
    // Finished pictures kept when the caller does not pop them; the oldest goes
    // first and the next one is marked as a discontinuity.
    std::size_t maxQueuedPictures = 16;
};

// The sequence handling's counters, and what the assembly adds.
struct DepacketizerCounters : RtpSequencer::Counters {
    std::uint64_t truncated = 0;  // pictures cut at maxPictureBytes
};

}  // namespace media
