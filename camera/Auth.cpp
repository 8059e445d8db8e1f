/*
 * Builds the WWW-Authenticate lines of a 401 and judges the Authorization header a client sends
 * back. Challenge takes a nonce from NewNonce, which records when it was issued and whether it
 * followed a stale answer. Check splits off the scheme and hands the rest to CheckBasic or
 * CheckDigest, and CheckDigest looks the nonce up again once the hash has matched. The nonce table
 * and its counter are shared between calls, so the mutex is held wherever they are touched;
 * options and the opaque value are only read after construction.
 */
#include "camera/Auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>

namespace camera {

namespace {

// Digest responses are compared without an early exit, so timing tells
// nothing about how much of a guess was right.
bool SameText(const std::string& a, const std::string& b) {
  // Equal lengths let one index serve both strings in the loop below.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // A differing bit stays set in the OR whatever follows, so the result is zero only if the
  // strings match throughout.
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string RandomHex(size_t bytes) {
  unsigned char buffer[32];
  // The buffer caps the request at 32 bytes, so the text has at most 64 characters; asking for 16
  // bytes gives 32.
  if (bytes > sizeof buffer) bytes = sizeof buffer;
  RAND_bytes(buffer, static_cast<int>(bytes));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[buffer[i] >> 4];
    out += kHex[buffer[i] & 15];
  }
  return out;
}

// The path of a request target or digest uri: "rtsp://h:p/a/b" and "/a/b"
// name the same resource (clients send either).
std::string PathOf(const std::string& uri) {
  // Text without a scheme comes back unchanged, so "/a/b" and "*" stand for themselves.
  size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  size_t slash = uri.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : uri.substr(slash);
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The digest length comes from EVP_Digest, so one loop serves each hash: MD5 gives 32 characters
// and SHA-256 gives 64. The digits are lower case, which CheckDigest counts on when it compares.
std::string HashHex(const EVP_MD* kind, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, kind, nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string Md5Hex(const std::string& text) { return HashHex(EVP_md5(), text); }
std::string Sha256Hex(const std::string& text) { return HashHex(EVP_sha256(), text); }

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Gathers six bits per character and emits a byte whenever eight are waiting. For "TWE=", T and W
// (19, 22) make 12 bits, giving 'M' with 4 left; E (4) makes 10, giving 'a' with 2 left, which are
// dropped. On failure out may hold the part already decoded.
bool Base64Decode(const std::string& text, std::string& out) {
  out.clear();
  uint32_t bits = 0;
  int count = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    int v = Base64Value(text[i]);
    if (v < 0) return false;
    // Old bits shift off the top of the unsigned value harmlessly, as fewer than eight of them are
    // still waiting.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // Once padding has begun only more '=' may follow, so "TQ==x" fails.
  for (; i < text.size(); ++i)
    if (text[i] != '=') return false;
  return true;
}

// Each round skips separators, reads a name and then a quoted or bare value. A repeated name with
// a value replaces the earlier one.
std::map<std::string, std::string> ParseAuthParams(const std::string& text) {
  std::map<std::string, std::string> params;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t')) ++i;
    size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && text[i] != ',' && text[i] != ' ') ++i;
    std::string name = Lower(text.substr(nameStart, i - nameStart));
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '=') {
      // A word without '=' is entered with an empty value, but a value already stored under that
      // name is kept.
      if (!name.empty()) params[name];
      continue;
    }
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
      // Steps over the closing quote. If it was missing, i ends up past the end, which the i <
      // text.size() tests tolerate.
      ++i;
    } else {
      size_t valueStart = i;
      while (i < text.size() && text[i] != ',') ++i;
      // A bare value runs to the next comma, so blanks inside it survive and only trailing ones
      // are trimmed.
      value = text.substr(valueStart, i - valueStart);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    params[name] = value;
  }
  return params;
}

// Options are held by reference and must outlive this object. The opaque value is drawn once, so
// every challenge from this object carries the same one.
Authenticator::Authenticator(const Options& options) : options_(options), opaque_(RandomHex(16)) {}

// Takes the mutex itself, so it must not be called with the mutex already held.
std::string Authenticator::NewNonce(bool afterStale) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // Bounded: a client that never answers a challenge cannot grow the table.
  if (nonces_.size() > 1000) {
    // Expired nonces go first; if over 1000 are still live, all are dropped. Clients holding a
    // dropped nonce then get Stale and can answer a new challenge.
    for (auto it = nonces_.begin(); it != nonces_.end();)
      it = now - it->second.issued > std::chrono::seconds(options_.nonceLifetime) ? nonces_.erase(it) : std::next(it);
    if (nonces_.size() > 1000) nonces_.clear();
  }
  // The counter sits between two random parts of 16 characters each, so two nonces differ even if
  // the random parts were equal.
  std::string nonce = RandomHex(8) + std::to_string(++counter_) + RandomHex(8);
  nonces_[nonce] = Nonce{now, afterStale};
  return nonce;
}

std::string Authenticator::Challenge(bool stale) {
  std::string lines;
  bool digest = options_.auth == AuthMode::Digest || options_.auth == AuthMode::Both ||
                options_.auth == AuthMode::None;  // 401-forever without --auth challenges Digest
  if (digest) {
    // One challenge per algorithm, one nonce for all (as RFC 7616 §3.9.1 does).
    const std::string nonce = NewNonce(stale);
    for (const std::string& algorithm : options_.digestAlgorithms) {
      lines += "WWW-Authenticate: Digest realm=\"" + options_.realm + "\", nonce=\"" + nonce + "\", opaque=\"" +
               opaque_ + "\", qop=\"auth\", algorithm=" + algorithm;
      if (stale) lines += ", stale=true";
      lines += "\r\n";
    }
  }
  if (options_.auth == AuthMode::Basic || options_.auth == AuthMode::Both)
    lines += "WWW-Authenticate: Basic realm=\"" + options_.realm + "\"\r\n";
  return lines;
}

AuthVerdict Authenticator::Check(const std::string& method, const std::string& uri,
                                 const std::string& authorization) {
  if (authorization.empty()) return AuthVerdict::Missing;
  size_t space = authorization.find(' ');
  // Without a space, find returns npos and substr takes the whole text as the scheme.
  std::string scheme = Lower(authorization.substr(0, space));
  std::string rest = space == std::string::npos ? std::string() : authorization.substr(space + 1);
  bool basic = options_.auth == AuthMode::Basic || options_.auth == AuthMode::Both;
  bool digest = options_.auth == AuthMode::Digest || options_.auth == AuthMode::Both;
  if (scheme == "basic" && basic) return CheckBasic(rest);
  if (scheme == "digest" && digest) return CheckDigest(method, uri, rest);
  // Also reached when the scheme is known but not enabled by the options.
  return AuthVerdict::Rejected;
}

AuthVerdict Authenticator::CheckBasic(const std::string& credentials) {
  std::string trimmed = credentials, decoded;
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.pop_back();
  // Base64Value refuses blanks, which is why trailing ones were trimmed above.
  if (!Base64Decode(trimmed, decoded)) return AuthVerdict::Rejected;
  // Comparing the joined "user:password" avoids splitting at a colon, so a password may contain
  // colons.
  return SameText(decoded, options_.user + ":" + options_.password) ? AuthVerdict::Accepted
                                                                     : AuthVerdict::Rejected;
}

AuthVerdict Authenticator::CheckDigest(const std::string& method, const std::string& uri,
                                       const std::string& text) {
  auto params = ParseAuthParams(text);
  // The operator[] lookups below may insert empty entries; std::map keeps references valid through
  // that, so nonce and qop can be references.
  const std::string& nonce = params["nonce"];
  if (params["username"] != options_.user || params["realm"] != options_.realm || nonce.empty())
    return AuthVerdict::Rejected;
  // Absent means MD5 (RFC 7616 §3.3); only what was offered is taken.
  const std::string algorithm = params.count("algorithm") ? params["algorithm"] : "MD5";
  std::string offered;
  // Matching ignores case, but offered keeps the spelling from the options, which the prefix and
  // suffix tests below rely on.
  for (const std::string& a : options_.digestAlgorithms)
    if (Lower(a) == Lower(algorithm)) offered = a;
  if (offered.empty()) return AuthVerdict::Rejected;
  if (options_.Has(kDigestStrongestOnly)) {
    bool shaOffered = false;
    for (const std::string& a : options_.digestAlgorithms) shaOffered = shaOffered || a.rfind("SHA-256", 0) == 0;
    // With any SHA-256 variant on offer, an MD5 answer is refused even though MD5 was offered too.
    if (shaOffered && offered.rfind("SHA-256", 0) != 0) return AuthVerdict::Rejected;
  }
  const bool sha256 = offered.rfind("SHA-256", 0) == 0;
  // The size test keeps the subtraction from wrapping for short names such as "MD5".
  const bool sess = offered.size() > 5 && offered.compare(offered.size() - 5, 5, "-sess") == 0;
  auto hash = [sha256](const std::string& text) { return sha256 ? Sha256Hex(text) : Md5Hex(text); };
  // A client may leave opaque out, but one that sends it must return it unchanged.
  if (params.count("opaque") && params["opaque"] != opaque_) return AuthVerdict::Rejected;
  // The digest covers its own uri field; it must name the requested resource.
  if (params["uri"] != uri && PathOf(params["uri"]) != PathOf(uri)) return AuthVerdict::Rejected;

  std::string ha1 = hash(options_.user + ":" + options_.realm + ":" + options_.password);
  if (sess) {
    if (params["cnonce"].empty()) return AuthVerdict::Rejected;
    // The -sess variants bind the password hash to this nonce and cnonce, so an empty cnonce is
    // refused first.
    ha1 = hash(ha1 + ":" + nonce + ":" + params["cnonce"]);
  }
  // Hashes the uri as the client wrote it, since its response was computed over that spelling and
  // not over the request target.
  std::string ha2 = hash(method + ":" + params["uri"]);
  std::string expected;
  const std::string& qop = params["qop"];
  if (qop == "auth") {
    if (params["nc"].empty() || params["cnonce"].empty()) return AuthVerdict::Rejected;
    expected = hash(ha1 + ":" + nonce + ":" + params["nc"] + ":" + params["cnonce"] + ":auth:" + ha2);
  } else if (qop.empty()) {
    expected = hash(ha1 + ":" + nonce + ":" + ha2);  // RFC 2069 clients
  } else {
    return AuthVerdict::Rejected;
  }
  // Clients may send upper-case hex; expected is lower case. A mismatch returns before the nonce
  // lookup, so wrong credentials give Rejected even with an old nonce.
  if (!SameText(Lower(params["response"]), expected)) return AuthVerdict::Rejected;

  // Right credentials: only the nonce's age decides now (RFC 7616 3.3 stale).
  std::lock_guard<std::mutex> lock(mutex_);
  // A nonce that was never issued or has been dropped counts as stale, just like one past its
  // lifetime.
  auto it = nonces_.find(nonce);
  if (it == nonces_.end() ||
      std::chrono::steady_clock::now() - it->second.issued > std::chrono::seconds(options_.nonceLifetime))
    return AuthVerdict::Stale;
  // Whether the client starts over on a new connection or answers on the
  // same one, only a nonce from a stale=true challenge gets through.
  if (options_.Has(kStaleNonce) && !it->second.afterStale) {
    // The nonce is spent, so repeating it gives Stale again until the client uses one from the
    // stale challenge that follows.
    nonces_.erase(it);
    return AuthVerdict::Stale;
  }
  return AuthVerdict::Accepted;
}

}  // namespace camera
