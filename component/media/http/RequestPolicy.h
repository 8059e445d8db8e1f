// RequestPolicy.h: what a client does with a camera's redirects and
// challenges, the same for HTTP and RTSP.
//   RequestLimits    redirects per connect, requests per resource (settings)
//   RequestTarget    where requests go: the camera's URL, and whether over TLS
//   Origin           the connection an answer came over: host, port, TLS
//   PolicyMemory     what the policy learned, handed whole to a retry
//   PolicyRefusal    why the policy stops the connect, by kind, with its text
//   RequestPolicy    counts redirects and challenges, says where credentials
//                    may go and whether a 401 deserves another request
//
// Credentials go only to the camera the caller named: the same host and
// port (a redirect elsewhere is followed without them, and a challenge from
// there is refused), and never back over a plain connection once one on
// the way was TLS. A 401 is answered once; a 401 to that answer means the
// credentials are wrong, unless the server calls the nonce stale (RFC 7616
// §3.3), which deserves a new answer; requests for one resource stay within
// the attempts limit either way. Every text is built from the limits in
// force.
#pragma once

#include "component/media/http/Url.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

struct RequestLimits {
    int maxRedirects = 3;  // as many as a camera's web server puts in front of its stream
    // Requests for one resource: the first and the answers to its
    // challenges (two stale nonces in a row are still answered).
    int maxAttempts = 4;
};

struct RequestTarget {
    MediaUrl url;
    bool tls = false;  // the connection there is TLS: url.tls, or TLS set up on the way
};

// The connection a challenge came over. A challenge is answered only over
// the same kind of connection to the same host and port: one learned over
// TLS never goes back over a plain one, where it would show Basic's
// password (or Digest's answer) to anyone on the way.
struct Origin {
    std::string host;  // lower case
    std::uint16_t port = 0;
    bool tls = false;
    friend bool operator==(const Origin& a, const Origin& b) {
        return a.host == b.host && a.port == b.port && a.tls == b.tls;
    }
    friend bool operator!=(const Origin& a, const Origin& b) { return !(a == b); }
};
Origin OriginOf(const RequestTarget& target);

// What outlives one attempt: where the redirects led (its scheme and TLS
// with it) and whether a connection on the way was TLS. A retry is a new
// policy from this value, whole; the counts of redirects and challenges are
// the attempt's own and start again.
struct PolicyMemory {
    RequestTarget reached;
    bool tlsSeen = false;
};

struct PolicyRefusal {
    enum class Kind {
        Redirects,    // more redirects than the limit
        Attempts,     // more requests for one resource than the limit
        Credentials,  // wrong credentials: a 401 to our answer, nonce not stale
        Scope,        // a challenge from where credentials may not go
    };
    Kind kind = Kind::Attempts;
    std::string text;
};

// A decision of the policy: go on, or the refusal.
class PolicyVerdict {
public:
    PolicyVerdict() = default;  // go on
    PolicyVerdict(PolicyRefusal refusal) : m_refusal(std::move(refusal)) {}
    bool refused() const { return m_refusal.has_value(); }
    const PolicyRefusal& refusal() const { return *m_refusal; }

private:
    std::optional<PolicyRefusal> m_refusal;
};

class RequestPolicy {
public:
    explicit RequestPolicy(RequestLimits limits, RequestTarget named);
    RequestPolicy(RequestLimits limits, const MediaUrl& named) : RequestPolicy(limits, RequestTarget{named, named.tls}) {}
    // Another attempt of the same session: from where the last one reached.
    RequestPolicy(RequestLimits limits, RequestTarget named, PolicyMemory memory);

    // Attributes
    const RequestLimits& limits() const { return m_limits; }
    const RequestTarget& named() const { return m_named; }
    // Where requests go now: the named camera until a redirect.
    const RequestTarget& target() const { return m_memory.reached; }
    const PolicyMemory& memory() const { return m_memory; }
    int redirects() const { return m_redirects; }
    int challenges() const { return m_challenges; }  // 401s in a row for the resource in flight
    // Whether an Authorization header may go to target().
    bool CredentialsAllowed() const;

    // Operations
    // A redirect to `next` (status: "302 Found", for the text). Past the
    // limit it is refused and the target stays; otherwise `next` is the
    // target, and the request there is a new one for the attempts count.
    PolicyVerdict OnRedirect(RequestTarget next, std::string_view status);
    // A 401 to `method` from target(); `stale`: the challenge taken says
    // stale=true. Go on: send the request again with the new answer.
    PolicyVerdict OnUnauthorized(std::string_view method, bool stale);
    // Any other answer: the resource was given, the count starts again.
    void OnAnswered() { m_challenges = 0; }

private:
    RequestLimits m_limits;
    RequestTarget m_named;
    PolicyMemory m_memory;
    int m_redirects = 0;
    int m_challenges = 0;
};

}  // namespace media
