// RtspSessionEngine.h: a whole RTSP session of the component, without I/O.
//   RtspSocket            the sockets a session moves bytes on
//   RtspIo                what the caller must do next: open or close a
//                         connection or the UDP pair, send bytes
//   RtspConnectionInfo    what the caller knows of an opened connection
//   RtspSessionSettings   the URL, the mode, every time and limit (shrinkable for tests and fuzzers)
//   SessionLearned        what outlives an attempt: the transport's history,
//                         the request policy's memory, the camera's figures,
//                         the first attempt's failure
//   RtspSessionEngine     fed the connection's bytes, datagrams with their
//                         sender and the time; gives socket work, samples,
//                         its state, its next deadline and a media::Failure
//
// It holds the conversation (RtspClient), the HTTP tunnel's handshake, the
// reception (RtpReceiver) and what connect, start and delivery decide:
// connect ends with the first whole picture of the video track after PLAY
// (every packet of one undamaged VOP, with a size); delivery then runs until
// the camera, a timeout or Teardown ends it.
//
//   Idle --Connect--> Opening --opened--> [TunnelGet --200--> TunnelPost --opened-->]
//     [BindingUdp --bound-->] Conversing --the first whole picture--> Connected --Start--> Delivering
//        |  (Reconnect: Opening again, the request held)                        |
//        |  (Retry: the camera closed after DESCRIBE, before the first whole    |
//        |   picture: once, a new Attempt from Opening)                         |
//        v                                                                      v
//   Failed <--------------------------- any phase ----------------- TearingDown{deadline} --> Closed
//
// Connect has one budget (RtspSessionSettings::connectBudget, media::Budget)
// fixed at Connect: every phase's deadline is cut from it. Opening a
// connection may take its own time but never past the budget's end; an
// answer, the first RTP and the first whole picture may take whatever is
// left of it, and the second attempt spends the same budget.
//
// An attempt is one value (Attempt): the client, the receiver, the UDP pair,
// the camera's RTP ports. A retry replaces it whole; what the next attempt
// needs of it (SessionLearned) is handed over as one value, never a set of
// fields reset by hand.
//
// A retry's own failure is logged but not reported: connect ends with the
// first attempt's (the operator's message is the one a single session
// gives). The failure is sticky: the first one stays, whatever follows.
// Teardown from any phase with the conversation alive (a failure of
// reception leaves it so) sends TEARDOWN and waits for the answer, bounded;
// otherwise it closes at once.
#pragma once

#include "component/media/common/Address.h"
#include "component/media/common/Clock.h"
#include "component/media/common/Failure.h"
#include "component/media/http/HttpMessage.h"
#include "component/media/rtp/RtpReceiver.h"
#include "component/media/rtsp/RtspClient.h"
#include "component/media/common/Sample.h"
#include "component/media/http/Url.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace media {

enum class RtspSocket {
    Connection,  // RTSP, or the tunnel's GET (camera to us)
    Post,        // the tunnel's POST (us to camera)
    Rtp,
    Rtcp,
};

struct RtspIo {
    enum class Kind {
        OpenConnection,   // connect to host:port by `deadline` (TLS to `serverName` when `tls`), then OnConnectionOpened
        OpenPost,         // the tunnel's second connection to the same camera, then OnPostOpened
        CloseConnection,  // the RTSP connection (both of the tunnel's)
        Send,             // bytes on `socket`; datagrams to `to`
        BindUdpPair,      // an even port and the next, of the connection's family, then OnUdpBound
        BindUdp,          // the UDP pair again on rtpPort and rtcpPort (the camera chose them)
        JoinMulticast,    // the UDP pair joined to group `ip` on rtpPort and rtcpPort,
                          // on the interface of the RTSP connection
        CloseUdp,
        Note,             // `bytes`: a line for the diagnostic log (the transport chosen, why an attempt ended)
    };
    Kind kind = Kind::Send;
    RtspSocket socket = RtspSocket::Connection;
    std::string host;      // OpenConnection, OpenPost
    std::uint16_t port = 0;
    // OpenConnection: a name may resolve to several addresses (IPv6 and IPv4,
    // of which the camera may listen on one): each but the last is tried at
    // most this long, the last until `deadline`.
    Duration perAddress;
    bool tls = false;        // OpenConnection, OpenPost: TLS on the connection once opened
    std::string serverName;  // ... the name TLS asks the camera for
    SocketAddress to;      // Send on Rtp/Rtcp
    std::uint32_t group = 0;  // JoinMulticast (IPv4, network order)
    std::uint16_t rtpPort = 0;
    std::uint16_t rtcpPort = 0;
    Instant deadline;
    std::string bytes;
    std::string plain;  // Send of RTSP on the tunnel's POST: the bytes before base64, for the log
};

struct RtspConnectionInfo {
    IpAddress peer;         // the camera's address
    IpAddress local;        // ours on that connection
    std::string localText;  // "a.b.c.d:port", for the CNAME
};

struct RtspSessionSettings {
    MediaUrl url;
    std::string userAgent = "LiveViewPlayer-MediaParser/1.0";
    // The UDP pair the caller bound (axrtpu); 0: the engine asks for one
    // (BindUdpPair) once the connection shows the camera's family.
    std::uint16_t clientRtpPort = 0;
    std::uint32_t ourSsrc = 0;        // random, from the caller
    std::string tunnelCookie;         // random, from the caller (axrtsphttp)
    Duration connectBudget = Duration::Seconds(14);  // Connect as a whole: every phase is cut from it
    Duration openTimeout = Duration::Seconds(5);     // opening one connection (within the budget)
    Duration addressTimeout = Duration::Millis(2500);  // one address of several, before the next is tried
    Duration requestTimeout = Duration::Seconds(5);  // an answer outside connect's budget
    // PLAY's answer to the first UDP RTP before falling back to TCP: cameras
    // send at once on PLAY (their first picture is ready or comes within a
    // picture time), so the wait is PLAY's round trip and three picture
    // times (a=framerate), within these bounds; what shows UDP will not do
    // sooner leaves it sooner.
    Duration udpGrace = Duration::Millis(700);       // the ceiling
    Duration udpGraceFloor = Duration::Millis(300);  // a camera that starts a little late
    Duration teardownTimeout = Duration::Seconds(2);
    // What connect must still have left for a second session after the camera
    // closed the first inside connect: a whole conversation and a picture.
    Duration retryMinimum = Duration::Seconds(2);
    std::string retryTunnelCookie;  // random, from the caller: the second tunnel's (empty: tunnelCookie)
    RequestLimits limits;  // redirects, requests per resource
    RtpReceiverSettings reception;
};

// What the session has learnt that outlives an attempt, handed whole to the
// next one. The challenges met are the Authorizer's, which every attempt
// shares; it answers one only over the connection it came over (host, port,
// TLS), and only where the policy lets credentials go.
struct SessionLearned {
    TransportHistory transport;  // UDP tried, left and why, TCP refused, back on UDP
    // The request policy's memory: the target its redirects reached (the
    // next attempt's connection and first request go there) and whether a
    // connection on the way was TLS. None before a retry: the caller's URL.
    std::optional<PolicyMemory> policy;
    // The camera's figures, as the last PLAY showed them.
    std::optional<Duration> playRoundTrip;
    double frameRate = 0;  // a=framerate; 0: not given
    std::optional<Failure> firstFailure;  // the first attempt's, once a second one runs
};

class RtspSessionEngine : private RtspFrameSink {
public:
    enum class Phase {
        Idle, Opening, TunnelGet, TunnelPost, BindingUdp, Conversing, Connected, Delivering, TearingDown, Closed, Failed
    };

    RtspSessionEngine(RtspSessionSettings settings, Authorizer& authorizer);

    // Inputs. `now` never goes back.
    void Connect(Instant now);
    void OnConnectionOpened(const RtspConnectionInfo& info, Instant now);
    void OnPostOpened(Instant now);
    void OnUdpBound(std::uint16_t rtpPort, Instant now);  // after BindUdpPair
    // The connection asked for could not be opened while retrying(): connect
    // ends with the first session's failure. (Outside a retry the caller's
    // own error ends connect.)
    void OnOpenFailed(Instant now);
    void OnReceived(std::string_view bytes, Instant now);  // from the RTSP connection (the tunnel's GET)
    void OnConnectionClosed(Instant now);
    void OnDatagram(RtspSocket socket, const std::uint8_t* data, std::size_t size, const SocketAddress& from, Instant now);
    void Start(Instant now);     // delivery begins
    void Teardown(Instant now);  // end the session: TEARDOWN, bounded
    void OnTimer(Instant now);

    // Outputs.
    std::optional<RtspIo> NextIo();
    bool TakeSample(Sample& out);
    std::optional<Instant> NextDeadline() const;

    // State.
    Phase phase() const { return static_cast<Phase>(m_phase.index()); }
    bool connected() const { return phase() == Phase::Connected || phase() == Phase::Delivering; }
    // Connect succeeded, whatever came after it: a failure behind the first
    // picture in the same round is the delivery's, for an error event.
    bool connectSucceeded() const { return m_connectSucceeded; }
    bool done() const { return phase() == Phase::Closed || phase() == Phase::Failed; }
    // Sticky; its phase and attempt filled in, the request's method, CSeq
    // and status where the conversation decided it.
    const std::optional<Failure>& failure() const { return m_failure; }
    // After Connect.
    const RtspClient& client() const { return *m_attempt->client; }
    // Before the first connection opens there is none.
    const RtspClient* clientIfAny() const { return m_attempt->client ? &*m_attempt->client : nullptr; }
    const SessionLearned& learned() const { return m_learned; }
    // RTP comes over the RTSP connection because UDP was given up (refused,
    // or left on a guess): what the counters line says "fell back to TCP" for.
    bool fellBackToTcp() const { return transportHistory().fellBackToTcp(); }
    // UDP was left, the camera refused the interleaved SETUP, and UDP was set up again.
    bool backOnUdp() const { return transportHistory().backOnUdp(); }
    // The transport's history as it stands: the conversation's, which began
    // from what the attempt before handed over.
    const TransportHistory& transportHistory() const {
        return m_attempt->client ? m_attempt->client->history() : m_learned.transport;
    }
    // Connect is on its second session (the first one closed by the camera).
    bool retrying() const { return m_attempt->number > 1 && !m_connectSucceeded && !done(); }
    bool retried() const { return m_attempt->number > 1; }
    const RtpReceiver& receiver() const { return m_attempt->receiver; }
    const RtspSessionSettings& settings() const { return m_settings; }

private:
    // The phases, each with its own data.
    struct Idle {};
    struct Opening {
        Instant deadline;
        bool reconnect = false;  // for the client (OnConnected, not Start): the request it holds
    };
    struct TunnelGet {
        ResponseHeadParser head{Protocol::Http};
        Instant deadline;  // the answer may take what is left of connect
        bool reconnect = false;  // as Opening's: the tunnel is a new one for the request the client holds
    };
    struct TunnelPost {
        Instant deadline;
        bool reconnect = false;
    };
    struct BindingUdp {};  // BindUdpPair asked, OnUdpBound not yet come
    struct Conversing {};
    struct Connected {};
    struct Delivering {};
    struct TearingDown {
        Instant deadline;
    };
    struct Closed {};
    struct Failed {};
    using PhaseState = std::variant<Idle, Opening, TunnelGet, TunnelPost, BindingUdp, Conversing, Connected, Delivering,
                                    TearingDown, Closed, Failed>;

    // Where the camera's RTP comes from and RTCP goes (firewall punches,
    // receiver reports over UDP).
    struct CameraPorts {
        IpAddress ip;
        std::uint16_t rtp = 0;
        std::uint16_t rtcp = 0;
        bool haveRtcp = false;
    };
    // One attempt of the session: everything a retry replaces.
    struct Attempt {
        Attempt(const RtspSessionSettings& settings, int attemptNumber, const MediaUrl& to)
            : number(attemptNumber), host(to.host), port(to.port), receiver(settings.reception) {}
        int number = 1;
        // Where the connection goes: the caller's URL (a retry: where the
        // attempt before reached) until a redirect names another host or port.
        std::string host;
        std::uint16_t port = 0;
        std::optional<RtspClient> client;
        RtpReceiver receiver;
        std::uint16_t udpPort = 0;  // the UDP pair's RTP port as bound now
        bool described = false;     // DESCRIBE gave a usable track: SETUP has gone out
        bool videoRtp = false;      // the conversation has seen video RTP on the transport in force
        CameraPorts camera;
        std::string cname;
        std::string afterTunnelHead;  // RTSP bytes that came behind the tunnel's answer
    };

    // Interleaved RTP and RTCP, by channel, as the client reads them.
    void OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Instant now) override;
    void OpenConnection(bool reconnect, Instant now);
    void OnTunnelAnswer(std::string_view bytes, Instant now);
    void BeginConversation(bool reconnect, Instant now);
    void StartConversation(bool reconnect, Instant now);
    void Pump(Instant now);
    void HandleEvent(const RtspEvent& event, Instant now);
    void OnReconnect(Instant now);
    void OnTransportDropped();
    bool MayRetry(const Failure& failure, Instant now) const;
    void Retry(Failure first, Instant now);
    void OnTransportReady(Instant now);
    void SendFirewallPunches();
    void SendReport(Instant now);
    void FlushOutput();
    void CheckConnect(Instant now);
    RtpStart PlayStart() const;
    void CheckDelivery();
    void Fail(Failure failure);
    void Fail(FailureKind kind, std::string text);
    void Finish();  // Closed: the connection and the UDP pair closed
    void Emit(RtspIo io) { m_io.push_back(std::move(io)); }
    // A line for the diagnostic log.
    void Note(std::string text) {
        RtspIo note;
        note.kind = RtspIo::Kind::Note;
        note.bytes = std::move(text);
        Emit(std::move(note));
    }
    void SendOn(RtspSocket socket, std::string bytes, SocketAddress to = {});
    bool Talking() const {
        const Phase p = phase();
        return p == Phase::Conversing || connected() || p == Phase::TearingDown;
    }
    std::string PhaseName() const;
    const std::string& TunnelCookie() const;
    bool Tunnelled() const { return m_settings.url.kind == UrlKind::RtspHttp; }

    RtspSessionSettings m_settings;
    Authorizer& m_authorizer;
    PhaseState m_phase;
    std::optional<Budget> m_budget;  // from Connect
    std::optional<Attempt> m_attempt;  // always one; a retry emplaces the next
    SessionLearned m_learned;
    RtspConnectionInfo m_connection;
    bool m_connectionOpen = false;
    bool m_connectSucceeded = false;
    std::deque<RtspIo> m_io;
    std::optional<Failure> m_failure;
};

// "attempt 2, SETUP (CSeq 4, 461), phase setting up: ..." for the log.
std::string FailureContext(const Failure& failure);

}  // namespace media
