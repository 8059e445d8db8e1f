#include "component/media/rtsp/RtspSessionEngine.h"

#include "component/media/common/Base64.h"
#include "component/media/common/Clock.h"
#include "component/media/rtp/Rtcp.h"
#include "component/media/common/Address.h"
#include "component/media/rtp/RtpSource.h"

#include <algorithm>
#include <utility>

namespace media {

namespace {

RtspTransportMode ModeOf(UrlKind kind) {
    switch (kind) {
    case UrlKind::RtspTcp:
    case UrlKind::RtspHttp: return RtspTransportMode::Tcp;
    case UrlKind::RtspMulticast: return RtspTransportMode::Multicast;
    default: return RtspTransportMode::UdpThenTcp;
    }
}

SessionFailureKind KindOf(RtspFailure failure) {
    switch (failure) {
    case RtspFailure::ConnectFailed: return SessionFailureKind::ConnectFailed;
    case RtspFailure::Timeout: return SessionFailureKind::Timeout;
    case RtspFailure::Unauthorized: return SessionFailureKind::Unauthorized;
    case RtspFailure::NotFound: return SessionFailureKind::NotFound;
    case RtspFailure::Protocol: return SessionFailureKind::Protocol;
    case RtspFailure::Unsupported: return SessionFailureKind::Unsupported;
    case RtspFailure::ConnectionLost: return SessionFailureKind::ConnectionLost;
    case RtspFailure::SessionEnded: return SessionFailureKind::SessionEnded;
    case RtspFailure::NoRtp: return SessionFailureKind::NoRtp;
    case RtspFailure::ServerStatus: return SessionFailureKind::ServerStatus;
    case RtspFailure::BadUrl: return SessionFailureKind::BadUrl;
    case RtspFailure::None: break;
    }
    return SessionFailureKind::Protocol;
}

SessionFailureKind KindOf(ReceptionFailureKind kind) {
    switch (kind) {
    case ReceptionFailureKind::SessionEnded: return SessionFailureKind::SessionEnded;
    case ReceptionFailureKind::NoRtp: return SessionFailureKind::NoRtp;
    case ReceptionFailureKind::NoPicture: return SessionFailureKind::NoPicture;
    }
    return SessionFailureKind::NoRtp;
}

std::uint16_t RtcpPortOf(const PortRange& ports) {
    return ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1);
}

}  // namespace

const char* SessionFailureName(SessionFailureKind kind) {
    switch (kind) {
    case SessionFailureKind::ConnectFailed: return "connect failed";
    case SessionFailureKind::Timeout: return "timeout";
    case SessionFailureKind::Unauthorized: return "unauthorized";
    case SessionFailureKind::NotFound: return "not found";
    case SessionFailureKind::Protocol: return "protocol";
    case SessionFailureKind::Unsupported: return "unsupported";
    case SessionFailureKind::ConnectionLost: return "connection lost";
    case SessionFailureKind::SessionEnded: return "session ended";
    case SessionFailureKind::NoRtp: return "no RTP";
    case SessionFailureKind::NoPicture: return "no picture";
    case SessionFailureKind::ServerStatus: return "server status";
    case SessionFailureKind::BadUrl: return "bad URL";
    }
    return "?";
}

RtspSessionEngine::RtspSessionEngine(RtspSessionSettings settings, Authorizer& authorizer)
    : m_settings(std::move(settings)), m_authorizer(authorizer), m_receiver(m_settings.reception),
      m_mode(ModeOf(m_settings.url.kind)), m_tunnelled(m_settings.url.kind == UrlKind::RtspHttp),
      m_udpPort(m_settings.clientRtpPort) {}

const std::string& RtspSessionEngine::TunnelCookie() const {
    return m_retried && !m_settings.retryTunnelCookie.empty() ? m_settings.retryTunnelCookie : m_settings.tunnelCookie;
}

Micros RtspSessionEngine::PhaseDeadline(Micros now) const {
    const Micros phase = now + m_settings.phaseTimeout;
    return m_phase == Phase::Connected || m_phase == Phase::Delivering || !m_connectEnds ? phase
                                                                                          : std::min(phase, m_connectEnds);
}

// --- the connection ---

void RtspSessionEngine::Connect(Micros now) {
    if (m_phase != Phase::Idle) return;
    m_connectEnds = now + m_settings.connectBudget;
    m_host = m_settings.url.host;
    m_port = m_settings.url.port;
    m_phase = Phase::Conversing;
    OpenConnection(now);
}

void RtspSessionEngine::OpenConnection(Micros now) {
    m_resumePhase = m_phase;
    m_openDeadline = PhaseDeadline(now);
    m_phase = Phase::Opening;
    if (m_connectionOpen) Emit({RtspIo::Kind::CloseConnection});
    m_connectionOpen = false;
    RtspIo open;
    open.kind = RtspIo::Kind::OpenConnection;
    open.host = m_host;
    open.port = m_port;
    open.deadline = m_openDeadline;
    Emit(std::move(open));
}

void RtspSessionEngine::OnConnectionOpened(const RtspConnectionInfo& info, Micros now) {
    if (m_phase != Phase::Opening) return;
    m_connection = info;
    m_connectionOpen = true;
    if (!m_tunnelled) return BeginConversation(now);
    // RTSP over HTTP as QuickTime and the cameras that copied it do: a GET
    // whose answer carries the server's RTSP bytes, and a POST whose body
    // carries ours in base64, tied together by x-sessioncookie; the content
    // type application/x-rtsp-tunnelled on both.
    m_phase = Phase::TunnelGet;
    m_tunnelHead.Reset();
    m_afterTunnelHead.clear();
    SendOn(RtspSocket::Connection, "GET " + m_settings.url.path + " HTTP/1.0\r\nAccept: application/x-rtsp-tunnelled\r\n" +
                                       "x-sessioncookie: " + TunnelCookie() + "\r\nHost: " +
                                       HostHeader(m_settings.url) +
                                       "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: " +
                                       m_settings.userAgent + "\r\n\r\n");
}

void RtspSessionEngine::OnTunnelAnswer(std::string_view bytes, Micros now) {
    Result<std::size_t> fed = m_tunnelHead.Feed(bytes);
    if (fed.invalid())
        return Fail(SessionFailureKind::Protocol,
                    "camera's answer to the HTTP tunnel's GET does not parse (" + fed.error().what + ")");
    if (!fed.ok()) return;
    m_afterTunnelHead.assign(bytes.substr(fed.value()));
    const ResponseHead& head = m_tunnelHead.head();
    if (head.status == 401) return Fail(SessionFailureKind::Unauthorized, "camera asks for credentials on the HTTP tunnel (401)");
    if (head.status == 404) return Fail(SessionFailureKind::NotFound, "stream not found (404)");
    if (head.status != 200)
        return Fail(SessionFailureKind::Unsupported,
                    "camera does not tunnel RTSP over HTTP (" + std::to_string(head.status) + " " + head.reason + ")");
    m_phase = Phase::TunnelPost;
    RtspIo open;
    open.kind = RtspIo::Kind::OpenPost;
    open.host = m_host;
    open.port = m_port;
    open.deadline = m_openDeadline;
    Emit(std::move(open));
    (void)now;
}

void RtspSessionEngine::OnPostOpened(Micros now) {
    if (m_phase != Phase::TunnelPost) return;
    // The length is never reached: the POST lasts as long as the session.
    SendOn(RtspSocket::Post, "POST " + m_settings.url.path +
                                 " HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n"
                                 "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\nx-sessioncookie: " +
                                 TunnelCookie() + "\r\nHost: " + HostHeader(m_settings.url) +
                                 "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: " + m_settings.userAgent +
                                 "\r\n\r\n");
    BeginConversation(now);
}

// The client comes to life with the first connection: over UDP it needs our
// ports, bound in the family of the address the connection reached.
void RtspSessionEngine::BeginConversation(Micros now) {
    if (m_client || m_mode != RtspTransportMode::UdpThenTcp || m_udpPort)
        return StartConversation(now);
    m_bindingUdp = true;
    Emit({RtspIo::Kind::BindUdpPair});
}

void RtspSessionEngine::OnUdpBound(std::uint16_t rtpPort, Micros now) {
    if (!m_bindingUdp) return;
    m_bindingUdp = false;
    m_udpPort = rtpPort;
    StartConversation(now);
}

void RtspSessionEngine::StartConversation(Micros now) {
    if (!m_client) {
        RtspClientConfig config;
        config.url = m_settings.url;
        config.userAgent = m_settings.userAgent;
        config.mode = m_mode;
        config.clientRtpPort = config.mode == RtspTransportMode::UdpThenTcp ? m_udpPort : 0;
        config.connectDeadline = m_connectEnds;
        config.requestTimeout = m_settings.requestTimeout;
        config.udpGrace = m_settings.udpGrace;
        config.udpGraceFloor = m_settings.udpGraceFloor;
        config.firstRtpTimeout = m_settings.firstRtpTimeout;
        config.teardownTimeout = m_settings.teardownTimeout;
        config.limits = m_settings.limits;
        m_client.emplace(config, m_authorizer, static_cast<RtspFrameSink*>(this));
    }
    m_phase = m_resumePhase;
    if (m_reconnecting) m_client->OnConnected(now);
    else m_client->Start(now);
    m_reconnecting = false;
    FlushOutput();
    if (!m_afterTunnelHead.empty()) {
        std::string bytes = std::move(m_afterTunnelHead);
        m_afterTunnelHead.clear();
        m_client->OnReceived(bytes, now);
    }
    Pump(now);
}

void RtspSessionEngine::OnReceived(std::string_view bytes, Micros now) {
    if (m_phase == Phase::TunnelGet) return OnTunnelAnswer(bytes, now);
    if (!Conversing() || !m_connectionOpen) return;
    m_client->OnReceived(bytes, now);
    Pump(now);
}

void RtspSessionEngine::OnConnectionClosed(Micros now) {
    const bool wasOpen = m_connectionOpen;
    m_connectionOpen = false;
    if (m_phase == Phase::TunnelGet || m_phase == Phase::TunnelPost) {
        return Fail(SessionFailureKind::ConnectFailed, "camera closed the HTTP tunnel's GET without answering");
    }
    if (!Conversing() || !wasOpen) return;
    m_client->OnConnectionClosed(now);
    Pump(now);
    if (m_phase == Phase::TearingDown) {
        m_phase = Phase::Closed;
        Emit({RtspIo::Kind::CloseUdp});
    }
}

void RtspSessionEngine::SendOn(RtspSocket socket, std::string bytes, SocketAddress to) {
    RtspIo io;
    io.kind = RtspIo::Kind::Send;
    io.socket = socket;
    io.bytes = std::move(bytes);
    io.to = to;
    Emit(std::move(io));
}

void RtspSessionEngine::FlushOutput() {
    if (!m_client) return;
    std::string output = m_client->TakeOutput();
    if (output.empty() || !m_connectionOpen) return;
    // Each piece is encoded whole, padding included: tunnel servers decode
    // the body piece by piece as it comes.
    if (!m_tunnelled) return SendOn(RtspSocket::Connection, std::move(output));
    SendOn(RtspSocket::Post, EncodeBase64(output));
    m_io.back().plain = std::move(output);
}

// --- RTP ---

void RtspSessionEngine::OnDatagram(RtspSocket socket, const std::uint8_t* data, std::size_t size, const SocketAddress& from,
                                   Micros now) {
    if (!Conversing() || m_phase == Phase::TearingDown || !m_onUdp) return;
    if (socket == RtspSocket::Rtp) {
        if (m_receiver.OnRtp(data, size, from, now) == RtpPacketFate::Taken || m_receiver.TookHeldRtp())
            m_client->OnVideoRtp(now);
    } else if (socket == RtspSocket::Rtcp) {
        m_receiver.OnRtcp(data, size, from, now);
    }
    Pump(now);
}

void RtspSessionEngine::OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Micros now) {
    if (m_receiver.OnInterleaved(channel, payload, now) == RtpPacketFate::Taken) m_client->OnVideoRtp(now);
}

bool RtspSessionEngine::TakeSample(Sample& out) { return m_receiver.TakeSample(out); }

// --- events of the conversation ---

void RtspSessionEngine::Pump(Micros now) {
    for (;;) {
        // UDP that has shown it will not do is left before anything it
        // brought can end connect.
        if (m_phase == Phase::Conversing && m_receiver.udpFailing() && m_client->AbandonUdp(now)) m_leavingUdp = true;
        // Connect ends with the first whole picture (its size known), as it
        // does over HTTP: a stream that breaks inside its first picture is a
        // failed connect, not a delivery that fails later. What came after
        // it in the same round (a failure too) is the delivery's.
        if (m_phase == Phase::Conversing && m_videoRtp && !m_leavingUdp && m_receiver.wholePicture()) {
            m_phase = Phase::Connected;
            m_connectSucceeded = true;
            break;
        }
        if (m_phase == Phase::Opening || m_phase == Phase::TunnelGet || m_phase == Phase::TunnelPost ||
            m_phase == Phase::Closed || m_phase == Phase::Failed)
            break;
        std::optional<RtspEvent> event = m_client->NextEvent();
        if (!event) break;
        HandleEvent(*event, now);
    }
    if (m_client) FlushOutput();
    if (m_phase == Phase::Conversing) CheckConnect(now);
    if (m_phase == Phase::TearingDown && m_client->closed()) {
        m_phase = Phase::Closed;
        Emit({RtspIo::Kind::CloseConnection});
        Emit({RtspIo::Kind::CloseUdp});
        m_connectionOpen = false;
    }
}

void RtspSessionEngine::HandleEvent(const RtspEvent& event, Micros now) {
    switch (event.kind) {
    case RtspEvent::Kind::Reconnect:
        return OnReconnect(now);
    case RtspEvent::Kind::Described: {
        m_described = true;
        const VideoTrack& track = m_client->track();
        m_receiver.SetTrack(track.payloadType, track.clockRate, track.config, track.encoding);
        return;
    }
    case RtspEvent::Kind::TransportReady:
        return OnTransportReady(now);
    case RtspEvent::Kind::TransportDropped:
        // The UDP pair stays bound until the camera has taken the
        // interleaved SETUP: one that refuses it gets UDP again on the same
        // ports. Meanwhile what still comes over UDP is the old set-up's.
        m_fellBack = true;
        m_onUdp = false;
        m_videoRtp = false;
        m_leavingUdp = false;
        m_firstVolDeadline = 0;
        m_receiver.DropSource();
        m_haveServerRtcp = false;
        return;
    case RtspEvent::Kind::Playing:
        if (m_client->transportKind() == RtspTransportKind::Udp && m_client->udpGraceInForce()) {
            Note("waiting " + DurationText(m_client->udpGraceInForce()) + " for RTP over UDP");
        }
        m_receiver.OnPlay(PlayStart(), now);
        if (m_receiver.TookHeldRtp()) m_client->OnVideoRtp(now);
        return;
    case RtspEvent::Kind::Streaming:
        m_videoRtp = true;
        return;
    case RtspEvent::Kind::Failed:
        if (MayRetry(event.failure, now)) return Retry({KindOf(event.failure), event.text}, now);
        return Fail(KindOf(event.failure), event.text);
    case RtspEvent::Kind::Closed:
        return;
    }
}

// Some cameras close the connection after a 401 or a TEARDOWN; a redirect
// may name another host or port.
void RtspSessionEngine::OnReconnect(Micros now) {
    const MediaUrl& target = m_client->target();
    if (target.host != m_host || target.port != m_port) {
        if (m_tunnelled) return Fail(SessionFailureKind::Unsupported, "camera redirects the HTTP tunnel to " + HostHeader(target));
        m_host = target.host;
        m_port = target.port;
    }
    m_reconnecting = true;
    OpenConnection(now);
}

// A camera that closes (or resets) the connection once it has described a
// stream we can play, before its first whole picture, is often one that
// mends with a new session: a stream slot freed late, an encoder
// restarting. What it said in words (401, 404, a status, an SDP or codec we
// cannot use) or did not say in time (a timeout) a second session would
// only hear again; before DESCRIBE's answer a close is the port not being
// the camera's RTSP at all. Once, and only with time left for a whole
// conversation and a picture.
bool RtspSessionEngine::MayRetry(RtspFailure failure, Micros now) const {
    if (failure != RtspFailure::ConnectionLost && failure != RtspFailure::ConnectFailed) return false;
    return !m_retried && m_phase == Phase::Conversing && m_described && now + m_settings.retryMinimum <= m_connectEnds;
}

// The whole session again, from the caller's URL (a redirect is followed
// anew, so credentials still go only where the caller named), with what the
// first one learnt: the transport that worked (interleaved where UDP was
// left) and the challenge, which the authorizer answers at once. New UDP
// sockets, so nothing the first session's stream still sends is taken.
void RtspSessionEngine::Retry(SessionFailure first, Micros now) {
    m_retried = true;
    Note("connect: " + first.text + "; a new session, once");
    m_firstFailure = std::move(first);
    // A camera that refused TCP after UDP was left streams over UDP only.
    if (m_mode == RtspTransportMode::UdpThenTcp && fellBackToTcp()) m_mode = RtspTransportMode::Tcp;
    if (m_udpPort || m_bindingUdp) Emit({RtspIo::Kind::CloseUdp});
    m_udpPort = 0;
    m_onUdp = false;
    m_bindingUdp = false;
    m_client.reset();
    m_receiver = RtpReceiver(m_settings.reception);
    m_described = false;
    m_videoRtp = false;
    m_firstVolDeadline = 0;
    m_leavingUdp = false;
    m_reconnecting = false;
    m_haveServerRtcp = false;
    m_serverRtpPort = 0;
    m_serverRtcpPort = 0;
    m_afterTunnelHead.clear();
    m_host = m_settings.url.host;
    m_port = m_settings.url.port;
    m_phase = Phase::Conversing;
    OpenConnection(now);
}

void RtspSessionEngine::OnOpenFailed(Micros) {
    if (!retrying()) return;
    Fail(m_firstFailure->kind, m_firstFailure->text);
}

void RtspSessionEngine::OnTransportReady(Micros now) {
    const TransportHeader& transport = m_client->transport();
    m_cname = "mediaparser@" + m_connection.localText;
    ReceptionPath path;
    path.playPending = true;  // TransportReady comes with PLAY on its way
    path.ourSsrc = m_settings.ourSsrc;
    path.cname = m_cname;
    const RtspTransportKind kind = m_client->transportKind();
    Note(kind == RtspTransportKind::Interleaved ? "transport: RTP interleaved on the RTSP connection"
         : kind == RtspTransportKind::Multicast ? "transport: RTP multicast to " + transport.destination
         : m_client->backOnUdp()                ? "transport: RTP over UDP again (the camera refused it on the RTSP connection)"
                                                : std::string("transport: RTP over UDP"));
    switch (kind) {
    case RtspTransportKind::Interleaved:
        m_onUdp = false;
        m_receiver.DropSource();
        m_haveServerRtcp = false;
        if (m_udpPort) Emit({RtspIo::Kind::CloseUdp});
        m_udpPort = 0;
        path.interleaved = true;
        path.rtpChannel = m_client->rtpChannel();
        path.rtcpChannel = m_client->rtcpChannel();
        path.canReport = true;
        m_receiver.SetPath(path, now);
        return;
    case RtspTransportKind::Multicast: {
        const std::optional<std::uint32_t> group = ParseIpv4(transport.destination);
        if (!group) return Fail(SessionFailureKind::Unsupported, "camera's multicast group is not an IPv4 address: " + transport.destination);
        if (!transport.port) return Fail(SessionFailureKind::Unsupported, "camera's multicast transport names no port");
        if (!m_connection.local.IsV4()) return Fail(SessionFailureKind::Unsupported, "RTP multicast over IPv6 is not supported");
        RtspIo join;
        join.kind = RtspIo::Kind::JoinMulticast;
        join.group = *group;
        join.rtpPort = transport.port->first;
        join.rtcpPort = RtcpPortOf(*transport.port);
        Emit(std::move(join));
        m_udpPort = transport.port->first;
        m_onUdp = true;
        if (transport.serverPort) {
            m_serverIp = m_connection.peer;
            m_serverRtcpPort = transport.serverPort->last;
            m_haveServerRtcp = transport.serverPort->last != transport.serverPort->first;
        }
        path.source = LiteralAddress(transport.source);
        path.rtspPeer = m_connection.peer;
        path.ssrc = transport.ssrc;
        path.canReport = m_haveServerRtcp;
        m_receiver.SetPath(path, now);
        return;
    }
    case RtspTransportKind::Udp:
        m_onUdp = true;
        break;
    }
    // RFC 2326 §12.39: a camera that picks other client ports sends there.
    if (transport.clientPort && transport.clientPort->first != m_udpPort) {
        RtspIo bind;
        bind.kind = RtspIo::Kind::BindUdp;
        bind.rtpPort = transport.clientPort->first;
        bind.rtcpPort = RtcpPortOf(*transport.clientPort);
        Emit(std::move(bind));
        m_udpPort = transport.clientPort->first;
    }
    const std::optional<IpAddress> source = LiteralAddress(transport.source);
    if (transport.serverPort) {
        // The camera's sockets are where it sends from when it says so.
        m_serverIp = source && source->IsV4() == m_connection.peer.IsV4() ? *source : m_connection.peer;
        m_serverRtpPort = transport.serverPort->first;
        m_serverRtcpPort = RtcpPortOf(*transport.serverPort);
        m_haveServerRtcp = true;
        path.serverRtpPort = m_serverRtpPort;
        path.serverRtcpPort = m_serverRtcpPort;
    }
    path.source = source;
    path.rtspPeer = m_connection.peer;
    path.ssrc = transport.ssrc;
    path.canReport = m_haveServerRtcp;
    m_receiver.SetPath(path, now);
    SendFirewallPunches();
}

// RFC 2326 gives no way through NAT or a stateful firewall; what clients do
// (and RFC 7604 §3 describes) is to send first: a datagram from our RTP and
// from our RTCP port to the camera's ports opens the way back for its
// answer. An RTP packet with no payload, which a receiver discards, and an
// empty receiver report.
void RtspSessionEngine::SendFirewallPunches() {
    if (!m_haveServerRtcp) return;
    std::string empty(12, '\0');
    empty[0] = static_cast<char>(0x80);
    empty[1] = static_cast<char>(m_receiver.payloadType() & 0x7F);
    for (int i = 0; i < 4; ++i) empty[8 + i] = static_cast<char>(m_settings.ourSsrc >> (24 - 8 * i));
    SendOn(RtspSocket::Rtp, std::move(empty), {m_serverIp, m_serverRtpPort});
    auto report = BuildReceiverReport(m_settings.ourSsrc, nullptr, m_cname);
    if (report.ok())
        SendOn(RtspSocket::Rtcp, std::string(report.value().begin(), report.value().end()), {m_serverIp, m_serverRtcpPort});
}

void RtspSessionEngine::SendReport(Micros now) {
    std::optional<ByteVector> report = m_receiver.TakeReport(now);
    if (!report) return;
    const std::string bytes(report->begin(), report->end());
    if (m_client->transportKind() == RtspTransportKind::Interleaved) {
        m_client->SendInterleaved(m_client->rtcpChannel(), bytes);
        FlushOutput();
    } else {
        SendOn(RtspSocket::Rtcp, bytes, {m_serverIp, m_serverRtcpPort});
    }
}

// --- connect, start, delivery, the end ---

// RTP-Info (RFC 2326 12.33) of PLAY's answer, for the track set up: the
// sequence number and timestamp its first packet carries.
RtpStart RtspSessionEngine::PlayStart() const {
    auto entries = ParseRtpInfo(m_client->playRtpInfo());
    if (!entries.ok()) return {};
    const RtpInfoEntry* entry = FindRtpInfo(entries.value(), m_client->controlUrl());
    if (!entry) return {};
    return {entry->seq, entry->rtptime};
}

void RtspSessionEngine::CheckConnect(Micros now) {
    if (m_videoRtp && !m_firstVolDeadline) m_firstVolDeadline = PhaseDeadline(now);
    if (m_firstVolDeadline && now >= m_firstVolDeadline)
        return Fail(SessionFailureKind::Timeout,
                    (m_receiver.sizeKnown() ? "no whole picture from camera within " : "no VOL header from camera within ") +
                        DurationText(m_settings.phaseTimeout));
    if (now >= m_connectEnds)
        return Fail(SessionFailureKind::Timeout, "connect did not finish within " + DurationText(m_settings.connectBudget));
}

void RtspSessionEngine::CheckDelivery() {
    if (m_receiver.byeReceived()) return Fail(SessionFailureKind::SessionEnded, "camera ended the session (RTCP BYE)");
    if (const std::optional<ReceptionFailure>& failure = m_receiver.failure()) Fail(KindOf(failure->kind), failure->text);
}

void RtspSessionEngine::Start(Micros now) {
    if (m_phase != Phase::Connected) return;
    m_phase = Phase::Delivering;
    m_receiver.Start(now);
    CheckDelivery();
}

void RtspSessionEngine::OnTimer(Micros now) {
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Opening:
    case Phase::TunnelPost:
    case Phase::Closed:
    case Phase::Failed:
        return;
    case Phase::TunnelGet:
        if (now >= m_openDeadline)
            Fail(SessionFailureKind::Timeout,
                 "no answer from camera to the HTTP tunnel's GET within " + DurationText(m_settings.phaseTimeout));
        return;
    case Phase::TearingDown:
        m_client->OnTimer(now);
        Pump(now);
        if (m_phase == Phase::TearingDown && now >= m_teardownDeadline) {
            m_phase = Phase::Closed;
            Emit({RtspIo::Kind::CloseConnection});
            Emit({RtspIo::Kind::CloseUdp});
            m_connectionOpen = false;
        }
        return;
    case Phase::Conversing:
    case Phase::Connected:
    case Phase::Delivering:
        break;
    }
    m_client->OnTimer(now);
    m_receiver.OnTimer(now);
    if (m_receiver.TookHeldRtp()) m_client->OnVideoRtp(now);
    Pump(now);
    if (connected()) {
        SendReport(now);
        CheckDelivery();
    }
}

void RtspSessionEngine::Teardown(Micros now) {
    if (m_phase == Phase::TearingDown || m_phase == Phase::Closed) return;
    const bool talking = m_client && !m_client->closed() && m_connectionOpen && m_phase != Phase::Opening &&
                         m_phase != Phase::TunnelGet && m_phase != Phase::TunnelPost;
    if (!talking) {
        m_phase = Phase::Closed;
        Emit({RtspIo::Kind::CloseConnection});
        Emit({RtspIo::Kind::CloseUdp});
        m_connectionOpen = false;
        return;
    }
    m_phase = Phase::TearingDown;
    m_teardownDeadline = now + m_settings.teardownTimeout;
    m_client->Teardown(now);
    Pump(now);
}

void RtspSessionEngine::Fail(SessionFailureKind kind, std::string text) {
    // The second session's failure says nothing the first did not: connect
    // ends as a single session would have ended it.
    if (!m_failure && m_firstFailure && !m_connectSucceeded) m_failure = *m_firstFailure;
    if (!m_failure) m_failure = SessionFailure{kind, std::move(text)};
    if (m_phase == Phase::TearingDown || m_phase == Phase::Closed) return;
    m_phase = Phase::Failed;
}

std::optional<RtspIo> RtspSessionEngine::NextIo() {
    if (m_io.empty()) return std::nullopt;
    RtspIo io = std::move(m_io.front());
    m_io.pop_front();
    return io;
}

Micros RtspSessionEngine::NextDeadline() const {
    Micros next = 0;
    auto consider = [&next](Micros at) {
        if (at && (!next || at < next)) next = at;
    };
    switch (m_phase) {
    case Phase::TunnelGet: consider(m_openDeadline); break;
    case Phase::Conversing:
        consider(m_connectEnds);
        consider(m_firstVolDeadline);
        [[fallthrough]];
    case Phase::Connected:
    case Phase::Delivering:
        consider(m_client->NextDeadline());
        consider(m_receiver.NextDeadline());
        break;
    case Phase::TearingDown:
        consider(m_client->NextDeadline());
        consider(m_teardownDeadline);
        break;
    default: break;
    }
    return next;
}

}  // namespace media
