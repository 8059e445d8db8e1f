// HTTP authentication as cameras use it on HTTP and RTSP: Basic (RFC 7617)
// and Digest with SHA-256 or MD5, plain or -sess (RFC 7616, RFC 2617, and
// RFC 2069's form without qop).
//
//   AuthChallenge              one challenge of a WWW-Authenticate header
//   ParseWwwAuthenticate       one header value, possibly several challenges
//   CollectChallenges          every WWW-Authenticate header of a response
//   ChooseChallenge            the strongest: Digest SHA-256, then MD5, then Basic
//   DigestHex                  the hashes the caller provides (CryptoAPI in the DLL)
//   DigestRequest / ComputeDigestResponse / BuildDigestAuthorization
//   BasicCredentials           "user:pass"; the caller base64-encodes it
//   WipeString                 clears a string holding a secret before it is freed
//   AuthProviders              hash, client nonce and base64 as pure functions
//   AuthorizationResult        an Authorization value, nothing, or a refusal
//   Authorizer                 answers one session's challenges; never throws
//
// Whether a 401 deserves another request (a stale nonce does, wrong
// credentials do not, and never past the attempts limit) and where
// credentials may go is RequestPolicy's; the Authorizer asks it.
#pragma once

#include "component/media/http/HttpMessage.h"
#include "component/media/http/RequestPolicy.h"
#include "component/media/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace media {

constexpr std::size_t kMaxChallenges = 16;

enum class AuthScheme { Basic, Digest, Other };
enum class DigestAlgorithm { Md5, Md5Sess, Sha256, Sha256Sess, Unsupported };
enum class DigestHash { Md5, Sha256 };

struct AuthChallenge {
    AuthScheme scheme = AuthScheme::Other;
    std::string schemeName;  // as sent
    std::string realm;
    // Digest only:
    std::string nonce;
    std::string opaque;
    bool hasOpaque = false;         // echoed when present, even if empty
    std::vector<std::string> qop;   // lower case tokens: "auth", "auth-int"
    std::string algorithmName;      // as sent; empty when absent (means MD5)
    // SHA-512-256 and the like (no CryptoAPI hash) are Unsupported.
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;
    bool stale = false;
    bool offersQop(std::string_view token) const;
};

// Several challenges may share one header, separated by commas that are
// also used between parameters (RFC 7235 §4.1): a new challenge starts at
// a token not followed by '='. Invalid for a value with no challenge or an
// unterminated quoted string. Unknown schemes come back as Other.
Result<std::vector<AuthChallenge>> ParseWwwAuthenticate(std::string_view value);

// All WWW-Authenticate headers of `head` (a camera may send one per scheme).
// Headers that do not parse are skipped; at most kMaxChallenges kept.
std::vector<AuthChallenge> CollectChallenges(const ResponseHead& head);

// The strongest usable challenge (RFC 7616 §3.7: a server may offer one per
// algorithm, most preferred first, and the client takes the strongest it
// supports): Digest with SHA-256 or SHA-256-sess, then with MD5 or
// MD5-sess, then Basic; the first offered among equals. A usable Digest has
// a nonce and qop absent or offering auth or auth-int. nullptr when none is.
const AuthChallenge* ChooseChallenge(const std::vector<AuthChallenge>& challenges);

// The hash of the bytes in lowercase hex: 32 digits for MD5, 64 for SHA-256.
using DigestHex = std::function<std::string(DigestHash, std::string_view)>;

struct DigestRequest {
    std::string_view user;
    std::string_view password;
    std::string_view method;   // "DESCRIBE", "GET", ...
    std::string_view uri;      // the request-URI exactly as on the request line
    std::uint32_t nonceCount = 1;  // per nonce, starting at 1; sent as 8 hex digits
    std::string_view cnonce;   // client nonce: random, hex or token characters
    std::string_view body;     // only for qop=auth-int (our requests have none)
};

// The response value (hex digits of the challenge's hash). qop=auth when offered, else auth-int
// when that is all that is offered, else RFC 2069 (no qop). Invalid when
// the challenge is not a usable Digest or cnonce is empty where qop needs it.
Result<std::string> ComputeDigestResponse(const AuthChallenge& challenge, const DigestRequest& request,
                                          const DigestHex& hash);

// The Authorization header value: Digest username="..", realm="..",
// nonce="..", uri="..", response="..", [algorithm=..], [opaque=".."],
// [qop=auth, nc=00000001, cnonce=".."]. Quoted values are escaped.
Result<std::string> BuildDigestAuthorization(const AuthChallenge& challenge, const DigestRequest& request,
                                             const DigestHex& hash);

// "user:pass" for Basic. Invalid when the user name holds ':' (RFC 7617
// §2: the server could not tell where it ends). The result holds the
// password in the clear: wipe it once encoded.
Result<std::string> BasicCredentials(std::string_view user, std::string_view password);

// Overwrites the string's bytes in a way the compiler may not drop, then clears it.
void WipeString(std::string& secret);

// What the answers need from the platform, as pure functions: they do no
// I/O and never throw (the DLL's come from CryptoAPI; one that fails gives
// an empty string, which the Authorizer refuses to send).
struct AuthProviders {
    DigestHex hash;
    std::function<std::string()> cnonce;                  // a fresh client nonce, hex
    std::function<std::string(std::string_view)> base64;  // standard, without line breaks
};

struct AuthRefusal {
    std::string text;  // for the operator: why no (further) answer goes out
};

// The Authorization value for one request: nothing (no challenge yet, or
// not to this target), the value, or a refusal.
class AuthorizationResult {
public:
    AuthorizationResult() = default;
    static AuthorizationResult Value(std::string value);
    static AuthorizationResult Refused(std::string text);
    ~AuthorizationResult() { WipeString(m_value); }
    AuthorizationResult(AuthorizationResult&&) = default;
    AuthorizationResult& operator=(AuthorizationResult&&) = default;

    bool none() const { return !m_refusal && !m_hasValue; }
    bool refused() const { return m_refusal.has_value(); }
    const std::string* value() const { return m_hasValue ? &m_value : nullptr; }  // a secret: wipe copies
    const AuthRefusal& refusal() const { return *m_refusal; }

private:
    bool m_hasValue = false;
    std::string m_value;
    std::optional<AuthRefusal> m_refusal;
};

// What to do with a 401: send the request again (Authorization then
// answers the new challenge), or the refusal.
class ChallengeResult {
public:
    ChallengeResult() = default;
    ChallengeResult(AuthRefusal refusal) : m_refusal(std::move(refusal)) {}
    bool refused() const { return m_refusal.has_value(); }
    const AuthRefusal& refusal() const { return *m_refusal; }

private:
    std::optional<AuthRefusal> m_refusal;
};

// One session's credentials and the challenges they answer, each with the
// connection (host, port, TLS) it came over. Credentials go out only in
// answer to a challenge of the connection the request goes over, only where
// the policy lets them: a challenge heard over TLS is never answered over a
// plain connection, nor one from port 80 over port 443. The strongest scheme
// offered is taken; a Digest answer is computed for every method and URI
// with the next nonce count. Every copy of the password, of "user:pass" and
// of an answer is wiped before it is freed.
class Authorizer {
public:
    Authorizer(std::string user, std::string password, AuthProviders providers);
    ~Authorizer();
    Authorizer(const Authorizer&) = delete;
    Authorizer& operator=(const Authorizer&) = delete;

    bool challenged() const { return !m_learned.empty(); }
    // Whether a challenge came over the connection to `origin`.
    bool ChallengedOver(const Origin& origin) const { return Find(origin) != nullptr; }
    // A 401 from policy.target() to `method`.
    ChallengeResult OnUnauthorized(const ResponseHead& head, std::string_view method, RequestPolicy& policy);
    // The Authorization value for a request to policy.target().
    AuthorizationResult Authorization(std::string_view method, std::string_view uri, const RequestPolicy& policy);

private:
    struct Learned {
        Origin origin;  // the connection the challenge came over
        AuthChallenge challenge;
        std::uint32_t nonceCount = 0;
    };
    const Learned* Find(const Origin& origin) const;
    Learned* Find(const Origin& origin);

    std::string m_user;
    std::string m_password;
    AuthProviders m_providers;
    std::vector<Learned> m_learned;  // at most one per connection, the latest
};

}  // namespace media
