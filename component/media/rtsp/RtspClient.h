// RtspClient.h: the client side of one RTSP session (RFC 2326) as a state
// machine without I/O.
//   RtspTransportMode   what SETUP asks for: UDP then TCP, TCP only, multicast
//   RtspClientConfig    URL, UDP ports, the connect deadline, times and limits
//   RtspFrameSink       takes the interleaved frames (RTP and RTCP by channel)
//   RtspFailure         why the session cannot go on, by kind
//   RtspError           the failure as kept: kind, method, CSeq, status, text
//   RtspEvent           what the caller must act on
//   RtspClient          fed bytes received and the time; gives bytes to send,
//                       events and the next deadline
//
// The conversation: OPTIONS, DESCRIBE (answering 401s through the
// authorizer), SETUP of the video track, PLAY, then waiting for RTP of the
// video track. Over UDP, a refused SETUP (461 or another error) or no RTP
// within the UDP grace after PLAY tears the UDP setup down and sets up again
// with RTP interleaved on the RTSP connection (§10.12), within the same
// connect. The grace follows what the camera has shown: PLAY's round trip
// and its picture time (a=framerate), between a floor and a ceiling. A
// camera that then refuses the interleaved SETUP gets UDP again, for what
// is left of the connect. Then keep-alives at half the session timeout,
// interleaved frames handed to the sink as they are read, and TEARDOWN at
// the end.
//
// Cameras are sloppy: a reply with CSeq 0, none or one off is the answer to
// the one request in flight (one goes at a time); requests of the camera's
// own are answered; redirects of OPTIONS and DESCRIBE are followed (within
// the limit and the connect); control URLs on another host are asked for
// over the connection we have. Credentials go only over a connection to the
// camera the caller named (RequestPolicy). The caller owns sockets and
// clocks: it sends what TakeOutput gives, feeds what arrives, tells when
// video RTP arrived over UDP (or, over TCP, in a frame it was handed), and
// calls OnTimer when NextDeadline has come.
#pragma once

#include "component/media/http/Auth.h"
#include "component/media/common/Clock.h"
#include "component/media/rtsp/Interleaved.h"
#include "component/media/http/RequestPolicy.h"
#include "component/media/rtsp/Rtsp.h"
#include "component/media/rtsp/Sdp.h"
#include "component/media/common/TimerTable.h"
#include "component/media/http/Url.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace media {

enum class RtspTransportMode {
    UdpThenTcp,  // axrtpu
    Tcp,         // axrtsp, axrtsphttp: interleaved from the start
    Multicast,   // axrtpm
};

struct RtspClientConfig {
    MediaUrl url;                     // what the user gave: credentials go only to its host
    std::string userAgent;
    RtspTransportMode mode = RtspTransportMode::UdpThenTcp;
    std::uint16_t clientRtpPort = 0;  // the even port of the UDP pair (UdpThenTcp)
    Micros connectDeadline = 0;       // connect as a whole ends here
    Micros requestTimeout = 5000 * kMillis;
    // PLAY's answer to the first UDP RTP before falling back to TCP: PLAY's
    // round trip and three picture times, no less than the floor (a camera
    // that starts a little late) and no more than the ceiling.
    Micros udpGrace = 2000 * kMillis;       // the ceiling
    Micros udpGraceFloor = 300 * kMillis;
    // The picture time where the SDP gives no a=framerate: 10 a second, the
    // low end of what cameras stream.
    Micros unknownPictureTime = 100 * kMillis;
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

// Sticky: once failed, the client keeps this and ignores every later input.
struct RtspError {
    RtspFailure kind = RtspFailure::None;
    std::string method;                 // the request it concerns; empty when none
    std::optional<std::uint32_t> cseq;  // that request's
    int status = 0;                     // the camera's answer to it; 0 when none came
    std::string text;                   // for the operator, from the values in force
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
    // `sink` may be null: frames are then dropped. The sink may call
    // OnVideoRtp and SendInterleaved from within.
    RtspClient(RtspClientConfig config, Authorizer& authorizer, RtspFrameSink* sink);

    // Inputs. `now` never goes back.
    void Start(Micros now);  // the connection is open: OPTIONS goes out
    void OnConnected(Micros now);  // after Reconnect
    void OnReceived(std::string_view bytes, Micros now);
    void OnConnectionClosed(Micros now);
    void OnVideoRtp(Micros now);  // an RTP packet of the video track was taken
    // The receiver has seen that UDP will not do (the first picture damaged
    // by loss, only packets the source rules drop): over to RTP interleaved
    // on the RTSP connection now, in the same connect, not after udpGrace.
    // False where there is nothing to leave (not UDP first, or fallen back).
    bool AbandonUdp(Micros now);
    void OnTimer(Micros now);
    void Teardown(Micros now);  // end the session (TEARDOWN, bounded)
    // RTCP going back over the connection while interleaved.
    void SendInterleaved(std::uint8_t channel, std::string_view payload);

    // Outputs.
    std::string TakeOutput();
    std::optional<RtspEvent> NextEvent();
    Micros NextDeadline() const { return m_timers.NextDeadline(); }  // 0: none

    // State.
    bool streaming() const { return std::holds_alternative<Streaming>(m_state); }
    bool failed() const { return std::holds_alternative<Failed>(m_state); }
    bool closed() const { return failed() || std::holds_alternative<Closed>(m_state); }
    const RtspError* error() const;  // while failed
    const char* stateName() const;   // for diagnostics
    bool answeredOnConnection() const;
    // Where the connection goes: the caller's URL until a redirect names
    // another host or port.
    const MediaUrl& target() const { return m_policy.target().url; }
    int redirects() const { return m_policy.redirects(); }
    const VideoTrack& track() const { return m_described.track; }
    const std::string& sdpBody() const { return m_described.sdpBody; }
    // What SETUP agreed on; before that (and while the UDP setup is being
    // torn down) what the next SETUP asks for.
    const TransportHeader& transport() const { return m_setUp.transport; }
    RtspTransportKind transportKind() const;
    const std::string& sessionId() const { return m_setUp.sessionId; }
    unsigned sessionTimeout() const { return m_setUp.timeoutSeconds; }
    std::uint8_t rtpChannel() const { return m_setUp.rtpChannel; }
    std::uint8_t rtcpChannel() const { return m_setUp.rtcpChannel; }
    bool fellBackToTcp() const { return m_fellBack; }
    // The camera refused the interleaved SETUP after UDP had been left: UDP
    // again, for the rest of the connect, with no other fallback.
    bool backOnUdp() const { return m_backOnUdp; }
    // The wait for the first UDP RTP after PLAY's answer, as set from what
    // the camera showed; 0 before PLAY was answered over UDP.
    Micros udpGraceInForce() const { return m_udpGraceInForce; }
    // PLAY's answer: its RTP-Info value as sent ("" when it had none), and
    // the URL the track was set up at, to find the track's entry in it.
    const std::string& playRtpInfo() const { return m_setUp.playRtpInfo; }
    const std::string& controlUrl() const { return m_described.controlUrl; }
    std::uint64_t ignoredResponses() const { return m_ignoredResponses; }
    std::uint64_t serverRequests() const { return m_serverRequests; }
    std::uint64_t looseCseqMatches() const { return m_looseCseqMatches; }

private:
    // The conversation's states, each with its own data (drawn as h2 draws
    // its stream states):
    //
    //                        Idle
    //                         | Start
    //                         v
    //                  Describing{options answered}  <- 3xx: the request again at the Location (limit)
    //                         | DESCRIBE 200, usable SDP        401: again with an answer (policy)
    //                         v
    //          +-------> SettingUp{transport} ---- error to UDP (not 404) ----+
    //          |              | 200                                          |
    //          |              v                          SettingUp{interleaved} <-+
    //          |         Playing{RTP before the answer}
    //          |              | 200
    //          |              v
    //          |         WaitingForRtp{PLAY answered} --- video RTP ---> Streaming{keep-alive}
    //          |              | UDP first, none within the grace
    //          |              v
    //          +------- FallingBack{UDP session}  (TEARDOWN of it answered or closed)
    //
    //   SettingUp{interleaved} after UDP was left, refused (not 404): SettingUp{UDP}
    //   again, backOnUdp, waiting for RTP until the connect's end
    //
    //   any but Closed, Failed --- Teardown ---> TearingDown --- answer, close, teardownTimeout ---> Closed
    //                                            (no session or no connection: Closed at once)
    //   any but Closed --------- failure ------> Failed{error}   (sticky)
    struct Idle {};
    struct Describing {
        bool optionsAnswered = false;  // DESCRIBE in flight
    };
    struct SettingUp {
        RtspTransportKind transport = RtspTransportKind::Udp;  // what this SETUP asks for
    };
    struct Playing {
        // RFC 2326 §10.5 lets a server send before its answer to PLAY is read.
        bool rtpBeforeAnswer = false;
    };
    struct WaitingForRtp {
        Micros playAnswered = 0;
    };
    struct FallingBack {
        std::string udpSession;  // the id TEARDOWN ends
    };
    struct Streaming {
        Micros keepAliveInterval = 0;
    };
    struct TearingDown {};
    struct Closed {};
    struct Failed {
        RtspError error;
    };
    using State = std::variant<Idle, Describing, SettingUp, Playing, WaitingForRtp, FallingBack, Streaming, TearingDown,
                               Closed, Failed>;

    // The RTSP connection, as one value.
    struct LinkOpen {
        bool answered;  // a reply came over this connection (no initialiser: the variant's default)
    };
    struct LinkClosedByCamera {  // it closed, or said it will (Connection: close)
        bool answered = false;
    };
    struct LinkReconnecting {  // the caller opens a new one; the request waits for it
        std::string heldRequest;
        Micros requestDeadline = 0;
    };
    using Link = std::variant<LinkOpen, LinkClosedByCamera, LinkReconnecting>;

    enum class Timer {
        Request,    // the answer to the request in flight
        RtpWait,    // PLAY answered: the first RTP, or over UDP the fallback
        Connect,    // the connect's end, while waiting for RTP
        KeepAlive,  // the next keep-alive while streaming
        Count,
    };

    // The request in flight: one at a time.
    struct Pending {
        std::string method;
        std::string url;
        std::vector<Header> headers;
        std::uint32_t cseq = 0;
        bool deadlineIsConnect = false;  // the connect's end came before the request's own time
        // Its last answer was a challenge or a redirect: a camera that closes
        // now without saying so gets the request again over a new connection.
        bool resendOnClose = false;
    };
    // What DESCRIBE told.
    struct Described {
        std::string requestUrl;    // the caller's URL, or where a redirect pointed
        std::string controlUrl;    // of the video track
        std::string aggregateUrl;  // of the session: PLAY, TEARDOWN, GET_PARAMETER
        bool getParameter = false;  // offered in OPTIONS' Public: the keep-alive
        VideoTrack track;
        std::string sdpBody;
    };
    // What SETUP agreed on, and PLAY's answer.
    struct SetUp {
        RtspTransportKind kind = RtspTransportKind::Udp;
        TransportHeader transport;
        std::uint8_t rtpChannel = 0;
        std::uint8_t rtcpChannel = 1;
        std::string sessionId;
        unsigned timeoutSeconds = kDefaultSessionTimeoutSeconds;
        std::string playRtpInfo;  // as PLAY's answer sent it
    };
    // The request being answered, for the failure it may lead to.
    struct Answering {
        std::string method;
        std::uint32_t cseq = 0;
        int status = 0;
    };

    // Requests.
    void Send(const std::string& method, const std::string& url, std::vector<Header> headers, Micros now);
    void Resend(Micros now);
    bool AddAuthorization(std::vector<Header>& headers, const std::string& method, const std::string& url);
    void ClearPending();
    // Replies and the camera's own requests.
    void OnResponse(const RtspResponse& response, Micros now);
    bool AnswersPending(const RtspResponse& response);
    void OnServerRequest(const RtspServerRequest& request);
    void OnChallenge(const RtspResponse& response, Micros now);
    void FollowRedirect(const RtspResponse& response, Micros now);
    void OnAnswer(const RtspResponse& response, Micros now);
    void OnOptions(const RtspResponse& response, Micros now);
    void OnDescribe(const RtspResponse& response, Micros now);
    void SendSetup(RtspTransportKind transport, Micros now);
    void OnSetup(const RtspResponse& response, Micros now);
    void SendPlay(Micros now);
    void OnPlay(const RtspResponse& response, Micros now);
    void SetUpAgainInterleaved(Micros now);
    Micros UdpGrace(Micros playRoundTrip) const;
    // Timers.
    void OnRequestTimeout(Micros now);
    void OnRtpWaitOver(Micros now);
    void FallBackToTcp(Micros now);
    void StartStreaming(Micros now);
    void KeepAlive(Micros now);
    // State.
    void Enter(State state);
    void Close();
    void Fail(RtspFailure failure, std::string text);
    void Emit(RtspEvent::Kind kind);
    bool LinkIsOpen() const { return std::holds_alternative<LinkOpen>(m_link); }
    bool Reconnecting() const { return std::holds_alternative<LinkReconnecting>(m_link); }
    void LinkClosed();
    bool UdpFirst() const;
    const std::string* SessionToEnd() const;

    RtspClientConfig m_config;
    Authorizer& m_auth;
    RtspFrameSink* m_sink;
    RequestPolicy m_policy;
    State m_state;
    Link m_link;
    TimerTable<Timer> m_timers;
    std::optional<Pending> m_pending;
    std::optional<Answering> m_answering;
    RtspStreamReader m_reader;
    std::string m_output;
    std::deque<RtspEvent> m_events;
    std::uint32_t m_cseq = 0;
    Micros m_lastRequest = 0;
    std::deque<std::uint32_t> m_keepAliveCseqs;  // sent, not yet answered

    Described m_described;
    SetUp m_setUp;
    bool m_fellBack = false;  // UDP was given up for interleaved (diagnostics)
    bool m_udpSetUp = false;  // a UDP SETUP was accepted: there is UDP to go back to
    bool m_backOnUdp = false;
    Micros m_udpGraceInForce = 0;

    std::uint64_t m_ignoredResponses = 0;
    std::uint64_t m_serverRequests = 0;
    std::uint64_t m_looseCseqMatches = 0;
};

// Failure kinds by status of a reply to DESCRIBE, SETUP or PLAY.
const char* RtspFailureName(RtspFailure failure);

}  // namespace media
