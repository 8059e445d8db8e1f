#include "component/media/http/HttpClient.h"

#include <algorithm>
#include <utility>

namespace media {

namespace {

// Whether the connection can carry the next request once this response's
// body has been read (RFC 7230 §6.3).
bool KeepsConnection(const ResponseHead& head) {
    const std::string* connection = head.Find("Connection");
    const bool close = connection && EqualsNoCase(Trim(*connection), "close");
    const bool keepAlive = connection && EqualsNoCase(Trim(*connection), "keep-alive");
    if (head.versionMajor == 1 && head.versionMinor >= 1) return !close;
    return keepAlive;
}

// The URL keeps the operator's scheme (axmphttp) through redirects; TLS is
// its own flag, set by a pasted https:// or a redirect there.
HttpScheme SchemeOf(const MediaUrl& url) { return url.tls ? HttpScheme::Https : HttpScheme::Http; }

RequestTarget PolicyTarget(const HttpTarget& target) { return RequestTarget{target.url, target.scheme == HttpScheme::Https}; }

}  // namespace

namespace {

HttpTarget NamedTarget(const MediaUrl& url) {
    HttpTarget target;
    target.url = url;
    target.scheme = SchemeOf(url);
    return target;
}

}  // namespace

HttpClient::HttpClient(HttpClientConfig config, Authorizer& authorizer)
    : m_config(std::move(config)),
      m_auth(authorizer),
      m_policy(m_config.limits, PolicyTarget(NamedTarget(m_config.url))),
      m_target(NamedTarget(m_config.url)) {}

// --- outputs ---

std::string HttpClient::TakeOutput() { return std::exchange(m_output, std::string()); }

std::optional<HttpEvent> HttpClient::NextEvent() {
    if (m_events.empty()) return std::nullopt;
    HttpEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void HttpClient::TakeBody(std::string& out) {
    out += m_body;
    m_body.clear();
}

const HttpFailure& HttpClient::failure() const {
    static const HttpFailure kNone;
    if (const Failed* failed = std::get_if<Failed>(&m_state)) return failed->failure;
    return kNone;
}

Micros HttpClient::NextDeadline() const {
    if (const Connecting* s = std::get_if<Connecting>(&m_state)) return s->deadline;
    if (const AwaitingHead* s = std::get_if<AwaitingHead>(&m_state)) return s->deadline;
    if (const SkippingBody* s = std::get_if<SkippingBody>(&m_state)) return s->deadline;
    return 0;
}

void HttpClient::Fail(HttpFailureKind kind, std::string text) {
    if (failed()) return;
    HttpFailure failure;
    failure.kind = kind;
    failure.status = m_head.status;
    failure.text = std::move(text);
    m_state = Failed{std::move(failure)};
    m_output.clear();
    m_body.clear();
    HttpEvent event;
    event.kind = HttpEvent::Kind::Failed;
    m_events.push_back(std::move(event));
}

Micros HttpClient::PhaseDeadline(Micros now) const {
    const Micros deadline = now + m_config.phaseTimeout;
    return m_openDeadline ? std::min(deadline, m_openDeadline) : deadline;
}

// --- connections and requests ---

void HttpClient::Start(Micros now) {
    if (!std::holds_alternative<Idle>(m_state)) return;
    if (m_config.openBudget) m_openDeadline = now + m_config.openBudget;
    ConnectTo(m_target, now);
}

void HttpClient::ConnectTo(HttpTarget target, Micros now) {
    if (target.scheme == HttpScheme::Https && !m_config.allowTls) {
        Fail(HttpFailureKind::Unsupported, std::string(m_policy.redirects() ? "camera redirected to a URL that needs TLS"
                                                                            : "the media URL needs TLS") +
                                               ", which is not supported");
        return;
    }
    m_target = std::move(target);
    m_output.clear();
    m_state = Connecting{PhaseDeadline(now)};
    HttpEvent event;
    event.kind = HttpEvent::Kind::Connect;
    event.target = m_target;
    event.deadline = std::get<Connecting>(m_state).deadline;
    m_events.push_back(std::move(event));
}

void HttpClient::OnConnected(Micros now) {
    if (!std::holds_alternative<Connecting>(m_state)) return;
    SendRequest(now);
}

void HttpClient::SendRequest(Micros now) {
    const std::string& path = m_target.url.path;
    std::vector<Header> headers = {
        {"Host", HostHeader(m_target.url)},
        {"User-Agent", m_config.userAgent},
        {"Accept", m_config.accept},
    };
    AuthorizationResult authorization = m_auth.Authorization("GET", path, m_policy);
    if (authorization.refused()) {
        Fail(HttpFailureKind::Unauthorized, authorization.refusal().text);
        return;
    }
    if (const std::string* value = authorization.value()) headers.push_back({"Authorization", *value});
    Result<std::string> request = BuildRequest("GET", path, Protocol::Http, headers);
    if (!request.ok()) {
        Fail(HttpFailureKind::BadUrl, "the media URL cannot be sent in a request (" + request.error().what + ")");
        return;
    }
    m_output += request.value();
    WipeString(request.value());
    m_head = ResponseHead{};  // a failure from here on is not the last answer's
    m_state = AwaitingHead{};
    std::get<AwaitingHead>(m_state).deadline = PhaseDeadline(now);
}

// --- inputs ---

void HttpClient::OnReceived(std::string_view bytes, Micros now) {
    if (bytes.empty()) return;
    if (std::holds_alternative<AwaitingHead>(m_state)) FeedHead(bytes, now);
    else if (std::holds_alternative<SkippingBody>(m_state)) FeedSkipped(bytes, now);
    else if (std::holds_alternative<Body>(m_state)) FeedBody(bytes);
}

void HttpClient::FeedHead(std::string_view bytes, Micros now) {
    AwaitingHead& state = std::get<AwaitingHead>(m_state);
    state.anyBytes = true;
    Result<std::size_t> fed = state.parser.Feed(bytes);
    if (fed.invalid()) {
        Fail(HttpFailureKind::Protocol, "malformed response from camera (" + fed.error().what + " at byte " +
                                            std::to_string(fed.error().offset) + ")");
        return;
    }
    if (!fed.ok()) return;
    m_head = state.parser.TakeHead();
    OnHead(bytes.substr(fed.value()), now);
}

void HttpClient::OnHead(std::string_view rest, Micros now) {
    if (m_head.status == 401) {
        OnUnauthorized(rest, now);
        return;
    }
    m_policy.OnAnswered();
    if (IsRedirectStatus(m_head.status)) {
        OnRedirect(now);
        return;
    }
    if (m_head.status == 404) {
        Fail(HttpFailureKind::NotFound, "stream not found (404)");
        return;
    }
    if (m_head.status != 200) {
        Fail(HttpFailureKind::ServerStatus, "camera answered " + std::to_string(m_head.status) + " " + m_head.reason);
        return;
    }
    OnOk(rest);
}

void HttpClient::OnUnauthorized(std::string_view rest, Micros now) {
    const Micros answerDeadline = std::get<AwaitingHead>(m_state).deadline;
    // The policy decides: the scope of credentials, a stale nonce, the attempts.
    const ChallengeResult challenge = m_auth.OnUnauthorized(m_head, "GET", m_policy);
    if (challenge.refused()) {
        Fail(HttpFailureKind::Unauthorized, challenge.refusal().text);
        return;
    }
    // The 401 page is read and dropped so that the answer can go over the
    // same connection; when the camera closes it or frames the page so that
    // it cannot be skipped, the answer goes over a new one.
    Result<BodyFraming> framing = DetermineBodyFraming(m_head);
    if (!framing.ok() || !KeepsConnection(m_head) || framing.value().kind == BodyFraming::UntilClose ||
        (framing.value().kind == BodyFraming::Length && framing.value().length > m_config.maxSkippedBody)) {
        ConnectTo(m_target, now);
        return;
    }
    SkippingBody skipping;
    skipping.framing = framing.value();
    skipping.left = framing.value().kind == BodyFraming::Length ? framing.value().length : 0;
    skipping.deadline = answerDeadline;
    const bool empty = skipping.framing.kind == BodyFraming::None ||
                       (skipping.framing.kind == BodyFraming::Length && skipping.left == 0);
    m_state = std::move(skipping);
    if (empty) ReuseConnection(rest, now);
    else FeedSkipped(rest, now);
}

void HttpClient::FeedSkipped(std::string_view bytes, Micros now) {
    if (bytes.empty()) return;
    SkippingBody& state = std::get<SkippingBody>(m_state);
    if (state.framing.kind == BodyFraming::Chunked) {
        std::string discarded;
        Result<std::size_t> fed = state.chunks.Feed(bytes, discarded);
        if (fed.invalid()) ConnectTo(m_target, now);
        else if (fed.ok()) ReuseConnection(bytes.substr(fed.value()), now);
        return;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(state.left, bytes.size()));
    state.left -= take;
    if (state.left == 0) ReuseConnection(bytes.substr(take), now);
}

void HttpClient::ReuseConnection(std::string_view rest, Micros now) {
    SendRequest(now);
    if (!rest.empty() && std::holds_alternative<AwaitingHead>(m_state)) FeedHead(rest, now);
}

void HttpClient::OnRedirect(Micros now) {
    const std::string* location = m_head.Find("Location");
    if (!location) {
        Fail(HttpFailureKind::Protocol, "camera answered " + std::to_string(m_head.status) + " without a Location");
        return;
    }
    Result<MediaUrl> next = ResolveRedirect(m_target.url, *location);
    if (!next.ok()) {
        Fail(HttpFailureKind::Unsupported, "camera redirected to a URL that cannot be followed (" +
                                               (next.invalid() ? next.error().what : std::string("incomplete")) + ")");
        return;
    }
    HttpTarget target;
    target.scheme = SchemeOf(next.value());
    target.url = std::move(next.value());
    const PolicyVerdict verdict =
        m_policy.OnRedirect(PolicyTarget(target), std::to_string(m_head.status) + " " + m_head.reason);
    if (verdict.refused()) {
        Fail(HttpFailureKind::ServerStatus, verdict.refusal().text);
        return;
    }
    // Always over a new connection: the redirect may name another host, and
    // a camera's web server often closes after its redirect anyway.
    ConnectTo(std::move(target), now);
}

void HttpClient::OnOk(std::string_view rest) {
    Result<BodyFraming> framing = DetermineBodyFraming(m_head);
    if (!framing.ok()) {
        Fail(HttpFailureKind::Protocol, "camera's response has a malformed body length (" + framing.error().what + ")");
        return;
    }
    Body body;
    body.framing = framing.value();
    const bool empty = body.framing.kind == BodyFraming::None ||
                       (body.framing.kind == BodyFraming::Length && body.framing.length == 0);
    m_state = std::move(body);
    HttpEvent event;
    event.kind = HttpEvent::Kind::Response;
    m_events.push_back(std::move(event));
    if (empty) m_state = BodyEnded{};
    else FeedBody(rest);
}

void HttpClient::FeedBody(std::string_view raw) {
    if (raw.empty()) return;
    Body& state = std::get<Body>(m_state);
    bool ended = false;
    switch (state.framing.kind) {
    case BodyFraming::Length: {
        const std::uint64_t left = state.framing.length - state.read;
        if (raw.size() > left) raw = raw.substr(0, static_cast<std::size_t>(left));
        state.read += raw.size();
        m_body.append(raw.data(), raw.size());
        ended = state.read >= state.framing.length;
        break;
    }
    case BodyFraming::Chunked: {
        std::string decoded;
        Result<std::size_t> fed = state.chunks.Feed(raw, decoded);
        if (fed.invalid()) {
            Fail(HttpFailureKind::StreamData, "camera's chunked stream is malformed (" + fed.error().what + ")");
            return;
        }
        m_body += decoded;
        ended = fed.ok();
        break;
    }
    case BodyFraming::UntilClose:
    case BodyFraming::None:
        m_body.append(raw.data(), raw.size());
        break;
    }
    if (ended) m_state = BodyEnded{};
}

void HttpClient::OnConnectionClosed(Micros now) {
    if (const AwaitingHead* state = std::get_if<AwaitingHead>(&m_state)) {
        if (state->anyBytes) Fail(HttpFailureKind::Protocol, "camera closed the connection in the middle of its response");
        else Fail(HttpFailureKind::ConnectFailed, "camera closed the connection without answering");
    } else if (std::holds_alternative<SkippingBody>(m_state)) {
        ConnectTo(m_target, now);
    } else if (std::holds_alternative<Body>(m_state)) {
        m_state = BodyEnded{true};
    }
}

void HttpClient::OnTimer(Micros now) {
    const Micros deadline = NextDeadline();
    if (!deadline || now < deadline) return;
    if (std::holds_alternative<Connecting>(m_state)) {
        Fail(HttpFailureKind::Timeout, "no connection to the camera within " + DurationText(m_config.phaseTimeout));
    } else if (const AwaitingHead* state = std::get_if<AwaitingHead>(&m_state)) {
        const std::string within = " within " + DurationText(m_config.phaseTimeout);
        Fail(HttpFailureKind::Timeout, state->anyBytes ? "camera sent no complete response head" + within
                                                       : "no response from camera" + within);
    } else if (std::holds_alternative<SkippingBody>(m_state)) {
        ConnectTo(m_target, now);
    }
}

}  // namespace media
