// RtspSessionEngine.h: a whole RTSP session of the component, without I/O.
//   RtspSocket            the sockets a session moves bytes on
//   RtspIo                what the caller must do next: open or close a
//                         connection or the UDP pair, send bytes
//   RtspConnectionInfo    what the caller knows of an opened connection
//   RtspSessionSettings   the URL, the mode, every time and limit (shrinkable for tests and fuzzers)
//   SessionFailureKind    why the session cannot go on, by kind
//   SessionFailure        kind and text (sticky)
//   RtspSessionEngine     fed the connection's bytes, datagrams with their
//                         sender and the time; gives socket work, samples,
//                         its state and its next deadline
//
// It holds the conversation (RtspClient), the HTTP tunnel's handshake, the
// reception (RtpReceiver) and what connect, start and delivery decide:
// connect ends once RTP of the video track has come after PLAY and the
// picture size is known; delivery then runs until the camera, a timeout or
// Teardown ends it.
//
//   Idle --Connect--> Opening --opened--> [TunnelGet --200--> TunnelPost --opened-->]
//     Conversing --video RTP and a size--> Connected --Start--> Delivering
//        |  (Reconnect: Opening again, the request held)               |
//        |  (Retry: the camera closed after DESCRIBE, before the first whole
//        |   picture: once, a new session from Opening, a new client)  |
//        v                                                             v
//   Failed(kind, text) <------------------ any phase ----------- TearingDown --> Closed
//
// A retry's own failure is not reported: connect ends with the first
// session's (the operator's message is the one a single session gives).
// The failure is sticky: the first one stays, whatever follows. Teardown
// from any phase with the conversation alive (a failure of reception leaves
// it so) sends TEARDOWN and waits for the answer, bounded; otherwise it
// closes at once.
#pragma once

#include "component/media/common/Address.h"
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

namespace media {

enum class RtspSocket {
    Connection,  // RTSP, or the tunnel's GET (camera to us)
    Post,        // the tunnel's POST (us to camera)
    Rtp,
    Rtcp,
};

struct RtspIo {
    enum class Kind {
        OpenConnection,   // connect to host:port by `deadline`, then OnConnectionOpened
        OpenPost,         // the tunnel's second connection to the same camera, then OnPostOpened
        CloseConnection,  // the RTSP connection (both of the tunnel's)
        Send,             // bytes on `socket`; datagrams to `to`
        BindUdpPair,      // an even port and the next, of the connection's family, then OnUdpBound
        BindUdp,          // the UDP pair again on rtpPort and rtcpPort (the camera chose them)
        JoinMulticast,    // the UDP pair joined to group `ip` on rtpPort and rtcpPort,
                          // on the interface of the RTSP connection
        CloseUdp,
        Note,             // `bytes`: a line for the diagnostic log (the transport chosen)
    };
    Kind kind = Kind::Send;
    RtspSocket socket = RtspSocket::Connection;
    std::string host;      // OpenConnection
    std::uint16_t port = 0;
    SocketAddress to;      // Send on Rtp/Rtcp
    std::uint32_t group = 0;  // JoinMulticast (IPv4, network order)
    std::uint16_t rtpPort = 0;
    std::uint16_t rtcpPort = 0;
    Micros deadline = 0;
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
    Micros connectBudget = 14000 * 1000;  // Connect as a whole
    Micros phaseTimeout = 5000 * 1000;    // opening a connection, the tunnel's GET, the first whole picture
    Micros requestTimeout = 5000 * 1000;
    // PLAY's answer to the first UDP RTP before falling back to TCP: cameras
    // send at once on PLAY (their first picture is ready or comes within a
    // picture time), so the wait is PLAY's round trip and three picture
    // times (a=framerate), within these bounds; what shows UDP will not do
    // sooner leaves it sooner.
    Micros udpGrace = 700 * 1000;       // the ceiling
    Micros udpGraceFloor = 300 * 1000;  // a camera that starts a little late
    Micros firstRtpTimeout = 5000 * 1000;
    Micros teardownTimeout = 2000 * 1000;
    // What connect must still have left for a second session after the camera
    // closed the first inside connect: a whole conversation and a picture.
    Micros retryMinimum = 2000 * 1000;
    std::string retryTunnelCookie;  // random, from the caller: the second tunnel's (empty: tunnelCookie)
    RequestLimits limits;  // redirects, requests per resource
    RtpReceiverSettings reception;
};

enum class SessionFailureKind {
    ConnectFailed, Timeout, Unauthorized, NotFound, Protocol, Unsupported, ConnectionLost,
    SessionEnded, NoRtp, NoPicture, ServerStatus, BadUrl,
};

struct SessionFailure {
    SessionFailureKind kind = SessionFailureKind::Protocol;
    std::string text;
};

class RtspSessionEngine : private RtspFrameSink {
public:
    enum class Phase { Idle, Opening, TunnelGet, TunnelPost, Conversing, Connected, Delivering, TearingDown, Closed, Failed };

    RtspSessionEngine(RtspSessionSettings settings, Authorizer& authorizer);

    // Inputs. `now` never goes back.
    void Connect(Micros now);
    void OnConnectionOpened(const RtspConnectionInfo& info, Micros now);
    void OnPostOpened(Micros now);
    void OnUdpBound(std::uint16_t rtpPort, Micros now);  // after BindUdpPair
    // The connection asked for could not be opened while retrying(): connect
    // ends with the first session's failure. (Outside a retry the caller's
    // own error ends connect.)
    void OnOpenFailed(Micros now);
    void OnReceived(std::string_view bytes, Micros now);  // from the RTSP connection (the tunnel's GET)
    void OnConnectionClosed(Micros now);
    void OnDatagram(RtspSocket socket, const std::uint8_t* data, std::size_t size, const SocketAddress& from, Micros now);
    void Start(Micros now);     // delivery begins
    void Teardown(Micros now);  // end the session: TEARDOWN, bounded
    void OnTimer(Micros now);

    // Outputs.
    std::optional<RtspIo> NextIo();
    bool TakeSample(Sample& out);
    Micros NextDeadline() const;  // 0: none

    // State.
    Phase phase() const { return m_phase; }
    bool connected() const { return m_phase == Phase::Connected || m_phase == Phase::Delivering; }
    // Connect succeeded, whatever came after it: a failure behind the first
    // picture in the same round is the delivery's, for an error event.
    bool connectSucceeded() const { return m_connectSucceeded; }
    bool done() const { return m_phase == Phase::Closed || m_phase == Phase::Failed; }
    const std::optional<SessionFailure>& failure() const { return m_failure; }
    // After Connect.
    const RtspClient& client() const { return *m_client; }
    bool fellBackToTcp() const { return m_fellBack && !backOnUdp(); }
    // UDP was left, the camera refused the interleaved SETUP, and UDP was set up again.
    bool backOnUdp() const { return m_client && m_client->backOnUdp(); }
    // Connect is on its second session (the first one closed by the camera).
    bool retrying() const { return m_retried && !m_connectSucceeded && !done(); }
    bool retried() const { return m_retried; }
    const RtpReceiver& receiver() const { return m_receiver; }
    const RtspSessionSettings& settings() const { return m_settings; }

private:
    // Interleaved RTP and RTCP, by channel, as the client reads them.
    void OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Micros now) override;
    void OpenConnection(Micros now);
    void OnTunnelAnswer(std::string_view bytes, Micros now);
    void BeginConversation(Micros now);
    void StartConversation(Micros now);
    void Pump(Micros now);
    void HandleEvent(const RtspEvent& event, Micros now);
    void OnReconnect(Micros now);
    bool MayRetry(RtspFailure failure, Micros now) const;
    void Retry(SessionFailure first, Micros now);
    void OnTransportReady(Micros now);
    void SendFirewallPunches();
    void SendReport(Micros now);
    void FlushOutput();
    void CheckConnect(Micros now);
    RtpStart PlayStart() const;
    void CheckDelivery();
    void Fail(SessionFailureKind kind, std::string text);
    void Emit(RtspIo io) { m_io.push_back(std::move(io)); }
    // A line for the diagnostic log.
    void Note(std::string text) {
        RtspIo note;
        note.kind = RtspIo::Kind::Note;
        note.bytes = std::move(text);
        Emit(std::move(note));
    }
    void SendOn(RtspSocket socket, std::string bytes, SocketAddress to = {});
    bool Conversing() const { return m_phase == Phase::Conversing || connected() || m_phase == Phase::TearingDown; }
    Micros PhaseDeadline(Micros now) const;
    const std::string& TunnelCookie() const;

    RtspSessionSettings m_settings;
    Phase m_phase = Phase::Idle;
    Authorizer& m_authorizer;
    std::optional<RtspClient> m_client;
    RtpReceiver m_receiver;
    std::deque<RtspIo> m_io;
    std::optional<SessionFailure> m_failure;

    // Opening: where and by when.
    std::string m_host;
    std::uint16_t m_port = 0;
    Micros m_openDeadline = 0;
    bool m_reconnecting = false;  // Opening again for the client (OnConnected, not Start)
    RtspConnectionInfo m_connection;
    bool m_connectionOpen = false;
    // TunnelGet: the answer's head, and RTSP bytes that came behind it.
    ResponseHeadParser m_tunnelHead{Protocol::Http};
    std::string m_afterTunnelHead;

    // Conversing.
    RtspTransportMode m_mode = RtspTransportMode::UdpThenTcp;  // what the next client's SETUP asks for
    bool m_described = false;  // this session's DESCRIBE gave a usable track: SETUP has gone out
    bool m_retried = false;
    std::optional<SessionFailure> m_firstFailure;  // the first session's, while retrying
    Micros m_connectEnds = 0;
    bool m_videoRtp = false;
    Micros m_firstVolDeadline = 0;
    bool m_leavingUdp = false;  // UDP abandoned, the conversation's TransportDropped not yet handled
    bool m_onUdp = false;       // RTP over UDP (or multicast) is the transport in force
    bool m_tunnelled = false;
    bool m_fellBack = false;
    bool m_connectSucceeded = false;
    Phase m_resumePhase = Phase::Conversing;  // after a reconnect
    Micros m_teardownDeadline = 0;
    std::uint16_t m_udpPort = 0;  // the UDP pair's RTP port as bound now
    bool m_bindingUdp = false;    // BindUdpPair asked, OnUdpBound not yet come

    // Where RTP goes back to (firewall punches, receiver reports over UDP).
    IpAddress m_serverIp;
    std::uint16_t m_serverRtpPort = 0;
    std::uint16_t m_serverRtcpPort = 0;
    bool m_haveServerRtcp = false;
    std::string m_cname;
};

const char* SessionFailureName(SessionFailureKind kind);

}  // namespace media
