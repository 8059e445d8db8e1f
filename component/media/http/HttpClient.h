// HttpClient.h: one HTTP GET (RFC 7230, RFC 7231) as a state machine
// without I/O, up to and through the body of its 200 answer.
//   HttpScheme / HttpTarget   where a connection goes, and over what
//   HttpClientConfig          the operator's URL, request headers, limits and times
//   (media::Failure)          why the request cannot go on: sticky
//   HttpEvent                 what the caller must act on
//   HttpClient                fed bytes received and the time; gives bytes to
//                             send, connect actions, the body and the next deadline
//
// The conversation: connect, GET; a 401 is answered through the caller's
// Authorizer, as the RequestPolicy allows (its body read so that the same
// connection carries the answer, or a new connection when the camera closes
// it or frames the body so that it cannot be skipped); a redirect is followed over a new connection; 404 and other
// statuses fail; the 200 answer's body is unframed (Content-Length, chunked,
// or until the camera closes) and handed out as it comes. Redirects,
// attempts and where credentials may go are the policy's, as for RTSP:
// a redirect elsewhere is asked without them, and a challenge from there
// ends the request.
//
// The caller owns sockets and clocks: on each Connect event it closes what it
// has, connects to the target (within the event's deadline) and calls
// OnConnected; it sends what TakeOutput gives, feeds what arrives, reports a
// close, and calls OnTimer when NextDeadline has come.
#pragma once

#include "component/media/http/Auth.h"
#include "component/media/http/Chunked.h"
#include "component/media/common/Clock.h"
#include "component/media/common/Failure.h"
#include "component/media/http/HttpMessage.h"
#include "component/media/http/RequestPolicy.h"
#include "component/media/http/Url.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace media {

// The transport a target is reached over: Https for a redirect to https://
// or a URL typed with it. A caller whose sockets do not speak TLS refuses
// such a target (HttpClientConfig::allowTls).
enum class HttpScheme { Http, Https };

struct HttpTarget {
    MediaUrl url;  // host, port and path of the request
    HttpScheme scheme = HttpScheme::Http;
    // Https: the name the TLS handshake asks for and checks the certificate
    // against (SNI, RFC 6066 §3: a host name, never an address literal;
    // empty for an address).
    std::string serverName;
};

struct HttpClientConfig {
    MediaUrl url;  // what the operator gave: credentials go only to its host and port
    std::string userAgent = "LiveViewPlayer-MediaParser/1.0";
    std::string accept = "multipart/x-mixed-replace, image/jpeg, */*";
    // The TCP connect (and TLS), then each answer's head; cut from
    // connect's budget, never past its end.
    Duration phaseTimeout = Duration::Seconds(5);
    RequestLimits limits;  // redirects, and requests for the stream with their answers to challenges
    std::uint64_t maxSkippedBody = kMaxBodyBytes;  // a 401 page read to keep the connection
    bool allowTls = false;                         // whether an https target may be connected to
};

struct HttpEvent {
    enum class Kind {
        Connect,   // close the connection, open one to target within deadline, then OnConnected
        Response,  // the 200 head is in head(): the body follows through TakeBody
        Failed,    // failure(): the request cannot go on
    };
    Kind kind = Kind::Failed;
    HttpTarget target;
    Instant deadline;
};

class HttpClient {
public:
    // `carried`: what an earlier attempt of the same session learned (where
    // its redirects led, TLS on the way); the request starts there.
    HttpClient(HttpClientConfig config, Authorizer& authorizer, std::optional<PolicyMemory> carried = std::nullopt);

    // Inputs. `now` never goes back.
    void Start(Instant now, Budget budget);  // Connect to the URL (or where the last attempt reached)
    void OnConnected(Instant now);           // the connection asked for is open: GET goes out
    void OnReceived(std::string_view bytes, Instant now);
    void OnConnectionClosed(Instant now);
    void OnTimer(Instant now);

    // Outputs.
    // The bytes to send; the request may hold an Authorization: the caller
    // wipes its copy once sent (WipeString).
    std::string TakeOutput();
    std::optional<HttpEvent> NextEvent();
    std::optional<Instant> NextDeadline() const;
    // Appends the body bytes unframed so far (after Response).
    void TakeBody(std::string& out);

    // State.
    bool failed() const { return std::holds_alternative<Failed>(m_state); }
    const Failure* failure() const;  // nullptr until failed
    bool inBody() const { return std::holds_alternative<Body>(m_state) || std::holds_alternative<BodyEnded>(m_state); }
    // The body came to its own end (Content-Length, the last chunk): a close
    // before then is the connection lost.
    bool bodyComplete() const {
        const BodyEnded* ended = std::get_if<BodyEnded>(&m_state);
        return ended && !ended->byClose;
    }
    bool bodyEnded() const { return std::holds_alternative<BodyEnded>(m_state); }
    const ResponseHead& head() const { return m_head; }  // the last head read
    const HttpTarget& target() const { return m_target; }
    const RequestPolicy& policy() const { return m_policy; }

private:
    //   Idle --Start--> Connecting --OnConnected--> AwaitingHead
    //   AwaitingHead --401, body skippable--> SkippingBody --skipped--> AwaitingHead (same connection)
    //   AwaitingHead --401 otherwise, redirect--> Connecting
    //   SkippingBody --cannot finish--> Connecting
    //   AwaitingHead --200--> Body --own end--> BodyEnded
    //   any --failure--> Failed (sticky)
    struct Idle {};
    struct Connecting {
        Instant deadline;
    };
    struct AwaitingHead {
        ResponseHeadParser parser{Protocol::Http};
        bool anyBytes = false;
        Instant deadline;
    };
    struct SkippingBody {
        BodyFraming framing;
        std::uint64_t left = 0;  // Length
        ChunkedDecoder chunks;
        Instant deadline;
    };
    struct Body {
        BodyFraming framing;
        std::uint64_t read = 0;  // Length
        ChunkedDecoder chunks;
    };
    struct BodyEnded {
        bool byClose = false;  // the camera closed before the body's own end
    };
    struct Failed {
        Failure failure;
    };
    using State = std::variant<Idle, Connecting, AwaitingHead, SkippingBody, Body, BodyEnded, Failed>;

    void ConnectTo(HttpTarget target, Instant now);
    void SendRequest(Instant now);
    void FeedHead(std::string_view bytes, Instant now);
    void FeedSkipped(std::string_view bytes, Instant now);
    void FeedBody(std::string_view bytes);
    void OnHead(std::string_view rest, Instant now);
    void OnUnauthorized(std::string_view rest, Instant now);
    void OnRedirect(Instant now);
    void OnOk(std::string_view rest);
    void ReuseConnection(std::string_view rest, Instant now);
    Instant PhaseDeadline(Instant now) const { return m_budget.Cut(now, m_config.phaseTimeout); }
    // The phase's text: its own time, or the budget's when that ended it first.
    std::string Within(Instant deadline) const;
    void Fail(FailureKind kind, std::string text, const char* phase);
    void ClearOutput();

    HttpClientConfig m_config;
    Authorizer& m_auth;
    RequestPolicy m_policy;
    Budget m_budget;
    State m_state;
    HttpTarget m_target;
    ResponseHead m_head;
    std::string m_output;
    std::string m_body;  // unframed, not yet taken
    std::deque<HttpEvent> m_events;
};

}  // namespace media
