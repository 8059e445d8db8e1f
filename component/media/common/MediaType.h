// MediaType.h: the media type buffer that connect hands to the client.
//   MediaCodec            MJPEG or MPEG-4 Part 2
//   MediaTypeDescription  the decoded fields
//   WriteMediaType        description -> buffer ("LVMT" version 1, little-endian)
//   ReadMediaType         buffer -> description, strict: exact lengths, no trailing bytes
//
// The layout is documented in docs/media-type.md; keep the two in step. The
// buffer is saved to a file and sent to other developers, so it must never
// carry a password: the writer takes no credentials, and refuses a URL with
// user information ("user:pass@host") in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "component/media/common/Bytes.h"
#include "component/media/common/Result.h"

namespace media {

enum class MediaCodec : std::uint16_t {
    Mjpeg = 1,
    Mpeg4Part2 = 2,
};

constexpr char kMediaTypeMagic[4] = {'L', 'V', 'M', 'T'};
constexpr std::uint16_t kMediaTypeVersion = 1;
constexpr std::size_t kMediaTypeFixedBytes = 28;       // magic .. total length
constexpr std::size_t kMaxCodecConfigBytes = 64 * 1024;
constexpr std::size_t kMaxStreamDescriptionBytes = 64 * 1024;
constexpr std::size_t kMaxMediaUrlBytes = 4096;

struct MediaTypeDescription {
    MediaCodec codec = MediaCodec::Mjpeg;
    std::uint32_t width = 0;            // 1..65535
    std::uint32_t height = 0;
    std::uint32_t rtpPayloadType = 0;   // 0..127 for MPEG-4 over RTP; 0 for MJPEG
    std::uint32_t rtpClockRate = 0;     // Hz (90000); 0 for MJPEG
    ByteVector codecConfig;             // MPEG-4: VOS/VO/VOL bytes; MJPEG: empty
    std::string streamDescription;      // the SDP as received; MJPEG: the Content-Type value
    std::string url;                    // the media URL without credentials
};

// Invalid (with the field name) when a field is out of range, a part is over
// its limit, or the URL carries user information.
Result<ByteVector> WriteMediaType(const MediaTypeDescription& description);

// Invalid at the offset of the first field that is wrong: bad magic, unknown
// version or codec, a size or rate out of range, a part length past the end or
// over its limit, the total length field not matching, bytes after the last part.
// Incomplete is never returned: the buffer is always handed over whole.
Result<MediaTypeDescription> ReadMediaType(const std::uint8_t* data, std::size_t size);

// True when the URL's authority has a '@' (user information). Exposed so the
// session layer can assert the same rule before composing a media type.
bool UrlHasUserInfo(const std::string& url);

}  // namespace media
