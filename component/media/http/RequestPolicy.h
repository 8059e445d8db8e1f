// RequestPolicy.h: what a client does with a camera's redirects and
// challenges, the same for HTTP and RTSP.
//   RequestLimits    redirects per connect, requests per resource (settings)
//   RequestTarget    where requests go: the camera's URL, and whether over TLS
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

    // Attributes
    const RequestLimits& limits() const { return m_limits; }
    const RequestTarget& named() const { return m_named; }
    // Where requests go now: the named camera until a redirect.
    const RequestTarget& target() const { return m_target; }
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
    RequestTarget m_target;
    bool m_wasTls = false;  // a connection on the way was TLS
    int m_redirects = 0;
    int m_challenges = 0;
};

}  // namespace media
