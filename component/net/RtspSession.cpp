#include "component/net/RtspSession.h"

#include "component/media/Mpeg4Video.h"
#include "component/media/Rtp.h"
#include "component/net/Crypto.h"
#include "component/net/Errors.h"
#include "component/net/Tls.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace net {

std::string UrlWithoutCredentials(const media::MediaUrl& url);  // MjpegSession.cpp

namespace {

constexpr int kTeardownMs = 2000;        // stop must not wait long for a camera that went away
constexpr int kReportIntervalMs = 5000;  // RTCP receiver reports (RFC 3550 §6.2 minimum)
constexpr std::size_t kMaxReadyPictures = 64;
constexpr int kMaxDatagramsPerStep = 512;
constexpr std::size_t kMaxReadBytes = 256 * 1024;  // one round of the RTSP connection
const char kUserAgent[] = "LiveViewPlayer-MediaParser/1.0";

HRESULT CodeOf(media::RtspFailure failure) {
    switch (failure) {
    case media::RtspFailure::ConnectFailed: return kErrConnectFailed;
    case media::RtspFailure::Timeout: return kErrTimeout;
    case media::RtspFailure::Unauthorized: return kErrUnauthorized;
    case media::RtspFailure::NotFound: return kErrNotFound;
    case media::RtspFailure::Protocol: return kErrProtocol;
    case media::RtspFailure::Unsupported: return kErrUnsupported;
    case media::RtspFailure::ConnectionLost: return kErrConnectionLost;
    case media::RtspFailure::SessionEnded: return kErrSessionEnded;
    case media::RtspFailure::NoRtp: return kErrNoRtp;
    case media::RtspFailure::ServerStatus: return kErrServerStatus;
    case media::RtspFailure::BadUrl: return kErrBadUrl;
    case media::RtspFailure::None: break;
    }
    return kErrInternal;
}

media::RtspTransportMode ModeOf(media::UrlKind kind) {
    switch (kind) {
    case media::UrlKind::RtspTcp:
    case media::UrlKind::RtspHttp: return media::RtspTransportMode::Tcp;
    case media::UrlKind::RtspMulticast: return media::RtspTransportMode::Multicast;
    default: return media::RtspTransportMode::UdpThenTcp;
    }
}

std::string HexCookie() {
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x", static_cast<unsigned>(Random32()), static_cast<unsigned>(Random32()),
                  static_cast<unsigned>(Random32()));
    return text;
}

}  // namespace

RtspSession::RtspSession(media::MediaUrl url, std::string user, std::string password)
    : m_url(std::move(url)), m_mode(ModeOf(m_url.kind)), m_tunnel(m_url.kind == media::UrlKind::RtspHttp),
      m_authorizer(std::move(user), std::move(password), CryptoAuthProviders()),
      m_log(m_url.scheme + "://" + media::HostHeader(m_url) + m_url.path, media::HeadScanner::Stream::Rtsp) {
    m_codec = kCodecMpeg4;
}

RtspSession::~RtspSession() { Close(); }

std::uint64_t RtspSession::NowUs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count());
}

// --- the RTSP connection ---

void RtspSession::OpenConnection(Deadline deadline) {
    m_tcp.Close();
    m_post.Close();
    m_readBuffer.clear();
    m_log.Connecting((m_tunnel ? "HTTP tunnel to " : "RTSP to ") + m_cameraHost + ":" + std::to_string(m_cameraPort));
    if (m_tunnel) return OpenTunnel(deadline);
    m_tcp.Connect(m_cameraAddresses, deadline);
    m_camera = m_tcp.Peer();
}

// RTSP over HTTP as QuickTime and the cameras that copied it do: a GET whose
// answer carries the server's RTSP bytes, and a POST whose body carries ours
// in base64, tied together by x-sessioncookie; the content type
// application/x-rtsp-tunnelled on both.
void RtspSession::OpenTunnel(Deadline deadline) {
    m_cookie = HexCookie();
    const std::string host = media::HostHeader(m_url);
    const std::string common = "x-sessioncookie: " + m_cookie + "\r\nHost: " + host +
                               "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nUser-Agent: " + kUserAgent + "\r\n";
    m_tcp.Connect(m_cameraAddresses, deadline);
    m_camera = m_tcp.Peer();
    // A camera whose web server speaks https only tunnels over TLS: both
    // connections of the tunnel carry it.
    if (m_url.tls) {
        m_tcp.StartTls(m_url.host, deadline);
        m_log.Note("tunnel over " + m_tcp.Tls()->Summary());
    }
    const std::string get = "GET " + m_url.path + " HTTP/1.0\r\nAccept: application/x-rtsp-tunnelled\r\n" + common + "\r\n";
    m_log.Sent(get);
    m_tcp.SendAll(get, deadline);
    media::ResponseHeadParser head(media::Protocol::Http);
    std::string bytes;
    for (;;) {
        const ReadOutcome outcome = m_tcp.Read(bytes, 16 * 1024, deadline);
        if (outcome == ReadOutcome::TimedOut) Fail(kErrTimeout, "no answer from camera to the HTTP tunnel's GET within 5 s");
        if (outcome != ReadOutcome::Data) Fail(kErrConnectFailed, "camera closed the HTTP tunnel's GET without answering");
        m_log.Received(bytes);
        media::Result<std::size_t> fed = head.Feed(bytes);
        if (fed.invalid()) Fail(kErrProtocol, "camera's answer to the HTTP tunnel's GET does not parse (" + fed.error().what + ")");
        if (fed.ok()) {
            m_readBuffer = bytes.substr(fed.value());
            break;
        }
        bytes.clear();
    }
    const int status = head.head().status;
    if (status == 401) Fail(kErrUnauthorized, "camera asks for credentials on the HTTP tunnel (401)");
    if (status == 404) Fail(kErrNotFound, "stream not found (404)");
    if (status != 200)
        Fail(kErrUnsupported, "camera does not tunnel RTSP over HTTP (" + std::to_string(status) + " " + head.head().reason + ")");
    m_post.Connect(m_camera, deadline);
    if (m_url.tls) m_post.StartTls(m_url.host, deadline);
    // The length is never reached: the POST lasts as long as the session.
    const std::string post = "POST " + m_url.path +
                             " HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n"
                             "Expires: Sun, 9 Jan 1972 00:00:00 GMT\r\n" +
                             common + "\r\n";
    m_log.SentHead(post);
    m_post.SendAll(post, deadline);
}

void RtspSession::SendOutput(Deadline deadline) {
    const std::string output = m_client->TakeOutput();
    if (output.empty() || !m_tcp.IsOpen()) return;
    m_log.Sent(output);
    // Each piece is encoded whole, padding included: tunnel servers decode
    // the body piece by piece as it comes.
    if (m_tunnel)
        m_post.SendAll(Base64(output), deadline);
    else
        m_tcp.SendAll(output, deadline);
}

// --- one round ---

void RtspSession::Step(int waitMs) {
    const std::uint64_t next = m_client->NextDeadline();
    if (next) {
        const std::uint64_t now = NowUs();
        const int untilNext = next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((next - now + 999) / 1000, waitMs));
        waitMs = std::min(waitMs, untilNext);
    }
    const std::vector<bool> ready = WaitReadable({m_rtp.Handle(), m_rtcp.Handle(), m_tcp.Handle()}, waitMs);
    if (ready[0] || ready[1]) ReadDatagrams();
    if (ready[2] || !m_readBuffer.empty()) ReadConnection();
    m_client->OnTimer(NowUs());
    HandleEvents();
    SendOutput(Deadline::In(1000));
    m_depacketizer.Poll(NowUs());
    TakePictures();
}

void RtspSession::ReadConnection() {
    std::string& bytes = m_readBuffer;
    const std::size_t logged = bytes.size();  // the tunnel's GET left these, already logged
    bool closed = false;
    if (m_tcp.IsOpen()) {
        // Drain what is there now, bounded, so frames do not wait a round.
        while (bytes.size() < kMaxReadBytes) {
            const ReadOutcome outcome = m_tcp.Read(bytes, kMaxReadBytes - bytes.size(), Deadline::In(0));
            if (outcome == ReadOutcome::Closed) closed = true;
            if (outcome != ReadOutcome::Data) break;
        }
        m_log.Received(std::string_view(bytes).substr(logged));
    }
    if (!bytes.empty()) {
        m_client->OnReceived(bytes, NowUs());
        bytes.clear();
        HandleEvents();
    }
    if (closed) {
        // What the camera sent before it closed comes first: RTP that is
        // already here still counts for connect.
        ReadDatagrams();
        m_tcp.Close();
        m_post.Close();
        m_client->OnConnectionClosed(NowUs());
    }
}

void RtspSession::ReadDatagrams() {
    static thread_local std::uint8_t datagram[65536];
    Endpoint from;
    for (int i = 0; i < kMaxDatagramsPerStep; ++i) {
        const int size = m_rtp.ReceiveNow(datagram, sizeof datagram, from);
        if (size < 0) break;
        TakeRtp(datagram, static_cast<std::size_t>(size), &from);
    }
    for (int i = 0; i < 64; ++i) {
        const int size = m_rtcp.ReceiveNow(datagram, sizeof datagram, from);
        if (size < 0) break;
        TakeRtcp(datagram, static_cast<std::size_t>(size), &from);
    }
}

void RtspSession::HandleEvents() {
    // Connect ends with the first video RTP and a known size; what came after
    // it in the same round (a failure too) is the delivery's, for an error event.
    while (!(m_connecting && m_videoRtp && m_sizeKnown)) {
        std::optional<media::RtspEvent> event = m_client->NextEvent();
        if (!event) break;
        switch (event->kind) {
        case media::RtspEvent::Kind::Reconnect: {
            // Some cameras close the connection after a 401 or a TEARDOWN;
            // a redirect may name another host or port.
            const media::MediaUrl& target = m_client->target();
            if (target.host != m_cameraHost || target.port != m_cameraPort) {
                if (m_tunnel) Fail(kErrUnsupported, "camera redirects the HTTP tunnel to " + media::HostHeader(target));
                m_cameraAddresses = ResolveAll(target.host, target.port);
                m_cameraHost = target.host;
                m_cameraPort = target.port;
            }
            OpenConnection(m_connecting ? Deadline::Earliest(Deadline::In(kPhaseMs), m_connectEnds)
                                        : Deadline::In(kPhaseMs));
            m_client->OnConnected(NowUs());
            break;
        }
        case media::RtspEvent::Kind::Described: {
            const media::VideoTrack& track = m_client->track();
            m_payloadType = track.payloadType;
            m_clockRate = track.clockRate ? track.clockRate : 90000;
            m_stats = media::RtpReceptionStats(m_clockRate);
            m_config = track.config;
            if (!m_config.empty()) {
                auto vol = media::FindAndParseVol(m_config.data(), m_config.size());
                if (vol.ok() && vol.value().hasSize) {
                    m_width = vol.value().width;
                    m_height = vol.value().height;
                    m_sizeKnown = true;
                }
            }
            break;
        }
        case media::RtspEvent::Kind::TransportReady:
            OnTransportReady();
            break;
        case media::RtspEvent::Kind::TransportDropped:
            m_diagnostics.fellBackToTcp = true;
            DropUdp();
            break;
        case media::RtspEvent::Kind::Playing:
            m_lastRtp = Clock::now();
            break;
        case media::RtspEvent::Kind::Streaming:
            m_videoRtp = true;
            break;
        case media::RtspEvent::Kind::Failed:
            Fail(CodeOf(event->failure), event->text);
        case media::RtspEvent::Kind::Closed:
            break;
        }
    }
}

void RtspSession::OnInterleavedFrame(std::uint8_t channel, std::string_view payload, media::Micros) {
    ++m_diagnostics.frames;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    if (channel == m_client->rtpChannel())
        TakeRtp(bytes, payload.size(), nullptr);
    else if (channel == m_client->rtcpChannel())
        TakeRtcp(bytes, payload.size(), nullptr);
}

void RtspSession::OnTransportReady() {
    const media::TransportHeader& transport = m_client->transport();
    m_ourSsrc = Random32();
    m_cname = "mediaparser@" + m_tcp.Local().Text();
    m_lastReport = Clock::now();
    const media::RtspTransportKind kind = m_client->transportKind();
    m_log.Note(kind == media::RtspTransportKind::Interleaved ? "transport: RTP interleaved on the RTSP connection"
               : kind == media::RtspTransportKind::Multicast ? "transport: RTP multicast to " + transport.destination
                                                             : std::string("transport: RTP over UDP"));
    switch (kind) {
    case media::RtspTransportKind::Interleaved:
        DropUdp();
        return;
    case media::RtspTransportKind::Multicast: {
        const std::optional<std::uint32_t> group = media::ParseIpv4(transport.destination);
        if (!group) Fail(kErrUnsupported, "camera's multicast group is not an IPv4 address: " + transport.destination);
        const media::PortRange ports = *transport.port;
        const std::uint16_t rtcpPort = ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1);
        // Joined on the interface the RTSP connection goes out of: the one towards the camera.
        if (!m_tcp.Local().Ip().IsV4()) Fail(kErrUnsupported, "RTP multicast over IPv6 is not supported");
        const std::uint32_t local = m_tcp.Local().Ip().V4NetworkOrder();
        if (!m_rtp.TryJoin(*group, ports.first, local) || !m_rtcp.TryJoin(*group, rtcpPort, local))
            Fail(kErrSystem, "the multicast group " + transport.destination + " could not be joined");
        m_source.Configure(media::LiteralAddress(transport.source), transport.ssrc);
        if (transport.serverPort) {
            m_serverRtcp = m_camera;
            m_serverRtcp.SetPort(transport.serverPort->last);
            m_haveServerRtcp = transport.serverPort->last != transport.serverPort->first;
        }
        return;
    }
    case media::RtspTransportKind::Udp:
        break;
    }
    // RFC 2326 §12.39: a camera that picks other client ports sends there.
    if (transport.clientPort && transport.clientPort->first != m_rtp.Port()) {
        const media::PortRange ports = *transport.clientPort;
        const std::uint16_t rtcpPort = ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1);
        m_rtp.Close();
        m_rtcp.Close();
        if (!m_rtp.TryBind(ports.first, m_camera.Family()) || !m_rtcp.TryBind(rtcpPort, m_camera.Family()))
            Fail(kErrSystem, "the UDP ports the camera chose (" + std::to_string(ports.first) + "-" +
                                 std::to_string(rtcpPort) + ") cannot be bound");
    }
    const std::optional<media::IpAddress> source = media::LiteralAddress(transport.source);
    m_source.Configure(source, transport.ssrc);
    if (transport.serverPort) {
        const media::PortRange ports = *transport.serverPort;
        // The camera's sockets are where it sends from when it says so.
        m_serverRtp = m_camera;
        if (source && (source->IsV4() == (m_camera.Family() == AF_INET))) m_serverRtp = Endpoint::From({*source, 0});
        m_serverRtcp = m_serverRtp;
        m_serverRtp.SetPort(ports.first);
        m_serverRtcp.SetPort(ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1));
        m_haveServerRtcp = true;
    }
    SendFirewallPunches();
}

void RtspSession::DropUdp() {
    m_diagnostics.source.taken += m_source.Counters().taken;
    m_diagnostics.source.droppedAddress += m_source.Counters().droppedAddress;
    m_diagnostics.source.droppedSsrc += m_source.Counters().droppedSsrc;
    m_source = media::RtpSourceFilter();
    m_rtp.Close();
    m_rtcp.Close();
    m_haveServerRtcp = false;
}

// RFC 2326 gives no way through NAT or a stateful firewall; what clients do
// (and RFC 7604 §3 describes) is to send first: a datagram from our RTP and
// from our RTCP port to the camera's ports opens the way back for its
// answer. An RTP packet with no payload, which a receiver discards, and an
// empty receiver report.
void RtspSession::SendFirewallPunches() {
    if (!m_haveServerRtcp) return;
    std::uint8_t empty[12] = {0x80, static_cast<std::uint8_t>(m_payloadType & 0x7F)};
    for (int i = 0; i < 4; ++i) empty[8 + i] = static_cast<std::uint8_t>(m_ourSsrc >> (24 - 8 * i));
    m_rtp.SendTo(m_serverRtp, empty, sizeof empty);
    auto report = media::BuildReceiverReport(m_ourSsrc, nullptr, m_cname);
    if (report.ok()) m_rtcp.SendTo(m_serverRtcp, report.value().data(), report.value().size());
}

// `from` is null for an interleaved frame: the RTSP connection is the camera.
void RtspSession::TakeRtp(const std::uint8_t* data, std::size_t size, const Endpoint* from) {
    auto packet = media::ParseRtpPacket(data, size);
    if (!packet.ok()) return;
    if (packet.value().payloadType != m_payloadType) {
        ++m_diagnostics.wrongPayloadType;
        return;
    }
    // Only the camera's stream: anything else could inject pictures.
    if (from && !m_source.TakeRtp(from->Address(), packet.value().ssrc)) return;
    const std::uint64_t now = NowUs();
    if (!m_stats.HasSource() || m_stats.Ssrc() != packet.value().ssrc) m_stats.Reset(packet.value().ssrc);
    m_stats.OnPacket(packet.value(), now);
    m_depacketizer.Push(packet.value(), now);
    m_anyRtp = true;
    m_lastRtp = Clock::now();
    m_client->OnVideoRtp(now);
}

void RtspSession::TakeRtcp(const std::uint8_t* data, std::size_t size, const Endpoint* from) {
    auto report = media::ParseRtcpCompound(data, size);
    if (!report.ok()) return;
    const std::uint32_t sender = report.value().hasSenderReport ? report.value().senderReport.ssrc : report.value().byeSsrc;
    if (from && !m_source.TakeRtcp(from->Address().ip, sender)) return;
    if (report.value().hasSenderReport) m_stats.OnSenderReport(report.value().senderReport.ntpTimestamp, NowUs());
    if (report.value().hasBye && (!m_stats.HasSource() || report.value().byeSsrc == m_stats.Ssrc())) m_bye = true;
}

void RtspSession::SendReceiverReport() {
    if (!m_stats.HasSource()) return;
    if (Clock::now() - m_lastReport < std::chrono::milliseconds(kReportIntervalMs)) return;
    const bool interleaved = m_client->transportKind() == media::RtspTransportKind::Interleaved;
    if (!interleaved && !m_haveServerRtcp) return;
    m_lastReport = Clock::now();
    const media::ReportBlock block = m_stats.MakeReportBlock(NowUs());
    auto packet = media::BuildReceiverReport(m_ourSsrc, &block, m_cname);
    if (!packet.ok()) return;
    if (interleaved) {
        m_client->SendInterleaved(m_client->rtcpChannel(),
                                  std::string_view(reinterpret_cast<const char*>(packet.value().data()), packet.value().size()));
        SendOutput(Deadline::In(1000));
    } else {
        m_rtcp.SendTo(m_serverRtcp, packet.value().data(), packet.value().size());
    }
}

void RtspSession::TakePictures() {
    media::Mpeg4Picture picture;
    while (m_depacketizer.PopPicture(picture)) {
        Sample sample;
        auto info = media::ClassifyAccessUnit(picture.bytes.data(), picture.bytes.size());
        if (picture.damaged || !info.ok()) {
            sample.type = kSampleDamaged;
        } else if (info.value().kind == media::Mpeg4AccessUnitKind::IntraVop) {
            sample.type = kSampleIntraVop;
            sample.flags = kFlagKeyPicture;
        } else if (info.value().kind == media::Mpeg4AccessUnitKind::OtherVop) {
            sample.type = kSampleOtherVop;
        } else {
            sample.type = kSampleConfigOnly;
        }
        if (picture.discontinuity) sample.flags |= kFlagDiscontinuity;

        if (!m_sizeKnown) {
            // Before the first VOL nothing can be decoded: wait for it.
            if (sample.type == kSampleDamaged) continue;
            auto vol = media::FindAndParseVol(picture.bytes.data(), picture.bytes.size());
            if (!vol.ok() || !vol.value().hasSize) continue;
            m_width = vol.value().width;
            m_height = vol.value().height;
            m_sizeKnown = true;
            if (m_config.empty()) {
                const std::size_t length = media::ConfigurationBytes(picture.bytes.data(), picture.bytes.size());
                m_config.assign(picture.bytes.begin(), picture.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            }
        }

        // Times follow the RTP clock from the first picture handed out; a new
        // source continues where the old one stopped.
        if (!m_haveTimestamp) {
            m_haveTimestamp = true;
        } else if (picture.ssrc == m_lastSsrc) {
            m_elapsedTicks += static_cast<std::int32_t>(picture.rtpTimestamp - m_lastTimestamp);
            if (m_elapsedTicks < 0) m_elapsedTicks = 0;
        }
        m_lastTimestamp = picture.rtpTimestamp;
        m_lastSsrc = picture.ssrc;
        sample.start100ns = static_cast<std::uint64_t>(m_elapsedTicks) * 10000000ull / m_clockRate;
        sample.stop100ns = sample.start100ns;
        sample.bytes = std::move(picture.bytes);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (sample.type == kSampleIntraVop || sample.type == kSampleOtherVop) m_lastPicture = Clock::now();
        if (m_ready.size() >= kMaxReadyPictures) {
            m_ready.pop_front();
            m_ready.front().flags |= kFlagDiscontinuity;  // its predecessor is gone
            ++m_diagnostics.droppedPictures;
        }
        m_ready.push_back(std::move(sample));
        m_changed.notify_all();
    }
}

// --- connect ---

void RtspSession::Connect() {
    try {
        ConnectSession();
    } catch (const StreamError& error) {
        m_log.Failure(error.code(), error.what());
        throw;
    }
}

void RtspSession::ConnectSession() {
    const Deadline overall = Deadline::In(kConnectBudgetMs);
    m_connectEnds = overall;
    m_cameraAddresses = ResolveAll(m_url.host, m_url.port);
    m_cameraHost = m_url.host;
    m_cameraPort = m_url.port;
    OpenConnection(Deadline::Earliest(Deadline::In(kPhaseMs), overall));

    media::RtspClientConfig config;
    config.url = m_url;
    config.userAgent = kUserAgent;
    config.mode = m_mode;
    if (m_mode == media::RtspTransportMode::UdpThenTcp) {
        BindPair(m_rtp, m_rtcp, m_camera.Family());
        config.clientRtpPort = m_rtp.Port();
    }
    config.connectDeadline = NowUs() + static_cast<std::uint64_t>(overall.RemainingMs()) * 1000;
    m_client.emplace(config, m_authorizer, static_cast<media::RtspFrameSink*>(this));
    m_client->Start(NowUs());
    SendOutput(Deadline::Earliest(Deadline::In(kPhaseMs), overall));
    m_connecting = true;

    // Connect ends once RTP of the video track has come and the picture size
    // is known: a transport that carries nothing is reported here, not by an
    // error event long after.
    std::optional<Deadline> firstVol;
    for (;;) {
        HandleEvents();
        if (m_videoRtp) {
            if (m_sizeKnown) break;
            if (!firstVol) firstVol = Deadline::Earliest(Deadline::In(kPhaseMs), overall);
            if (firstVol->Expired()) Fail(kErrTimeout, "no VOL header from camera within 5 s");
        }
        if (overall.Expired()) Fail(kErrTimeout, "connect did not finish within 14 s");
        Step(kWaitSliceMs);
    }

    m_connecting = false;

    MediaTypeFields fields;
    fields.mpeg4 = true;
    fields.width = static_cast<std::uint32_t>(m_width);
    fields.height = static_cast<std::uint32_t>(m_height);
    fields.rtpPayloadType = static_cast<std::uint32_t>(m_payloadType);
    fields.rtpClockRate = m_clockRate;
    fields.codecConfig = m_config;
    fields.streamDescription = m_client->sdpBody();
    fields.url = UrlWithoutCredentials(m_url);
    m_mediaType = BuildMediaTypeBuffer(fields);

    m_lastRtp = Clock::now();
    m_lastPicture = Clock::now();
    m_stop = false;
    m_thread = std::thread(&RtspSession::NetworkThread, this);
}

// --- delivery ---

void RtspSession::CheckDelivery() {
    if (m_bye) Fail(kErrSessionEnded, "camera ended the session (RTCP BYE)");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) return;
    const Clock::time_point now = Clock::now();
    const Clock::time_point since = std::max(m_lastRtp, m_deliveryStart);
    if (now - since > std::chrono::milliseconds(kNoPictureMs))
        Fail(kErrNoRtp, m_anyRtp ? "RTP from camera stopped arriving for 10 s" : "no RTP from camera for 10 s");
    if (now - m_lastPicture > std::chrono::milliseconds(kNoPictureMs))
        Fail(kErrNoPicture, "no whole picture from camera for 10 s");
}

void RtspSession::NetworkThread() {
    try {
        while (!m_stop) {
            Step(kWaitSliceMs);
            SendReceiverReport();
            CheckDelivery();
        }
    } catch (const StreamError& error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = error;
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = StreamError(kErrSystem, "out of memory");
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = StreamError(kErrInternal, "internal error in the RTSP session");
    }
    if (m_failure) m_log.Failure(m_failure->code(), m_failure->what());
    m_changed.notify_all();
}

void RtspSession::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    m_deliveryStart = Clock::now();
    m_lastPicture = m_deliveryStart;
}

void RtspSession::Pump(std::vector<Sample>& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ready.empty()) {
        if (m_failure) throw *m_failure;
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs),
                           [this] { return !m_ready.empty() || m_failure.has_value(); });
    }
    while (!m_ready.empty()) {
        Sample& sample = m_ready.front();
        // A P, B or S VOP predicts from the pictures before it: after a break
        // (the first picture of the session, loss, damage, a new source) it
        // cannot be decoded until an intra VOP has come. Such a VOP is handed
        // out as damaged, so that a sink taking usable samples gets only
        // pictures a decoder can show (cameras and GStreamer start a new
        // client between intra VOPs).
        if (sample.flags & kFlagDiscontinuity) m_haveReference = false;
        if (sample.type == kSampleIntraVop) m_haveReference = true;
        else if (sample.type == kSampleDamaged) m_haveReference = false;
        else if (sample.type == kSampleOtherVop && !m_haveReference) sample.type = kSampleDamaged;
        out.push_back(std::move(sample));
        m_ready.pop_front();
    }
}

void RtspSession::Close() noexcept {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    try {
        if (m_client && !m_client->closed() && m_tcp.IsOpen()) {
            m_client->Teardown(NowUs());
            const Deadline deadline = Deadline::In(kTeardownMs);
            SendOutput(deadline);
            while (!m_client->closed() && !deadline.Expired() && m_tcp.IsOpen()) {
                const std::vector<bool> ready = WaitReadable({m_tcp.Handle()}, kWaitSliceMs);
                if (ready[0]) ReadConnection();
                m_client->OnTimer(NowUs());
                while (m_client->NextEvent()) {
                }
            }
        }
    } catch (...) {
        // The camera went away or does not answer: closing is all that is left.
    }
    if (m_client) {
        // The camera's certificate is taken unverified (docs/component.md,
        // "HTTPS"): its fingerprint goes here, where an administrator can
        // compare it with the one the camera shows.
        const std::string tls = m_tcp.Tls() ? m_tcp.Tls()->Summary() : std::string();
        char line[768];
        const RtspDiagnostics& d = m_diagnostics;
        const media::RtpSourceCounters& s = m_source.Counters();
        std::snprintf(line, sizeof line,
                      "mediaparser RTSP %s: RTP taken %llu, dropped by address %llu, by SSRC %llu, by payload type %llu; "
                      "interleaved frames %llu; pictures dropped %llu%s%s%s\n",
                      m_url.host.c_str(), static_cast<unsigned long long>(d.source.taken + s.taken),
                      static_cast<unsigned long long>(d.source.droppedAddress + s.droppedAddress),
                      static_cast<unsigned long long>(d.source.droppedSsrc + s.droppedSsrc),
                      static_cast<unsigned long long>(d.wrongPayloadType), static_cast<unsigned long long>(d.frames),
                      static_cast<unsigned long long>(d.droppedPictures), d.fellBackToTcp ? "; fell back to TCP" : "",
                      tls.empty() ? "" : "; tunnel over ", tls.c_str());
        ::OutputDebugStringA(line);
        m_log.Note(line);
        m_client.reset();
    }
    m_tcp.Close();
    m_post.Close();
    m_rtp.Close();
    m_rtcp.Close();
}

}  // namespace net
