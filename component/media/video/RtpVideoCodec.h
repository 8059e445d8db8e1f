// RtpVideoCodec.h: what reception asks of a video codec carried over RTP.
//   PictureKind       what a finished picture is, as far as a decoder cares
//   RtpVideoCodec     one interface: depacketise, classify, learn the size and
//                     configuration, decide what decodes alone, fill the media type
//   CreateRtpVideoCodec  the codec of a track, chosen once from the SDP's encoding name
//
// The reception around it (RtpReceiver: the source rules, RTCP, the
// samples' times, the queue, delivery's timeouts) knows no codec. A codec
// is one implementation of this interface (Mpeg4RtpCodec: RFC 3016, MP4V-ES);
// another is a depacketiser, a picture-header parser, its RtpVideoCodec and
// a line in CreateRtpVideoCodec.
#pragma once

#include "component/media/common/Bytes.h"
#include "component/media/common/MediaType.h"
#include "component/media/common/Sample.h"
#include "component/media/rtp/Rtp.h"
#include "component/media/video/CodedPicture.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace media {

// One finished picture (access unit) as the depacketiser gives it.
using CodecPicture = CodedPicture;

enum class PictureKind {
    Key,         // decodes alone (an intra picture)
    Predicted,   // needs the pictures before it since the last key picture
    ConfigOnly,  // configuration headers without a picture
    Damaged,     // loss inside it, or a picture that does not parse
};

class RtpVideoCodec {
public:
    virtual ~RtpVideoCodec() = default;

    // Depacketising: RTP packets of the track in, finished pictures out. A
    // new set-up (Reset) starts afresh; the next picture follows a break.
    virtual void ExpectFirstSequence(std::uint16_t sequence) = 0;
    virtual void Push(const RtpPacket& packet, std::uint64_t nowUs) = 0;
    virtual void Poll(std::uint64_t nowUs) = 0;
    // How long a packet waits for a missing predecessor, from what the path
    // showed (DepacketizerLimits::holdUs); the stream may widen it.
    virtual void SetHold(std::uint64_t holdUs) = 0;
    virtual std::uint64_t HoldUs() const = 0;
    virtual void Reset() = 0;
    virtual bool PopPicture(CodecPicture& picture) = 0;
    virtual DepacketizerCounters Stats() const = 0;
    virtual std::uint64_t Overflowed() const = 0;  // finished pictures dropped, not popped in time

    virtual PictureKind Classify(const CodecPicture& picture) const = 0;
    // The size and configuration: from the SDP's configuration when it
    // gives one; the first whole picture decides which describes the
    // stream. False while nothing has given the size: such a picture cannot
    // be decoded and is not delivered.
    virtual bool LearnFormat(const CodecPicture& picture) = 0;
    // The sample for a picture of `kind` (its bytes moved in, as sent): its
    // type, and whether it decodes alone or, predicted with no key picture
    // since the last break, cannot be decoded (delivered as damaged). Times
    // are the caller's.
    virtual Sample MakeSample(CodecPicture&& picture, PictureKind kind) = 0;

    virtual bool sizeKnown() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual const ByteVector& config() const = 0;
    virtual bool sdpSizeDisagreed() const = 0;
    // The codec's fields of the media type buffer (codec, size, configuration).
    virtual void FillMediaType(MediaTypeDescription& description) const = 0;
};

// Null for an encoding no codec here takes.
std::unique_ptr<RtpVideoCodec> CreateRtpVideoCodec(std::string_view encoding, const ByteVector& sdpConfig,
                                                   const DepacketizerLimits& limits);

}  // namespace media
