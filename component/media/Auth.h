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
//
// Retrying is the caller's business: a 401 after an answer with a nonce the
// server calls stale (stale=true) deserves one more try with the new nonce;
// any other 401 after an answer means the credentials are wrong.
#pragma once

#include "component/media/HttpMessage.h"
#include "component/media/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

}  // namespace media
