// RtspClient.h: the client side of one RTSP session (RFC 2326) as a state
// machine without I/O.
//   RtspTransportMode   what SETUP asks for: UDP then TCP, TCP only, multicast
//   RtspClientConfig    URL, UDP ports, the connect deadline, times and limits
//   RtspFrameSink       takes the interleaved frames (RTP and RTCP by channel)
//   RtspFailure         why the session cannot go on, by kind
//   RtspEvent           what the caller must act on
//   RtspClient          fed bytes received and the time; gives bytes to send,
//                       events and the next deadline
//
// The conversation: OPTIONS, DESCRIBE (answering 401s through the
// authorizer), SETUP of the video track, PLAY, then waiting for RTP of the
// video track. Over UDP, a refused SETUP (461 or another error) or no RTP
// within 2 s of PLAY tears the UDP setup down and sets up again with RTP
// interleaved on the RTSP connection (§10.12), within the same connect. Then
// keep-alives at half the session timeout, interleaved frames handed to the
// sink as they are read, and TEARDOWN at the end.
//
// Cameras are sloppy: a reply with CSeq 0, none or one off is the answer to
// the one request in flight (one goes at a time); requests of the camera's
// own are answered; redirects of OPTIONS and DESCRIBE are followed (within
// the limit and the connect); control URLs on another host are asked for
// over the connection we have. Credentials go only over a connection to the
// camera the caller named (RequestPolicy). The caller owns sockets and
// clocks: it sends what
// TakeOutput gives, feeds what arrives, tells when video RTP arrived over
// UDP (or, over TCP, in a frame it was handed), and calls OnTimer when
// NextDeadline has come.
#pragma once

#include "component/media/Auth.h"
#include "component/media/Interleaved.h"
#include "component/media/RequestPolicy.h"
#include "component/media/Rtsp.h"
#include "component/media/Sdp.h"
#include "component/media/Url.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace media {

enum class RtspTransportMode {
    UdpThenTcp,  // axrtpu
    Tcp,         // axrtsp, axrtsphttp: interleaved from the start
    Multicast,   // axrtpm
};

using Micros = std::uint64_t;  // the caller's monotonic clock
constexpr Micros kMillis = 1000;

struct RtspClientConfig {
    MediaUrl url;                     // what the user gave: credentials go only to its host
    std::string userAgent;
    RtspTransportMode mode = RtspTransportMode::UdpThenTcp;
    std::uint16_t clientRtpPort = 0;  // the even port of the UDP pair (UdpThenTcp)
    Micros connectDeadline = 0;       // connect as a whole ends here
    Micros requestTimeout = 5000 * kMillis;
    Micros udpGrace = 2000 * kMillis;       // PLAY to first UDP RTP before falling back to TCP
    Micros firstRtpTimeout = 5000 * kMillis;  // PLAY to first RTP otherwise
    Micros teardownTimeout = 2000 * kMillis;
    RequestLimits limits;  // redirects, requests per resource
};

// Interleaved frames (RFC 2326 §10.12) go here as the client reads them,
// in the order they came among the replies: RTP and RTCP by channel.
class RtspFrameSink {
public:
    virtual ~RtspFrameSink() = default;
    virtual void OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Micros now) = 0;
};

enum class RtspFailure {
    None,
    ConnectFailed,   // closed before answering anything
    Timeout,         // no answer within a request's time
    Unauthorized,
    NotFound,
    Protocol,        // a message or SDP that does not parse
    Unsupported,     // codec, transport
    ConnectionLost,  // closed while streaming or instead of an answer
    SessionEnded,    // 454
    NoRtp,           // no RTP of the video track after PLAY
    ServerStatus,    // another error status
    BadUrl,          // a URL that cannot go on a request line
};

enum class RtspTransportKind { Udp, Interleaved, Multicast };

struct RtspEvent {
    enum class Kind {
        Reconnect,         // close the connection and open a new one to target(), then OnConnected
        Described,         // track() and sdpBody() are known
        TransportReady,    // SETUP answered: transport() and transportKind() are in force
        TransportDropped,  // the UDP setup was torn down for TCP: close the UDP sockets
        Playing,           // PLAY answered
        Streaming,         // the first RTP of the video track came after PLAY
        Failed,            // failure, text: the session cannot go on
        Closed,            // TEARDOWN answered, or given up on
    };
    Kind kind = Kind::Failed;
    RtspFailure failure = RtspFailure::None;
    std::string text;
};

class RtspClient {
public:
    // `sink` may be null: frames are then dropped.
    RtspClient(RtspClientConfig config, Authorizer& authorizer, RtspFrameSink* sink);

    // Inputs. `now` never goes back.
    void Start(Micros now);  // the connection is open: OPTIONS goes out
    void OnConnected(Micros now);  // after Reconnect
    void OnReceived(std::string_view bytes, Micros now);
    void OnConnectionClosed(Micros now);
    void OnVideoRtp(Micros now);  // an RTP packet of the video track was taken
    void OnTimer(Micros now);
    void Teardown(Micros now);  // end the session (TEARDOWN, bounded)
    // RTCP going back over the connection while interleaved.
    void SendInterleaved(std::uint8_t channel, std::string_view payload);

    // Outputs.
    std::string TakeOutput();
    std::optional<RtspEvent> NextEvent();
    Micros NextDeadline() const;  // 0: none

    // State.
    bool streaming() const { return m_state == State::Streaming; }
    bool failed() const { return m_state == State::Failed; }
    bool closed() const { return m_state == State::Closed || m_state == State::Failed; }
    bool answeredOnConnection() const { return m_answeredOnConnection; }
    // Where the connection goes: the caller's URL until a redirect names
    // another host or port.
    const MediaUrl& target() const { return m_policy.target().url; }
    int redirects() const { return m_policy.redirects(); }
    const VideoTrack& track() const { return m_track; }
    const std::string& sdpBody() const { return m_sdpBody; }
    const TransportHeader& transport() const { return m_transport; }
    RtspTransportKind transportKind() const { return m_transportKind; }
    const std::string& sessionId() const { return m_sessionId; }
    unsigned sessionTimeout() const { return m_sessionTimeout; }
    std::uint8_t rtpChannel() const { return m_rtpChannel; }
    std::uint8_t rtcpChannel() const { return m_rtcpChannel; }
    bool fellBackToTcp() const { return m_fellBack; }
    // PLAY's answer: its RTP-Info value as sent ("" when it had none), and
    // the URL the track was set up at, to find the track's entry in it.
    const std::string& playRtpInfo() const { return m_playRtpInfo; }
    const std::string& controlUrl() const { return m_controlUrl; }
    std::uint64_t ignoredResponses() const { return m_ignoredResponses; }
    std::uint64_t serverRequests() const { return m_serverRequests; }
    std::uint64_t looseCseqMatches() const { return m_looseCseqMatches; }

private:
    enum class State {
        Idle, Options, Describe, Setup, Play, WaitRtp, Streaming, FallbackTeardown, Teardown, Closed, Failed,
    };
    struct Pending {
        std::string method;
        std::string url;
        std::vector<Header> headers;
        std::uint32_t cseq = 0;
        Micros deadline = 0;
        bool deadlineIsConnect = false;  // the connect's end came before the request's own time
        bool afterChallenge = false;
    };

    void Send(const std::string& method, const std::string& url, std::vector<Header> headers, Micros now);
    void Resend(Micros now);
    void OnResponse(const RtspResponse& response, Micros now);
    bool AnswersPending(const RtspResponse& response);
    void OnServerRequest(const RtspServerRequest& request);
    void FollowRedirect(const RtspResponse& response, Micros now);
    bool AddAuthorization(std::vector<Header>& headers, const std::string& method, const std::string& url);
    void OnAnswer(const RtspResponse& response, Micros now);
    void OnDescribe(const RtspResponse& response, Micros now);
    void SendSetup(Micros now);
    void OnSetup(const RtspResponse& response, Micros now);
    void SendPlay(Micros now);
    void FallBackToTcp(Micros now);
    void KeepAlive(Micros now);
    void Fail(RtspFailure failure, std::string text);
    void Emit(RtspEvent::Kind kind);
    bool Waiting() const { return m_pending.has_value(); }

    RtspClientConfig m_config;
    Authorizer& m_auth;
    RtspFrameSink* m_sink;
    RequestPolicy m_policy;
    State m_state = State::Idle;
    RtspStreamReader m_reader;
    std::string m_output;
    std::string m_heldRequest;  // for the new connection
    std::deque<RtspEvent> m_events;
    std::optional<Pending> m_pending;
    std::uint32_t m_cseq = 0;
    bool m_answeredOnConnection = false;
    bool m_connectionClosed = false;
    bool m_reconnecting = false;
    std::deque<std::uint32_t> m_keepAliveCseqs;  // sent, not yet answered

    std::string m_requestUrl;
    std::string m_controlUrl;
    std::string m_playRtpInfo;
    std::string m_aggregateUrl;
    bool m_getParameter = false;
    VideoTrack m_track;
    std::string m_sdpBody;

    RtspTransportKind m_transportKind = RtspTransportKind::Udp;
    TransportHeader m_transport;
    std::uint8_t m_rtpChannel = 0;
    std::uint8_t m_rtcpChannel = 1;
    bool m_fellBack = false;
    std::string m_sessionId;
    unsigned m_sessionTimeout = kDefaultSessionTimeoutSeconds;

    Micros m_playAnswered = 0;
    bool m_rtpBeforePlayAnswer = false;
    Micros m_lastRequest = 0;
    Micros m_teardownDeadline = 0;
    std::uint64_t m_ignoredResponses = 0;
    std::uint64_t m_serverRequests = 0;
    std::uint64_t m_looseCseqMatches = 0;
};

// Failure kinds by status of a reply to DESCRIBE, SETUP or PLAY.
const char* RtspFailureName(RtspFailure failure);

}  // namespace media
