// RTSP/1.0 (RFC 2326) messages: requests out, responses in, and the header
// values a client needs from them.
//
//   BuildRtspRequest     request line, CSeq, headers, blank line
//   RtspResponse         head + body (by Content-Length)
//   RtspResponseParser   incremental, bounded; skips interleaved "$" frames
//   ParseInterleavedFrame  one "$" channel length payload frame (RFC 2326 §10.12)
//   SessionHeader / ParseSessionHeader   id with ";timeout=N" split off
//   TransportHeader / ParseTransportHeader, BuildUdpTransport
//   ParsePublicMethods / OffersMethod    the Public header of an OPTIONS reply
//   RtpInfoEntry / ParseRtpInfo, FindRtpInfo    PLAY's RTP-Info: where each stream starts
#pragma once

#include "component/media/http/HttpMessage.h"
#include "component/media/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

constexpr std::size_t kMaxRtspBodyBytes = 64 * 1024;  // an SDP is a few hundred bytes
constexpr unsigned kDefaultSessionTimeoutSeconds = 60;  // RFC 2326 §12.37

// "METHOD url RTSP/1.0\r\nCSeq: n\r\n" then `headers` in order (Authorization,
// User-Agent, Session, Transport, Accept, ...), a blank line, the body.
// Invalid as BuildRequest (CR/LF/NUL in any field).
Result<std::string> BuildRtspRequest(std::string_view method, std::string_view url, std::uint32_t cseq,
                                     const std::vector<Header>& headers, std::string_view body = {});

struct RtspResponse {
    ResponseHead head;
    std::string body;
    std::optional<std::uint32_t> cseq;  // from the CSeq header, when it parses
};

// Incremental response reader: head, then Content-Length body bytes.
// Interleaved binary frames ("$", channel, 16-bit length, payload) between
// responses, which a server may send on the RTSP connection once it streams
// over TCP, are skipped whole without being stored and counted.
class RtspResponseParser {
public:
    RtspResponseParser();

    // Feed contract of HttpMessage.h. Invalid for a bad head, a Content-Length
    // over kMaxRtspBodyBytes, or garbage where a response or frame should start.
    Result<std::size_t> Feed(std::string_view data);
    bool complete() const { return m_state == State::Done; }
    const RtspResponse& response() const { return m_response; }
    RtspResponse TakeResponse();  // and resets for the next response
    std::size_t skippedFrames() const { return m_skippedFrames; }
    void Reset();

private:
    enum class State { Start, FrameHeader, FrameSkip, Head, Body, Done, Failed };
    Result<std::size_t> Fail(std::size_t offset, std::string what);

    State m_state = State::Start;
    ResponseHeadParser m_headParser;
    RtspResponse m_response;
    std::string m_frameHeader;
    std::size_t m_frameRemaining = 0;
    std::uint64_t m_bodyRemaining = 0;
    std::size_t m_consumed = 0;
    std::size_t m_headStart = 0;  // m_consumed when the head began
    std::size_t m_skippedFrames = 0;
    Invalid m_error;
};

// One-shot: a whole response at the start of `text`; Incomplete otherwise.
Result<RtspResponse> ParseRtspResponse(std::string_view text);

struct InterleavedFrame {
    std::uint8_t channel = 0;
    std::string_view payload;      // points into the input
    std::size_t totalBytes = 0;    // 4 + payload size
};
// Incomplete until the whole frame is there; Invalid unless text[0] is '$'.
Result<InterleavedFrame> ParseInterleavedFrame(std::string_view text);

// Session: 12345678;timeout=60 (RFC 2326 §12.37)
struct SessionHeader {
    std::string id;  // sent back verbatim in later requests
    unsigned timeoutSeconds = kDefaultSessionTimeoutSeconds;
    bool timeoutGiven = false;
};
// Invalid for an empty id or one with spaces or control characters (it is
// echoed into later requests). A timeout that is not a number in 1..86400
// is ignored: the default stays and timeoutGiven is false.
Result<SessionHeader> ParseSessionHeader(std::string_view value);

struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;  // == first when a single port was given
};

// Transport (RFC 2326 §12.39). A reply carries one transport; when a
// list comes back, the first one is taken.
struct TransportHeader {
    std::string protocol;  // "RTP/AVP" or "RTP/AVP/UDP" or "RTP/AVP/TCP", upper case
    bool unicast = false;
    bool multicast = false;
    std::optional<PortRange> clientPort;
    std::optional<PortRange> serverPort;
    std::optional<PortRange> interleaved;
    std::optional<PortRange> port;      // multicast: the group's RTP and RTCP ports
    std::optional<unsigned> ttl;        // multicast
    std::optional<std::uint32_t> ssrc;  // hex, RFC 2326 §12.39
    std::string source;     // as given
    std::string destination;
    std::string mode;       // unquoted, upper case
    bool udp() const;       // RTP/AVP or RTP/AVP/UDP
};
Result<TransportHeader> ParseTransportHeader(std::string_view value);

// "RTP/AVP;unicast;client_port=a-(a+1)" for a SETUP over UDP. `rtpPort`
// should be even (RFC 3550 §11).
std::string BuildUdpTransport(std::uint16_t rtpPort);

// RTP-Info (RFC 2326 12.33): for each stream PLAY starts, the sequence
// number and RTP time of its first packet.
//   RTP-Info: url=rtsp://cam/media.amp/trackID=1;seq=45102;rtptime=1293745624, url=...
struct RtpInfoEntry {
    std::string url;                       // as given, often not the URL we sent SETUP to
    std::optional<std::uint16_t> seq;
    std::optional<std::uint32_t> rtptime;
};
// A comma or semicolon that cannot start the next stream or parameter
// (url= or a known parameter name) belongs to the URL before it: RFC 2326
// does not quote URLs there. Invalid without url=, or where seq is not
// 0..65535 or rtptime not 0..2^32-1; unknown parameters (ssrc, of RFC 7826)
// are skipped.
Result<std::vector<RtpInfoEntry>> ParseRtpInfo(std::string_view value);
// The entry for the stream set up at `controlUrl`: the one naming it
// (a trailing slash aside), else one whose URL ends the other at a '/' (a
// relative URL, or the camera's own address behind NAT), else the only
// entry there is (cameras that write the aggregate URL for their one
// stream). Null when none fits.
const RtpInfoEntry* FindRtpInfo(const std::vector<RtpInfoEntry>& entries, std::string_view controlUrl);

// Methods named by every Public header of `head`, upper case, in order.
std::vector<std::string> ParsePublicMethods(const ResponseHead& head);
bool OffersMethod(const ResponseHead& head, std::string_view method);

}  // namespace media
