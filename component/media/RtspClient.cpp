#include "component/media/RtspClient.h"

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

// "5 s", "1.5 s", "250 ms": a setting as the operator reads it.
std::string DurationText(Micros duration) {
    if (duration < 1000 * kMillis) return std::to_string(duration / kMillis) + " ms";
    const Micros tenths = duration / (100 * kMillis);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10) text += "." + std::to_string(tenths % 10);
    return text + " s";
}

}  // namespace

const char* RtspFailureName(RtspFailure failure) {
    switch (failure) {
    case RtspFailure::None: return "none";
    case RtspFailure::ConnectFailed: return "connect failed";
    case RtspFailure::Timeout: return "timeout";
    case RtspFailure::Unauthorized: return "unauthorized";
    case RtspFailure::NotFound: return "not found";
    case RtspFailure::Protocol: return "protocol";
    case RtspFailure::Unsupported: return "unsupported";
    case RtspFailure::ConnectionLost: return "connection lost";
    case RtspFailure::SessionEnded: return "session ended";
    case RtspFailure::NoRtp: return "no RTP";
    case RtspFailure::ServerStatus: return "server status";
    case RtspFailure::BadUrl: return "bad URL";
    }
    return "?";
}

RtspClient::RtspClient(RtspClientConfig config, Authorizer& authorizer, RtspFrameSink* sink)
    : m_config(std::move(config)), m_auth(authorizer), m_sink(sink), m_policy(m_config.limits, m_config.url) {
    switch (m_config.mode) {
    case RtspTransportMode::UdpThenTcp: m_transportKind = RtspTransportKind::Udp; break;
    case RtspTransportMode::Tcp: m_transportKind = RtspTransportKind::Interleaved; break;
    case RtspTransportMode::Multicast: m_transportKind = RtspTransportKind::Multicast; break;
    }
}

// --- outputs ---

std::string RtspClient::TakeOutput() { return std::exchange(m_output, std::string()); }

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

void RtspClient::Fail(RtspFailure failure, std::string text) {
    if (m_state == State::Failed) return;
    m_state = State::Failed;
    m_pending.reset();
    RtspEvent event;
    event.kind = RtspEvent::Kind::Failed;
    event.failure = failure;
    event.text = std::move(text);
    m_events.push_back(std::move(event));
}

Micros RtspClient::NextDeadline() const {
    Micros next = 0;
    auto consider = [&next](Micros at) {
        if (at && (!next || at < next)) next = at;
    };
    if (m_state == State::Failed || m_state == State::Closed) return 0;
    if (m_pending && !m_reconnecting) consider(m_pending->deadline);
    if (m_state == State::WaitRtp) {
        const bool udpFirst = m_transportKind == RtspTransportKind::Udp && m_config.mode == RtspTransportMode::UdpThenTcp;
        consider(m_playAnswered + (udpFirst ? m_config.udpGrace : m_config.firstRtpTimeout));
        consider(m_config.connectDeadline);
    }
    if (m_state == State::Streaming) {
        const Micros interval = std::max<Micros>(1000 * kMillis, Micros(m_sessionTimeout) * 1000 * kMillis / 2);
        consider(m_lastRequest + interval);
    }
    return next;
}

// --- requests ---

void RtspClient::Send(const std::string& method, const std::string& url, std::vector<Header> headers, Micros now) {
    Pending pending;
    pending.method = method;
    pending.url = url;
    pending.headers = std::move(headers);
    if (m_pending && m_pending->method == method && m_pending->url == url)
        pending.afterChallenge = m_pending->afterChallenge;
    m_pending = std::move(pending);
    Resend(now);
}

// (Re)sends the pending request with a new CSeq and the authorizer's
// current answer; over a new connection when the camera closed the last one.
void RtspClient::Resend(Micros now) {
    Pending& pending = *m_pending;
    std::vector<Header> all = pending.headers;
    if (!m_config.userAgent.empty()) all.push_back({"User-Agent", m_config.userAgent});
    // The request URI may name another host (a Content-Base or a=control
    // elsewhere); it still goes to the camera at the other end of this
    // connection, which is the one to answer, with that URI in Digest's uri=.
    if (!AddAuthorization(all, pending.method, pending.url)) return;
    pending.cseq = ++m_cseq;
    Result<std::string> request = BuildRtspRequest(pending.method, pending.url, pending.cseq, all);
    if (!request.ok()) {
        Fail(RtspFailure::BadUrl, "the URL cannot be sent in an RTSP request (" + request.error().what + ")");
        return;
    }
    Micros timeout = m_state == State::Teardown ? m_config.teardownTimeout : m_config.requestTimeout;
    pending.deadline = now + timeout;
    pending.deadlineIsConnect = false;
    if (m_state != State::Teardown && m_state != State::Streaming && m_config.connectDeadline &&
        m_config.connectDeadline < pending.deadline) {
        pending.deadline = m_config.connectDeadline;
        pending.deadlineIsConnect = true;
    }
    m_lastRequest = now;
    if (m_connectionClosed) {
        // Some cameras close the connection after a 401 or a TEARDOWN; the
        // session goes on over a new one.
        m_output.clear();
        m_heldRequest = request.value();
        m_reconnecting = true;
        Emit(RtspEvent::Kind::Reconnect);
        return;
    }
    m_output += request.value();
}

void RtspClient::Start(Micros now) {
    m_requestUrl = RequestUrl(m_config.url);
    m_state = State::Options;
    // OPTIONS tells whether GET_PARAMETER can keep the session alive; a
    // camera that refuses OPTIONS itself is still asked for the stream.
    Send("OPTIONS", m_requestUrl, {}, now);
}

void RtspClient::OnConnected(Micros now) {
    m_connectionClosed = false;
    m_answeredOnConnection = false;
    m_reader.Reset();
    if (m_reconnecting && m_pending) {
        m_reconnecting = false;
        m_output += std::exchange(m_heldRequest, std::string());
        m_pending->deadline = std::max(m_pending->deadline, now + std::min<Micros>(m_config.requestTimeout, 1000 * kMillis));
    }
    m_reconnecting = false;
}

void RtspClient::SendInterleaved(std::uint8_t channel, std::string_view payload) {
    if (payload.size() > 0xFFFF || m_connectionClosed || closed()) return;
    m_output += '$';
    m_output += static_cast<char>(channel);
    m_output += static_cast<char>(payload.size() >> 8);
    m_output += static_cast<char>(payload.size() & 0xFF);
    m_output.append(payload.data(), payload.size());
}

// --- inputs ---

void RtspClient::OnReceived(std::string_view bytes, Micros now) {
    if (closed() || m_reconnecting) return;
    Result<std::size_t> fed = m_reader.Feed(bytes);
    if (fed.invalid()) {
        Fail(RtspFailure::Protocol, "malformed response from camera" +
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
    if (m_connectionClosed || m_reconnecting) return;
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

void RtspClient::OnResponse(const RtspResponse& response, Micros now) {
    m_answeredOnConnection = true;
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
    if (IsRedirectStatus(response.head.status) && (m_state == State::Options || m_state == State::Describe)) {
        FollowRedirect(response, now);
        return;
    }
    if (response.head.status == 401) {
        Pending& pending = *m_pending;
        const ChallengeResult challenge = m_auth.OnUnauthorized(response.head, pending.method, m_policy);
        if (challenge.refused()) return Fail(RtspFailure::Unauthorized, challenge.refusal().text);
        pending.afterChallenge = true;
        if (const std::string* connection = response.head.Find("Connection"))
            if (EqualsNoCase(Trim(*connection), "close")) m_connectionClosed = true;
        Resend(now);
        return;
    }
    m_policy.OnAnswered();
    OnAnswer(response, now);
}

// False when the authorizer refused: the session has failed.
bool RtspClient::AddAuthorization(std::vector<Header>& headers, const std::string& method, const std::string& url) {
    const AuthorizationResult authorization = m_auth.Authorization(method, url, m_policy);
    if (authorization.refused()) {
        Fail(RtspFailure::Unauthorized, authorization.refusal().text);
        return false;
    }
    if (const std::string* value = authorization.value()) headers.push_back({"Authorization", *value});
    return true;
}

// RFC 2326 §11.3: the stream is elsewhere. The same request goes to the
// Location, over a new connection when that is another host or port; later
// requests are relative to it as they would be to the caller's URL.
void RtspClient::FollowRedirect(const RtspResponse& response, Micros now) {
    const std::string status = StatusText(response);
    const std::string* location = response.head.Find("Location");
    if (!location || Trim(*location).empty())
        return Fail(RtspFailure::ServerStatus,
                    "camera answered " + m_pending->method + " with " + status + " without a Location");
    // Absolute as RFC 2326 §12.25 asks; an absolute path or a schemeless
    // "host:port/path" as some cameras write it is taken too.
    Result<std::string> next = ResolveControlUrl(m_requestUrl, Trim(*location));
    Result<MediaUrl> parsed = next.ok() ? ParseRtspUrl(next.value()) : Result<MediaUrl>(Invalid{0, "Location"});
    if (!parsed.ok() || parsed.value().kind != UrlKind::Rtsp)
        return Fail(RtspFailure::ServerStatus, "camera redirected to a location we cannot follow (" + status + ")");
    bool newConnection = !SameHost(parsed.value(), m_policy.target().url);
    const PolicyVerdict verdict = m_policy.OnRedirect(RequestTarget{parsed.value(), false}, status);
    if (verdict.refused()) return Fail(RtspFailure::ServerStatus, verdict.refusal().text);
    m_requestUrl = next.value();
    Pending& pending = *m_pending;
    pending.url = m_requestUrl;
    // A camera that closes after its redirect gets the request again over a
    // new connection, as after a 401.
    pending.afterChallenge = true;
    if (const std::string* connection = response.head.Find("Connection"))
        if (EqualsNoCase(Trim(*connection), "close")) newConnection = true;
    if (newConnection) m_connectionClosed = true;
    Resend(now);
}

void RtspClient::OnAnswer(const RtspResponse& response, Micros now) {
    const int status = response.head.status;
    const State state = m_state;
    m_pending.reset();
    switch (state) {
    case State::Options:
        if (status == 200) m_getParameter = OffersMethod(response.head, "GET_PARAMETER");
        m_state = State::Describe;
        Send("DESCRIBE", m_requestUrl, {{"Accept", "application/sdp"}}, now);
        return;
    case State::Describe:
        OnDescribe(response, now);
        return;
    case State::Setup:
        OnSetup(response, now);
        return;
    case State::Play:
        if (status == 454) return Fail(RtspFailure::SessionEnded, "camera no longer knows the session (454)");
        if (status != 200) return Fail(RtspFailure::ServerStatus, "camera answered PLAY with " + StatusText(response));
        m_playAnswered = now;
        m_playRtpInfo = response.head.Find("RTP-Info") ? *response.head.Find("RTP-Info") : std::string();
        m_state = State::WaitRtp;
        Emit(RtspEvent::Kind::Playing);
        if (m_rtpBeforePlayAnswer) OnVideoRtp(now);
        return;
    case State::FallbackTeardown:
        // Whatever the camera says to TEARDOWN, the UDP session is over for us.
        m_sessionId.clear();
        m_state = State::Setup;
        SendSetup(now);
        return;
    case State::Teardown:
        m_state = State::Closed;
        Emit(RtspEvent::Kind::Closed);
        return;
    default:
        ++m_ignoredResponses;
        return;
    }
}

void RtspClient::OnDescribe(const RtspResponse& describe, Micros now) {
    if (describe.head.status == 404) return Fail(RtspFailure::NotFound, "stream not found (404)");
    if (describe.head.status != 200)
        return Fail(RtspFailure::ServerStatus, "camera answered DESCRIBE with " + StatusText(describe));
    Result<SdpSession> sdp = ParseSdp(describe.body);
    if (!sdp.ok())
        return Fail(RtspFailure::Protocol, "camera's stream description (SDP) does not parse (" + sdp.error().what + ")");
    Result<VideoTrack> track = SelectVideoTrack(sdp.value());
    if (!track.ok())
        return Fail(RtspFailure::Unsupported, "the camera's stream has no usable video track (" + track.error().what + ")");
    if (!track.value().supported())
        return Fail(RtspFailure::Unsupported,
                    "unsupported codec: " + (track.value().encoding.empty() ? std::string("unknown") : track.value().encoding));
    m_track = track.value();
    m_sdpBody = describe.body;

    // RFC 2326 §C.1.1: control URLs are relative to Content-Base, then
    // Content-Location, then the request URL.
    const std::string* contentBase = describe.head.Find("Content-Base");
    const std::string* contentLocation = describe.head.Find("Content-Location");
    const std::string noBase;
    const std::string base(ChooseRtspBase(contentBase ? *contentBase : noBase,
                                          contentLocation ? *contentLocation : noBase, m_requestUrl));
    Result<std::string> control = ResolveControlUrl(base, m_track.control);
    if (!control.ok())
        return Fail(RtspFailure::Protocol, "camera's control URL does not resolve (" + control.error().what + ")");
    m_controlUrl = control.value();
    // The base itself, resolved too: a schemeless Content-Base gets its scheme.
    Result<std::string> aggregate = ResolveControlUrl(base, sdp.value().control);
    if (!aggregate.ok()) aggregate = ResolveControlUrl(base, "*");
    m_aggregateUrl = aggregate.ok() ? aggregate.value() : m_requestUrl;
    // A control URL naming another host or port (a camera behind NAT, or
    // one that puts an inner address in Content-Base) is still asked for
    // over this connection: no connection goes where the camera names.
    Emit(RtspEvent::Kind::Described);
    m_state = State::Setup;
    SendSetup(now);
}

void RtspClient::SendSetup(Micros now) {
    std::string transport;
    switch (m_transportKind) {
    case RtspTransportKind::Udp: transport = BuildUdpTransport(m_config.clientRtpPort); break;
    case RtspTransportKind::Interleaved: transport = kInterleavedTransport; break;
    case RtspTransportKind::Multicast: transport = kMulticastTransport; break;
    }
    std::vector<Header> headers = {{"Transport", transport}};
    if (!m_sessionId.empty()) headers.push_back({"Session", m_sessionId});
    Send("SETUP", m_controlUrl, std::move(headers), now);
}

void RtspClient::OnSetup(const RtspResponse& setup, Micros now) {
    const int status = setup.head.status;
    if (status != 200) {
        // A camera that refuses UDP (461, or any other error to that SETUP:
        // cameras differ) may still stream over its RTSP connection.
        if (m_transportKind == RtspTransportKind::Udp && m_config.mode == RtspTransportMode::UdpThenTcp &&
            status != 404) {
            m_fellBack = true;
            m_transportKind = RtspTransportKind::Interleaved;
            Emit(RtspEvent::Kind::TransportDropped);
            SendSetup(now);
            return;
        }
        if (status == 461)
            return Fail(RtspFailure::Unsupported,
                        std::string("camera does not stream RTP over ") + TransportName(m_transportKind) + " (461)");
        if (status == 404) return Fail(RtspFailure::NotFound, "stream not found (404)");
        return Fail(RtspFailure::ServerStatus, "camera answered SETUP with " + StatusText(setup));
    }
    const std::string* sessionHeader = setup.head.Find("Session");
    if (!sessionHeader) return Fail(RtspFailure::Protocol, "camera's SETUP answer has no Session header");
    Result<SessionHeader> session = ParseSessionHeader(*sessionHeader);
    if (!session.ok())
        return Fail(RtspFailure::Protocol, "camera's Session header does not parse (" + session.error().what + ")");
    m_sessionId = session.value().id;
    m_sessionTimeout = session.value().timeoutSeconds;

    // RFC 2326 §12.39: the reply's parameters are the ones in force.
    m_transport = TransportHeader();
    if (const std::string* transportHeader = setup.head.Find("Transport")) {
        Result<TransportHeader> transport = ParseTransportHeader(*transportHeader);
        if (transport.ok()) m_transport = transport.value();
    }
    const bool replyTcp = m_transport.protocol == "RTP/AVP/TCP";
    switch (m_transportKind) {
    case RtspTransportKind::Udp:
        // A camera that answers a UDP request with TCP streams over TCP.
        if (replyTcp) {
            m_transportKind = RtspTransportKind::Interleaved;
        } else if (!m_transport.protocol.empty() && m_transport.multicast) {
            return Fail(RtspFailure::Unsupported, "camera chose multicast instead of unicast RTP over UDP");
        }
        break;
    case RtspTransportKind::Interleaved:
        if (!m_transport.protocol.empty() && !replyTcp)
            return Fail(RtspFailure::Unsupported, "camera chose another transport than RTP over the RTSP connection");
        break;
    case RtspTransportKind::Multicast:
        if (!m_transport.multicast || m_transport.destination.empty() || !m_transport.port)
            return Fail(RtspFailure::Unsupported, "camera did not give a multicast group and ports");
        break;
    }
    if (m_transportKind == RtspTransportKind::Interleaved) {
        m_rtpChannel = 0;
        m_rtcpChannel = 1;
        if (m_transport.interleaved) {
            m_rtpChannel = static_cast<std::uint8_t>(std::min<unsigned>(m_transport.interleaved->first, 255));
            m_rtcpChannel = static_cast<std::uint8_t>(
                m_transport.interleaved->last != m_transport.interleaved->first
                    ? std::min<unsigned>(m_transport.interleaved->last, 255)
                    : std::min<unsigned>(m_transport.interleaved->first + 1u, 255));
        }
    }
    Emit(RtspEvent::Kind::TransportReady);
    SendPlay(now);
}

void RtspClient::SendPlay(Micros now) {
    m_state = State::Play;
    m_rtpBeforePlayAnswer = false;
    // No Range: RFC 2326 §10.5 has a PLAY without one start at the beginning
    // (live: now). A Range, even npt=0-, makes GStreamer's server seek, which
    // throws away the intra VOP it had ready for us (its RTP-Info still names
    // that VOP's first packet), and the stream then starts on P-VOPs.
    Send("PLAY", m_aggregateUrl, {{"Session", m_sessionId}}, now);
}

void RtspClient::FallBackToTcp(Micros now) {
    m_fellBack = true;
    m_transportKind = RtspTransportKind::Interleaved;
    Emit(RtspEvent::Kind::TransportDropped);
    m_state = State::FallbackTeardown;
    Send("TEARDOWN", m_aggregateUrl, {{"Session", m_sessionId}}, now);
}

void RtspClient::OnVideoRtp(Micros) {
    // A server may start sending before its answer to PLAY has been read
    // (RFC 2326 §10.5 lets it): that RTP counts once the answer is in.
    if (m_state == State::Play) m_rtpBeforePlayAnswer = true;
    if (m_state != State::WaitRtp) return;
    m_state = State::Streaming;
    Emit(RtspEvent::Kind::Streaming);
}

void RtspClient::KeepAlive(Micros now) {
    // RFC 2326 §12.37: the session lives `timeout` seconds past the last
    // request; a request at half of it leaves room for a slow network.
    const Micros interval = std::max<Micros>(1000 * kMillis, Micros(m_sessionTimeout) * 1000 * kMillis / 2);
    if (now < m_lastRequest + interval || m_connectionClosed) return;
    const std::string method = m_getParameter ? "GET_PARAMETER" : "OPTIONS";
    const std::string& url = m_getParameter ? m_aggregateUrl : m_requestUrl;
    std::vector<Header> headers = {{"Session", m_sessionId}};
    if (!m_config.userAgent.empty()) headers.push_back({"User-Agent", m_config.userAgent});
    if (!AddAuthorization(headers, method, url)) return;
    Result<std::string> request = BuildRtspRequest(method, url, ++m_cseq, headers);
    if (request.ok()) {
        m_output += request.value();
        m_keepAliveCseqs.push_back(m_cseq);
        if (m_keepAliveCseqs.size() > kRememberedKeepAlives) m_keepAliveCseqs.pop_front();
    }
    m_lastRequest = now;
}

void RtspClient::OnTimer(Micros now) {
    if (closed()) return;
    if (m_pending && !m_reconnecting && now >= m_pending->deadline) {
        if (m_state == State::Teardown) {
            // The camera went away or does not answer: closing is all that is left.
            m_pending.reset();
            m_state = State::Closed;
            Emit(RtspEvent::Kind::Closed);
            return;
        }
        return Fail(RtspFailure::Timeout, "no response from camera to " + m_pending->method +
                                              (m_pending->deadlineIsConnect
                                                   ? std::string(" before the connect ran out of time")
                                                   : " within " + DurationText(m_config.requestTimeout)));
    }
    if (m_state == State::WaitRtp) {
        const bool udpFirst = m_transportKind == RtspTransportKind::Udp && m_config.mode == RtspTransportMode::UdpThenTcp;
        if (udpFirst && now >= m_playAnswered + m_config.udpGrace) return FallBackToTcp(now);
        const bool ownTime = now >= m_playAnswered + m_config.firstRtpTimeout;
        if (ownTime || (m_config.connectDeadline && now >= m_config.connectDeadline))
            return Fail(RtspFailure::NoRtp, std::string("no RTP from camera over ") + TransportName(m_transportKind) +
                                                (ownTime ? " within " + DurationText(m_config.firstRtpTimeout) + " of PLAY"
                                                         : std::string(" before the connect ran out of time")));
    }
    if (m_state == State::Streaming) KeepAlive(now);
}

void RtspClient::OnConnectionClosed(Micros now) {
    if (closed()) return;
    const bool wasClosed = m_connectionClosed;
    m_connectionClosed = true;
    if (m_reconnecting) return;
    if (m_state == State::Teardown) {
        m_pending.reset();
        m_state = State::Closed;
        Emit(RtspEvent::Kind::Closed);
        return;
    }
    if (m_state == State::FallbackTeardown) {
        m_pending.reset();
        m_sessionId.clear();
        m_state = State::Setup;
        SendSetup(now);
        return;
    }
    if (m_pending && (m_pending->afterChallenge || wasClosed)) {
        // A camera that closes the connection after its 401 without saying
        // so: the answer goes over a new connection, once.
        m_pending->afterChallenge = false;
        Resend(now);
        return;
    }
    if (!m_answeredOnConnection) return Fail(RtspFailure::ConnectFailed, "camera closed the connection without answering");
    if (m_pending)
        return Fail(RtspFailure::ConnectionLost, "camera closed the connection instead of answering " + m_pending->method);
    Fail(RtspFailure::ConnectionLost, "connection to the camera lost");
}

void RtspClient::Teardown(Micros now) {
    if (closed()) return;
    if (m_sessionId.empty() || m_connectionClosed || m_reconnecting) {
        m_pending.reset();
        m_state = State::Closed;
        Emit(RtspEvent::Kind::Closed);
        return;
    }
    m_pending.reset();
    m_state = State::Teardown;
    Send("TEARDOWN", m_aggregateUrl, {{"Session", m_sessionId}}, now);
}

}  // namespace media
