#include "component/net/Authenticator.h"

#include "component/media/common/Base64.h"
#include "component/net/Crypto.h"

#include <string>
#include <string_view>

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
    // Our own base64, not crypt32's: its output is sized once, so no
    // reallocation leaves a copy of user:password's encoding behind, and
    // the capture need not load crypt32 for it.
    providers.base64 = [](std::string_view bytes) { return media::EncodeBase64(bytes); };
    return providers;
}

}  // namespace net
