#include "component/net/Authenticator.h"

#include "component/net/Crypto.h"
#include "component/net/Errors.h"

#include <utility>

namespace net {

namespace {
// A 401 right after our first answer means the credentials are wrong; a
// stale nonce (RFC 7616 §3.3) deserves a new answer, but only a few times.
constexpr int kMaxStaleRetries = 2;
}  // namespace

Authenticator::Authenticator(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {}

Authenticator::~Authenticator() { media::WipeString(m_password); }

void Authenticator::OnUnauthorized(const media::ResponseHead& head) {
    const std::vector<media::AuthChallenge> challenges = media::CollectChallenges(head);
    const media::AuthChallenge* chosen = media::ChooseChallenge(challenges);
    if (!chosen) Fail(kErrUnauthorized, "401 Unauthorized: the camera asks for an authentication scheme we do not support");
    if (m_user.empty() && m_password.empty())
        Fail(kErrUnauthorized, "401 Unauthorized: the camera needs a user name and password");

    ++m_failures;
    if (m_failures > 1) {
        const bool stale = chosen->scheme == media::AuthScheme::Digest && chosen->stale;
        if (!stale || m_staleRetries >= kMaxStaleRetries)
            Fail(kErrUnauthorized, "401 Unauthorized: wrong user name or password");
        ++m_staleRetries;
    }
    const bool newNonce = !m_challenged || chosen->nonce != m_challenge.nonce;
    m_challenge = *chosen;
    m_challenged = true;
    if (newNonce) m_nonceCount = 0;
}

std::optional<std::string> Authenticator::Header(const std::string& method, const std::string& uri) {
    if (!m_challenged) return std::nullopt;
    if (m_challenge.scheme == media::AuthScheme::Basic) {
        auto credentials = media::BasicCredentials(m_user, m_password);
        if (!credentials.ok()) Fail(kErrUnauthorized, "the user name must not contain a colon for Basic authentication");
        std::string value = "Basic " + Base64(credentials.value());
        media::WipeString(credentials.value());
        return value;
    }
    const std::string cnonce = RandomHex(8);
    media::DigestRequest request;
    request.user = m_user;
    request.password = m_password;
    request.method = method;
    request.uri = uri;
    request.nonceCount = ++m_nonceCount;
    request.cnonce = cnonce;
    auto value = media::BuildDigestAuthorization(m_challenge, request, [](media::DigestHash kind, std::string_view bytes) {
        return kind == media::DigestHash::Sha256 ? Sha256Hex(bytes) : Md5Hex(bytes);
    });
    if (!value.ok()) Fail(kErrUnauthorized, "the camera's Digest challenge cannot be answered (" + value.error().what + ")");
    return value.value();
}

}  // namespace net
