#include "component/media/mjpeg/MjpegCapture.h"

#include <utility>

namespace media {

MjpegCapture::MjpegCapture(MjpegCaptureConfig config, Authorizer& authorizer)
    : m_config(std::move(config)), m_authorizer(authorizer) {
    m_http.emplace(m_config.http, m_authorizer);
}

// --- inputs ---

void MjpegCapture::Start(Instant now) {
    m_budget = Budget(now, m_config.connectBudget);
    m_http->Start(now, m_budget);
    Update(now);
}

void MjpegCapture::OnConnected(Instant now) {
    if (failed()) return;
    m_http->OnConnected(now);
    Update(now);
}

void MjpegCapture::OnReceived(std::string_view bytes, Instant now) {
    if (failed()) return;
    m_http->OnReceived(bytes, now);
    Update(now);
}

void MjpegCapture::OnConnectionClosed(Instant now) {
    if (failed()) return;
    m_http->OnConnectionClosed(now);
    Update(now);
}

void MjpegCapture::OnConnectFailed(Failure why, Instant) {
    if (failed()) return;
    if (why.phase.empty()) why.phase = "connect";
    Fail(std::move(why));
}

void MjpegCapture::OnTimer(Instant now) {
    if (failed()) return;
    m_http->OnTimer(now);
    if (m_receiver) m_receiver->OnTimer(now);
    Update(now);
}

void MjpegCapture::StartDelivery(Instant now) {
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

std::optional<Instant> MjpegCapture::NextDeadline() const {
    if (failed()) return std::nullopt;
    std::optional<Instant> next = m_http->NextDeadline();
    if (m_receiver) {
        const std::optional<Instant> reception = m_receiver->NextDeadline();
        if (reception && (!next || *reception < *next)) next = reception;
    }
    return next;
}

// --- between the engines ---

// The HTTP client's events, its body into the receiver, and whatever
// either of them decided.
void MjpegCapture::Update(Instant now) {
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
        case HttpEvent::Kind::Failed: {
            Fail(*m_http->failure());
            break;
        }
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
    const Failure cause = *m_receiver->cause();
    if (MayRetry(cause, now)) return Retry(now);
    Fail(cause);
}

// The camera accepted the request and closed before its first whole
// picture: often one whose stream slot was freed late or whose encoder
// restarted, which a new request finds mended. What it said (a status, a
// challenge refused, a stream we cannot read) or did not send in time, a
// second request would only hear again. Once, with time for a request and
// a picture.
bool MjpegCapture::MayRetry(const Failure& cause, Instant now) const {
    return !m_first && !m_readySent && cause.kind == FailureKind::ConnectionLost &&
           m_budget.Left(now) >= m_config.retryMinimum;
}

// The request again where the first one's redirects led, over TLS when that
// was (the policy's memory, whole); the authorizer answers at once the
// challenge it heard over that same connection, and no other.
void MjpegCapture::Retry(Instant now) {
    m_first = *m_receiver->cause();
    m_first->attempt = m_attempt;
    EndAttempt(*m_first);
    m_receiver.reset();
    PolicyMemory learned = m_http->policy().memory();
    m_http.emplace(m_config.http, m_authorizer, std::move(learned));
    ++m_attempt;
    m_http->Start(now, m_budget);
    Update(now);
}

void MjpegCapture::OnResponse(Instant) {
    const std::string* contentType = m_http->head().Find("Content-Type");
    Result<StreamFormat> format = StreamFormatFromContentType(contentType);
    Failure failure;
    failure.phase = "answer to GET";
    failure.method = "GET";
    failure.status = 200;
    if (!format.ok()) {
        failure.kind = FailureKind::Protocol;
        failure.text = "camera sent a malformed Content-Type";
        Fail(std::move(failure));
        return;
    }
    if (format.value().kind == StreamFormat::Kind::Unsupported) {
        failure.kind = FailureKind::Unsupported;
        failure.text = "unsupported stream: camera sent " + ParseContentType(*contentType).value().MediaType() + ", not MJPEG";
        Fail(std::move(failure));
        return;
    }
    m_receiver.emplace(format.value(), m_config.reception, m_budget);
}

void MjpegCapture::PassBody(Instant now) {
    if (!m_receiver) return;
    std::string body;
    m_http->TakeBody(body);
    m_receiver->OnBody(body, now);
    if (m_http->bodyEnded()) m_receiver->OnBodyEnd(m_http->bodyComplete(), now);
}

void MjpegCapture::EndAttempt(const Failure& why) {
    MjpegCaptureEvent ended;
    ended.kind = MjpegCaptureEvent::Kind::AttemptEnded;
    ended.ended = why;
    m_events.push_back(std::move(ended));
}

void MjpegCapture::Fail(Failure failure) {
    if (failed()) return;
    failure.attempt = m_attempt;
    if (!m_readySent) EndAttempt(failure);
    // The second request's failure says nothing the first did not.
    m_failure = m_first && !m_readySent ? *m_first : std::move(failure);
    MjpegCaptureEvent event;
    event.kind = MjpegCaptureEvent::Kind::Failed;
    m_events.push_back(std::move(event));
}

}  // namespace media
