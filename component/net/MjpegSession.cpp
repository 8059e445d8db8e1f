#include "component/net/MjpegSession.h"

#include "component/net/Authenticator.h"
#include "component/net/Errors.h"
#include "component/net/Tls.h"

#include <utility>

namespace net {

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

HRESULT CodeOf(media::HttpFailureKind kind) {
    switch (kind) {
    case media::HttpFailureKind::None: return kErrInternal;
    case media::HttpFailureKind::ConnectFailed: return kErrConnectFailed;
    case media::HttpFailureKind::Timeout: return kErrTimeout;
    case media::HttpFailureKind::Unauthorized: return kErrUnauthorized;
    case media::HttpFailureKind::NotFound: return kErrNotFound;
    case media::HttpFailureKind::Protocol: return kErrProtocol;
    case media::HttpFailureKind::Unsupported: return kErrUnsupported;
    case media::HttpFailureKind::ConnectionLost: return kErrConnectionLost;
    case media::HttpFailureKind::SessionEnded: return kErrSessionEnded;
    case media::HttpFailureKind::NoPicture: return kErrNoPicture;
    case media::HttpFailureKind::StreamData: return kErrStreamData;
    case media::HttpFailureKind::ServerStatus: return kErrServerStatus;
    case media::HttpFailureKind::BadUrl: return kErrBadUrl;
    }
    return kErrInternal;
}

media::MjpegCaptureConfig CaptureConfig(const media::MediaUrl& url) {
    media::MjpegCaptureConfig config;
    config.http.url = url;
    config.http.phaseTimeout = media::Micros(kPhaseMs) * 1000;
    config.http.allowTls = true;  // TcpStream::StartTls (Schannel)
    config.reception.firstPictureTimeout = media::Micros(kPhaseMs) * 1000;
    config.reception.noPictureTimeout = media::Micros(kNoPictureMs) * 1000;
    config.connectBudget = media::Micros(kConnectBudgetMs) * 1000;
    return config;
}

}  // namespace

std::string UrlWithoutCredentials(const media::MediaUrl& url) { return media::MediaUrlText(url); }

MjpegSession::MjpegSession(media::MediaUrl url, std::string user, std::string password)
    : m_url(std::move(url)), m_authorizer(std::move(user), std::move(password), CryptoAuthProviders()),
      m_log(UrlWithoutCredentials(m_url), media::HeadScanner::Stream::Http) {
    m_codec = kCodecMjpeg;
    m_capture.emplace(CaptureConfig(m_url), m_authorizer);
}

media::Micros MjpegSession::NowUs() const {
    return static_cast<media::Micros>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_origin).count());
}

Deadline MjpegSession::DeadlineAt(media::Micros at) const {
    const media::Micros now = NowUs();
    return Deadline::In(at > now ? static_cast<int>((at - now + 999) / 1000) : 0);
}

void MjpegSession::FailIfFailed() const {
    if (!m_capture->failed()) return;
    m_log.Failure(CodeOf(m_capture->failure().kind), m_capture->failure().text);
    Fail(CodeOf(m_capture->failure().kind), m_capture->failure().text);
}

void MjpegSession::HandleEvents() {
    while (auto event = m_capture->NextEvent()) {
        switch (event->kind) {
        case media::MjpegCaptureEvent::Kind::Connect:
            if (!OpenOrRetryFails(*event)) break;
            m_capture->OnConnected(NowUs());
            break;
        case media::MjpegCaptureEvent::Kind::Ready: m_ready = true; break;
        case media::MjpegCaptureEvent::Kind::Failed: break;  // failed() says so until the samples before it are taken
        }
    }
}

void MjpegSession::Open(const media::MjpegCaptureEvent& event) {
    m_tcp.Connect(event.target.url.host, event.target.url.port, DeadlineAt(event.deadline));
    if (event.target.scheme != media::HttpScheme::Https) return;
    m_tcp.StartTls(event.target.url.host, DeadlineAt(event.deadline));
    // The camera's certificate is taken unverified (docs/component.md,
    // "HTTPS"): its fingerprint goes where an administrator can compare it
    // with the camera's own page.
    const std::string line = "mediaparser HTTP " + m_tcp.Peer().Text() + ": " + m_tcp.Tls()->Summary();
    ::OutputDebugStringA((line + "\n").c_str());
    m_log.Note(line);
}

// A retry's connection that cannot be opened ends connect with the first
// request's failure, as the capture has it; any other with its own.
bool MjpegSession::OpenOrRetryFails(const media::MjpegCaptureEvent& event) {
    m_tcp.Close();
    const bool retrying = m_capture->retrying();
    if (retrying && !m_retryLogged) {
        m_retryLogged = true;
        m_log.Note("connect: camera closed the connection before a whole picture; a new request, once");
    }
    m_log.Connecting(UrlWithoutCredentials(event.target.url));
    try {
        Open(event);
    } catch (const StreamError& error) {
        if (!retrying) m_log.Failure(error.code(), error.what());
        if (!retrying) throw;
        m_log.Note(std::string("second request: ") + error.what());
        m_tcp.Close();
        m_capture->OnConnectFailed(NowUs());
        return false;
    }
    return true;
}

void MjpegSession::SendOutput() {
    const std::string output = m_capture->TakeOutput();
    if (output.empty()) return;
    m_log.Sent(output);
    const media::Micros deadline = m_capture->NextDeadline();
    m_tcp.SendAll(output, deadline ? DeadlineAt(deadline) : Deadline::In(kPhaseMs));
}

void MjpegSession::Step(int waitMs) {
    SendOutput();
    Deadline wait = Deadline::In(waitMs);
    if (const media::Micros deadline = m_capture->NextDeadline()) wait = Deadline::Earliest(wait, DeadlineAt(deadline));
    std::string data;
    const ReadOutcome outcome = m_tcp.Read(data, kReadBytes, wait);
    const media::Micros now = NowUs();
    if (outcome == ReadOutcome::Data) {
        m_log.Received(data);
        m_capture->OnReceived(data, now);
    } else if (outcome != ReadOutcome::TimedOut) m_capture->OnConnectionClosed(now);
    m_capture->OnTimer(now);
}

void MjpegSession::TakeSamples(std::vector<Sample>& out) {
    while (auto picture = m_capture->NextSample()) {
        Sample sample;
        sample.type = picture->whole ? kSampleJpeg : kSampleDamaged;
        sample.flags = (picture->whole ? kFlagKeyPicture : 0) | (picture->discontinuity ? kFlagDiscontinuity : 0);
        sample.start100ns = picture->start100ns;
        sample.stop100ns = sample.start100ns;
        sample.bytes.assign(picture->bytes.begin(), picture->bytes.end());
        out.push_back(std::move(sample));
    }
}

void MjpegSession::Connect() {
    m_capture->Start(NowUs());
    for (;;) {
        HandleEvents();
        FailIfFailed();
        if (m_ready) break;
        Step(kPhaseMs);
    }
    MediaTypeFields fields;
    fields.width = static_cast<std::uint32_t>(m_capture->width());
    fields.height = static_cast<std::uint32_t>(m_capture->height());
    m_width = m_capture->width();
    m_height = m_capture->height();
    if (const std::string* contentType = m_capture->contentType()) fields.streamDescription = *contentType;
    fields.url = UrlWithoutCredentials(m_url);
    m_mediaType = BuildMediaTypeBuffer(fields);
}

void MjpegSession::Start() { m_capture->StartDelivery(NowUs()); }

void MjpegSession::Pump(std::vector<Sample>& out) {
    TakeSamples(out);
    if (!out.empty()) return;
    // The failure (the stream's end included) comes after every sample
    // that came before it.
    FailIfFailed();
    Step(kWaitSliceMs * 2);
    HandleEvents();
    TakeSamples(out);
}

void MjpegSession::Close() noexcept { m_tcp.Close(); }

}  // namespace net
