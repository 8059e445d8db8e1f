#include "component/media/rtsp/RtspClient.h"

#include "component/media/common/Clock.h"
#include "component/media/common/Wipe.h"

#include <algorithm>
#include <utility>

namespace media {

namespace {

constexpr std::size_t kRememberedKeepAlives = 8;
const char kInterleavedTransport[] = "RTP/AVP/TCP;unicast;interleaved=0-1";
const char kMulticastTransport[] = "RTP/AVP;multicast";

std::string StatusText(const RtspResponse& response) {
    return std::to_string(response.head.status) + " " + response.head.reason;
}

const char* TransportName(RtspTransportKind kind) {
    switch (kind) {
    case RtspTransportKind::Udp: return "UDP";
    case RtspTransportKind::Interleaved: return "the RTSP connection (TCP)";
    case RtspTransportKind::Multicast: return "multicast";
    }
    return "";
}

}  // namespace

std::string TransportHistory::Summary() const {
    switch (stage) {
    case Stage::AsAsked: return "";
    case Stage::UdpRefused:
    case Stage::UdpLeft: return "fell back to TCP (" + reason + ")";
    case Stage::BackOnUdp:
        return "back on UDP (UDP left: " + reason + "; TCP refused with " + std::to_string(tcpRefused) + ")";
    }
    return "";
}

namespace {

RtspTransportKind KindOfMode(RtspTransportMode mode) {
    switch (mode) {
    case RtspTransportMode::UdpThenTcp: return RtspTransportKind::Udp;
    case RtspTransportMode::Tcp: return RtspTransportKind::Interleaved;
    case RtspTransportMode::Multicast: return RtspTransportKind::Multicast;
    }
    return RtspTransportKind::Udp;
}

// RFC 2326 §12.37: the session lives `timeout` seconds past the last
// request; a request at half of it leaves room for a slow network.
Duration KeepAliveInterval(unsigned timeoutSeconds) {
    return std::max(Duration::Seconds(1), Duration::Millis(std::int64_t(timeoutSeconds) * 1000 / 2));
}

// The request's own copy of the credentials' answer, once it is built.
void WipeAuthorization(std::vector<Header>& headers) {
    for (Header& header : headers)
        if (EqualsNoCase(header.name, "Authorization")) Wipe(header.value);
}

bool SaysClose(const ResponseHead& head) {
    const std::string* connection = head.Find("Connection");
    return connection && EqualsNoCase(Trim(*connection), "close");
}

// The policy of an attempt: from the caller's URL, or from where the
// attempt before reached.
RequestPolicy PolicyOf(const RtspClientConfig& config) {
    const RequestTarget named{config.url, config.url.tls};
    return config.policy ? RequestPolicy(config.limits, named, *config.policy) : RequestPolicy(config.limits, named);
}

}  // namespace

RtspClient::RtspClient(RtspClientConfig config, Authorizer& authorizer, RtspFrameSink* sink)
    : m_config(std::move(config)), m_auth(authorizer), m_sink(sink), m_policy(PolicyOf(m_config)),
      m_history(m_config.history) {
    m_output.reserve(8 * 1024);
    m_setUp.kind = KindOfMode(m_config.mode);
    // An attempt after one that left UDP for TCP goes interleaved at once;
    // after one whose camera refused TCP, UDP with nothing to fall back to.
    if (m_config.mode == RtspTransportMode::UdpThenTcp && m_history.fellBackToTcp())
        m_setUp.kind = RtspTransportKind::Interleaved;
}

// --- state ---

const Failure* RtspClient::error() const {
    const Failed* failed = std::get_if<Failed>(&m_state);
    return failed ? &failed->error : nullptr;
}

const char* RtspClient::stateName() const {
    static const char* const kNames[] = {"idle",      "describing", "setting up", "playing", "waiting for RTP",
                                         "falling back", "streaming", "tearing down", "closed", "failed"};
    static_assert(sizeof kNames / sizeof kNames[0] == std::variant_size_v<State>, "a name for every state");
    return kNames[m_state.index()];
}

bool RtspClient::answeredOnConnection() const {
    if (const LinkOpen* open = std::get_if<LinkOpen>(&m_link)) return open->answered;
    if (const LinkClosedByCamera* closed = std::get_if<LinkClosedByCamera>(&m_link)) return closed->answered;
    return false;
}

RtspTransportKind RtspClient::transportKind() const {
    if (const SettingUp* setup = std::get_if<SettingUp>(&m_state)) return setup->transport;
    if (std::holds_alternative<FallingBack>(m_state)) return RtspTransportKind::Interleaved;
    return m_setUp.kind;
}

std::optional<RtspTransportKind> RtspClient::transportInForce() const {
    if (m_setUp.sessionId.empty() || std::holds_alternative<SettingUp>(m_state) ||
        std::holds_alternative<FallingBack>(m_state) || failed())
        return std::nullopt;
    return m_setUp.kind;
}

bool RtspClient::UdpFirst() const {
    return m_setUp.kind == RtspTransportKind::Udp && m_config.mode == RtspTransportMode::UdpThenTcp &&
           m_history.stage == TransportHistory::Stage::AsAsked;
}

// The session TEARDOWN ends, if there is one.
const std::string* RtspClient::SessionToEnd() const {
    if (const FallingBack* falling = std::get_if<FallingBack>(&m_state)) return &falling->udpSession;
    return m_setUp.sessionId.empty() ? nullptr : &m_setUp.sessionId;
}

// Timers belong to the state they were set in (the request timer to the
// request in flight): a new state starts without them.
void RtspClient::Enter(State state) {
    m_timers.Stop(Timer::RtpWait);
    m_timers.Stop(Timer::KeepAlive);
    m_state = std::move(state);
}

void RtspClient::Close() {
    ClearPending();
    m_timers.StopAll();
    m_state = Closed{};
    Emit(RtspEvent::Kind::Closed);
}

void RtspClient::Fail(FailureKind kind, std::string text) {
    if (closed()) return;
    Failure error;
    error.kind = kind;
    error.phase = stateName();
    if (m_pending) {
        error.method = m_pending->method;
        error.cseq = m_pending->cseq;
    } else if (m_answering) {
        error.method = m_answering->method;
        error.cseq = m_answering->cseq;
    }
    if (m_answering) error.status = m_answering->status;
    error.text = std::move(text);
    ClearPending();
    m_timers.StopAll();
    RtspEvent event;
    event.kind = RtspEvent::Kind::Failed;
    event.failure = error;
    m_state = Failed{std::move(error)};
    m_events.push_back(std::move(event));
}

// --- outputs ---

// A copy goes out and the buffer is wiped in place: it keeps its capacity,
// so the requests that follow (their Authorization too) are written over
// the same bytes instead of leaving copies in buffers given back on growth.
std::string RtspClient::TakeOutput() {
    std::string output = m_output;
    Wipe(m_output);
    return output;
}

std::optional<RtspEvent> RtspClient::NextEvent() {
    if (m_events.empty()) return std::nullopt;
    RtspEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void RtspClient::Emit(RtspEvent::Kind kind) {
    RtspEvent event;
    event.kind = kind;
    m_events.push_back(std::move(event));
}

// --- requests ---

void RtspClient::Send(const std::string& method, const std::string& url, std::vector<Header> headers, Instant now) {
    Pending pending;
    pending.method = method;
    pending.url = url;
    pending.headers = std::move(headers);
    if (m_pending && m_pending->method == method && m_pending->url == url) pending.resendOnClose = m_pending->resendOnClose;
    m_pending = std::move(pending);
    Resend(now);
}

void RtspClient::ClearPending() {
    m_pending.reset();
    m_timers.Stop(Timer::Request);
}

// (Re)sends the pending request with a new CSeq and the authorizer's
// current answer; over a new connection when the camera closed the last one.
void RtspClient::Resend(Instant now) {
    Pending& pending = *m_pending;
    std::vector<Header> all = pending.headers;
    if (!m_config.userAgent.empty()) all.push_back({"User-Agent", m_config.userAgent});
    // The request URI may name another host (a Content-Base or a=control
    // elsewhere); it still goes to the camera at the other end of this
    // connection, which is the one to answer, with that URI in Digest's uri=.
    if (!AddAuthorization(all, pending.method, pending.url)) return;
    pending.cseq = ++m_cseq;
    Result<std::string> request = BuildRtspRequest(pending.method, pending.url, pending.cseq, all);
    WipeAuthorization(all);
    if (!request.ok()) {
        Fail(FailureKind::BadUrl, "the URL cannot be sent in an RTSP request (" + request.error().what + ")");
        return;
    }
    const bool tearingDown = std::holds_alternative<TearingDown>(m_state);
    const Instant deadline =
        AnswerDeadline(now, tearingDown ? m_config.teardownTimeout : m_config.requestTimeout, pending.deadlineIsConnect);
    m_lastRequest = now;
    if (!LinkIsOpen()) {
        // Some cameras close the connection after a 401 or a TEARDOWN; the
        // session goes on over a new one. What was queued for the old one
        // goes nowhere.
        Wipe(m_output);
        m_timers.Stop(Timer::Request);
        m_link = LinkReconnecting{std::move(request.value()), deadline};
        Emit(RtspEvent::Kind::Reconnect);
        return;
    }
    m_timers.Set(Timer::Request, deadline);
    m_output += request.value();
    Wipe(request.value());
}

// Inside connect an answer may take what is left of the budget: a camera
// whose answer comes late (TCP retransmissions on a lossy path, a slow
// encoder behind SETUP) still connects. TEARDOWN and what comes after
// connect have their own time.
Instant RtspClient::AnswerDeadline(Instant now, Duration own, bool& isConnect) const {
    const bool inConnect = m_config.connect && !std::holds_alternative<TearingDown>(m_state) && !streaming();
    isConnect = inConnect;
    return inConnect ? m_config.connect->end() : now + own;
}

// False when the authorizer refused: the session has failed.
bool RtspClient::AddAuthorization(std::vector<Header>& headers, const std::string& method, const std::string& url) {
    const AuthorizationResult authorization = m_auth.Authorization(method, url, m_policy);
    if (authorization.refused()) {
        Fail(FailureKind::Unauthorized, authorization.refusal().text);
        return false;
    }
    if (const std::string* value = authorization.value()) headers.push_back({"Authorization", *value});
    return true;
}

void RtspClient::Start(Instant now) {
    m_described.requestUrl = RequestUrl(m_policy.target().url);
    Enter(Describing{});
    // OPTIONS tells whether GET_PARAMETER can keep the session alive; a
    // camera that refuses OPTIONS itself is still asked for the stream.
    Send("OPTIONS", m_described.requestUrl, {}, now);
}

void RtspClient::OnConnected(Instant now) {
    m_reader.Reset();
    Link previous = std::exchange(m_link, LinkOpen{false});
    LinkReconnecting* held = std::get_if<LinkReconnecting>(&previous);
    if (!held || !m_pending) return;
    m_output += held->heldRequest;
    Wipe(held->heldRequest);
    // The new connection took part of the request's time: at least a
    // little is left for the answer.
    m_timers.Set(Timer::Request,
                 std::max(held->requestDeadline, now + std::min(m_config.requestTimeout, Duration::Seconds(1))));
}

void RtspClient::SendInterleaved(std::uint8_t channel, std::string_view payload) {
    if (payload.size() > 0xFFFF || !LinkIsOpen() || closed()) return;
    m_output += '$';
    m_output += static_cast<char>(channel);
    m_output += static_cast<char>(payload.size() >> 8);
    m_output += static_cast<char>(payload.size() & 0xFF);
    m_output.append(payload.data(), payload.size());
}

// --- inputs ---

void RtspClient::OnReceived(std::string_view bytes, Instant now) {
    if (closed() || Reconnecting()) return;
    Result<std::size_t> fed = m_reader.Feed(bytes);
    if (fed.invalid()) {
        Fail(FailureKind::Protocol, "malformed response from camera" +
                                        (m_pending ? " to " + m_pending->method : std::string()) + " (" +
                                        fed.error().what + ")");
        return;
    }
    RtspItem item;
    while (!closed() && m_reader.Next(item)) {
        switch (item.kind) {
        case RtspItem::Kind::Response:
            OnResponse(item.response, now);
            break;
        case RtspItem::Kind::Request:
            OnServerRequest(item.request);
            break;
        case RtspItem::Kind::Frame:
            if (m_sink) m_sink->OnInterleavedFrame(item.channel, item.payload, now);
            break;
        }
    }
}

// Requests from the camera (RFC 2326 §10: OPTIONS and GET_PARAMETER as its
// own keep-alive, SET_PARAMETER, ANNOUNCE of a changed description, REDIRECT)
// need nothing from us for the stream to go on; an answer keeps cameras that
// wait for one from closing the connection. We act on none of them: the
// stream described at connect is the one we play.
void RtspClient::OnServerRequest(const RtspServerRequest& request) {
    ++m_serverRequests;
    if (!LinkIsOpen()) return;
    const std::string& method = request.method;
    const bool harmless = method == "OPTIONS" || method == "GET_PARAMETER" || method == "ANNOUNCE" ||
                          (method == "SET_PARAMETER" && request.body.empty());
    std::string answer = harmless                     ? "RTSP/1.0 200 OK\r\n"
                         : method == "SET_PARAMETER" ? "RTSP/1.0 451 Parameter Not Understood\r\n"
                                                     : "RTSP/1.0 501 Not Implemented\r\n";
    if (request.cseq) answer += "CSeq: " + std::to_string(*request.cseq) + "\r\n";
    if (method == "OPTIONS") answer += "Public: OPTIONS, GET_PARAMETER, SET_PARAMETER, ANNOUNCE\r\n";
    m_output += answer + "\r\n";
}

// We send one request at a time, so a reply is the answer to it unless its
// CSeq says otherwise. Cameras get CSeq wrong in a few known ways (0, none,
// the one before or after ours): those still answer the request in flight.
// A CSeq we gave a keep-alive, or any other, does not.
bool RtspClient::AnswersPending(const RtspResponse& response) {
    if (!response.cseq) {
        ++m_looseCseqMatches;
        return true;
    }
    const std::uint32_t cseq = *response.cseq;
    if (cseq == m_pending->cseq) return true;
    if (std::find(m_keepAliveCseqs.begin(), m_keepAliveCseqs.end(), cseq) != m_keepAliveCseqs.end()) return false;
    if (cseq == 0 || cseq + 1 == m_pending->cseq || cseq == m_pending->cseq + 1) {
        ++m_looseCseqMatches;
        return true;
    }
    return false;
}

void RtspClient::OnResponse(const RtspResponse& response, Instant now) {
    if (LinkOpen* open = std::get_if<LinkOpen>(&m_link)) open->answered = true;
    if (LinkClosedByCamera* closedLink = std::get_if<LinkClosedByCamera>(&m_link)) closedLink->answered = true;
    if (response.cseq) {
        auto keepAlive = std::find(m_keepAliveCseqs.begin(), m_keepAliveCseqs.end(), *response.cseq);
        if (keepAlive != m_keepAliveCseqs.end() && (!m_pending || *keepAlive != m_pending->cseq)) {
            m_keepAliveCseqs.erase(keepAlive);
            ++m_ignoredResponses;
            return;
        }
    }
    // Late answers to a request given up on are not the one waited for.
    if (!m_pending || !AnswersPending(response)) {
        ++m_ignoredResponses;
        return;
    }
    m_largestRoundTrip = std::max(m_largestRoundTrip.value_or(Duration()), now - m_lastRequest);
    m_answering = Answering{m_pending->method, m_pending->cseq, response.head.status};
    if (IsRedirectStatus(response.head.status) && std::holds_alternative<Describing>(m_state))
        FollowRedirect(response, now);
    else if (response.head.status == 401)
        OnChallenge(response, now);
    else
        OnAnswer(response, now);
    m_answering.reset();
}

void RtspClient::OnChallenge(const RtspResponse& response, Instant now) {
    Pending& pending = *m_pending;
    const ChallengeResult challenge = m_auth.OnUnauthorized(response.head, pending.method, m_policy);
    if (challenge.refused()) return Fail(FailureKind::Unauthorized, challenge.refusal().text);
    pending.resendOnClose = true;
    if (SaysClose(response.head)) m_link = LinkClosedByCamera{true};
    Resend(now);
}

// RFC 2326 §11.3: the stream is elsewhere. The same request goes to the
// Location, over a new connection when that is another host or port; later
// requests are relative to it as they would be to the caller's URL.
void RtspClient::FollowRedirect(const RtspResponse& response, Instant now) {
    const std::string status = StatusText(response);
    const std::string* location = response.head.Find("Location");
    if (!location || Trim(*location).empty())
        return Fail(FailureKind::ServerStatus,
                    "camera answered " + m_pending->method + " with " + status + " without a Location");
    // Absolute as RFC 2326 §12.25 asks; an absolute path or a schemeless
    // "host:port/path" as some cameras write it is taken too.
    Result<std::string> next = ResolveControlUrl(m_described.requestUrl, Trim(*location));
    Result<MediaUrl> parsed = next.ok() ? ParseRtspUrl(next.value()) : Result<MediaUrl>(Invalid{0, "Location"});
    if (!parsed.ok() || parsed.value().kind != UrlKind::Rtsp)
        return Fail(FailureKind::ServerStatus, "camera redirected to a location we cannot follow (" + status + ")");
    const bool otherCamera = !SameHost(parsed.value(), m_policy.target().url);
    // Inside the HTTP tunnel every request goes over the tunnel's own
    // connections (the session refuses a redirect to another host or port
    // there), so the target is as TLS as the tunnel: a camera behind https
    // keeps its answers over TLS, and none goes back over a plain one.
    const bool tls = parsed.value().tls || (m_config.url.kind == UrlKind::RtspHttp && m_config.url.tls);
    const PolicyVerdict verdict = m_policy.OnRedirect(RequestTarget{parsed.value(), tls}, status);
    if (verdict.refused()) return Fail(FailureKind::ServerStatus, verdict.refusal().text);
    m_described.requestUrl = next.value();
    Pending& pending = *m_pending;
    pending.url = m_described.requestUrl;
    // A camera that closes after its redirect gets the request again over a
    // new connection, as after a 401.
    pending.resendOnClose = true;
    if (otherCamera || SaysClose(response.head)) m_link = LinkClosedByCamera{true};
    Resend(now);
}

void RtspClient::OnAnswer(const RtspResponse& response, Instant now) {
    m_policy.OnAnswered();
    ClearPending();
    if (std::holds_alternative<Describing>(m_state)) {
        if (!std::get<Describing>(m_state).optionsAnswered) return OnOptions(response, now);
        return OnDescribe(response, now);
    }
    if (std::holds_alternative<SettingUp>(m_state)) return OnSetup(response, now);
    if (std::holds_alternative<Playing>(m_state)) return OnPlay(response, now);
    // Whatever the camera says to TEARDOWN, the UDP session is over for us.
    if (std::holds_alternative<FallingBack>(m_state)) return SetUpAgainInterleaved(now);
    if (std::holds_alternative<TearingDown>(m_state)) return Close();
    ++m_ignoredResponses;
}

void RtspClient::OnOptions(const RtspResponse& response, Instant now) {
    if (response.head.status == 200) m_described.getParameter = OffersMethod(response.head, "GET_PARAMETER");
    std::get<Describing>(m_state).optionsAnswered = true;
    Send("DESCRIBE", m_described.requestUrl, {{"Accept", "application/sdp"}}, now);
}

void RtspClient::OnDescribe(const RtspResponse& describe, Instant now) {
    if (describe.head.status == 404) return Fail(FailureKind::NotFound, "stream not found (404)");
    if (describe.head.status != 200)
        return Fail(FailureKind::ServerStatus, "camera answered DESCRIBE with " + StatusText(describe));
    Result<SdpSession> sdp = ParseSdp(describe.body);
    if (!sdp.ok())
        return Fail(FailureKind::Protocol, "camera's stream description (SDP) does not parse (" + sdp.error().what + ")");
    m_described.offered = OfferedEncodings(sdp.value());
    Result<VideoTrack> track = SelectVideoTrack(sdp.value());
    if (!track.ok())
        return Fail(FailureKind::Unsupported, "the camera's stream has no usable video track (" + track.error().what +
                                                  "; it offers " + m_described.offered + ")");
    // The codec is the camera's choice for this URL: a second session would
    // hear the same, and what it offers goes into the text for the log.
    if (!track.value().supported()) {
        m_described.refusedCodec = track.value().encoding.empty() ? std::string("unknown") : track.value().encoding;
        return Fail(FailureKind::Unsupported,
                    "unsupported codec: " + (track.value().encoding.empty() ? std::string("unknown") : track.value().encoding) +
                        " (the camera offers " + m_described.offered + "; MPEG-4 Part 2 video, MP4V-ES, is needed)");
    }
    m_described.track = track.value();
    m_described.sdpBody = describe.body;

    // RFC 2326 §C.1.1: control URLs are relative to Content-Base, then
    // Content-Location, then the request URL.
    const std::string* contentBase = describe.head.Find("Content-Base");
    const std::string* contentLocation = describe.head.Find("Content-Location");
    const std::string noBase;
    const std::string base(ChooseRtspBase(contentBase ? *contentBase : noBase,
                                          contentLocation ? *contentLocation : noBase, m_described.requestUrl));
    Result<std::string> control = ResolveControlUrl(base, m_described.track.control);
    if (!control.ok())
        return Fail(FailureKind::Protocol, "camera's control URL does not resolve (" + control.error().what + ")");
    m_described.controlUrl = control.value();
    // The base itself, resolved too: a schemeless Content-Base gets its scheme.
    Result<std::string> aggregate = ResolveControlUrl(base, sdp.value().control);
    if (!aggregate.ok()) aggregate = ResolveControlUrl(base, "*");
    m_described.aggregateUrl = aggregate.ok() ? aggregate.value() : m_described.requestUrl;
    // A control URL naming another host or port (a camera behind NAT, or
    // one that puts an inner address in Content-Base) is still asked for
    // over this connection: no connection goes where the camera names.
    Emit(RtspEvent::Kind::Described);
    // As asked, or interleaved at once where an earlier attempt left UDP.
    SendSetup(m_setUp.kind, now);
}

void RtspClient::SendSetup(RtspTransportKind transport, Instant now) {
    Enter(SettingUp{transport});
    std::string header;
    switch (transport) {
    case RtspTransportKind::Udp: header = BuildUdpTransport(m_config.clientRtpPort); break;
    case RtspTransportKind::Interleaved: header = kInterleavedTransport; break;
    case RtspTransportKind::Multicast: header = kMulticastTransport; break;
    }
    Send("SETUP", m_described.controlUrl, {{"Transport", header}}, now);
}

void RtspClient::OnSetup(const RtspResponse& setup, Instant now) {
    const int status = setup.head.status;
    RtspTransportKind kind = std::get<SettingUp>(m_state).transport;
    if (status != 200) {
        // A camera that refuses UDP (461, or any other error to that SETUP:
        // cameras differ) may still stream over its RTSP connection.
        if (kind == RtspTransportKind::Udp && m_config.mode == RtspTransportMode::UdpThenTcp && status != 404 &&
            m_history.stage == TransportHistory::Stage::AsAsked) {
            m_history.stage = TransportHistory::Stage::UdpRefused;
            m_history.reason = "SETUP over UDP answered " + StatusText(setup);
            Emit(RtspEvent::Kind::TransportDropped);
            SendSetup(RtspTransportKind::Interleaved, now);
            return;
        }
        // UDP was left on a guess (nothing came within the grace, or the
        // first picture was damaged), and the camera streams over UDP only:
        // what UDP brings, late or lossy, beats failing the connect.
        if (kind == RtspTransportKind::Interleaved && m_config.mode == RtspTransportMode::UdpThenTcp &&
            m_history.stage == TransportHistory::Stage::UdpLeft && status != 404) {
            m_history.stage = TransportHistory::Stage::BackOnUdp;
            m_history.tcpRefused = status;
            SendSetup(RtspTransportKind::Udp, now);
            return;
        }
        if (status == 461)
            return Fail(FailureKind::Unsupported,
                        std::string("camera does not stream RTP over ") + TransportName(kind) + " (461)");
        if (status == 404) return Fail(FailureKind::NotFound, "stream not found (404)");
        return Fail(FailureKind::ServerStatus, "camera answered SETUP with " + StatusText(setup));
    }
    const std::string* sessionHeader = setup.head.Find("Session");
    if (!sessionHeader) return Fail(FailureKind::Protocol, "camera's SETUP answer has no Session header");
    Result<SessionHeader> session = ParseSessionHeader(*sessionHeader);
    if (!session.ok())
        return Fail(FailureKind::Protocol, "camera's Session header does not parse (" + session.error().what + ")");
    SetUp agreed;
    agreed.sessionId = session.value().id;
    agreed.timeoutSeconds = session.value().timeoutSeconds;

    // RFC 2326 §12.39: the reply's parameters are the ones in force.
    if (const std::string* transportHeader = setup.head.Find("Transport")) {
        Result<TransportHeader> transport = ParseTransportHeader(*transportHeader);
        if (transport.ok()) agreed.transport = transport.value();
    }
    const TransportHeader& transport = agreed.transport;
    const bool replyTcp = transport.protocol == "RTP/AVP/TCP";
    switch (kind) {
    case RtspTransportKind::Udp:
        // A camera that answers a UDP request with TCP streams over TCP.
        if (replyTcp) {
            kind = RtspTransportKind::Interleaved;
        } else if (!transport.protocol.empty() && transport.multicast) {
            return Fail(FailureKind::Unsupported, "camera chose multicast instead of unicast RTP over UDP");
        }
        break;
    case RtspTransportKind::Interleaved:
        if (!transport.protocol.empty() && !replyTcp)
            return Fail(FailureKind::Unsupported, "camera chose another transport than RTP over the RTSP connection");
        break;
    case RtspTransportKind::Multicast:
        if (!transport.multicast || transport.destination.empty() || !transport.port)
            return Fail(FailureKind::Unsupported, "camera did not give a multicast group and ports");
        break;
    }
    agreed.kind = kind;
    if (kind == RtspTransportKind::Interleaved && transport.interleaved) {
        agreed.rtpChannel = static_cast<std::uint8_t>(std::min<unsigned>(transport.interleaved->first, 255));
        agreed.rtcpChannel = static_cast<std::uint8_t>(
            transport.interleaved->last != transport.interleaved->first
                ? std::min<unsigned>(transport.interleaved->last, 255)
                : std::min<unsigned>(transport.interleaved->first + 1u, 255));
    }
    m_setUp = std::move(agreed);
    Emit(RtspEvent::Kind::TransportReady);
    SendPlay(now);
}

void RtspClient::SendPlay(Instant now) {
    Enter(Playing{});
    // No Range: RFC 2326 §10.5 has a PLAY without one start at the beginning
    // (live: now). A Range, even npt=0-, makes GStreamer's server seek, which
    // throws away the intra VOP it had ready for us (its RTP-Info still names
    // that VOP's first packet), and the stream then starts on P-VOPs.
    Send("PLAY", m_described.aggregateUrl, {{"Session", m_setUp.sessionId}}, now);
}

void RtspClient::OnPlay(const RtspResponse& response, Instant now) {
    const int status = response.head.status;
    if (status == 454) return Fail(FailureKind::SessionEnded, "camera no longer knows the session (454)");
    if (status != 200) return Fail(FailureKind::ServerStatus, "camera answered PLAY with " + StatusText(response));
    const bool rtpCame = std::get<Playing>(m_state).rtpBeforeAnswer;
    const std::string* rtpInfo = response.head.Find("RTP-Info");
    m_setUp.playRtpInfo = rtpInfo ? *rtpInfo : std::string();
    Enter(WaitingForRtp{now});
    m_playRoundTrip = now - m_lastRequest;
    // Over UDP first, the grace; otherwise (TCP, multicast, back on UDP) the
    // camera may take what is left of connect for its first RTP.
    if (UdpFirst()) {
        m_udpGraceInForce = UdpGrace(*m_playRoundTrip);
        m_timers.Set(Timer::RtpWait, now + *m_udpGraceInForce);
    } else {
        m_timers.Set(Timer::RtpWait, m_config.connect ? m_config.connect->end() : now + m_config.firstRtpTimeout);
    }
    Emit(RtspEvent::Kind::Playing);
    if (rtpCame) StartStreaming(now);
}

// Cameras send at once on PLAY (RFC 2326 §10.5 even lets them before the
// answer): the first RTP comes about with PLAY's answer, later by what the
// path's delay varies (within a round trip) and by a picture or two of the
// camera's encoder. Waiting longer only delays the fallback where UDP is
// dropped on the way; a camera that needs longer still streams over TCP,
// or gets UDP again when it refuses TCP.
Duration RtspClient::UdpGrace(Duration playRoundTrip) const {
    const double rate = m_described.track.frameRate;
    const Duration pictureTime =
        rate > 0 ? Duration::FromMicros(static_cast<std::int64_t>(1e6 / rate)) : m_config.unknownPictureTime;
    const Duration ceiling = std::max(m_config.udpGrace, m_config.udpGraceFloor);
    return std::clamp(playRoundTrip + pictureTime * 3, m_config.udpGraceFloor, ceiling);
}

void RtspClient::FallBackToTcp(std::string reason, Instant now) {
    m_history.stage = TransportHistory::Stage::UdpLeft;
    m_history.reason = std::move(reason);
    Emit(RtspEvent::Kind::TransportDropped);
    Enter(FallingBack{m_setUp.sessionId});
    const std::string session = m_setUp.sessionId;
    m_setUp = SetUp();
    m_setUp.kind = RtspTransportKind::Interleaved;
    Send("TEARDOWN", m_described.aggregateUrl, {{"Session", session}}, now);
}

void RtspClient::SetUpAgainInterleaved(Instant now) {
    ClearPending();
    SendSetup(RtspTransportKind::Interleaved, now);
}

bool RtspClient::AbandonUdp(std::string reason, Instant now) {
    const bool waiting = std::holds_alternative<WaitingForRtp>(m_state) || std::holds_alternative<Streaming>(m_state);
    if (!UdpFirst() || !waiting || m_pending) return false;
    FallBackToTcp(std::move(reason), now);
    return true;
}

void RtspClient::OnVideoRtp(Instant now) {
    // A server may start sending before its answer to PLAY has been read
    // (RFC 2326 §10.5 lets it): that RTP counts once the answer is in.
    if (Playing* playing = std::get_if<Playing>(&m_state)) playing->rtpBeforeAnswer = true;
    if (std::holds_alternative<WaitingForRtp>(m_state)) StartStreaming(now);
}

void RtspClient::StartStreaming(Instant) {
    const Duration interval = KeepAliveInterval(m_setUp.timeoutSeconds);
    Enter(Streaming{interval});
    m_timers.Set(Timer::KeepAlive, m_lastRequest + interval);
    Emit(RtspEvent::Kind::Streaming);
}

void RtspClient::KeepAlive(Instant now) {
    const Duration interval = std::get<Streaming>(m_state).keepAliveInterval;
    if (!LinkIsOpen()) return;  // the camera closed: that ends the session, not a keep-alive
    const std::string method = m_described.getParameter ? "GET_PARAMETER" : "OPTIONS";
    const std::string& url = m_described.getParameter ? m_described.aggregateUrl : m_described.requestUrl;
    std::vector<Header> headers = {{"Session", m_setUp.sessionId}};
    if (!m_config.userAgent.empty()) headers.push_back({"User-Agent", m_config.userAgent});
    if (!AddAuthorization(headers, method, url)) return;
    Result<std::string> request = BuildRtspRequest(method, url, ++m_cseq, headers);
    WipeAuthorization(headers);
    if (request.ok()) {
        m_output += request.value();
        Wipe(request.value());
        m_keepAliveCseqs.push_back(m_cseq);
        if (m_keepAliveCseqs.size() > kRememberedKeepAlives) m_keepAliveCseqs.pop_front();
    }
    m_lastRequest = now;
    m_timers.Set(Timer::KeepAlive, now + interval);
}

// --- timers ---

// Each timer expired by `now`, in the order of the table; one that fired
// is stopped first, so a handler may set it again.
void RtspClient::OnTimer(Instant now) {
    if (closed()) return;
    if (m_timers.TakeExpired(Timer::Request, now)) OnRequestTimeout(now);
    if (closed()) return;
    if (m_timers.TakeExpired(Timer::RtpWait, now)) OnRtpWaitOver(now);
    if (closed()) return;
    if (m_timers.TakeExpired(Timer::KeepAlive, now) && streaming()) KeepAlive(now);
}

void RtspClient::OnRequestTimeout(Instant) {
    // The camera went away or does not answer: closing is all that is left.
    if (std::holds_alternative<TearingDown>(m_state)) return Close();
    Fail(FailureKind::Timeout,
         "no response from camera to " + m_pending->method +
             (m_pending->deadlineIsConnect ? " before connect ran out of time (" + DurationText(m_config.connect->length()) + ")"
                                           : " within " + DurationText(m_config.requestTimeout)));
}

void RtspClient::OnRtpWaitOver(Instant now) {
    if (UdpFirst()) {
        // A grace cut short by the budget's end leaves nothing to fall back with.
        if (!m_config.connect || !m_config.connect->Spent(now))
            return FallBackToTcp("no RTP within the grace of " + DurationText(*m_udpGraceInForce) + " after PLAY", now);
    }
    const std::string refused = m_history.backOnUdp() ? " (it refused RTP over the RTSP connection)" : "";
    if (m_config.connect)
        return Fail(FailureKind::NoRtp, std::string("no RTP from camera over ") + TransportName(m_setUp.kind) +
                                            " before connect ran out of time (" +
                                            DurationText(m_config.connect->length()) + ")" + refused);
    Fail(FailureKind::NoRtp, std::string("no RTP from camera over ") + TransportName(m_setUp.kind) + " within " +
                                 DurationText(m_config.firstRtpTimeout) + " of PLAY" + refused);
}

// --- the connection and the end ---

void RtspClient::OnConnectionClosed(Instant now) {
    if (closed() || Reconnecting()) return;
    const bool saidSo = std::holds_alternative<LinkClosedByCamera>(m_link);
    const bool answered = answeredOnConnection();
    m_link = LinkClosedByCamera{answered};
    if (std::holds_alternative<TearingDown>(m_state)) return Close();
    if (std::holds_alternative<FallingBack>(m_state)) return SetUpAgainInterleaved(now);
    if (m_pending && (m_pending->resendOnClose || saidSo)) {
        // A camera that closes the connection after its 401 without saying
        // so: the answer goes over a new connection, once.
        m_pending->resendOnClose = false;
        Resend(now);
        return;
    }
    if (!answered) return Fail(FailureKind::ConnectFailed, "camera closed the connection without answering");
    if (m_pending)
        return Fail(FailureKind::ConnectionLost, "camera closed the connection instead of answering " + m_pending->method);
    Fail(FailureKind::ConnectionLost, "connection to the camera lost");
}

void RtspClient::Teardown(Instant now) {
    if (closed()) return;
    const std::string* session = SessionToEnd();
    if (!session || !LinkIsOpen()) return Close();
    const std::string id = *session;
    ClearPending();
    Enter(TearingDown{});
    Send("TEARDOWN", m_described.aggregateUrl, {{"Session", id}}, now);
}

}  // namespace media
