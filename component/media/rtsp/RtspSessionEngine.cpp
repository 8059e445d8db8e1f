#include "component/media/rtsp/RtspSessionEngine.h"

#include "component/media/common/Base64.h"
#include "component/media/common/Wipe.h"
#include "component/media/rtp/Rtcp.h"
#include "component/media/common/Address.h"
#include "component/media/rtp/RtpSource.h"

#include <algorithm>
#include <cstdio>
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

// The receiver's own failure kinds, once, where they enter the session's.
FailureKind KindOf(ReceptionFailureKind kind) {
    switch (kind) {
    case ReceptionFailureKind::SessionEnded: return FailureKind::SessionEnded;
    case ReceptionFailureKind::NoRtp: return FailureKind::NoRtp;
    case ReceptionFailureKind::NoPicture: return FailureKind::NoPicture;
    }
    return FailureKind::NoRtp;
}

std::uint16_t RtcpPortOf(const PortRange& ports) {
    return ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1);
}

std::string Millis(Duration d) { return std::to_string(d.millis()) + " ms"; }

}  // namespace

std::string FailureContext(const Failure& failure) {
    std::string text = "attempt " + std::to_string(failure.attempt);
    if (!failure.phase.empty()) text += ", " + failure.phase;
    if (!failure.method.empty()) {
        text += ", " + failure.method;
        if (failure.cseq) text += " CSeq " + std::to_string(*failure.cseq);
        if (failure.status) text += " answered " + std::to_string(failure.status);
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(FailureCode(failure.kind)));
    return text + " (" + code + "): " + failure.text;
}

RtspSessionEngine::RtspSessionEngine(RtspSessionSettings settings, Authorizer& authorizer)
    : m_settings(std::move(settings)), m_authorizer(authorizer) {
    m_attempt.emplace(m_settings, 1, m_settings.url);
    m_attempt->udpPort = m_settings.clientRtpPort;
}

const std::string& RtspSessionEngine::TunnelCookie() const {
    return m_attempt->number > 1 && !m_settings.retryTunnelCookie.empty() ? m_settings.retryTunnelCookie
                                                                         : m_settings.tunnelCookie;
}

std::string RtspSessionEngine::PhaseName() const {
    switch (phase()) {
    case Phase::Idle: return "idle";
    case Phase::Opening: return "opening the connection";
    case Phase::TunnelGet: return "the HTTP tunnel's GET";
    case Phase::TunnelPost: return "the HTTP tunnel's POST";
    case Phase::BindingUdp: return "binding the UDP pair";
    case Phase::Conversing:
        if (m_attempt->client && m_attempt->videoRtp) return "first picture";
        return m_attempt->client ? m_attempt->client->stateName() : "conversing";
    case Phase::Connected: return "connected";
    case Phase::Delivering: return "delivery";
    case Phase::TearingDown: return "tearing down";
    case Phase::Closed: return "closed";
    case Phase::Failed: return "failed";
    }
    return "?";
}

// --- the connection ---

void RtspSessionEngine::Connect(Instant now) {
    if (phase() != Phase::Idle) return;
    m_budget = Budget(now, m_settings.connectBudget);
    OpenConnection(false, now);
}

void RtspSessionEngine::OpenConnection(bool reconnect, Instant now) {
    const Instant deadline = m_budget->Cut(now, m_settings.openTimeout);
    m_phase = Opening{deadline, reconnect};
    if (m_connectionOpen) Emit({RtspIo::Kind::CloseConnection});
    m_connectionOpen = false;
    RtspIo open;
    open.kind = RtspIo::Kind::OpenConnection;
    open.host = m_attempt->host;
    open.port = m_attempt->port;
    // A camera whose web server speaks https only tunnels over TLS: both
    // connections of the tunnel carry it, to the name the caller gave.
    open.tls = Tunnelled() && m_settings.url.tls;
    open.serverName = m_settings.url.host;
    open.deadline = deadline;
    open.perAddress = m_settings.addressTimeout;
    Emit(std::move(open));
}

void RtspSessionEngine::OnConnectionOpened(const RtspConnectionInfo& info, Instant now) {
    const Opening* opening = std::get_if<Opening>(&m_phase);
    if (!opening) return;
    const bool reconnect = opening->reconnect;
    m_connection = info;
    m_connectionOpen = true;
    if (!Tunnelled()) return BeginConversation(reconnect, now);
    // RTSP over HTTP as QuickTime and the cameras that copied it do: a GET
    // whose answer carries the server's RTSP bytes, and a POST whose body
    // carries ours in base64, tied together by x-sessioncookie; the content
    // type application/x-rtsp-tunnelled on both. Its answer may take what
    // is left of connect.
    TunnelGet get;
    get.deadline = m_budget->end();
    get.reconnect = reconnect;
    m_phase = std::move(get);
    m_attempt->afterTunnelHead.clear();
    SendOn(RtspSocket::Connection, "GET " + m_settings.url.path + " HTTP/1.0\r\nAccept: application/x-rtsp-tunnelled\r\n" +
                                       "x-sessioncookie: " + TunnelCookie() + "\r\nHost: " +
                                       HostHeader(m_settings.url) +
                                       "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: " +
                                       m_settings.userAgent + "\r\n\r\n");
}

void RtspSessionEngine::OnTunnelAnswer(std::string_view bytes, Instant now) {
    TunnelGet& get = std::get<TunnelGet>(m_phase);
    Result<std::size_t> fed = get.head.Feed(bytes);
    if (fed.invalid())
        return Fail(FailureKind::Protocol,
                    "camera's answer to the HTTP tunnel's GET does not parse (" + fed.error().what + ")");
    if (!fed.ok()) return;
    m_attempt->afterTunnelHead.assign(bytes.substr(fed.value()));
    const ResponseHead& head = get.head.head();
    Failure failure;
    failure.method = "GET";
    failure.status = head.status;
    if (head.status == 401) {
        failure.kind = FailureKind::Unauthorized;
        failure.text = "camera asks for credentials on the HTTP tunnel (401)";
        return Fail(std::move(failure));
    }
    if (head.status == 404) {
        failure.kind = FailureKind::NotFound;
        failure.text = "stream not found (404)";
        return Fail(std::move(failure));
    }
    if (head.status != 200) {
        failure.kind = FailureKind::Unsupported;
        failure.text = "camera does not tunnel RTSP over HTTP (" + std::to_string(head.status) + " " + head.reason + ")";
        return Fail(std::move(failure));
    }
    const Instant deadline = m_budget->Cut(now, m_settings.openTimeout);
    const bool reconnect = get.reconnect;
    m_phase = TunnelPost{deadline, reconnect};
    RtspIo open;
    open.kind = RtspIo::Kind::OpenPost;
    open.host = m_attempt->host;
    open.port = m_attempt->port;
    open.tls = m_settings.url.tls;
    open.serverName = m_settings.url.host;
    open.deadline = deadline;
    Emit(std::move(open));
}

void RtspSessionEngine::OnPostOpened(Instant now) {
    const TunnelPost* post = std::get_if<TunnelPost>(&m_phase);
    if (!post) return;
    const bool reconnect = post->reconnect;
    // The length is never reached: the POST lasts as long as the session.
    SendOn(RtspSocket::Post, "POST " + m_settings.url.path +
                                 " HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n"
                                 "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\nx-sessioncookie: " +
                                 TunnelCookie() + "\r\nHost: " + HostHeader(m_settings.url) +
                                 "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: " + m_settings.userAgent +
                                 "\r\n\r\n");
    BeginConversation(reconnect, now);
}

// The client comes to life with the attempt's first connection: over UDP it
// needs our ports, bound in the family of the address the connection reached.
void RtspSessionEngine::BeginConversation(bool reconnect, Instant now) {
    if (m_attempt->client || ModeOf(m_settings.url.kind) != RtspTransportMode::UdpThenTcp || m_attempt->udpPort)
        return StartConversation(reconnect, now);
    m_phase = BindingUdp{};
    Emit({RtspIo::Kind::BindUdpPair});
}

void RtspSessionEngine::OnUdpBound(std::uint16_t rtpPort, Instant now) {
    if (phase() != Phase::BindingUdp) return;
    m_attempt->udpPort = rtpPort;
    StartConversation(false, now);
}

void RtspSessionEngine::StartConversation(bool reconnect, Instant now) {
    Attempt& attempt = *m_attempt;
    if (!attempt.client) {
        RtspClientConfig config;
        config.url = m_settings.url;
        config.userAgent = m_settings.userAgent;
        config.mode = ModeOf(m_settings.url.kind);
        config.clientRtpPort = config.mode == RtspTransportMode::UdpThenTcp ? attempt.udpPort : 0;
        config.connect = m_budget;
        config.requestTimeout = m_settings.requestTimeout;
        config.udpGrace = m_settings.udpGrace;
        config.udpGraceFloor = m_settings.udpGraceFloor;
        config.teardownTimeout = m_settings.teardownTimeout;
        config.limits = m_settings.limits;
        config.history = m_learned.transport;
        config.policy = m_learned.policy;
        attempt.client.emplace(config, m_authorizer, static_cast<RtspFrameSink*>(this));
    }
    m_phase = Conversing{};
    if (reconnect) attempt.client->OnConnected(now);
    else attempt.client->Start(now);
    FlushOutput();
    if (!attempt.afterTunnelHead.empty()) {
        const std::string bytes = std::exchange(attempt.afterTunnelHead, std::string());
        attempt.client->OnReceived(bytes, now);
    }
    Pump(now);
}

void RtspSessionEngine::OnReceived(std::string_view bytes, Instant now) {
    if (phase() == Phase::TunnelGet) return OnTunnelAnswer(bytes, now);
    if (!Talking() || !m_connectionOpen) return;
    m_attempt->client->OnReceived(bytes, now);
    Pump(now);
}

void RtspSessionEngine::OnConnectionClosed(Instant now) {
    const bool wasOpen = m_connectionOpen;
    m_connectionOpen = false;
    if (phase() == Phase::TunnelGet || phase() == Phase::TunnelPost) {
        Failure failure;
        failure.kind = FailureKind::ConnectFailed;
        failure.method = "GET";
        failure.text = "camera closed the HTTP tunnel's GET without answering";
        return Fail(std::move(failure));
    }
    if (!Talking() || !wasOpen) return;
    m_attempt->client->OnConnectionClosed(now);
    Pump(now);
    if (phase() == Phase::TearingDown) {
        m_phase = Closed{};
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
    if (!m_attempt->client) return;
    std::string output = m_attempt->client->TakeOutput();
    if (output.empty()) return;
    if (!m_connectionOpen) return Wipe(output);
    // Each piece is encoded whole, padding included: tunnel servers decode
    // the body piece by piece as it comes.
    if (!Tunnelled()) return SendOn(RtspSocket::Connection, std::move(output));
    SendOn(RtspSocket::Post, EncodeBase64(output));
    m_io.back().plain = std::move(output);
}

// --- RTP ---

void RtspSessionEngine::OnDatagram(RtspSocket socket, const std::uint8_t* data, std::size_t size, const SocketAddress& from,
                                   Instant now) {
    if (!Talking() || phase() == Phase::TearingDown) return;
    RtspClient& client = *m_attempt->client;
    // Only a UDP (or multicast) set-up in force takes datagrams: while UDP
    // is left, what it still brings is the old set-up's.
    const std::optional<RtspTransportKind> inForce = client.transportInForce();
    if (!inForce || *inForce == RtspTransportKind::Interleaved) return;
    if (socket == RtspSocket::Rtp) {
        if (m_attempt->receiver.OnRtp(data, size, from, now.micros()) == RtpPacketFate::Taken ||
            m_attempt->receiver.TookHeldRtp())
            client.OnVideoRtp(now);
    } else if (socket == RtspSocket::Rtcp) {
        m_attempt->receiver.OnRtcp(data, size, from, now.micros());
    }
    Pump(now);
}

void RtspSessionEngine::OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Instant now) {
    if (m_attempt->receiver.OnInterleaved(channel, payload, now.micros()) == RtpPacketFate::Taken)
        m_attempt->client->OnVideoRtp(now);
}

bool RtspSessionEngine::TakeSample(Sample& out) { return m_attempt->receiver.TakeSample(out); }

// --- events of the conversation ---

void RtspSessionEngine::Pump(Instant now) {
    for (;;) {
        RtspClient& client = *m_attempt->client;
        // UDP that has shown it will not do is left before anything it
        // brought can end connect.
        if (phase() == Phase::Conversing && m_attempt->receiver.udpFailing()) {
            const std::string why = m_attempt->receiver.counters().source.taken
                                        ? "the first picture over UDP came damaged (loss)"
                                        : "the source rules dropped every RTP packet over UDP";
            client.AbandonUdp(why, now);
        }
        // Connect ends with the first whole picture (its size known), as it
        // does over HTTP: a stream that breaks inside its first picture is a
        // failed connect, not a delivery that fails later. What came after
        // it in the same round (a failure too) is the delivery's.
        if (phase() == Phase::Conversing && m_attempt->videoRtp && !client.leavingUdp() &&
            m_attempt->receiver.wholePicture()) {
            m_phase = Connected{};
            m_connectSucceeded = true;
            break;
        }
        const Phase p = phase();
        if (p == Phase::Opening || p == Phase::TunnelGet || p == Phase::TunnelPost || p == Phase::BindingUdp ||
            p == Phase::Closed || p == Phase::Failed)
            break;
        std::optional<RtspEvent> event = client.NextEvent();
        if (!event) break;
        HandleEvent(*event, now);
    }
    if (m_attempt->client) FlushOutput();
    if (phase() == Phase::Conversing) CheckConnect(now);
    if (phase() == Phase::TearingDown && m_attempt->client->closed()) Finish();
}

void RtspSessionEngine::HandleEvent(const RtspEvent& event, Instant now) {
    RtspClient& client = *m_attempt->client;
    switch (event.kind) {
    case RtspEvent::Kind::Reconnect:
        return OnReconnect(now);
    case RtspEvent::Kind::Described: {
        m_attempt->described = true;
        const VideoTrack& track = client.track();
        m_learned.frameRate = track.frameRate;
        m_attempt->receiver.SetTrack(track.payloadType, track.clockRate, track.config, track.encoding);
        return;
    }
    case RtspEvent::Kind::TransportReady:
        return OnTransportReady(now);
    case RtspEvent::Kind::TransportDropped:
        return OnTransportDropped();
    case RtspEvent::Kind::Playing:
        m_learned.playRoundTrip = client.playRoundTrip();
        if (const std::optional<Duration> grace = client.udpGraceInForce();
            grace && client.transportKind() == RtspTransportKind::Udp) {
            const double rate = client.track().frameRate;
            Note("waiting " + DurationText(*grace) + " for RTP over UDP (PLAY's round trip " +
                 Millis(*client.playRoundTrip()) + ", " +
                 (rate > 0 ? std::to_string(static_cast<int>(rate + 0.5)) + " pictures a second"
                           : std::string("no a=framerate")) +
                 ")");
        } else {
            Note("PLAY answered in " + Millis(*client.playRoundTrip()) + "; the first RTP may take the " +
                 DurationText(m_budget->Left(now)) + " left of connect");
        }
        // Over UDP, a packet waits for a missing one as long as the handshake showed the path varies.
        if (const std::optional<Duration> rtt = client.largestRoundTrip())
            m_attempt->receiver.SetPathFigures(static_cast<Micros>(std::max<std::int64_t>(rtt->micros(), 0)));
        m_attempt->receiver.OnPlay(PlayStart(), now.micros());
        if (m_attempt->receiver.TookHeldRtp()) client.OnVideoRtp(now);
        return;
    case RtspEvent::Kind::Streaming:
        m_attempt->videoRtp = true;
        return;
    case RtspEvent::Kind::Failed: {
        Failure failure = event.failure;
        if (MayRetry(failure, now)) return Retry(std::move(failure), now);
        return Fail(std::move(failure));
    }
    case RtspEvent::Kind::Closed:
        return;
    }
}

// The UDP pair stays bound until the camera has taken the interleaved
// SETUP: one that refuses it gets UDP again on the same ports. Meanwhile
// what still comes over UDP is the old set-up's.
void RtspSessionEngine::OnTransportDropped() {
    RtspClient& client = *m_attempt->client;
    Note("leaving UDP: " + client.history().reason +
         (client.leavingUdp() ? "; TEARDOWN of its set-up, then SETUP interleaved" : "; SETUP interleaved"));
    m_attempt->videoRtp = false;
    m_attempt->receiver.DropSource();
    m_attempt->camera.haveRtcp = false;
}

// Some cameras close the connection after a 401 or a TEARDOWN; a redirect
// may name another host or port.
void RtspSessionEngine::OnReconnect(Instant now) {
    // TEARDOWN that needs a new connection ends nothing the close did not.
    if (phase() == Phase::TearingDown) return Finish();
    const MediaUrl& target = m_attempt->client->target();
    if (target.host != m_attempt->host || target.port != m_attempt->port) {
        if (Tunnelled()) return Fail(FailureKind::Unsupported, "camera redirects the HTTP tunnel to " + HostHeader(target));
        m_attempt->host = target.host;
        m_attempt->port = target.port;
    }
    OpenConnection(true, now);
}

// A camera that closes (or resets) the connection once it has described a
// stream we can play, before its first whole picture, is often one that
// mends with a new session: a stream slot freed late, an encoder
// restarting. What it said in words (401, 404, a status, an SDP or codec we
// cannot use) or did not say in time (a timeout) a second session would
// only hear again; before DESCRIBE's answer a close is the port not being
// the camera's RTSP at all. Once, and only with time left for a whole
// conversation and a picture.
bool RtspSessionEngine::MayRetry(const Failure& failure, Instant now) const {
    if (failure.kind != FailureKind::ConnectionLost && failure.kind != FailureKind::ConnectFailed) return false;
    return m_attempt->number == 1 && phase() == Phase::Conversing && m_attempt->described &&
           m_budget->Left(now) >= m_settings.retryMinimum;
}

// The whole session again as a new Attempt: a new client, receiver and UDP
// pair, so nothing the first session's stream still sends is taken. What
// the first one learnt goes with it: the transport's history (interleaved
// at once where UDP was left) and the policy's memory, so the second goes
// to where the first one's redirects led, not to a camera that would only
// redirect again, and credentials go there only as the first policy let
// them (not at all to another host or port). The challenge heard over that
// connection is in the authorizer, answered at once; one heard elsewhere,
// or over TLS when this connection is plain, is not.
void RtspSessionEngine::Retry(Failure first, Instant now) {
    if (m_attempt->videoRtp) first.phase = "first picture";
    first.attempt = m_attempt->number;
    Note("connect: " + FailureContext(first) + "; a new session, once");
    const RtspClient& client = *m_attempt->client;
    m_learned.transport = client.history();
    m_learned.policy = client.policy().memory();
    m_learned.firstFailure = std::move(first);
    if (m_attempt->udpPort || phase() == Phase::BindingUdp) Emit({RtspIo::Kind::CloseUdp});
    const int next = m_attempt->number + 1;
    // The tunnel's connections are to the caller's web server whatever its
    // requests name (a redirect elsewhere ends the session there).
    m_attempt.emplace(m_settings, next, Tunnelled() ? m_settings.url : m_learned.policy->reached.url);
    OpenConnection(false, now);
}

void RtspSessionEngine::OnOpenFailed(Instant) {
    if (!retrying()) return;
    Fail(FailureKind::ConnectFailed, "the second session's connection could not be opened");
}

void RtspSessionEngine::OnTransportReady(Instant now) {
    Attempt& attempt = *m_attempt;
    RtspClient& client = *attempt.client;
    const TransportHeader& transport = client.transport();
    attempt.cname = "mediaparser@" + m_connection.localText;
    ReceptionPath path;
    path.playPending = true;  // TransportReady comes with PLAY on its way
    path.ourSsrc = m_settings.ourSsrc;
    path.cname = attempt.cname;
    const RtspTransportKind kind = client.transportKind();
    Note(kind == RtspTransportKind::Interleaved ? "transport: RTP interleaved on the RTSP connection"
         : kind == RtspTransportKind::Multicast ? "transport: RTP multicast to " + transport.destination
         : client.backOnUdp()                   ? "transport: RTP over UDP again (the camera refused it on the RTSP connection, " +
                                                      std::to_string(client.history().tcpRefused) + ")"
                                                : std::string("transport: RTP over UDP"));
    switch (kind) {
    case RtspTransportKind::Interleaved:
        attempt.receiver.DropSource();
        attempt.camera.haveRtcp = false;
        if (attempt.udpPort) Emit({RtspIo::Kind::CloseUdp});
        attempt.udpPort = 0;
        path.interleaved = true;
        path.rtpChannel = client.rtpChannel();
        path.rtcpChannel = client.rtcpChannel();
        path.canReport = true;
        attempt.receiver.SetPath(path, now.micros());
        return;
    case RtspTransportKind::Multicast: {
        const std::optional<std::uint32_t> group = ParseIpv4(transport.destination);
        if (!group) return Fail(FailureKind::Unsupported, "camera's multicast group is not an IPv4 address: " + transport.destination);
        if (!transport.port) return Fail(FailureKind::Unsupported, "camera's multicast transport names no port");
        if (!m_connection.local.IsV4()) return Fail(FailureKind::Unsupported, "RTP multicast over IPv6 is not supported");
        RtspIo join;
        join.kind = RtspIo::Kind::JoinMulticast;
        join.group = *group;
        join.rtpPort = transport.port->first;
        join.rtcpPort = RtcpPortOf(*transport.port);
        Emit(std::move(join));
        attempt.udpPort = transport.port->first;
        if (transport.serverPort) {
            attempt.camera.ip = m_connection.peer;
            attempt.camera.rtcp = transport.serverPort->last;
            attempt.camera.haveRtcp = transport.serverPort->last != transport.serverPort->first;
        }
        path.source = LiteralAddress(transport.source);
        path.rtspPeer = m_connection.peer;
        path.ssrc = transport.ssrc;
        path.canReport = attempt.camera.haveRtcp;
        attempt.receiver.SetPath(path, now.micros());
        return;
    }
    case RtspTransportKind::Udp:
        break;
    }
    // RFC 2326 §12.39: a camera that picks other client ports sends there.
    if (transport.clientPort && transport.clientPort->first != attempt.udpPort) {
        RtspIo bind;
        bind.kind = RtspIo::Kind::BindUdp;
        bind.rtpPort = transport.clientPort->first;
        bind.rtcpPort = RtcpPortOf(*transport.clientPort);
        Emit(std::move(bind));
        attempt.udpPort = transport.clientPort->first;
    }
    const std::optional<IpAddress> source = LiteralAddress(transport.source);
    if (transport.serverPort) {
        // The camera's sockets are where it sends from when it says so.
        attempt.camera.ip = source && source->IsV4() == m_connection.peer.IsV4() ? *source : m_connection.peer;
        attempt.camera.rtp = transport.serverPort->first;
        attempt.camera.rtcp = RtcpPortOf(*transport.serverPort);
        attempt.camera.haveRtcp = true;
        path.serverRtpPort = attempt.camera.rtp;
        path.serverRtcpPort = attempt.camera.rtcp;
    }
    path.source = source;
    path.rtspPeer = m_connection.peer;
    path.ssrc = transport.ssrc;
    path.canReport = attempt.camera.haveRtcp;
    attempt.receiver.SetPath(path, now.micros());
    SendFirewallPunches();
}

// RFC 2326 gives no way through NAT or a stateful firewall; what clients do
// (and RFC 7604 §3 describes) is to send first: a datagram from our RTP and
// from our RTCP port to the camera's ports opens the way back for its
// answer. An RTP packet with no payload, which a receiver discards, and an
// empty receiver report.
void RtspSessionEngine::SendFirewallPunches() {
    const CameraPorts& camera = m_attempt->camera;
    if (!camera.haveRtcp) return;
    std::string empty(12, '\0');
    empty[0] = static_cast<char>(0x80);
    empty[1] = static_cast<char>(m_attempt->receiver.payloadType() & 0x7F);
    for (int i = 0; i < 4; ++i) empty[8 + i] = static_cast<char>(m_settings.ourSsrc >> (24 - 8 * i));
    SendOn(RtspSocket::Rtp, std::move(empty), {camera.ip, camera.rtp});
    auto report = BuildReceiverReport(m_settings.ourSsrc, nullptr, m_attempt->cname);
    if (report.ok())
        SendOn(RtspSocket::Rtcp, std::string(report.value().begin(), report.value().end()), {camera.ip, camera.rtcp});
}

void RtspSessionEngine::SendReport(Instant now) {
    RtspClient& client = *m_attempt->client;
    if (!client.transportInForce()) return;
    std::optional<ByteVector> report = m_attempt->receiver.TakeReport(now.micros());
    if (!report) return;
    const std::string bytes(report->begin(), report->end());
    if (client.transportKind() == RtspTransportKind::Interleaved) {
        client.SendInterleaved(client.rtcpChannel(), bytes);
        FlushOutput();
    } else {
        SendOn(RtspSocket::Rtcp, bytes, {m_attempt->camera.ip, m_attempt->camera.rtcp});
    }
}

// --- connect, start, delivery, the end ---

// RTP-Info (RFC 2326 12.33) of PLAY's answer, for the track set up: the
// sequence number and timestamp its first packet carries.
RtpStart RtspSessionEngine::PlayStart() const {
    auto entries = ParseRtpInfo(m_attempt->client->playRtpInfo());
    if (!entries.ok()) return {};
    const RtpInfoEntry* entry = FindRtpInfo(entries.value(), m_attempt->client->controlUrl());
    if (!entry) return {};
    return {entry->seq, entry->rtptime};
}

// The first picture may take whatever is left of connect: a camera whose
// encoder starts late, or a path that delays its first packets, still
// connects within the budget.
void RtspSessionEngine::CheckConnect(Instant now) {
    if (!m_budget->Spent(now)) return;
    const std::string budget = DurationText(m_settings.connectBudget);
    if (m_attempt->videoRtp)
        return Fail(FailureKind::Timeout, (m_attempt->receiver.sizeKnown() ? "no whole picture from camera" : "no VOL header from camera") +
                                              std::string(" before connect ran out of time (") + budget + ")");
    Fail(FailureKind::Timeout, "connect did not finish within " + budget);
}

void RtspSessionEngine::CheckDelivery() {
    if (m_attempt->receiver.byeReceived()) return Fail(FailureKind::SessionEnded, "camera ended the session (RTCP BYE)");
    if (const std::optional<ReceptionFailure>& failure = m_attempt->receiver.failure())
        Fail(KindOf(failure->kind), failure->text);
}

void RtspSessionEngine::Start(Instant now) {
    if (phase() != Phase::Connected) return;
    m_phase = Delivering{};
    m_attempt->receiver.Start(now.micros());
    CheckDelivery();
}

void RtspSessionEngine::OnTimer(Instant now) {
    switch (phase()) {
    case Phase::Idle:
    case Phase::Opening:
    case Phase::TunnelPost:
    case Phase::BindingUdp:
    case Phase::Closed:
    case Phase::Failed:
        return;
    case Phase::TunnelGet:
        if (now >= std::get<TunnelGet>(m_phase).deadline) {
            Failure failure;
            failure.kind = FailureKind::Timeout;
            failure.method = "GET";
            failure.text = "no answer from camera to the HTTP tunnel's GET before connect ran out of time (" +
                           DurationText(m_settings.connectBudget) + ")";
            Fail(std::move(failure));
        }
        return;
    case Phase::TearingDown: {
        m_attempt->client->OnTimer(now);
        Pump(now);
        const TearingDown* tearing = std::get_if<TearingDown>(&m_phase);
        if (tearing && now >= tearing->deadline) Finish();
        return;
    }
    case Phase::Conversing:
    case Phase::Connected:
    case Phase::Delivering:
        break;
    }
    m_attempt->client->OnTimer(now);
    m_attempt->receiver.OnTimer(now.micros());
    if (m_attempt->receiver.TookHeldRtp()) m_attempt->client->OnVideoRtp(now);
    Pump(now);
    // Reports are due from the first packet on, also while connect waits for
    // its first picture: the receiver's deadline is kept either way, so a
    // slow first picture never leaves a deadline behind the clock.
    if (phase() == Phase::Conversing || connected()) SendReport(now);
    if (connected()) CheckDelivery();
}

void RtspSessionEngine::Teardown(Instant now) {
    if (phase() == Phase::TearingDown || phase() == Phase::Closed) return;
    const Phase p = phase();
    const bool talking = m_attempt->client && !m_attempt->client->closed() && m_connectionOpen && p != Phase::Opening &&
                         p != Phase::TunnelGet && p != Phase::TunnelPost && p != Phase::BindingUdp;
    if (!talking) return Finish();
    m_phase = TearingDown{now + m_settings.teardownTimeout};
    m_attempt->client->Teardown(now);
    Pump(now);
}

void RtspSessionEngine::Finish() {
    m_phase = Closed{};
    Emit({RtspIo::Kind::CloseConnection});
    Emit({RtspIo::Kind::CloseUdp});
    m_connectionOpen = false;
}

void RtspSessionEngine::Fail(FailureKind kind, std::string text) {
    Failure failure;
    failure.kind = kind;
    failure.text = std::move(text);
    Fail(std::move(failure));
}

void RtspSessionEngine::Fail(Failure failure) {
    // Inside the first picture the conversation only says it is streaming.
    if (phase() == Phase::Conversing && m_attempt->videoRtp) failure.phase = "first picture";
    if (failure.phase.empty()) failure.phase = PhaseName();
    failure.attempt = m_attempt->number;
    if (!m_failure) {
        // The second session's failure says nothing the first did not:
        // connect ends as a single session would have ended it. Its own
        // goes to the log.
        if (m_learned.firstFailure && !m_connectSucceeded) {
            Note("second session ended: " + FailureContext(failure) + "; connect ends with the first session's failure");
            m_failure = *m_learned.firstFailure;
        } else {
            m_failure = std::move(failure);
        }
    }
    if (phase() == Phase::TearingDown || phase() == Phase::Closed) return;
    m_phase = Failed{};
}

std::optional<RtspIo> RtspSessionEngine::NextIo() {
    if (m_io.empty()) return std::nullopt;
    RtspIo io = std::move(m_io.front());
    m_io.pop_front();
    return io;
}

std::optional<Instant> RtspSessionEngine::NextDeadline() const {
    auto receiver = [this]() -> std::optional<Instant> {
        const Micros at = m_attempt->receiver.NextDeadline();
        return at ? std::optional<Instant>(Instant::FromMicros(at)) : std::nullopt;
    };
    switch (phase()) {
    case Phase::TunnelGet: return std::get<TunnelGet>(m_phase).deadline;
    case Phase::Conversing:
        return Earliest(m_budget->end(), Earliest(m_attempt->client->NextDeadline(), receiver()));
    case Phase::Connected:
    case Phase::Delivering: return Earliest(m_attempt->client->NextDeadline(), receiver());
    case Phase::TearingDown:
        return Earliest(m_attempt->client->NextDeadline(), std::get<TearingDown>(m_phase).deadline);
    default: return std::nullopt;
    }
}

}  // namespace media
