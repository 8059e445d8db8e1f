#include "component/net/RtspSession.h"

#include "component/net/Crypto.h"
#include "component/net/Errors.h"
#include "component/net/Tls.h"
#include "component/media/common/Wipe.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace net {

std::string UrlWithoutCredentials(const media::MediaUrl& url);  // MjpegSession.cpp

namespace {

// Bounds the RTP datagrams taken in one go, so that a steady flood cannot keep the RTSP connection
// and the timers waiting.
constexpr int kMaxDatagramsPerStep = 512;
constexpr std::size_t kMaxReadBytes = 256 * 1024;  // one round of the RTSP connection
// Limits each send on either TCP connection, so a peer that stops reading cannot hold up the
// session.
constexpr int kSendMs = 1000;

// Three random numbers padded to 8 digits each, so the cookie is always 24 hex digits. It throws
// when CryptoAPI gives no random bytes.
std::string HexCookie() {
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x", static_cast<unsigned>(Random32()), static_cast<unsigned>(Random32()),
                  static_cast<unsigned>(Random32()));
    return text;
}

int MillisUntil(media::Instant deadline, media::Instant now) {
    if (deadline <= now) return 0;
    return static_cast<int>(std::min<std::int64_t>(((deadline - now).micros() + 999) / 1000, 24 * 3600 * 1000));
}

}  // namespace

RtspSession::RtspSession(media::MediaUrl url, std::string user, std::string password)
    : m_url(std::move(url)),
      m_log(m_url.scheme + "://" + media::HostHeader(m_url) + m_url.path, media::HeadScanner::Stream::Rtsp),
      m_authorizer(std::move(user), std::move(password), CryptoAuthProviders()) {
    m_codec = kCodecMpeg4;
}

// A session that was closed already may come through here again: Close then finds neither an
// engine nor a joinable thread. Without it, destroying a running std::thread would end the
// process.
RtspSession::~RtspSession() { Close(); }

media::Instant RtspSession::Now() const {
    return media::Instant::FromMicros(static_cast<media::Micros>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count()));
}

// --- what the engine asks for ---

void RtspSession::DoIo() {
    while (std::optional<media::RtspIo> io = m_engine->NextIo()) {
        switch (io->kind) {
        case media::RtspIo::Kind::OpenConnection:
        case media::RtspIo::Kind::OpenPost:
            OpenOrRetryFails(*io);
            break;
        case media::RtspIo::Kind::CloseConnection:
            m_tcp.Close();
            m_post.Close();
            m_readBuffer.clear();
            break;
        case media::RtspIo::Kind::Send:
            Send(*io);
            // A request may carry credentials: the copy here goes as soon as it has gone out.
            media::Wipe(io->bytes);
            media::Wipe(io->plain);
            break;
        case media::RtspIo::Kind::BindUdpPair:
            BindPair(m_rtp, m_rtcp, m_camera.Family());
            m_engine->OnUdpBound(m_rtp.Port(), Now());
            break;
        case media::RtspIo::Kind::BindUdp:
            m_rtp.Close();
            m_rtcp.Close();
            if (!m_rtp.TryBind(io->rtpPort, m_camera.Family()) || !m_rtcp.TryBind(io->rtcpPort, m_camera.Family()))
                Fail(kErrSystem, "the UDP ports the camera chose (" + std::to_string(io->rtpPort) + "-" +
                                     std::to_string(io->rtcpPort) + ") cannot be bound");
            break;
        case media::RtspIo::Kind::JoinMulticast: {
            // Joined on the interface the RTSP connection goes out of: the one towards the camera.
            const std::uint32_t local = m_tcp.Local().Ip().V4NetworkOrder();
            if (!m_rtp.TryJoin(io->group, io->rtpPort, local) || !m_rtcp.TryJoin(io->group, io->rtcpPort, local))
                Fail(kErrSystem, "the multicast group " + media::IpAddress::V4Network(io->group).Text() + " could not be joined");
            break;
        }
        case media::RtspIo::Kind::CloseUdp:
            m_rtp.Close();
            m_rtcp.Close();
            break;
        case media::RtspIo::Kind::Note:
            m_log.Note(io->bytes);
            break;
        }
    }
}

// A second session's connection that cannot be opened ends connect with the
// first session's failure, as the engine has it; any other with its own.
void RtspSession::OpenOrRetryFails(const media::RtspIo& io) {
    if (!m_engine->retrying()) return Open(io);
    try {
        Open(io);
    } catch (const StreamError& error) {
        m_log.Note(std::string("second session: ") + error.what());
        m_tcp.Close();
        m_post.Close();
        m_engine->OnOpenFailed(Now());
    }
}

void RtspSession::Open(const media::RtspIo& io) {
    if (m_cameraAddresses.empty() || io.host != m_cameraHost || io.port != m_cameraPort) {
        m_cameraAddresses = ResolveAll(io.host, io.port);
        m_cameraHost = io.host;
        m_cameraPort = io.port;
    }
    const Deadline deadline = Deadline::In(MillisUntil(io.deadline, Now()));
    // Whether the connection speaks TLS, and to which name, is the engine's.
    if (io.kind == media::RtspIo::Kind::OpenPost) {
        m_post.Connect(m_camera, deadline);
        if (io.tls) m_post.StartTls(io.serverName, deadline);
        m_engine->OnPostOpened(Now());
        return;
    }
    m_tcp.Close();
    m_post.Close();
    m_readBuffer.clear();
    const bool tunnel = m_url.kind == media::UrlKind::RtspHttp;
    m_log.Connecting((tunnel ? "HTTP tunnel to " : "RTSP to ") + m_cameraHost + ":" + std::to_string(m_cameraPort));
    ConnectToCamera(io, deadline);
    m_camera = m_tcp.Peer();
    if (io.tls) {
        m_tcp.StartTls(io.serverName, deadline);
        m_tlsSummary = m_tcp.Tls()->Summary();
        m_log.Note("tunnel over " + m_tlsSummary);
    }
    m_engine->OnConnectionOpened({m_camera.Ip(), m_tcp.Local().Ip(), m_tcp.Local().Text()}, Now());
}

// Each address of the camera's name in turn, for as long as the engine
// gives each; the last one until the deadline.
void RtspSession::ConnectToCamera(const media::RtspIo& io, Deadline deadline) {
    if (m_cameraAddresses.empty()) Fail(kErrConnectFailed, "no address to connect to");
    const int perAddressMs = static_cast<int>(std::max<std::int64_t>(io.perAddress.millis(), 1));
    for (std::size_t i = 0; i + 1 < m_cameraAddresses.size(); ++i) {
        try {
            return m_tcp.Connect(m_cameraAddresses[i], Deadline::Earliest(deadline, Deadline::In(perAddressMs)));
        } catch (const StreamError& error) {
            m_log.Note("address " + m_cameraAddresses[i].Text() + ": " + error.what());
        }
    }
    m_tcp.Connect(m_cameraAddresses.back(), deadline);
}

void RtspSession::Send(const media::RtspIo& io) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(io.bytes.data());
    switch (io.socket) {
    case media::RtspSocket::Connection:
        // A send for a connection that has closed meanwhile is dropped without an error. The same
        // holds for the POST connection below.
        if (!m_tcp.IsOpen()) return;
        // Logged before sending, so the log shows the request even when the send fails.
        m_log.Sent(io.bytes);
        m_tcp.SendAll(io.bytes, Deadline::In(kSendMs));
        return;
    case media::RtspSocket::Post:
        if (!m_post.IsOpen()) return;
        // The POST's own head, then RTSP in base64: the log takes it plain.
        if (io.plain.empty()) m_log.SentHead(io.bytes);
        else m_log.Sent(io.plain);
        // The bytes go out as the engine encoded them; `plain` serves the log alone.
        m_post.SendAll(io.bytes, Deadline::In(kSendMs));
        return;
    case media::RtspSocket::Rtp:
        m_rtp.SendTo(Endpoint::From(io.to), bytes, io.bytes.size());
        return;
    case media::RtspSocket::Rtcp:
        m_rtcp.SendTo(Endpoint::From(io.to), bytes, io.bytes.size());
        return;
    }
}

// --- one round ---

void RtspSession::Step(int waitMs) {
    if (const std::optional<media::Instant> next = m_engine->NextDeadline())
        waitMs = std::min(waitMs, MillisUntil(*next, Now()));
    const std::vector<bool> ready =
        WaitReadable({m_rtp.Handle(), m_rtcp.Handle(), m_tcp.Handle(), m_nudge.Handle()}, waitMs);
    if (ready[3]) m_nudge.Reset();
    if (ready[0] || ready[1]) ReadDatagrams();
    DoIo();
    if (ready[2] || !m_readBuffer.empty()) ReadConnection();
    DoIo();
    m_engine->OnTimer(Now());
    DoIo();
    TakeSamples();
}

void RtspSession::ReadConnection() {
    std::string& bytes = m_readBuffer;
    bool closed = false;
    if (m_tcp.IsOpen()) {
        // Drain what is there now, bounded, so frames do not wait a round.
        while (bytes.size() < kMaxReadBytes) {
            const ReadOutcome outcome = m_tcp.Read(bytes, kMaxReadBytes - bytes.size(), Deadline::In(0));
            if (outcome == ReadOutcome::Closed) closed = true;
            if (outcome != ReadOutcome::Data) break;
        }
    }
    if (!bytes.empty()) {
        m_log.Received(bytes);
        const std::string received = std::move(bytes);
        bytes.clear();
        m_engine->OnReceived(received, Now());
    }
    if (closed) {
        // What the camera sent before it closed comes first: RTP that is
        // already here still counts for connect.
        ReadDatagrams();
        m_tcp.Close();
        m_post.Close();
        m_engine->OnConnectionClosed(Now());
    }
}

void RtspSession::ReadDatagrams() {
    static thread_local std::uint8_t datagram[65536];
    Endpoint from;
    for (int i = 0; i < kMaxDatagramsPerStep; ++i) {
        const int size = m_rtp.ReceiveNow(datagram, sizeof datagram, from);
        if (size < 0) break;
        m_engine->OnDatagram(media::RtspSocket::Rtp, datagram, static_cast<std::size_t>(size), from.Address(),
                             Now());
    }
    for (int i = 0; i < 64; ++i) {
        const int size = m_rtcp.ReceiveNow(datagram, sizeof datagram, from);
        if (size < 0) break;
        m_engine->OnDatagram(media::RtspSocket::Rtcp, datagram, static_cast<std::size_t>(size), from.Address(),
                             Now());
    }
}

void RtspSession::TakeSamples() {
    media::Sample sample;
    bool any = false;
    // Held while the samples move to m_ready, which Pump empties on another thread. The engine
    // itself needs no lock here.
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_engine->TakeSample(sample)) {
        m_ready.Push(std::move(sample));
        any = true;
    }
    // Wakes Pump only when there is something to take.
    if (any) m_changed.notify_all();
}

void RtspSession::ThrowIfFailed() {
    const std::optional<media::Failure>& failure = m_engine->failure();
    if (!failure) return;
    throw StreamError(*failure);
}

// --- connect ---

void RtspSession::Connect() {
    try {
        ConnectSession();
    } catch (const StreamError& error) {
        LogFailure(error);
        throw;
    }
}

// The code and text as the caller gets them, and before them the context
// the engine decided it in: the attempt, the phase, the request, its CSeq
// and the camera's status.
void RtspSession::LogFailure(const StreamError& error) {
    if (error.failure()) m_log.Note("failed: " + media::FailureContext(*error.failure()));
    m_log.Failure(error.code(), error.what());
}

void RtspSession::ConnectSession() {
    media::RtspSessionSettings settings;
    settings.url = m_url;
    settings.ourSsrc = Random32();
    if (m_url.kind == media::UrlKind::RtspHttp) {
        settings.tunnelCookie = HexCookie();
        settings.retryTunnelCookie = HexCookie();
    }
    settings.connectBudget = media::Duration::Millis(kConnectBudgetMs);
    settings.openTimeout = media::Duration::Millis(kPhaseMs);
    settings.reception.noRtpTimeout = static_cast<media::Micros>(kNoPictureMs) * 1000;
    settings.reception.noPictureTimeout = static_cast<media::Micros>(kNoPictureMs) * 1000;
    m_engine.emplace(std::move(settings), m_authorizer);
    m_engine->Connect(Now());
    for (;;) {
        DoIo();
        if (m_engine->connectSucceeded()) break;
        ThrowIfFailed();
        Step(kWaitSliceMs);
    }

    const media::RtpReceiver& receiver = m_engine->receiver();
    m_width = receiver.width();
    m_height = receiver.height();
    MediaTypeFields fields;
    fields.mpeg4 = true;
    fields.width = static_cast<std::uint32_t>(m_width);
    fields.height = static_cast<std::uint32_t>(m_height);
    fields.rtpPayloadType = static_cast<std::uint32_t>(receiver.payloadType());
    fields.rtpClockRate = receiver.clockRate();
    fields.codecConfig = receiver.config();
    fields.streamDescription = m_engine->client().sdpBody();
    fields.url = UrlWithoutCredentials(m_url);
    m_mediaType = BuildMediaTypeBuffer(fields);

    m_stop = false;
    m_nudge.Open();
    m_thread = std::thread(&RtspSession::NetworkThread, this);
}

// --- delivery ---

void RtspSession::StartIfAsked() {
    if (m_engineStarted) return;
    std::optional<media::Instant> at;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        at = m_startAt;
    }
    if (!at) return;
    m_engine->Start(*at);
    m_engineStarted = true;
    ThrowIfFailed();
}

void RtspSession::NetworkThread() {
    std::optional<StreamError> failure = RunToFailure(
        [this] {
            while (!m_stop) {
                StartIfAsked();
                Step(kWaitSliceMs);
                ThrowIfFailed();
            }
        },
        "RTSP");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failure) m_failure = std::move(failure);
        if (m_failure) LogFailure(*m_failure);
    }
    m_changed.notify_all();
    // Delivery has ended (stopped or failed): the session ends here too, on
    // this thread, while Close waits for it.
    while (!m_stop) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs));
    }
    EndSession();
}

void RtspSession::Start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startAt = Now();
    }
    m_nudge.Wake();
}

// Pictures leave at the camera's clock from the newest intra VOP of a
// backlog (media/common/SamplePacer.h): after a burst the sink's Stop comes before
// the P-VOPs behind the intra VOP it saved.
void RtspSession::Pump(std::vector<Sample>& out) {
    std::vector<Sample> arrived;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // What came before a failure is delivered first.
        if (m_failure && m_ready.empty() && m_pacer.empty()) throw *m_failure;
        if (m_ready.empty()) {
            int waitMs = kWaitSliceMs;
            if (const std::optional<std::uint64_t> due = m_pacer.NextDeadline())
                waitMs = std::min(waitMs, static_cast<int>(MillisUntil(media::Instant::FromMicros(*due), Now())));
            if (waitMs > 0)
                m_changed.wait_for(lock, std::chrono::milliseconds(waitMs),
                                   [this] { return !m_ready.empty() || m_failure.has_value() || m_stop; });
        }
        m_ready.TakeAll(arrived);
    }
    const std::uint64_t now = Now().micros();
    for (Sample& sample : arrived) {
        const bool intra = sample.type == kSampleIntraVop;
        m_pacer.Push(std::move(sample), intra, now);
    }
    Sample due;
    while (m_pacer.PopDue(now, due)) out.push_back(std::move(due));
}

// --- the end ---

void RtspSession::EndSession() noexcept {
    try {
        if (!m_engine) return;
        m_engine->Teardown(Now());
        DoIo();
        // The engine bounds TEARDOWN itself; this only guards the loop.
        const Deadline guard =
            Deadline::In(static_cast<int>(m_engine->settings().teardownTimeout.millis()) + 1000);
        while (m_engine->phase() != media::RtspSessionEngine::Phase::Closed && !guard.Expired() && !m_abandon)
            Step(kWaitSliceMs);
    } catch (...) {
        // The camera went away or does not answer: closing is all that is left.
    }
}

// One line for the debugger (OutputDebugString) and the log: the reception
// counters, how the transport came to be (from the engine's one history),
// a codec the camera offered that the tool cannot save, the tunnel's TLS.
void RtspSession::WriteDiagnostics() {
    const media::ReceptionCounters r = m_engine->receiver().counters();
    const media::RtpSourceCounters& s = r.source;
    std::string line = "mediaparser RTSP " + m_url.host + ": ";
    auto count = [&line](const char* name, unsigned long long value, const char* separator = ", ") {
        line += name;
        line += ' ';
        line += std::to_string(value);
        line += separator;
    };
    count("RTP taken", s.taken);
    count("dropped by address", s.droppedAddress);
    count("by SSRC", s.droppedSsrc);
    count("by payload type", r.wrongPayloadType);
    count("held", s.held, "; ");
    count("interleaved frames", r.frames, "; ");
    count("sequence gaps", r.sequenceGaps, "; ");
    count("pictures", r.pictures, " (");
    count("damaged", r.damaged);
    count("waited through for an intra picture", r.withoutReference + r.pendingUnreferenced + m_ready.unreferenced());
    count("before the size", r.beforeSize, "); ");
    count("pictures dropped", m_ready.dropped() + r.pendingDropped, "");
    const std::string transport = m_engine->transportHistory().Summary();
    if (!transport.empty()) line += "; " + transport;
    if (m_engine->retried()) line += "; a second session inside connect";
    // The same code as a refused URL scheme: this says which it was.
    if (const media::RtspClient* client = m_engine->clientIfAny(); client && !client->refusedCodec().empty())
        line += "; codec " + client->refusedCodec() + " not saved (the camera offers " + client->offeredEncodings() + ")";
    // The camera's certificate is taken unverified (docs/component.md,
    // "HTTPS"): its fingerprint goes here, where an administrator can
    // compare it with the one the camera shows.
    if (!m_tlsSummary.empty()) line += "; tunnel over " + m_tlsSummary;
    line += "\n";
    ::OutputDebugStringA(line.c_str());
    m_log.Note(line);
}

// Stop: the network thread sends TEARDOWN and waits for its answer on its
// own; the caller goes on (the answer is one more round trip on a slow path).
void RtspSession::BeginClose() noexcept {
    m_stop = true;
    m_changed.notify_all();
    m_nudge.Wake();
}

void RtspSession::Close() noexcept {
    m_abandon = true;
    m_stop = true;
    m_changed.notify_all();
    m_nudge.Wake();
    if (m_thread.joinable()) m_thread.join();
    else EndSession();  // connect failed or never ran: no network thread
    if (m_engine) {
        WriteDiagnostics();
        m_engine.reset();
    }
    m_tcp.Close();
    m_post.Close();
    m_rtp.Close();
    m_rtcp.Close();
}

}  // namespace net
