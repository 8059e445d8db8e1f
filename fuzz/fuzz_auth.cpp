// WWW-Authenticate parsing, the choice of a challenge, and the answers
// built from it (with a stand-in digest: only the protocol logic is fuzzed).
#include "component/media/http/Auth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    media::Result<std::vector<media::AuthChallenge>> challenges = media::ParseWwwAuthenticate(input);
    if (!challenges.ok()) return 0;
    if (challenges.value().size() > media::kMaxChallenges) __builtin_trap();
    const media::AuthChallenge* chosen = media::ChooseChallenge(challenges.value());
    if (!chosen) return 0;
    media::DigestHex fakeHash = [](media::DigestHash kind, std::string_view bytes) {
        std::uint32_t h = 2166136261u;
        for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
        std::string hex(kind == media::DigestHash::Sha256 ? 64 : 32, '0');
        for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789abcdef"[(h >> ((i % 8) * 4)) & 15];
        return hex;
    };
    // Nothing offered is stronger than what was chosen.
    for (const media::AuthChallenge& c : challenges.value()) {
        const bool sha = c.algorithm == media::DigestAlgorithm::Sha256 || c.algorithm == media::DigestAlgorithm::Sha256Sess;
        const bool chosenSha = chosen->algorithm == media::DigestAlgorithm::Sha256 ||
                               chosen->algorithm == media::DigestAlgorithm::Sha256Sess;
        const bool usable = c.scheme == media::AuthScheme::Digest && !c.nonce.empty() &&
                            (c.qop.empty() || c.offersQop("auth") || c.offersQop("auth-int"));
        if (usable && sha && !(chosen->scheme == media::AuthScheme::Digest && chosenSha)) __builtin_trap();
    }
    media::DigestRequest request{"user", "secret", "DESCRIBE", "rtsp://127.0.0.1/x", 1, "0a4f113b", {}};
    if (chosen->scheme == media::AuthScheme::Digest) {
        media::Result<std::string> header = media::BuildDigestAuthorization(*chosen, request, fakeHash);
        if (!header.ok()) __builtin_trap();  // a chosen Digest can always be answered
        // The password reaches the header only if the challenge itself carried
        // it in a value the header echoes (after unquoting: "sec\ret" is "secret").
        const bool echoed = chosen->realm.find("secret") != std::string::npos ||
                            chosen->nonce.find("secret") != std::string::npos ||
                            chosen->opaque.find("secret") != std::string::npos ||
                            chosen->algorithmName.find("secret") != std::string::npos;
        if (header.value().find("secret") != std::string::npos && !echoed) __builtin_trap();
    } else {
        media::Result<std::string> basic = media::BasicCredentials("user", "secret");
        if (!basic.ok()) __builtin_trap();
    }
    return 0;
}
