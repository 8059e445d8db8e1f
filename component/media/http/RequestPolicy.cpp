/*
 * Turns a camera's redirects and 401s into a go-ahead or a refusal with its text. A followed
 * redirect moves m_memory.reached, which CredentialsAllowed then compares with the named camera
 * before a 401 may be answered. The challenge count restarts on a followed redirect or OnAnswered,
 * so callers must report other answers too; the redirect count lasts as long as the object.
 */
#include "component/media/http/RequestPolicy.h"

#include "component/media/http/HttpMessage.h"

#include <utility>

namespace media {

namespace {

std::string Times(int n) { return n == 1 ? std::string("once") : std::to_string(n) + " times"; }

}  // namespace

Origin OriginOf(const RequestTarget& target) { return Origin{ToLower(target.url.host), target.url.port, target.tls}; }

// m_named is copied, not moved, because m_memory's initializer still needs both: it moves from the
// parameter and reads tls from the member, which is declared, and so initialized, earlier.
RequestPolicy::RequestPolicy(RequestLimits limits, RequestTarget named)
    : m_limits(limits), m_named(named), m_memory{std::move(named), m_named.tls} {}

RequestPolicy::RequestPolicy(RequestLimits limits, RequestTarget named, PolicyMemory memory)
    : m_limits(limits), m_named(std::move(named)), m_memory(std::move(memory)) {
    // Only ever raises the flag, so a retry cannot forget TLS seen by an earlier attempt.
    m_memory.tlsSeen = m_memory.tlsSeen || m_named.tls || m_memory.reached.tls;
}

bool RequestPolicy::CredentialsAllowed() const {
    if (!SameHost(m_memory.reached.url, m_named.url)) return false;
    // A plain connection after a TLS one would show the answer (Basic: the
    // password itself) to anyone on the way.
    return m_memory.reached.tls || !m_memory.tlsSeen;
}

PolicyVerdict RequestPolicy::OnRedirect(RequestTarget next, std::string_view status) {
    // Checked before anything changes: with a limit of 3, the fourth redirect is refused and the
    // target stays.
    if (m_redirects >= m_limits.maxRedirects)
        return PolicyRefusal{PolicyRefusal::Kind::Redirects, "camera redirected more than " +
                                                                 Times(m_limits.maxRedirects) + " (last " +
                                                                 std::string(status) + ")"};
    ++m_redirects;
    if (next.tls) m_memory.tlsSeen = true;
    m_memory.reached = std::move(next);
    m_challenges = 0;
    return {};
}

PolicyVerdict RequestPolicy::OnUnauthorized(std::string_view method, bool stale) {
    if (!CredentialsAllowed()) {
        const bool elsewhere = !SameHost(m_memory.reached.url, m_named.url);
        return PolicyRefusal{PolicyRefusal::Kind::Scope,
                             "401 Unauthorized from " + HostHeader(m_memory.reached.url) +
                                 (elsewhere ? ", where the camera redirected: credentials go only to " +
                                                  HostHeader(m_named.url)
                                            : std::string(" over a plain connection after TLS: credentials go only "
                                                          "over TLS there"))};
    }
    ++m_challenges;
    // Comes before the limit check, so a repeated 401 without stale reports wrong credentials even
    // on the last permitted request.
    if (m_challenges > 1 && !stale)
        return PolicyRefusal{PolicyRefusal::Kind::Credentials, "401 Unauthorized: wrong user name or password"};
    // With maxAttempts 4, stale challenges two and three go on; the fourth 401 is refused, four
    // requests having been sent.
    if (m_challenges >= m_limits.maxAttempts)
        return PolicyRefusal{PolicyRefusal::Kind::Attempts, "401 Unauthorized: the camera still refuses " +
                                                                std::string(method) + " after " +
                                                                std::to_string(m_challenges) +
                                                                (m_challenges == 1 ? " request" : " requests") +
                                                                ", the most we send for one"};
    return {};
}

}  // namespace media
