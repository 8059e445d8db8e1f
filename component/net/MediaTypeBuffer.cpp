/*
 * Copies a session's stream fields into a media::MediaTypeDescription and has
 * media::WriteMediaType turn it into the bytes the caller gets.
 */
#include "component/net/Session.h"

#include "component/media/common/MediaType.h"
#include "component/net/Errors.h"

namespace net {

std::vector<std::uint8_t> BuildMediaTypeBuffer(const MediaTypeFields& fields) {
    media::MediaTypeDescription description;
    description.codec = fields.mpeg4 ? media::MediaCodec::Mpeg4Part2 : media::MediaCodec::Mjpeg;
    description.width = fields.width;
    description.height = fields.height;
    description.rtpPayloadType = fields.rtpPayloadType;
    description.rtpClockRate = fields.rtpClockRate;
    description.codecConfig = fields.codecConfig;
    description.streamDescription = fields.streamDescription;
    description.url = fields.url;
    auto buffer = media::WriteMediaType(description);
    // A failed write leaves as a StreamError with kErrInternal, so the caller gets a written
    // buffer or an exception.
    if (!buffer.ok()) Fail(kErrInternal, "the media type could not be written (" + buffer.error().what + ")");
    return std::move(buffer.value());
}

}  // namespace net
