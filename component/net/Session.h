// What the COM object asks of a stream, whatever its protocol.
//
//   Sample          one video sample as event 103 carries it
//   StreamSession   connect (method 1), start (method 3), pump (the delivery
//                   thread), close (method 4 and release)
//   CreateSession   picks MJPEG over HTTP or RTSP (UDP, TCP, HTTP tunnel, multicast) by scheme
//
// Connect, Start and Close run on the caller's thread; Pump runs only on the
// delivery thread, which exists between Start and Close, so a session is
// never used by two threads at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace net {

// Sample types of event 103.
inline constexpr long kSampleJpeg = 0;
inline constexpr long kSampleIntraVop = 1;
inline constexpr long kSampleOtherVop = 2;
inline constexpr long kSampleConfigOnly = 272;
inline constexpr long kSampleDamaged = 273;
// Flags of event 103.
inline constexpr long kFlagKeyPicture = 1;
inline constexpr long kFlagDiscontinuity = 2;

// Connect's first integer: the codec, as in the media type buffer.
inline constexpr long kCodecMjpeg = 1;
inline constexpr long kCodecMpeg4 = 2;

struct Sample {
    long type = kSampleJpeg;
    long flags = 0;
    std::uint64_t start100ns = 0;  // from the start of delivery
    std::uint64_t stop100ns = 0;
    std::vector<std::uint8_t> bytes;
};

// No whole picture within this time of delivery is an error (event 100).
inline constexpr int kNoPictureMs = 10 * 1000;
// Method 1 as a whole, and each of its phases.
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
    // Ends the session (TEARDOWN with a short timeout), never throws.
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

// Throws StreamError: kErrBadUrl for a URL that does not parse, kErrUnsupported
// for a scheme we do not stream.
std::unique_ptr<StreamSession> CreateSession(const std::string& url, const std::string& user, const std::string& password);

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
