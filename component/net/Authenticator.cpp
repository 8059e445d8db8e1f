#include "component/net/Authenticator.h"

#include "component/net/Crypto.h"
#include "component/net/Errors.h"

#include <utility>

namespace net {

namespace {

// CryptoAPI reports its failures by StreamError; a provider gives an empty
// string instead, which the Authorizer turns into a refusal.
template <typename F>
std::string OrEmpty(F&& f) {
    try {
        return f();
    } catch (...) {
        return std::string();
    }
}

}  // namespace

media::AuthProviders CryptoAuthProviders() {
    media::AuthProviders providers;
    providers.hash = [](media::DigestHash kind, std::string_view bytes) {
        return OrEmpty([&] { return kind == media::DigestHash::Sha256 ? Sha256Hex(bytes) : Md5Hex(bytes); });
    };
    providers.cnonce = [] { return OrEmpty([] { return RandomHex(8); }); };
    providers.base64 = [](std::string_view bytes) { return OrEmpty([&] { return Base64(bytes); }); };
    return providers;
}

Authenticator::Authenticator(std::string user, std::string password)
    : m_authorizer(std::move(user), std::move(password), CryptoAuthProviders()) {}

void Authenticator::OnUnauthorized(const media::ResponseHead& head) {
    const media::ChallengeResult result = m_authorizer.OnUnauthorized(head, "the request", m_policy);
    if (result.refused()) Fail(kErrUnauthorized, result.refusal().text);
}

std::optional<std::string> Authenticator::Header(const std::string& method, const std::string& uri) {
    const media::AuthorizationResult result = m_authorizer.Authorization(method, uri, m_policy);
    if (result.refused()) Fail(kErrUnauthorized, result.refusal().text);
    if (!result.value()) return std::nullopt;
    return *result.value();
}

}  // namespace net
