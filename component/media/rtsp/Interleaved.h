// Interleaved.h: what comes in on an RTSP connection, told apart.
//   RtspItem           one response, one request from the server, or one "$" frame
//   RtspStreamReader   incremental and bounded; yields items in order
//
// Once RTP goes over the RTSP connection (RFC 2326 §10.12), the server's
// replies, its own requests (some cameras send OPTIONS or ANNOUNCE to the
// client, §10) and binary frames ("$", channel, 16-bit length, payload)
// share one byte stream. The first byte decides: '$' a frame, "RTSP/" a
// response, a method token a request.
#pragma once

#include "component/media/common/Result.h"
#include "component/media/rtsp/Rtsp.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace media {

constexpr std::size_t kMaxServerRequestBytes = 16 * 1024;  // head and body of a request from the server

struct RtspServerRequest {
    std::string method;  // as sent
    std::string uri;
    std::vector<Header> headers;
    std::string body;
    std::optional<std::uint32_t> cseq;
    const std::string* Find(std::string_view name) const;
};

struct RtspItem {
    enum class Kind { Response, Request, Frame };
    Kind kind = Kind::Frame;
    RtspResponse response;      // Kind::Response
    RtspServerRequest request;  // Kind::Request
    std::uint8_t channel = 0;   // Kind::Frame
    std::string payload;        // Kind::Frame
};

class RtspStreamReader {
public:
    // Takes all of `data`. Invalid (and stays so) for a response or request
    // that does not parse or exceeds its limits, or a byte that starts none
    // of the three; offsets count from the first byte ever fed.
    Result<std::size_t> Feed(std::string_view data);
    // The next whole item, in the order they came.
    bool Next(RtspItem& item);
    bool failed() const { return m_failed; }
    const Invalid& error() const { return m_error; }
    std::uint64_t frames() const { return m_frames; }
    // Bytes moved inside the buffer so far: what is left of a read moves
    // once, whatever number of items the read held.
    std::uint64_t bytesMoved() const { return m_bytesMoved; }
    void Reset();

private:
    enum class State { Between, Response };
    Result<std::size_t> Fail(std::size_t offset, std::string what);
    // Parses what m_buffer holds; false when it needs more bytes.
    bool ParseOne(std::optional<Invalid>& error);
    bool ParseRequest(std::optional<Invalid>& error);
    std::string_view Pending() const { return std::string_view(m_buffer).substr(m_read); }
    void Consume(std::size_t count);

    State m_state = State::Between;
    std::string m_buffer;
    std::size_t m_read = 0;         // m_buffer before it is consumed
    std::size_t m_bufferStart = 0;  // stream offset of m_buffer[m_read]
    std::uint64_t m_bytesMoved = 0;
    RtspResponseParser m_response;
    std::deque<RtspItem> m_items;
    std::uint64_t m_frames = 0;
    bool m_failed = false;
    Invalid m_error;
};

}  // namespace media
