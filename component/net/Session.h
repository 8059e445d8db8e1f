// What the COM object asks of a stream, whatever its protocol.
//
//   Sample          one video sample as the video-sample event carries it
//   StreamSession   connect, start, pump (the delivery thread), close (stop
//                   and release)
//   MediaTypeFields, BuildMediaTypeBuffer
//                   the media type buffer that connect returns
//
// CreateSession (SessionFactory.h) picks the session for a media URL.
//
// Connect, Start and Close run on the caller's thread; Pump runs only on the
// delivery thread, which exists between Start and Close, so a session is
// never used by two threads at once.
#pragma once

#include "component/media/common/Sample.h"
#include "mediaparser/MediaParserCodes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

// The sessions name the sample types, flags and codecs unqualified; their
// values are the interface's.
using mediaparser::kCodecMjpeg;
using mediaparser::kCodecMpeg4;
using mediaparser::kFlagDiscontinuity;
using mediaparser::kFlagKeyPicture;
using mediaparser::kSampleConfigOnly;
using mediaparser::kSampleDamaged;
using mediaparser::kSampleIntraVop;
using mediaparser::kSampleJpeg;
using mediaparser::kSampleOtherVop;

// The reception engines (component/media) make them.
using Sample = media::Sample;

// No whole picture within this time of delivery is an error (the error event).
inline constexpr int kNoPictureMs = 10 * 1000;
// Connect as a whole, and each of its phases.
inline constexpr int kConnectBudgetMs = 14 * 1000;
inline constexpr int kPhaseMs = 5 * 1000;

class StreamSession {
public:
    virtual ~StreamSession() = default;

    // Everything up to a known picture size. Throws StreamError.
    virtual void Connect() = 0;
    virtual void Start() = 0;
    // One step of delivery, bounded by a short wait; appends samples to
    // `out`. Throws StreamError once the stream cannot go on.
    virtual void Pump(std::vector<Sample>& out) = 0;
    // Asks the session to end without waiting for it: RTSP's TEARDOWN goes
    // out on the session's own thread, which then waits for the answer
    // (bounded) behind the caller. Never throws.
    virtual void BeginClose() noexcept {}
    // Ends the session now, never throws: what BeginClose started is not
    // waited for any longer (the TEARDOWN has gone out), every socket and
    // thread is closed when it returns.
    virtual void Close() noexcept = 0;

    long Codec() const { return m_codec; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<std::uint8_t>& MediaType() const { return m_mediaType; }

protected:
    long m_codec = 0;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_mediaType;
};

// The media type buffer (docs/media-type.md). Kept apart from the media
// parsers' headers, so that sessions need not include them all.
struct MediaTypeFields {
    bool mpeg4 = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rtpPayloadType = 0;
    std::uint32_t rtpClockRate = 0;
    std::vector<std::uint8_t> codecConfig;
    std::string streamDescription;
    std::string url;  // without credentials
};
// Throws StreamError(kErrInternal) when the writer refuses a field.
std::vector<std::uint8_t> BuildMediaTypeBuffer(const MediaTypeFields& fields);

}  // namespace net
