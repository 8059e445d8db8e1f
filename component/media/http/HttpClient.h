// HttpClient.h: one HTTP GET (RFC 7230, RFC 7231) as a state machine
// without I/O, up to and through the body of its 200 answer.
//   HttpScheme / HttpTarget   where a connection goes, and over what
//   HttpClientConfig          the operator's URL, request headers, limits and times
//   HttpFailureKind / HttpFailure   why the request cannot go on: sticky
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
};

struct HttpClientConfig {
    MediaUrl url;  // what the operator gave: credentials go only to its host and port
    std::string userAgent = "LiveViewPlayer-MediaParser/1.0";
    std::string accept = "multipart/x-mixed-replace, image/jpeg, */*";
    Micros openBudget = 0;               // connect, requests and heads end this long after Start (0: none)
    Micros phaseTimeout = 5000 * 1000;   // the TCP connect, then each answer's head
    RequestLimits limits;                // redirects, and requests for the stream with their answers to challenges
    std::uint64_t maxSkippedBody = kMaxBodyBytes;  // a 401 page read to keep the connection
    bool allowTls = false;               // whether an https target may be connected to
};

enum class HttpFailureKind {
    None,
    ConnectFailed,   // closed before answering anything
    Timeout,         // no connection, no head or no picture within its time
    Unauthorized,
    NotFound,
    Protocol,        // a head, Content-Length or Content-Type that does not parse, or over a limit
    Unsupported,     // a redirect we cannot follow, a stream that is not MJPEG
    ConnectionLost,  // closed while streaming
    SessionEnded,    // the body came to its own end
    NoPicture,       // no whole picture for too long while delivering
    StreamData,      // the body's framing or multipart beyond recovery
    ServerStatus,    // another status, or too many redirects
    BadUrl,          // a URL that cannot go on a request line
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::None;
    int status = 0;  // the status that caused it, when one did
    std::string text;
};

struct HttpEvent {
    enum class Kind {
        Connect,   // close the connection, open one to target within deadline, then OnConnected
        Response,  // the 200 head is in head(): the body follows through TakeBody
        Failed,    // failure(): the request cannot go on
    };
    Kind kind = Kind::Failed;
    HttpTarget target;
    Micros deadline = 0;
};

class HttpClient {
public:
    HttpClient(HttpClientConfig config, Authorizer& authorizer);

    // Inputs. `now` never goes back.
    void Start(Micros now);        // Connect to the operator's URL
    void OnConnected(Micros now);  // the connection asked for is open: GET goes out
    void OnReceived(std::string_view bytes, Micros now);
    void OnConnectionClosed(Micros now);
    void OnTimer(Micros now);

    // Outputs.
    std::string TakeOutput();
    std::optional<HttpEvent> NextEvent();
    Micros NextDeadline() const;  // 0: none
    // Appends the body bytes unframed so far (after Response).
    void TakeBody(std::string& out);

    // State.
    bool failed() const { return std::holds_alternative<Failed>(m_state); }
    const HttpFailure& failure() const;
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
        Micros deadline = 0;
    };
    struct AwaitingHead {
        ResponseHeadParser parser{Protocol::Http};
        bool anyBytes = false;
        Micros deadline = 0;
    };
    struct SkippingBody {
        BodyFraming framing;
        std::uint64_t left = 0;  // Length
        ChunkedDecoder chunks;
        Micros deadline = 0;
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
        HttpFailure failure;
    };
    using State = std::variant<Idle, Connecting, AwaitingHead, SkippingBody, Body, BodyEnded, Failed>;

    void ConnectTo(HttpTarget target, Micros now);
    void SendRequest(Micros now);
    void FeedHead(std::string_view bytes, Micros now);
    void FeedSkipped(std::string_view bytes, Micros now);
    void FeedBody(std::string_view bytes);
    void OnHead(std::string_view rest, Micros now);
    void OnUnauthorized(std::string_view rest, Micros now);
    void OnRedirect(Micros now);
    void OnOk(std::string_view rest);
    void ReuseConnection(std::string_view rest, Micros now);
    Micros PhaseDeadline(Micros now) const;
    void Fail(HttpFailureKind kind, std::string text);

    HttpClientConfig m_config;
    Authorizer& m_auth;
    RequestPolicy m_policy;
    Micros m_openDeadline = 0;
    State m_state;
    HttpTarget m_target;
    ResponseHead m_head;
    std::string m_output;
    std::string m_body;  // unframed, not yet taken
    std::deque<HttpEvent> m_events;
};

}  // namespace media
