// Session descriptions (RFC 4566) as cameras send them in a DESCRIBE reply,
// and the choice of the video track.
//
//   SdpSession / SdpMedia  what was parsed; unknown lines and attributes kept
//   ParseSdp               the whole body (not incremental: it comes by Content-Length);
//                          lines and media sections that do not parse are skipped
//   SelectVideoTrack       the video m= section: MPEG-4 Part 2 (MP4V-ES, RFC 3016)
//                          supported, JPEG (RFC 2435, pt 26) recognised as unsupported
//   OfferedEncodings       what the camera offers, for a refusal: "video H264/90000, audio PCMU/8000"
//   DecodeHex              config=<hex> of a=fmtp into bytes
//   FmtpParameter          one parameter of an a=fmtp value
#pragma once

#include "component/media/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media {

constexpr std::size_t kMaxSdpBytes = 64 * 1024;
constexpr std::size_t kMaxSdpLineBytes = 16 * 1024;  // room for a config= at its limit
constexpr std::size_t kMaxSdpMedia = 32;
constexpr std::size_t kMaxSdpConfigBytes = 4 * 1024;  // decoded config=

struct SdpAttribute {
    std::string name;   // as sent (a=Name:value), compared case-sensitively per RFC 4566
    std::string value;  // empty for a property attribute (a=recvonly)
};

struct SdpRtpMap {
    int payloadType = -1;
    std::string encoding;  // as sent, e.g. "MP4V-ES"
    std::uint32_t clockRate = 0;
    std::string parameters;  // after the second '/', if any
};

struct SdpMedia {
    std::string media;     // "video", "audio", "application", ...
    std::uint16_t port = 0;
    std::string proto;     // "RTP/AVP"
    std::vector<int> payloadTypes;  // the m= format list (non-numbers skipped)
    std::string connection;  // c= of this section, or empty
    std::vector<std::string> bandwidth;  // b= lines
    std::vector<SdpRtpMap> rtpmaps;
    std::vector<std::pair<int, std::string>> fmtps;  // payload type, parameter text
    std::string control;   // a=control, or empty
    std::vector<SdpAttribute> attributes;  // all a= lines, rtpmap/fmtp/control included

    const SdpRtpMap* RtpMap(int payloadType) const;
    const std::string* Fmtp(int payloadType) const;
    const std::string* Attribute(std::string_view name) const;
};

struct SdpSession {
    int version = -1;        // v=
    std::string origin;      // o=
    std::string name;        // s=
    std::string connection;  // session-level c=
    std::string control;     // session-level a=control
    std::vector<SdpAttribute> attributes;  // session-level a= lines
    std::vector<SdpMedia> media;
    std::vector<Invalid> skipped;  // lines left out, each with its offset and why
};

// Lines end in CRLF or LF; each is "<letter>=<text>". Cameras send SDP that
// is not quite right, and ffmpeg and GStreamer go on, taking what they can:
// so do we. A line of another shape (a trailing NUL, a line of HTML), one
// over kMaxSdpLineBytes, a bad v=, an rtpmap or fmtp that does not parse
// (a bare "a=rtpmap") is skipped; a malformed m= line is skipped with its
// whole section, so that its attributes never land on another medium; a
// missing v= is no reason to refuse. Each skip is listed in `skipped`.
// Invalid only for a body over kMaxSdpBytes or more than kMaxSdpMedia m=
// sections. Unknown letters and attributes (framerate, x-dimensions,
// cliprect, Axis' and GStreamer's own) are kept, never refused.
Result<SdpSession> ParseSdp(std::string_view text);

enum class VideoCodec { Mpeg4Part2, Jpeg, Other };

struct VideoTrack {
    std::size_t mediaIndex = 0;  // into SdpSession::media
    int payloadType = -1;
    VideoCodec codec = VideoCodec::Other;
    std::string encoding;       // as in rtpmap, or "JPEG" for static pt 26
    std::uint32_t clockRate = 90000;
    std::string control;        // the media's a=control (resolve with ResolveControlUrl)
    std::vector<std::uint8_t> config;  // decoded config=, empty when the SDP has none
    std::string profileLevelId;        // profile-level-id=, when given
    double frameRate = 0;              // a=framerate (RFC 4566 6) of the section or the session; 0: not given
    bool supported() const { return codec == VideoCodec::Mpeg4Part2; }
};

// The first m=video section whose format is MP4V-ES; failing that the first
// m=video with JPEG (rtpmap or static payload type 26), reported with
// codec Jpeg; failing that the first m=video, codec Other. Invalid when
// there is no m=video at all. A config= that is not even-length hex or
// decodes to more than kMaxSdpConfigBytes leaves config empty: the VOL
// then comes from the stream, as when the SDP has none.
Result<VideoTrack> SelectVideoTrack(const SdpSession& session);

// Every format of every m= section, with its medium and rtpmap encoding
// (or its payload type where no rtpmap names it), in the SDP's order.
std::string OfferedEncodings(const SdpSession& session);

// Hex digits, either case, even count; Invalid otherwise.
Result<std::vector<std::uint8_t>> DecodeHex(std::string_view hex, std::size_t maxBytes);

// Value of `name` (case-insensitive) in "a=1; config=000001B0...; b=2".
std::optional<std::string> FmtpParameter(std::string_view fmtp, std::string_view name);

}  // namespace media
