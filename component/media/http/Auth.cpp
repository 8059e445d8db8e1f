/*
 * Turns the WWW-Authenticate headers of a 401 into challenges, picks the strongest one it can
 * answer and builds the Authorization value for later requests. OnUnauthorized collects, chooses
 * and stores the winner under the origin it came from; Authorization looks that entry up, so a
 * request to an origin that has not challenged yet gets no value. The two share the entry's nonce
 * count: a new nonce sets it back to 0, and each Digest answer raises it before use. Parse and
 * compute errors travel as Invalid, and the Authorizer turns those that stop an answer into
 * refusal texts.
 */
#include "component/media/http/Auth.h"

#include <algorithm>
#include <cstdio>

namespace media {

namespace {

void SkipSpaces(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// An empty result with `pos` unmoved means that no token starts here. The view points into `text`
// and must not outlive it.
std::string_view ReadToken(std::string_view text, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < text.size() && IsTokenChar(text[pos])) ++pos;
    return text.substr(start, pos - start);
}

// quoted-string at text[pos] == '"'; false when it does not end.
bool ReadQuoted(std::string_view text, std::size_t& pos, std::string& out) {
    ++pos;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"') return true;
        // The backslash is dropped and the next character taken as it is, so a\"b reads as a"b and
        // does not end the string. A backslash at the very end has nothing to escape and counts as
        // unterminated.
        if (c == '\\') {
            if (pos == text.size()) return false;
            c = text[pos++];
        }
        out += c;
    }
    return false;
}

// Names are compared exactly, so the caller passes them in lower case. A repeated parameter
// replaces the earlier one, and an unknown name is ignored.
void ApplyParameter(AuthChallenge& challenge, const std::string& name, const std::string& value) {
    if (name == "realm") {
        challenge.realm = value;
    } else if (name == "nonce") {
        challenge.nonce = value;
    } else if (name == "opaque") {
        challenge.opaque = value;
        challenge.hasOpaque = true;
    } else if (name == "qop") {
        challenge.qop.clear();
        // The quotes around the list are already gone, so auth,auth-int splits at its comma. Lower
        // case here is what lets offersQop compare exactly.
        for (std::string_view item : SplitOutsideQuotes(value, ',')) challenge.qop.push_back(ToLower(item));
    } else if (name == "algorithm") {
        challenge.algorithmName = value;
        if (EqualsNoCase(value, "MD5")) {
            challenge.algorithm = DigestAlgorithm::Md5;
        } else if (EqualsNoCase(value, "MD5-sess")) {
            challenge.algorithm = DigestAlgorithm::Md5Sess;
        } else if (EqualsNoCase(value, "SHA-256")) {
            challenge.algorithm = DigestAlgorithm::Sha256;
        } else if (EqualsNoCase(value, "SHA-256-sess")) {
            challenge.algorithm = DigestAlgorithm::Sha256Sess;
        } else {
            // The field starts as Md5, so an unknown name must overwrite it: otherwise the
            // challenge would be answered with the wrong hash instead of being passed over.
            challenge.algorithm = DigestAlgorithm::Unsupported;  // SHA-512-256: CryptoAPI has no such hash
        }
    } else if (name == "stale") {
        challenge.stale = EqualsNoCase(value, "true");
    }
}

// An absent qop is usable and selects the older form; a qop list with neither known token is not.
// An empty nonce is treated like a missing one.
bool UsableDigest(const AuthChallenge& c) {
    if (c.scheme != AuthScheme::Digest || c.nonce.empty()) return false;
    if (c.algorithm == DigestAlgorithm::Unsupported) return false;
    return c.qop.empty() || c.offersQop("auth") || c.offersQop("auth-int");
}

// Higher is stronger; 0: not usable.
int Strength(const AuthChallenge& c) {
    // Basic ranks by its scheme alone, so it wins over a Digest that cannot be answered:
    // SHA-512-256 scores 0 and Basic 1. Other schemes reach 0 through UsableDigest.
    if (c.scheme == AuthScheme::Basic) return 1;
    if (!UsableDigest(c)) return 0;
    return c.algorithm == DigestAlgorithm::Sha256 || c.algorithm == DigestAlgorithm::Sha256Sess ? 3 : 2;
}

bool IsSess(DigestAlgorithm a) { return a == DigestAlgorithm::Md5Sess || a == DigestAlgorithm::Sha256Sess; }

// Unsupported would come out as Md5 here; Compute rejects it through UsableDigest before asking.
DigestHash HashOf(DigestAlgorithm a) {
    return a == DigestAlgorithm::Sha256 || a == DigestAlgorithm::Sha256Sess ? DigestHash::Sha256 : DigestHash::Md5;
}

std::string Hex8(std::uint32_t n) {
    // Eight digits and the terminator; a count of 10 gives 0000000a.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(n));
    return text;
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    // A flag rather than a test for empty output, because an empty first part still needs its
    // colon: "", "r", "p" must give :r:p.
    bool first = true;
    for (std::string_view p : parts) {
        if (!first) out += ':';
        out.append(p.data(), p.size());
        first = false;
    }
    return out;
}

}  // namespace

bool AuthChallenge::offersQop(std::string_view token) const {
    for (const std::string& q : qop) {
        if (q == token) return true;
    }
    return false;
}

// A single pass in which each parameter goes to the challenge opened last. Digest realm="a, b",
// Basic realm="c" gives two challenges: ReadQuoted consumes the comma inside the first realm, and
// Basic, with no '=' after it, opens the second. Reading stops at the scheme after the first
// kMaxChallenges, which are kept.
Result<std::vector<AuthChallenge>> ParseWwwAuthenticate(std::string_view value) {
    std::vector<AuthChallenge> challenges;
    std::size_t pos = 0;
    while (true) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t' || value[pos] == ',')) ++pos;
        if (pos == value.size()) break;
        std::size_t tokenStart = pos;
        std::string_view token = ReadToken(value, pos);
        if (token.empty()) return Invalid{pos, "WWW-Authenticate token"};
        std::size_t afterToken = pos;
        SkipSpaces(value, pos);
        if (pos < value.size() && value[pos] == '=') {
            // name=value of the current challenge, or the tail of a token68 ("abc==").
            ++pos;
            SkipSpaces(value, pos);
            if (challenges.empty()) return Invalid{tokenStart, "WWW-Authenticate parameter before a scheme"};
            std::string paramValue;
            if (pos < value.size() && value[pos] == '"') {
                if (!ReadQuoted(value, pos, paramValue)) return Invalid{pos, "WWW-Authenticate quoted string"};
            } else {
                std::size_t start = pos;
                while (pos < value.size() && value[pos] != ',' && value[pos] != ' ' && value[pos] != '\t') ++pos;
                paramValue = std::string(value.substr(start, pos - start));
            }
            ApplyParameter(challenges.back(), ToLower(token), paramValue);
            SkipSpaces(value, pos);
            // Only spaces may stand between a value and the next comma, so realm="a" nonce="b"
            // without a comma fails the whole header.
            if (pos < value.size() && value[pos] != ',') return Invalid{pos, "WWW-Authenticate parameter list"};
            continue;
        }
        // A token not followed by '=' starts a new challenge (RFC 7235 §4.1).
        if (challenges.size() >= kMaxChallenges) break;
        AuthChallenge challenge;
        challenge.schemeName = std::string(token);
        challenge.scheme = EqualsNoCase(token, "Basic")    ? AuthScheme::Basic
                           : EqualsNoCase(token, "Digest") ? AuthScheme::Digest
                                                           : AuthScheme::Other;
        // Stored before its parameters are read, since ApplyParameter fills in challenges.back().
        challenges.push_back(std::move(challenge));
        // A token68 credential-like blob (Negotiate, NTLM): skipped to the next comma.
        if (pos > afterToken && pos < value.size() && value[pos] != ',') {
            // The look ahead moves a copy, so a token followed by '=' is read again by the main
            // loop as a parameter. After Digest, realm= stays in place; after Negotiate, abc
            // without '=' is skipped.
            std::size_t probe = pos;
            ReadToken(value, probe);
            SkipSpaces(value, probe);
            if (probe >= value.size() || value[probe] != '=') {
                while (pos < value.size() && value[pos] != ',') ++pos;
            }
        }
    }
    if (challenges.empty()) return Invalid{0, "WWW-Authenticate without a challenge"};
    return challenges;
}

std::vector<AuthChallenge> CollectChallenges(const ResponseHead& head) {
    std::vector<AuthChallenge> all;
    for (std::string_view value : head.FindAll("WWW-Authenticate")) {
        Result<std::vector<AuthChallenge>> parsed = ParseWwwAuthenticate(value);
        if (!parsed.ok()) continue;
        for (AuthChallenge& c : parsed.value()) {
            // The parser limits one header, this limits the sum: with 10 challenges in each of two
            // headers, only the first 6 of the second are kept.
            if (all.size() >= kMaxChallenges) return all;
            all.push_back(std::move(c));
        }
    }
    return all;
}

// The pointer leads into `challenges`, which must outlive it. Starting from 0 with a strict
// comparison leaves out what is unusable and keeps the earlier of two equals.
const AuthChallenge* ChooseChallenge(const std::vector<AuthChallenge>& challenges) {
    const AuthChallenge* best = nullptr;
    for (const AuthChallenge& c : challenges) {
        if (Strength(c) > (best ? Strength(*best) : 0)) best = &c;
    }
    return best;
}

namespace {

// The chosen qop travels with the response so that the header names the same one that was hashed.
struct DigestParts {
    std::string qop;  // "", "auth" or "auth-int"
    std::string response;
};

Result<DigestParts> Compute(const AuthChallenge& challenge, const DigestRequest& request, const DigestHex& hash) {
    if (!UsableDigest(challenge)) return Invalid{0, "Digest challenge not usable"};
    DigestParts parts;
    // auth wins whatever order the server listed them in, and it needs no hash of the body.
    if (challenge.offersQop("auth")) {
        parts.qop = "auth";
    } else if (challenge.offersQop("auth-int")) {
        parts.qop = "auth-int";
    }
    const bool sess = IsSess(challenge.algorithm);
    // The -sess forms hash the client nonce into A1, so they need one even when no qop was
    // offered.
    bool needsCnonce = !parts.qop.empty() || sess;
    if (needsCnonce && request.cnonce.empty()) return Invalid{0, "Digest cnonce"};
    const DigestHash kind = HashOf(challenge.algorithm);
    auto h = [&](std::string_view bytes) { return hash(kind, bytes); };  // H() of RFC 7616 §3.4

    // RFC 7616 §3.4.2: A1 = user:realm:password (then :nonce:cnonce for -sess).
    std::string a1 = Join({request.user, challenge.realm, request.password});
    std::string ha1 = h(a1);
    WipeString(a1);
    if (sess) {
        std::string a1Sess = Join({ha1, challenge.nonce, request.cnonce});
        // This hash is enough to answer for the user in this realm without the password, so it is
        // wiped like the password before it is replaced.
        WipeString(ha1);
        ha1 = h(a1Sess);
        WipeString(a1Sess);
    }
    std::string a2 = Join({request.method, request.uri});
    // The body's hash becomes a third part; an empty body is still hashed, not left out.
    if (parts.qop == "auth-int") a2 = Join({request.method, request.uri, h(request.body)});
    std::string ha2 = h(a2);
    std::string nc = Hex8(request.nonceCount);
    // Without qop neither the nonce count nor the client nonce enters the hash, and
    // BuildDigestAuthorization leaves both out of the header under the same condition.
    if (parts.qop.empty()) {
        std::string kd = Join({ha1, challenge.nonce, ha2});  // RFC 2069
        parts.response = h(kd);
        WipeString(kd);
    } else {
        std::string kd = Join({ha1, challenge.nonce, nc, request.cnonce, parts.qop, ha2});
        parts.response = h(kd);
        WipeString(kd);
    }
    WipeString(ha1);
    return parts;
}

}  // namespace

Result<std::string> ComputeDigestResponse(const AuthChallenge& challenge, const DigestRequest& request,
                                          const DigestHex& hash) {
    Result<DigestParts> parts = Compute(challenge, request, hash);
    if (!parts.ok()) return parts.error();
    return parts.value().response;
}

Result<std::string> BuildDigestAuthorization(const AuthChallenge& challenge, const DigestRequest& request,
                                             const DigestHex& hash) {
    Result<DigestParts> parts = Compute(challenge, request, hash);
    if (!parts.ok()) return parts.error();
    std::string text = "Digest username=" + Quote(request.user);
    text += ", realm=" + Quote(challenge.realm);
    text += ", nonce=" + Quote(challenge.nonce);
    text += ", uri=" + Quote(request.uri);
    text += ", response=\"" + parts.value().response + "\"";
    if (!challenge.algorithmName.empty()) text += ", algorithm=" + challenge.algorithmName;
    if (challenge.hasOpaque) text += ", opaque=" + Quote(challenge.opaque);
    if (!parts.value().qop.empty()) {
        text += ", qop=" + parts.value().qop;
        // Must match the text Compute hashed; both format the same request.nonceCount, so a count
        // of 1 is 00000001 in both places.
        text += ", nc=" + Hex8(request.nonceCount);
        text += ", cnonce=" + Quote(request.cnonce);
    }
    return text;
}

Result<std::string> BasicCredentials(std::string_view user, std::string_view password) {
    std::size_t colon = user.find(':');
    if (colon != std::string_view::npos) return Invalid{colon, "user name with ':' for Basic"};
    std::string text;
    // The exact final size, so that appending never moves the password to a larger buffer and
    // leaves the old one behind.
    text.reserve(user.size() + 1 + password.size());
    text.append(user.data(), user.size());
    text += ':';
    text.append(password.data(), password.size());
    return text;
}

void WipeString(std::string& secret) {
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    // Comes last because the loop above depends on the size that this sets to 0. For an empty
    // string the pointer is null and the loop does not run.
    secret.clear();
}

AuthorizationResult AuthorizationResult::Value(std::string value) {
    AuthorizationResult result;
    result.m_value = std::move(value);
    // A flag of its own, so that an empty value still differs from no value at all.
    result.m_hasValue = true;
    return result;
}

AuthorizationResult AuthorizationResult::Refused(std::string text) {
    AuthorizationResult result;
    result.m_refusal = AuthRefusal{std::move(text)};
    return result;
}

Authorizer::Authorizer(std::string user, std::string password, AuthProviders providers)
    : m_user(std::move(user)), m_password(std::move(password)), m_providers(std::move(providers)) {}

Authorizer::~Authorizer() {
    WipeString(m_user);
    WipeString(m_password);
}

// The pointer leads into m_learned and is valid only until the next entry is added.
const Authorizer::Learned* Authorizer::Find(const Origin& origin) const {
    for (const Learned& learned : m_learned)
        if (learned.origin == origin) return &learned;
    return nullptr;
}

Authorizer::Learned* Authorizer::Find(const Origin& origin) {
    // The cast to const selects the other overload; without it this would call itself. Removing
    // const again is allowed because this overload runs on a non-const object.
    return const_cast<Learned*>(static_cast<const Authorizer*>(this)->Find(origin));
}

ChallengeResult Authorizer::OnUnauthorized(const ResponseHead& head, std::string_view method, RequestPolicy& policy) {
    // The policy is asked only for its refusal text, which is read without a check: it must refuse
    // whenever it does not allow credentials.
    if (!policy.CredentialsAllowed()) return AuthRefusal{policy.OnUnauthorized(method, false).refusal().text};
    const std::vector<AuthChallenge> challenges = CollectChallenges(head);
    const AuthChallenge* chosen = ChooseChallenge(challenges);
    if (!chosen) return AuthRefusal{"401 Unauthorized: the camera asks for an authentication scheme we do not support"};
    if (m_user.empty() && m_password.empty())
        return AuthRefusal{"401 Unauthorized: the camera needs a user name and password"};
    // Asked only once there is a challenge to answer and a credential to answer it with. stale
    // counts for Digest alone, as Basic has no nonce that could expire.
    const PolicyVerdict verdict = policy.OnUnauthorized(method, chosen->scheme == AuthScheme::Digest && chosen->stale);
    if (verdict.refused()) return AuthRefusal{verdict.refusal().text};
    const Origin origin = OriginOf(policy.target());
    Learned* learned = Find(origin);
    if (!learned) {
        m_learned.push_back(Learned{origin, *chosen, 0});
        return {};
    }
    // Compared before the challenge is overwritten. After three answers the same nonce goes on
    // with 4, while a new one starts again at 1.
    if (chosen->nonce != learned->challenge.nonce) learned->nonceCount = 0;
    learned->challenge = *chosen;
    return {};
}

AuthorizationResult Authorizer::Authorization(std::string_view method, std::string_view uri,
                                              const RequestPolicy& policy) {
    if (!policy.CredentialsAllowed()) return {};
    Learned* learned = Find(OriginOf(policy.target()));
    if (!learned) return {};
    const AuthChallenge& challenge = learned->challenge;
    if (challenge.scheme == AuthScheme::Basic) {
        Result<std::string> credentials = BasicCredentials(m_user, m_password);
        if (!credentials.ok())
            return AuthorizationResult::Refused("the user name must not contain a colon for Basic authentication");
        // The input holds at least the colon, so an empty result can only mean a missing or failed
        // provider.
        std::string encoded = m_providers.base64 ? m_providers.base64(credentials.value()) : std::string();
        WipeString(credentials.value());
        if (encoded.empty()) return AuthorizationResult::Refused("the system could not encode the Basic credentials");
        // Sized once, so that no reallocation leaves a copy of the value behind.
        std::string value;
        // 6 is the length of "Basic ". The floor of 32 keeps even a short value on the heap in the
        // common std::string implementations, where a move hands the buffer over instead of
        // copying its characters.
        value.reserve(std::max<std::size_t>(6 + encoded.size(), 32));
        value += "Basic ";
        value += encoded;
        WipeString(encoded);
        return AuthorizationResult::Value(std::move(value));
    }
    // Kept in a named local because DigestRequest holds only views. It is asked for before the qop
    // is looked at, so a failure here refuses every Digest answer.
    const std::string cnonce = m_providers.cnonce ? m_providers.cnonce() : std::string();
    if (cnonce.empty()) return AuthorizationResult::Refused("the system gave no random numbers for a Digest client nonce");
    // A provider that failed gives a hash of the wrong length: sending an
    // answer built on it would only come back as "wrong password".
    bool hashFailed = false;
    // The wrapper only records a bad length and lets Compute run on; the flag stays set whichever
    // hash failed, and the finished value is discarded below.
    const DigestHex checked = [this, &hashFailed](DigestHash kind, std::string_view bytes) {
        std::string hex = m_providers.hash ? m_providers.hash(kind, bytes) : std::string();
        if (hex.size() != (kind == DigestHash::Sha256 ? 64u : 32u)) hashFailed = true;
        return hex;
    };
    DigestRequest request;
    request.user = m_user;
    request.password = m_password;
    request.method = method;
    request.uri = uri;
    // Raised before use, so the stored 0 becomes 1 for the first answer. The number is spent even
    // if the build fails, and is not used again for this nonce.
    request.nonceCount = ++learned->nonceCount;
    request.cnonce = cnonce;
    Result<std::string> value = BuildDigestAuthorization(challenge, request, checked);
    if (!value.ok())
        return AuthorizationResult::Refused("the camera's Digest challenge cannot be answered (" + value.error().what + ")");
    if (hashFailed) return AuthorizationResult::Refused("the system could not compute the Digest hash");
    return AuthorizationResult::Value(std::move(value.value()));
}

}  // namespace media
