#include "component/net/RtspSession.h"

#include "component/media/Mpeg4Video.h"
#include "component/media/Rtp.h"
#include "component/media/RtpSource.h"
#include "component/media/Sdp.h"
#include "component/net/Crypto.h"
#include "component/net/Errors.h"

#include <algorithm>
#include <utility>

namespace net {

std::string UrlWithoutCredentials(const media::MediaUrl& url);  // MjpegSession.cpp

namespace {

constexpr int kMaxAttempts = 5;          // one request and its answers to challenges
constexpr int kTeardownMs = 2000;        // stop must not wait long for a camera that went away
constexpr int kReportIntervalMs = 5000;  // RTCP receiver reports (RFC 3550 §6.2 minimum)
constexpr std::size_t kMaxReadyPictures = 64;
constexpr int kMaxDatagramsPerStep = 512;
const char kUserAgent[] = "LiveViewPlayer-MediaParser/1.0";

std::string StatusText(const media::RtspResponse& response) {
    return std::to_string(response.head.status) + " " + response.head.reason;
}

}  // namespace

RtspSession::RtspSession(media::MediaUrl url, std::string user, std::string password)
    : m_url(std::move(url)), m_auth(std::move(user), std::move(password)) {
    m_codec = kCodecMpeg4;
}

RtspSession::~RtspSession() = default;

std::uint64_t RtspSession::NowUs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count());
}

media::RtspResponse RtspSession::ReadResponse(std::uint32_t cseq, const std::string& method, Deadline deadline) {
    for (;;) {
        if (!m_tcpBuffer.empty()) {
            auto fed = m_parser.Feed(m_tcpBuffer);
            if (fed.invalid()) {
                m_parser.Reset();
                m_tcpBuffer.clear();
                Fail(kErrProtocol, "malformed response from camera to " + method + " (" + fed.error().what + ")");
            }
            if (fed.ok()) {
                m_tcpBuffer.erase(0, fed.value());
                media::RtspResponse response = m_parser.TakeResponse();
                m_answeredOnConnection = true;
                // A late answer to a keep-alive is not the one we wait for.
                if (!response.cseq || *response.cseq == cseq) return response;
                continue;
            }
            m_tcpBuffer.clear();
        }
        const ReadOutcome outcome = m_tcp.Read(m_tcpBuffer, 64 * 1024, deadline);
        if (outcome == ReadOutcome::TimedOut)
            Fail(kErrTimeout, "no response from camera to " + method + " within 5 s");
        if (outcome != ReadOutcome::Data) {
            m_tcpClosed = true;
            if (!m_answeredOnConnection) Fail(kErrConnectFailed, "camera closed the connection without answering");
            Fail(kErrConnectionLost, "camera closed the connection instead of answering " + method);
        }
    }
}

media::RtspResponse RtspSession::Request(const std::string& method, const std::string& url,
                                         std::vector<media::Header> headers, Deadline overall) {
    bool afterChallenge = false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::vector<media::Header> all = headers;
        all.push_back({"User-Agent", kUserAgent});
        if (auto authorization = m_auth.Header(method, url)) all.push_back({"Authorization", *authorization});
        const std::uint32_t cseq = ++m_cseq;
        auto request = media::BuildRtspRequest(method, url, cseq, all);
        if (!request.ok()) Fail(kErrBadUrl, "the URL cannot be sent in an RTSP request (" + request.error().what + ")");
        const Deadline deadline = Deadline::Earliest(Deadline::In(kPhaseMs), overall);
        if (!m_tcp.IsOpen() || m_tcpClosed) {
            // Some cameras close the connection after a 401; the session
            // goes on over a new one.
            m_tcpClosed = false;
            m_tcpBuffer.clear();
            m_parser.Reset();
            m_answeredOnConnection = false;
            m_tcp.Connect(m_camera, deadline);
        }
        media::RtspResponse response;
        try {
            m_tcp.SendAll(request.value(), deadline);
            response = ReadResponse(cseq, method, deadline);
        } catch (const StreamError&) {
            // A camera that closes the connection after its 401 without
            // saying so: the answer goes over a new connection, once.
            if (!(afterChallenge && m_tcpClosed)) throw;
            afterChallenge = false;
            continue;
        }
        afterChallenge = false;
        if (response.head.status == 401) {
            m_auth.OnUnauthorized(response.head);
            afterChallenge = true;
            if (const std::string* connection = response.head.Find("Connection"))
                if (media::EqualsNoCase(media::Trim(*connection), "close")) m_tcpClosed = true;
            continue;
        }
        m_auth.OnAnswered();
        return response;
    }
    Fail(kErrUnauthorized, "401 Unauthorized: wrong user name or password");
}

void RtspSession::Connect() {
    const Deadline overall = Deadline::In(kConnectBudgetMs);
    m_camera = Resolve(m_url.host, m_url.port);
    m_tcp.Connect(m_camera, Deadline::Earliest(Deadline::In(kPhaseMs), overall));
    m_requestUrl = media::RequestUrl(m_url);

    // OPTIONS tells whether GET_PARAMETER can keep the session alive; a
    // camera that refuses OPTIONS itself is still asked for the stream.
    media::RtspResponse options = Request("OPTIONS", m_requestUrl, {}, overall);
    if (options.head.status == 200) m_getParameter = media::OffersMethod(options.head, "GET_PARAMETER");

    media::RtspResponse describe = Request("DESCRIBE", m_requestUrl, {{"Accept", "application/sdp"}}, overall);
    if (describe.head.status == 404) Fail(kErrNotFound, "stream not found (404)");
    if (describe.head.status != 200) Fail(kErrServerStatus, "camera answered DESCRIBE with " + StatusText(describe));
    auto sdp = media::ParseSdp(describe.body);
    if (!sdp.ok()) Fail(kErrProtocol, "camera's stream description (SDP) does not parse (" + sdp.error().what + ")");
    auto track = media::SelectVideoTrack(sdp.value());
    if (!track.ok()) Fail(kErrUnsupported, "the camera's stream has no usable video track (" + track.error().what + ")");
    if (!track.value().supported())
        Fail(kErrUnsupported, "unsupported codec: " + (track.value().encoding.empty() ? std::string("unknown")
                                                                                        : track.value().encoding));
    m_payloadType = track.value().payloadType;
    m_clockRate = track.value().clockRate ? track.value().clockRate : 90000;
    m_stats = media::RtpReceptionStats(m_clockRate);

    // RFC 2326 §C.1.1: control URLs are relative to Content-Base, then
    // Content-Location, then the request URL.
    const std::string* contentBase = describe.head.Find("Content-Base");
    const std::string* contentLocation = describe.head.Find("Content-Location");
    const std::string base(media::ChooseRtspBase(contentBase ? *contentBase : std::string(),
                                                 contentLocation ? *contentLocation : std::string(), m_requestUrl));
    auto control = media::ResolveControlUrl(base, track.value().control);
    if (!control.ok()) Fail(kErrProtocol, "camera's control URL does not resolve (" + control.error().what + ")");
    m_controlUrl = control.value();
    const std::string& sessionControl = sdp.value().control;
    if (!sessionControl.empty() && sessionControl != "*") {
        auto aggregate = media::ResolveControlUrl(base, sessionControl);
        m_aggregateUrl = aggregate.ok() ? aggregate.value() : base;
    } else {
        m_aggregateUrl = base;
    }
    // Credentials go only to the host the user named.
    for (const std::string* target : {&m_controlUrl, &m_aggregateUrl}) {
        auto parsed = media::ParseRtspUrl(*target);
        if (!parsed.ok() || !media::SameHost(parsed.value(), m_url))
            Fail(kErrUnsupported, "camera's control URL points to another host: " + *target);
    }

    BindPair(m_rtp, m_rtcp);
    media::RtspResponse setup =
        Request("SETUP", m_controlUrl, {{"Transport", media::BuildUdpTransport(m_rtp.Port())}}, overall);
    if (setup.head.status == 461) Fail(kErrUnsupported, "camera does not stream RTP over UDP (461)");
    if (setup.head.status == 404) Fail(kErrNotFound, "stream not found (404)");
    if (setup.head.status != 200) Fail(kErrServerStatus, "camera answered SETUP with " + StatusText(setup));
    const std::string* sessionHeader = setup.head.Find("Session");
    if (!sessionHeader) Fail(kErrProtocol, "camera's SETUP answer has no Session header");
    auto session = media::ParseSessionHeader(*sessionHeader);
    if (!session.ok()) Fail(kErrProtocol, "camera's Session header does not parse (" + session.error().what + ")");
    m_sessionId = session.value().id;
    m_sessionTimeout = session.value().timeoutSeconds;
    if (const std::string* transportHeader = setup.head.Find("Transport")) {
        auto transport = media::ParseTransportHeader(*transportHeader);
        if (transport.ok()) {
            if (!transport.value().udp()) Fail(kErrUnsupported, "camera chose a transport other than RTP over UDP");
            // RFC 2326 §12.39: the reply's parameters are the ones in force.
            // A camera that picks other client ports sends there.
            if (transport.value().clientPort && transport.value().clientPort->first != m_rtp.Port()) {
                const media::PortRange ports = *transport.value().clientPort;
                const std::uint16_t rtcpPort =
                    ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1);
                m_rtp.Close();
                m_rtcp.Close();
                if (!m_rtp.TryBind(ports.first) || !m_rtcp.TryBind(rtcpPort))
                    Fail(kErrSystem, "the UDP ports the camera chose (" + std::to_string(ports.first) + "-" +
                                         std::to_string(rtcpPort) + ") cannot be bound");
            }
            const std::optional<std::uint32_t> source = media::ParseIpv4(transport.value().source);
            m_source.Configure(source, transport.value().ssrc);
            if (transport.value().serverPort) {
                const media::PortRange ports = *transport.value().serverPort;
                // The camera's sockets are where it sends from when it says so.
                m_serverRtp = m_camera;
                if (source) m_serverRtp.address.sin_addr.s_addr = *source;
                m_serverRtcp = m_serverRtp;
                m_serverRtp.address.sin_port = htons(ports.first);
                m_serverRtcp.address.sin_port =
                    htons(ports.last != ports.first ? ports.last : static_cast<std::uint16_t>(ports.first + 1));
                m_haveServerRtcp = true;
            }
        }
    }
    m_ourSsrc = Random32();
    m_cname = "mediaparser@" + m_tcp.Local().Text();
    SendFirewallPunches();
    m_lastKeepAlive = Clock::now();
    m_lastReport = Clock::now();

    std::vector<std::uint8_t> config = track.value().config;
    if (!config.empty()) {
        auto vol = media::FindAndParseVol(config.data(), config.size());
        if (vol.ok() && vol.value().hasSize) {
            m_width = vol.value().width;
            m_height = vol.value().height;
            m_sizeKnown = true;
        }
    }
    if (!m_sizeKnown) {
        // No usable config= (GStreamer and some cameras): the VOL comes in band.
        Play(overall);
        const Deadline firstVol = Deadline::Earliest(Deadline::In(kPhaseMs), overall);
        m_lastRtp = Clock::now();
        while (!m_sizeKnown) {
            if (firstVol.Expired())
                Fail(m_anyRtp ? kErrTimeout : kErrNoRtp,
                     m_anyRtp ? "no VOL header from camera within 5 s" : "no RTP from camera within 5 s");
            if (m_tcpClosed) Fail(kErrConnectionLost, "camera closed the RTSP connection");
            PumpNetwork(kWaitSliceMs);
        }
        if (config.empty() && !m_ready.empty()) {
            const std::vector<std::uint8_t>& first = m_ready.front().bytes;
            const std::size_t length = media::ConfigurationBytes(first.data(), first.size());
            config.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length));
        }
    }

    MediaTypeFields fields;
    fields.mpeg4 = true;
    fields.width = static_cast<std::uint32_t>(m_width);
    fields.height = static_cast<std::uint32_t>(m_height);
    fields.rtpPayloadType = static_cast<std::uint32_t>(m_payloadType);
    fields.rtpClockRate = m_clockRate;
    fields.codecConfig = std::move(config);
    fields.streamDescription = describe.body;
    fields.url = UrlWithoutCredentials(m_url);
    m_mediaType = BuildMediaTypeBuffer(fields);
}

void RtspSession::Play(Deadline overall) {
    // No Range: RFC 2326 §10.5 has a PLAY without one start at the beginning
    // (live: now). A Range, even npt=0-, makes GStreamer's server seek, which
    // throws away the intra VOP it had ready for us (its RTP-Info still names
    // that VOP's first packet), and the stream then starts on P-VOPs.
    media::RtspResponse play = Request("PLAY", m_aggregateUrl, {{"Session", m_sessionId}}, overall);
    if (play.head.status == 454) Fail(kErrSessionEnded, "camera no longer knows the session (454)");
    if (play.head.status != 200) Fail(kErrServerStatus, "camera answered PLAY with " + StatusText(play));
    m_playing = true;
    m_lastKeepAlive = Clock::now();
}

void RtspSession::Start() {
    if (!m_playing) Play(Deadline::In(kPhaseMs));
    m_started = true;
    m_deliveryStart = Clock::now();
    m_lastPicture = m_deliveryStart;
    if (!m_anyRtp) m_lastRtp = m_deliveryStart;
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
        if (sample.type == kSampleIntraVop || sample.type == kSampleOtherVop) m_lastPicture = Clock::now();
        if (m_ready.size() >= kMaxReadyPictures) {
            m_ready.pop_front();
            m_ready.front().flags |= kFlagDiscontinuity;  // its predecessor is gone
        }
        m_ready.push_back(std::move(sample));
    }
}

void RtspSession::PumpNetwork(int waitMs) {
    const std::vector<bool> ready = WaitReadable({m_rtp.Handle(), m_rtcp.Handle(), m_tcp.Handle()}, waitMs);
    static thread_local std::uint8_t datagram[65536];
    Endpoint from;
    if (ready[0]) {
        for (int i = 0; i < kMaxDatagramsPerStep; ++i) {
            const int size = m_rtp.ReceiveNow(datagram, sizeof datagram, from);
            if (size < 0) break;
            auto packet = media::ParseRtpPacket(datagram, static_cast<std::size_t>(size));
            if (!packet.ok() || packet.value().payloadType != m_payloadType) continue;
            // Only the camera's stream: anything else could inject pictures.
            if (!m_source.TakeRtp(from.Ip(), from.Port(), packet.value().ssrc)) continue;
            const std::uint64_t now = NowUs();
            if (!m_stats.HasSource() || m_stats.Ssrc() != packet.value().ssrc) m_stats.Reset(packet.value().ssrc);
            m_stats.OnPacket(packet.value(), now);
            m_depacketizer.Push(packet.value(), now);
            m_anyRtp = true;
            m_lastRtp = Clock::now();
        }
    }
    if (ready[1]) {
        for (int i = 0; i < 64; ++i) {
            const int size = m_rtcp.ReceiveNow(datagram, sizeof datagram, from);
            if (size < 0) break;
            auto report = media::ParseRtcpCompound(datagram, static_cast<std::size_t>(size));
            if (!report.ok()) continue;
            const std::uint32_t sender =
                report.value().hasSenderReport ? report.value().senderReport.ssrc : report.value().byeSsrc;
            if (!m_source.TakeRtcp(from.Ip(), sender)) continue;
            if (report.value().hasSenderReport) m_stats.OnSenderReport(report.value().senderReport.ntpTimestamp, NowUs());
            if (report.value().hasBye && (!m_stats.HasSource() || report.value().byeSsrc == m_stats.Ssrc())) m_bye = true;
        }
    }
    if (ready[2]) {
        // Answers to keep-alives: read and dropped; a closed connection ends the session.
        const ReadOutcome outcome = m_tcp.Read(m_tcpBuffer, 64 * 1024, Deadline::In(0));
        if (outcome == ReadOutcome::Closed) m_tcpClosed = true;
        while (!m_tcpBuffer.empty()) {
            auto fed = m_parser.Feed(m_tcpBuffer);
            if (fed.ok()) {
                m_tcpBuffer.erase(0, fed.value());
                m_parser.TakeResponse();
            } else {
                if (fed.invalid()) m_parser.Reset();
                m_tcpBuffer.clear();
            }
        }
    }
    m_depacketizer.Poll(NowUs());
    TakePictures();
}

void RtspSession::KeepAlive() {
    // RFC 2326 §12.37: the session lives `timeout` seconds past the last
    // request; a request at half of it leaves room for a slow network.
    const auto interval = std::chrono::milliseconds(std::max(1000u, m_sessionTimeout * 1000u / 2));
    if (Clock::now() - m_lastKeepAlive < interval) return;
    m_lastKeepAlive = Clock::now();
    const std::string method = m_getParameter ? "GET_PARAMETER" : "OPTIONS";
    const std::string& url = m_getParameter ? m_aggregateUrl : m_requestUrl;
    std::vector<media::Header> headers = {{"Session", m_sessionId}, {"User-Agent", kUserAgent}};
    if (auto authorization = m_auth.Header(method, url)) headers.push_back({"Authorization", *authorization});
    auto request = media::BuildRtspRequest(method, url, ++m_cseq, headers);
    if (request.ok() && !m_tcp.SendAll(request.value(), Deadline::In(1000))) return;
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

void RtspSession::SendReceiverReport() {
    if (!m_haveServerRtcp || !m_stats.HasSource()) return;
    if (Clock::now() - m_lastReport < std::chrono::milliseconds(kReportIntervalMs)) return;
    m_lastReport = Clock::now();
    const media::ReportBlock block = m_stats.MakeReportBlock(NowUs());
    auto packet = media::BuildReceiverReport(m_ourSsrc, &block, m_cname);
    if (packet.ok()) m_rtcp.SendTo(m_serverRtcp, packet.value().data(), packet.value().size());
}

void RtspSession::Pump(std::vector<Sample>& out) {
    if (m_ready.empty()) {
        if (m_bye) Fail(kErrSessionEnded, "camera ended the session (RTCP BYE)");
        if (m_tcpClosed) Fail(kErrConnectionLost, "connection to the camera lost");
        const Clock::time_point now = Clock::now();
        if (now - m_lastRtp > std::chrono::milliseconds(kNoPictureMs))
            Fail(kErrNoRtp, m_anyRtp ? "RTP from camera stopped arriving for 10 s" : "no RTP from camera for 10 s");
        if (now - m_lastPicture > std::chrono::milliseconds(kNoPictureMs))
            Fail(kErrNoPicture, "no whole picture from camera for 10 s");
        KeepAlive();
        SendReceiverReport();
        PumpNetwork(kWaitSliceMs);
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
    try {
        if (!m_sessionId.empty() && m_tcp.IsOpen() && !m_tcpClosed) {
            std::vector<media::Header> headers = {{"Session", m_sessionId}, {"User-Agent", kUserAgent}};
            if (auto authorization = m_auth.Header("TEARDOWN", m_aggregateUrl))
                headers.push_back({"Authorization", *authorization});
            const std::uint32_t cseq = ++m_cseq;
            auto request = media::BuildRtspRequest("TEARDOWN", m_aggregateUrl, cseq, headers);
            const Deadline deadline = Deadline::In(kTeardownMs);
            if (request.ok() && m_tcp.SendAll(request.value(), deadline)) ReadResponse(cseq, "TEARDOWN", deadline);
        }
    } catch (...) {
        // The camera went away or does not answer: closing is all that is left.
    }
    m_sessionId.clear();
    m_tcp.Close();
    m_rtp.Close();
    m_rtcp.Close();
}

}  // namespace net
