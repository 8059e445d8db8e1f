/*
 * Drives one GET from connecting to the end of the response body, doing no I/O itself. Inputs act
 * on the variant m_state, and those that do not fit the current state are ignored; results collect
 * in m_output, m_body and m_events until the caller takes them. Received bytes go to the head
 * parser, and OnHead then picks the path: answer a 401, follow a redirect, fail, or hand out the
 * body. ConnectTo and SendRequest are the two steps that the first request, a redirect and an
 * answered challenge share. Changing m_state destroys the old state's parser or decoder, so
 * references into it must not be used afterwards.
 */
#include "component/media/http/HttpClient.h"

#include "component/media/common/Address.h"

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
    // HTTP/1.1 stays open unless told to close; 1.0 closes unless it says keep-alive, so a 1.0
    // response without the header gives false.
    if (head.versionMajor == 1 && head.versionMinor >= 1) return !close;
    return keepAlive;
}

// An address literal (IPv4, or IPv6 as the URL holds it without its
// brackets) is not a server name (RFC 6066 §3).
bool IsAddressLiteral(const std::string& host) { return ParseIpAddress(host).ok(); }

// The URL keeps the operator's scheme (axmphttp) through redirects; TLS is
// its own flag, set by a pasted https:// or a redirect there.
HttpTarget TargetOf(const RequestTarget& target) {
    HttpTarget out;
    out.url = target.url;
    out.scheme = target.tls ? HttpScheme::Https : HttpScheme::Http;
    // serverName stays empty for plain HTTP and for an address literal.
    if (target.tls && !IsAddressLiteral(target.url.host)) out.serverName = target.url.host;
    return out;
}

RequestTarget Named(const MediaUrl& url) { return RequestTarget{url, url.tls}; }

RequestPolicy PolicyFor(const HttpClientConfig& config, std::optional<PolicyMemory> carried) {
    if (carried) return RequestPolicy(config.limits, Named(config.url), std::move(*carried));
    return RequestPolicy(config.limits, Named(config.url));
}

}  // namespace

// The initializers depend on the order in which the header declares the members: m_policy reads
// m_config, because config has already been moved from, and m_target reads m_policy. The
// authorizer is held by reference and must outlive the client.
HttpClient::HttpClient(HttpClientConfig config, Authorizer& authorizer, std::optional<PolicyMemory> carried)
    : m_config(std::move(config)),
      m_auth(authorizer),
      m_policy(PolicyFor(m_config, std::move(carried))),
      m_target(TargetOf(m_policy.target())) {}

// --- outputs ---

std::string HttpClient::TakeOutput() { return std::exchange(m_output, std::string()); }

// Wiped and not just cleared, because an unsent request may carry an Authorization header.
void HttpClient::ClearOutput() { WipeString(m_output); }

std::optional<HttpEvent> HttpClient::NextEvent() {
    if (m_events.empty()) return std::nullopt;
    HttpEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

// Appends to out, so what the caller already holds there stays, and each body byte is handed over
// once.
void HttpClient::TakeBody(std::string& out) {
    out += m_body;
    m_body.clear();
}

const Failure* HttpClient::failure() const {
    const Failed* failed = std::get_if<Failed>(&m_state);
    return failed ? &failed->failure : nullptr;
}

// Only the connect, the wait for a head and the skipping of a 401 page are timed. Once the 200
// body has begun there is no deadline here, so a live stream may run on; a stalled one is for the
// caller to notice.
std::optional<Instant> HttpClient::NextDeadline() const {
    if (const Connecting* s = std::get_if<Connecting>(&m_state)) return s->deadline;
    if (const AwaitingHead* s = std::get_if<AwaitingHead>(&m_state)) return s->deadline;
    if (const SkippingBody* s = std::get_if<SkippingBody>(&m_state)) return s->deadline;
    return std::nullopt;
}

// The first failure wins, and later calls change nothing. Unsent output and body bytes not yet
// taken are dropped, but events already queued stay, so the caller gets them before Failed. The
// status comes from m_head, which SendRequest resets, so it is not that of an earlier answer.
void HttpClient::Fail(FailureKind kind, std::string text, const char* phase) {
    if (failed()) return;
    Failure failure;
    failure.kind = kind;
    failure.status = m_head.status;
    failure.text = std::move(text);
    failure.phase = phase;
    failure.method = "GET";
    m_state = Failed{std::move(failure)};
    ClearOutput();
    m_body.clear();
    HttpEvent event;
    event.kind = HttpEvent::Kind::Failed;
    m_events.push_back(std::move(event));
}

// Chooses the limit to name in a timeout text. With phases of 5 s and a budget of 8 s, a phase
// begun at 6 s ends at 8 s, and the text names the budget's 8 s, since the phase had only 2.
std::string HttpClient::Within(Instant deadline) const {
    // A phase the budget cut short says so: its own time would be a lie.
    if (deadline >= m_budget.end()) return "within connect's " + DurationText(m_budget.end() - m_budget.start());
    return "within " + DurationText(m_config.phaseTimeout);
}

// --- connections and requests ---

void HttpClient::Start(Instant now, Budget budget) {
    // Works once: a second Start is ignored. The budget has to be stored before ConnectTo, which
    // computes its deadline from it.
    if (!std::holds_alternative<Idle>(m_state)) return;
    m_budget = budget;
    ConnectTo(m_target, now);
}

// Begins a new connection for the first request, a redirect or a retry after a 401. The target is
// taken by value because callers pass m_target itself, which is assigned below. A refused TLS
// target fails before m_target changes, so target() still gives the previous one.
void HttpClient::ConnectTo(HttpTarget target, Instant now) {
    if (target.scheme == HttpScheme::Https && !m_config.allowTls) {
        Fail(FailureKind::Unsupported,
             std::string(m_policy.redirects() ? "camera redirected to a URL that needs TLS" : "the media URL needs TLS") +
                 ", which is not supported",
             "connect");
        return;
    }
    m_target = std::move(target);
    // Bytes meant for the old connection must not go out over the new one.
    ClearOutput();
    m_state = Connecting{PhaseDeadline(now)};
    HttpEvent event;
    event.kind = HttpEvent::Kind::Connect;
    event.target = m_target;
    event.deadline = std::get<Connecting>(m_state).deadline;
    m_events.push_back(std::move(event));
}

void HttpClient::OnConnected(Instant now) {
    if (!std::holds_alternative<Connecting>(m_state)) return;
    SendRequest(now);
}

// Queues the GET for a new connection or a reused one and starts the wait for its head. The
// authorizer is asked for every request, so a retry after a 401 picks up what the challenge taught
// it. Nothing reaches m_output if the authorization is refused or the request cannot be built.
void HttpClient::SendRequest(Instant now) {
    const std::string& path = m_target.url.path;
    std::vector<Header> headers = {
        {"Host", HostHeader(m_target.url)},
        {"User-Agent", m_config.userAgent},
        {"Accept", m_config.accept},
    };
    AuthorizationResult authorization = m_auth.Authorization("GET", path, m_policy);
    if (authorization.refused()) {
        Fail(FailureKind::Unauthorized, authorization.refusal().text, "answer to a challenge");
        return;
    }
    if (const std::string* value = authorization.value()) headers.push_back({"Authorization", *value});
    Result<std::string> request = BuildRequest("GET", path, Protocol::Http, headers);
    // The header's copy of the answer is the password's (Basic) or as good
    // as it for an attacker on the way (Digest): none is freed unwiped.
    for (Header& header : headers) WipeString(header.value);
    if (!request.ok()) {
        Fail(FailureKind::BadUrl, "the media URL cannot be sent in a request (" + request.error().what + ")", "request");
        return;
    }
    if (m_output.empty()) m_output = std::move(request.value());
    else {
        m_output += request.value();
        WipeString(request.value());
    }
    m_head = ResponseHead{};  // a failure from here on is not the last answer's
    // A new state brings a fresh parser, anyBytes false and a full phase time for each answer, cut
    // by the budget.
    m_state = AwaitingHead{};
    std::get<AwaitingHead>(m_state).deadline = PhaseDeadline(now);
}

// --- inputs ---

void HttpClient::OnReceived(std::string_view bytes, Instant now) {
    // While Connecting, bytes match no branch, so late data from the old connection is dropped.
    if (bytes.empty()) return;
    if (std::holds_alternative<AwaitingHead>(m_state)) FeedHead(bytes, now);
    else if (std::holds_alternative<SkippingBody>(m_state)) FeedSkipped(bytes, now);
    else if (std::holds_alternative<Body>(m_state)) FeedBody(bytes);
}

void HttpClient::FeedHead(std::string_view bytes, Instant now) {
    AwaitingHead& state = std::get<AwaitingHead>(m_state);
    // Lets a close or a timeout tell a camera that said nothing from one that stopped within its
    // head.
    state.anyBytes = true;
    Result<std::size_t> fed = state.parser.Feed(bytes);
    if (fed.invalid()) {
        Fail(FailureKind::Protocol,
             "malformed response from camera (" + fed.error().what + " at byte " + std::to_string(fed.error().offset) +
                 ")",
             "answer to GET");
        return;
    }
    if (!fed.ok()) return;
    m_head = state.parser.TakeHead();
    // The parser took fed.value() bytes; what follows in the same read already belongs to the
    // body.
    OnHead(bytes.substr(fed.value()), now);
}

// Sorts the answer by status. A 401 is handled before OnAnswered, so the policy hears there only
// of other answers. Success is exactly 200: a 204 or 206 ends as ServerStatus.
void HttpClient::OnHead(std::string_view rest, Instant now) {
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
        Fail(FailureKind::NotFound, "stream not found (404)", "answer to GET");
        return;
    }
    if (m_head.status != 200) {
        Fail(FailureKind::ServerStatus, "camera answered " + std::to_string(m_head.status) + " " + m_head.reason,
             "answer to GET");
        return;
    }
    OnOk(rest);
}

void HttpClient::OnUnauthorized(std::string_view rest, Instant now) {
    // Read now, since m_state is replaced below. Skipping the page gets no time of its own but
    // shares the deadline of the 401's head.
    const Instant answerDeadline = std::get<AwaitingHead>(m_state).deadline;
    // The policy decides: the scope of credentials, a stale nonce, the attempts.
    const ChallengeResult challenge = m_auth.OnUnauthorized(m_head, "GET", m_policy);
    if (challenge.refused()) {
        Fail(FailureKind::Unauthorized, challenge.refusal().text, "answer to GET");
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
    // An empty page has to go on at once: FeedSkipped returns on empty input, and with no more
    // bytes coming the answer would wait until the deadline.
    const bool empty = skipping.framing.kind == BodyFraming::None ||
                       (skipping.framing.kind == BodyFraming::Length && skipping.left == 0);
    m_state = std::move(skipping);
    if (empty) ReuseConnection(rest, now);
    else FeedSkipped(rest, now);
}

// Drops the 401 page and passes on what follows it. With 300 bytes left and 350 received, 300 are
// dropped and 50 go to ReuseConnection. Malformed chunks do not fail the request; they only cost a
// new connection.
void HttpClient::FeedSkipped(std::string_view bytes, Instant now) {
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

void HttpClient::ReuseConnection(std::string_view rest, Instant now) {
    SendRequest(now);
    // SendRequest may have failed, and FeedHead may only run in AwaitingHead. Bytes after the page
    // are read as the start of the next head.
    if (!rest.empty() && std::holds_alternative<AwaitingHead>(m_state)) FeedHead(rest, now);
}

void HttpClient::OnRedirect(Instant now) {
    const std::string* location = m_head.Find("Location");
    if (!location) {
        Fail(FailureKind::Protocol, "camera answered " + std::to_string(m_head.status) + " without a Location",
             "answer to GET");
        return;
    }
    // Location is resolved against the URL just requested, not the operator's first one, so a
    // relative redirect works after earlier hops.
    Result<MediaUrl> next = ResolveRedirect(m_target.url, *location);
    if (!next.ok()) {
        Fail(FailureKind::Unsupported,
             "camera redirected to a URL that cannot be followed (" +
                 (next.invalid() ? next.error().what : std::string("incomplete")) + ")",
             "redirect");
        return;
    }
    const RequestTarget target{next.value(), next.value().tls};
    const PolicyVerdict verdict = m_policy.OnRedirect(target, std::to_string(m_head.status) + " " + m_head.reason);
    if (verdict.refused()) {
        Fail(FailureKind::ServerStatus, verdict.refusal().text, "redirect");
        return;
    }
    // Always over a new connection: the redirect may name another host, and
    // a camera's web server often closes after its redirect anyway.
    ConnectTo(TargetOf(m_policy.target()), now);
}

void HttpClient::OnOk(std::string_view rest) {
    Result<BodyFraming> framing = DetermineBodyFraming(m_head);
    if (!framing.ok()) {
        Fail(FailureKind::Protocol, "camera's response has a malformed body length (" + framing.error().what + ")",
             "answer to GET");
        return;
    }
    Body body;
    body.framing = framing.value();
    // A body of no bytes ends here, as FeedBody does nothing on empty input. Response is queued
    // even so, and bodyComplete() is then true.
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
        // Bytes past the declared length are dropped: with length 1000, 900 read and 250 received,
        // 100 are kept and the body ends.
        if (raw.size() > left) raw = raw.substr(0, static_cast<std::size_t>(left));
        state.read += raw.size();
        m_body.append(raw.data(), raw.size());
        ended = state.read >= state.framing.length;
        break;
    }
    case BodyFraming::Chunked: {
        // Decoded apart from m_body, so bytes from a call that turns out malformed are not added.
        std::string decoded;
        Result<std::size_t> fed = state.chunks.Feed(raw, decoded);
        if (fed.invalid()) {
            Fail(FailureKind::StreamData, "camera's chunked stream is malformed (" + fed.error().what + ")", "stream");
            return;
        }
        m_body += decoded;
        ended = fed.ok();
        break;
    }
    // No count ends this body; only OnConnectionClosed does.
    case BodyFraming::UntilClose:
    case BodyFraming::None:
        m_body.append(raw.data(), raw.size());
        break;
    }
    if (ended) m_state = BodyEnded{};
}

// A close before the head is complete is a failure, while during a 401 page it only moves the
// answer to a new connection. In the body it sets byClose, also for UntilClose framing, so
// bodyComplete() stays false. While Connecting it is ignored, since the caller then closes the old
// connection itself.
void HttpClient::OnConnectionClosed(Instant now) {
    if (const AwaitingHead* state = std::get_if<AwaitingHead>(&m_state)) {
        if (state->anyBytes)
            Fail(FailureKind::Protocol, "camera closed the connection in the middle of its response", "answer to GET");
        else Fail(FailureKind::ConnectFailed, "camera closed the connection without answering", "answer to GET");
    } else if (std::holds_alternative<SkippingBody>(m_state)) {
        ConnectTo(m_target, now);
    } else if (std::holds_alternative<Body>(m_state)) {
        m_state = BodyEnded{true};
    }
}

void HttpClient::OnTimer(Instant now) {
    const std::optional<Instant> deadline = NextDeadline();
    // A timer that comes early, or in a state without a deadline, has no effect.
    if (!deadline || now < *deadline) return;
    if (std::holds_alternative<Connecting>(m_state)) {
        Fail(FailureKind::Timeout, "no connection to the camera " + Within(*deadline), "connect");
    } else if (const AwaitingHead* state = std::get_if<AwaitingHead>(&m_state)) {
        Fail(FailureKind::Timeout,
             (state->anyBytes ? "camera sent no complete response head " : "no response from camera ") +
                 Within(*deadline),
             "answer to GET");
    } else if (std::holds_alternative<SkippingBody>(m_state)) {
        // A 401 page that comes too slowly is no failure: the answer goes over a new connection
        // with a new phase deadline.
        ConnectTo(m_target, now);
    }
}

}  // namespace media
