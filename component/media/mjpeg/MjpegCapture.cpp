#include "component/media/mjpeg/MjpegCapture.h"

#include <utility>

namespace media {

namespace {

HttpClientConfig WithBudget(HttpClientConfig http, Micros budget) {
    http.openBudget = budget;
    return http;
}

}  // namespace

MjpegCapture::MjpegCapture(MjpegCaptureConfig config, Authorizer& authorizer)
    : m_config(std::move(config)), m_authorizer(authorizer) {
    m_http.emplace(WithBudget(m_config.http, m_config.connectBudget), m_authorizer);
}

// --- inputs ---

void MjpegCapture::Start(Micros now) {
    // Connect's budget bounds every phase up to the first picture.
    m_connectEnds = now + m_config.connectBudget;
    m_config.reception.firstPictureDeadline = m_connectEnds;
    m_http->Start(now);
    Update(now);
}

void MjpegCapture::OnConnected(Micros now) {
    m_http->OnConnected(now);
    Update(now);
}

void MjpegCapture::OnReceived(std::string_view bytes, Micros now) {
    if (failed()) return;
    m_http->OnReceived(bytes, now);
    Update(now);
}

void MjpegCapture::OnConnectionClosed(Micros now) {
    if (failed()) return;
    m_http->OnConnectionClosed(now);
    Update(now);
}

void MjpegCapture::OnConnectFailed(Micros) {
    if (retrying()) Fail(*m_first);
}

void MjpegCapture::OnTimer(Micros now) {
    if (failed()) return;
    m_http->OnTimer(now);
    if (m_receiver) m_receiver->OnTimer(now);
    Update(now);
}

void MjpegCapture::StartDelivery(Micros now) {
    if (m_receiver) m_receiver->StartDelivery(now);
}

// --- outputs ---

std::optional<MjpegCaptureEvent> MjpegCapture::NextEvent() {
    if (m_events.empty()) return std::nullopt;
    MjpegCaptureEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

std::optional<MjpegSample> MjpegCapture::NextSample() {
    return m_receiver ? m_receiver->NextSample() : std::nullopt;
}

Micros MjpegCapture::NextDeadline() const {
    if (failed()) return 0;
    Micros next = m_http->NextDeadline();
    if (m_receiver) {
        const Micros reception = m_receiver->NextDeadline();
        if (reception && (!next || reception < next)) next = reception;
    }
    return next;
}

// --- between the engines ---

// The HTTP client's events, its body into the receiver, and whatever
// either of them decided.
void MjpegCapture::Update(Micros now) {
    while (auto event = m_http->NextEvent()) {
        switch (event->kind) {
        case HttpEvent::Kind::Connect: {
            MjpegCaptureEvent connect;
            connect.kind = MjpegCaptureEvent::Kind::Connect;
            connect.target = std::move(event->target);
            connect.deadline = event->deadline;
            m_events.push_back(std::move(connect));
            break;
        }
        case HttpEvent::Kind::Response: OnResponse(now); break;
        case HttpEvent::Kind::Failed: Fail(m_http->failure()); break;
        }
        if (failed()) return;
    }
    PassBody(now);
    if (failed() || !m_receiver) return;
    if (m_receiver->sizeKnown() && !m_readySent) {
        m_readySent = true;
        MjpegCaptureEvent ready;
        ready.kind = MjpegCaptureEvent::Kind::Ready;
        m_events.push_back(std::move(ready));
    }
    if (!m_receiver->closed()) return;
    if (MayRetry(m_receiver->cause(), now)) return Retry(now);
    Fail(m_receiver->cause());
}

// The camera accepted the request and closed before its first whole
// picture: often one whose stream slot was freed late or whose encoder
// restarted, which a new request finds mended. What it said (a status, a
// challenge refused, a stream we cannot read) or did not send in time, a
// second request would only hear again. Once, with time for a request and
// a picture.
bool MjpegCapture::MayRetry(const HttpFailure& cause, Micros now) const {
    return !m_first && !m_readySent && cause.kind == HttpFailureKind::ConnectionLost &&
           now + m_config.retryMinimum <= m_connectEnds;
}

// The whole request again from the caller's URL (a redirect is followed
// anew, so credentials still go only where the caller named); the
// authorizer answers the challenge it already has with the first request.
void MjpegCapture::Retry(Micros now) {
    m_first = m_receiver->cause();
    m_receiver.reset();
    m_http.emplace(WithBudget(m_config.http, m_connectEnds - now), m_authorizer);
    m_http->Start(now);
    Update(now);
}

void MjpegCapture::OnResponse(Micros now) {
    const std::string* contentType = m_http->head().Find("Content-Type");
    Result<StreamFormat> format = StreamFormatFromContentType(contentType);
    if (!format.ok()) {
        Fail({HttpFailureKind::Protocol, 200, "camera sent a malformed Content-Type"});
        return;
    }
    if (format.value().kind == StreamFormat::Kind::Unsupported) {
        Fail({HttpFailureKind::Unsupported, 200,
              "unsupported stream: camera sent " + ParseContentType(*contentType).value().MediaType() + ", not MJPEG"});
        return;
    }
    m_receiver.emplace(format.value(), m_config.reception, now);
}

void MjpegCapture::PassBody(Micros now) {
    if (!m_receiver) return;
    std::string body;
    m_http->TakeBody(body);
    m_receiver->OnBody(body, now);
    if (m_http->bodyEnded()) m_receiver->OnBodyEnd(m_http->bodyComplete(), now);
}

void MjpegCapture::Fail(HttpFailure failure) {
    if (failed()) return;
    // The second request's failure says nothing the first did not.
    m_failure = m_first && !m_readySent ? *m_first : std::move(failure);
    MjpegCaptureEvent event;
    event.kind = MjpegCaptureEvent::Kind::Failed;
    m_events.push_back(std::move(event));
}

}  // namespace media
