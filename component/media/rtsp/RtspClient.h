// RtspClient.h: the client side of one RTSP session (RFC 2326) as a state
// machine without I/O.
//   RtspTransportMode   what SETUP asks for: UDP then TCP, TCP only, multicast
//   TransportHistory    how the transport came to be what it is (UDP tried,
//                       left and why, TCP refused, back on UDP): one value,
//                       handed whole to the next attempt
//   RtspClientConfig    URL, UDP ports, connect's budget, times and limits
//   RtspFrameSink       takes the interleaved frames (RTP and RTCP by channel)
//   RtspEvent           what the caller must act on; a failure as media::Failure
//                       with the method, CSeq and status it concerns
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
// is left of the connect. Every decision of that fallback is made here and
// kept in one TransportHistory. Then keep-alives at half the session
// timeout, interleaved frames handed to the sink as they are read, and
// TEARDOWN at the end.
//
// Inside connect every answer and the first RTP may take what is left of
// connect's budget (an answer delayed by TCP retransmissions, a camera slow
// to start its encoder): only the budget's end, not a share of it, fails
// them. Outside a budget (the client alone) the request and first-RTP times
// of the config apply.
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
#include "component/media/common/Failure.h"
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

// How the transport came to be what it is, as one value: what a retry
// carries to the next attempt whole and the counters line reports.
struct TransportHistory {
    enum class Stage {
        AsAsked,     // the URL's transport (UDP first, TCP, multicast); nothing left
        UdpRefused,  // the camera refused SETUP over UDP: interleaved
        UdpLeft,     // UDP was set up and left on a guess (`reason`): interleaved
        BackOnUdp,   // UDP left, then the interleaved SETUP refused (`tcpRefused`): UDP again
    };
    Stage stage = Stage::AsAsked;
    std::string reason;  // why UDP was left: the status, no RTP within the grace, a damaged picture
    int tcpRefused = 0;  // BackOnUdp: the camera's answer to the interleaved SETUP

    // RTP comes interleaved because UDP was given up (not because the URL asked for TCP).
    bool fellBackToTcp() const { return stage == Stage::UdpRefused || stage == Stage::UdpLeft; }
    bool backOnUdp() const { return stage == Stage::BackOnUdp; }
    // The line the diagnostics print; empty when nothing was left.
    std::string Summary() const;
};

struct RtspClientConfig {
    MediaUrl url;                     // what the user gave: credentials go only to its host
    std::string userAgent;
    RtspTransportMode mode = RtspTransportMode::UdpThenTcp;
    std::uint16_t clientRtpPort = 0;  // the even port of the UDP pair (UdpThenTcp)
    // Connect's budget: every answer and the first RTP may take what is left
    // of it. Without one (the client alone) the times below bound them.
    std::optional<Budget> connect;
    Duration requestTimeout = Duration::Seconds(5);
    // PLAY's answer to the first UDP RTP before falling back to TCP: PLAY's
    // round trip and three picture times, no less than the floor (a camera
    // that starts a little late) and no more than the ceiling.
    Duration udpGrace = Duration::Seconds(2);  // the ceiling
    Duration udpGraceFloor = Duration::Millis(300);
    // The picture time where the SDP gives no a=framerate: 10 a second, the
    // low end of what cameras stream.
    Duration unknownPictureTime = Duration::Millis(100);
    Duration firstRtpTimeout = Duration::Seconds(5);  // PLAY to first RTP, without a budget
    Duration teardownTimeout = Duration::Seconds(2);
    RequestLimits limits;  // redirects, requests per resource
    // What an earlier attempt learnt of the transport: where UDP was left,
    // SETUP goes interleaved at once; where TCP was refused, UDP with no
    // fallback.
    TransportHistory history;
    // What an earlier attempt's policy learnt: requests start where its
    // redirects led (the target and its TLS), and credentials go there only
    // as that policy allowed. None: from `url`.
    std::optional<PolicyMemory> policy;
};

// Interleaved frames (RFC 2326 §10.12) go here as the client reads them,
// in the order they came among the replies: RTP and RTCP by channel.
class RtspFrameSink {
public:
    virtual ~RtspFrameSink() = default;
    virtual void OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Instant now) = 0;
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
    Failure failure;  // Failed: kind, text, and the method, CSeq and status it concerns
};

class RtspClient {
public:
    // `sink` may be null: frames are then dropped. The sink may call
    // OnVideoRtp and SendInterleaved from within.
    RtspClient(RtspClientConfig config, Authorizer& authorizer, RtspFrameSink* sink);

    // Inputs. `now` never goes back.
    void Start(Instant now);  // the connection is open: OPTIONS goes out
    void OnConnected(Instant now);  // after Reconnect
    void OnReceived(std::string_view bytes, Instant now);
    void OnConnectionClosed(Instant now);
    void OnVideoRtp(Instant now);  // an RTP packet of the video track was taken
    // The receiver has seen that UDP will not do (the first picture damaged
    // by loss, only packets the source rules drop): over to RTP interleaved
    // on the RTSP connection now, in the same connect, not after udpGrace.
    // False where there is nothing to leave (not UDP first, or fallen back).
    bool AbandonUdp(std::string reason, Instant now);
    void OnTimer(Instant now);
    void Teardown(Instant now);  // end the session (TEARDOWN, bounded)
    // RTCP going back over the connection while interleaved.
    void SendInterleaved(std::uint8_t channel, std::string_view payload);

    // Outputs.
    std::string TakeOutput();
    std::optional<RtspEvent> NextEvent();
    std::optional<Instant> NextDeadline() const { return m_timers.NextDeadline(); }

    // State.
    bool streaming() const { return std::holds_alternative<Streaming>(m_state); }
    bool failed() const { return std::holds_alternative<Failed>(m_state); }
    bool closed() const { return failed() || std::holds_alternative<Closed>(m_state); }
    const Failure* error() const;  // while failed
    const char* stateName() const;   // for diagnostics
    bool answeredOnConnection() const;
    // Where the connection goes: the caller's URL (or where the attempt
    // before reached) until a redirect names another host or port.
    const MediaUrl& target() const { return m_policy.target().url; }
    int redirects() const { return m_policy.redirects(); }
    const RequestPolicy& policy() const { return m_policy; }
    const VideoTrack& track() const { return m_described.track; }
    const std::string& sdpBody() const { return m_described.sdpBody; }
    // What DESCRIBE's SDP offered, once it parsed (also when no track of it was usable).
    const std::string& offeredEncodings() const { return m_described.offered; }
    // The encoding of the video track that DESCRIBE was refused for (an
    // unsupported codec); empty otherwise.
    const std::string& refusedCodec() const { return m_described.refusedCodec; }
    // What SETUP agreed on; before that (and while the UDP setup is being
    // torn down) what the next SETUP asks for.
    const TransportHeader& transport() const { return m_setUp.transport; }
    RtspTransportKind transportKind() const;
    // The transport a SETUP agreed on and that is in force now: none before
    // the first SETUP's answer, while UDP is being left or set up again.
    std::optional<RtspTransportKind> transportInForce() const;
    const std::string& sessionId() const { return m_setUp.sessionId; }
    unsigned sessionTimeout() const { return m_setUp.timeoutSeconds; }
    std::uint8_t rtpChannel() const { return m_setUp.rtpChannel; }
    std::uint8_t rtcpChannel() const { return m_setUp.rtcpChannel; }
    const TransportHistory& history() const { return m_history; }
    bool fellBackToTcp() const { return m_history.fellBackToTcp(); }
    // The camera refused the interleaved SETUP after UDP had been left: UDP
    // again, for the rest of the connect, with no other fallback.
    bool backOnUdp() const { return m_history.backOnUdp(); }
    // The UDP set-up is being torn down for TCP: what it still brings is not
    // the transport's that connect is waiting for.
    bool leavingUdp() const { return std::holds_alternative<FallingBack>(m_state); }

    // The wait for the first UDP RTP after PLAY's answer, as set from what
    // the camera showed; none before PLAY was answered over UDP.
    std::optional<Duration> udpGraceInForce() const { return m_udpGraceInForce; }
    // PLAY's round trip (the request to its answer), once answered.
    std::optional<Duration> playRoundTrip() const { return m_playRoundTrip; }
    // The longest any request of the conversation took to its answer.
    std::optional<Duration> largestRoundTrip() const { return m_largestRoundTrip; }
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
        Instant playAnswered;
    };
    struct FallingBack {
        std::string udpSession;  // the id TEARDOWN ends
    };
    struct Streaming {
        Duration keepAliveInterval;
    };
    struct TearingDown {};
    struct Closed {};
    struct Failed {
        Failure error;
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
        Instant requestDeadline;
    };
    using Link = std::variant<LinkOpen, LinkClosedByCamera, LinkReconnecting>;

    enum class Timer {
        Request,    // the answer to the request in flight
        RtpWait,    // PLAY answered: the first RTP, or over UDP the fallback
        KeepAlive,  // the next keep-alive while streaming
        Count,
    };

    // The request in flight: one at a time.
    struct Pending {
        std::string method;
        std::string url;
        std::vector<Header> headers;
        std::uint32_t cseq = 0;
        bool deadlineIsConnect = false;  // it may take what is left of connect's budget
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
        std::string offered;  // every encoding the SDP names (OfferedEncodings)
        std::string refusedCodec;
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
    void Send(const std::string& method, const std::string& url, std::vector<Header> headers, Instant now);
    void Resend(Instant now);
    bool AddAuthorization(std::vector<Header>& headers, const std::string& method, const std::string& url);
    void ClearPending();
    // Replies and the camera's own requests.
    void OnResponse(const RtspResponse& response, Instant now);
    bool AnswersPending(const RtspResponse& response);
    void OnServerRequest(const RtspServerRequest& request);
    void OnChallenge(const RtspResponse& response, Instant now);
    void FollowRedirect(const RtspResponse& response, Instant now);
    void OnAnswer(const RtspResponse& response, Instant now);
    void OnOptions(const RtspResponse& response, Instant now);
    void OnDescribe(const RtspResponse& response, Instant now);
    void SendSetup(RtspTransportKind transport, Instant now);
    void OnSetup(const RtspResponse& response, Instant now);
    void SendPlay(Instant now);
    void OnPlay(const RtspResponse& response, Instant now);
    void SetUpAgainInterleaved(Instant now);
    Duration UdpGrace(Duration playRoundTrip) const;
    Instant AnswerDeadline(Instant now, Duration own, bool& isConnect) const;
    // Timers.
    void OnRequestTimeout(Instant now);
    void OnRtpWaitOver(Instant now);
    void FallBackToTcp(std::string reason, Instant now);
    void StartStreaming(Instant now);
    void KeepAlive(Instant now);
    // State.
    void Enter(State state);
    void Close();
    void Fail(FailureKind kind, std::string text);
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
    Instant m_lastRequest;
    std::deque<std::uint32_t> m_keepAliveCseqs;  // sent, not yet answered

    Described m_described;
    SetUp m_setUp;
    TransportHistory m_history;
    std::optional<Duration> m_udpGraceInForce;
    std::optional<Duration> m_playRoundTrip;
    std::optional<Duration> m_largestRoundTrip;

    std::uint64_t m_ignoredResponses = 0;
    std::uint64_t m_serverRequests = 0;
    std::uint64_t m_looseCseqMatches = 0;
};


}  // namespace media
