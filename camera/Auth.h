// Auth.h: HTTP/RTSP authentication as a camera does it.
//   Md5Hex, Base64Decode
//   Authenticator - Basic (RFC 7617) and Digest with MD5 or SHA-256, plain or
//                   -sess, and qop=auth (RFC 7616)
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "camera/Options.h"

namespace camera {

std::string Md5Hex(const std::string& text);
std::string Sha256Hex(const std::string& text);
bool Base64Decode(const std::string& text, std::string& out);
int Base64Value(char c);  // 0..63, or -1 for a character outside the alphabet

// Parameters of "Digest a=b, c="d"" (names lower case, quotes removed).
std::map<std::string, std::string> ParseAuthParams(const std::string& text);

enum class AuthVerdict { Accepted, Missing, Rejected, Stale };

class Authenticator {
 public:
  explicit Authenticator(const Options& options);

  // authorization: the Authorization header's value (empty when absent);
  // uri: the request target.
  AuthVerdict Check(const std::string& method, const std::string& uri, const std::string& authorization);
  // The WWW-Authenticate header lines (CRLF ended) of a 401.
  std::string Challenge(bool stale);

 private:
  std::string NewNonce(bool afterStale);
  AuthVerdict CheckBasic(const std::string& credentials);
  AuthVerdict CheckDigest(const std::string& method, const std::string& uri, const std::string& params);

  struct Nonce {
    std::chrono::steady_clock::time_point issued;
    bool afterStale;  // handed out with stale=true: the stale-nonce fault lets it pass
  };

  const Options& options_;
  std::string opaque_;
  std::mutex mutex_;
  std::map<std::string, Nonce> nonces_;
  uint64_t counter_ = 0;
};

}  // namespace camera
