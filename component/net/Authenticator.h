// Answers a camera's 401 challenges for one session (HTTP or RTSP).
//
// Credentials go out only after the camera has challenged us on this
// session, never before; the strongest scheme offered is taken (Digest
// SHA-256, then MD5, then Basic); the Digest answer is
// recomputed for every method and URI with a fresh nonce count; retries are
// bounded so that wrong credentials end in kErrUnauthorized instead of a loop.
#pragma once

#include "component/media/Auth.h"

#include <cstdint>
#include <optional>
#include <string>

namespace net {

class Authenticator {
public:
    Authenticator(std::string user, std::string password);
    ~Authenticator();
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;

    // A 401 came back. Returns normally when the request should be sent again
    // (with Header()); throws StreamError(kErrUnauthorized) when it should not.
    void OnUnauthorized(const media::ResponseHead& head);
    // Any other answer: the credentials (if sent) were taken.
    void OnAnswered() { m_failures = 0; m_staleRetries = 0; }

    // The Authorization value for a request, or nothing before any challenge.
    std::optional<std::string> Header(const std::string& method, const std::string& uri);

private:
    std::string m_user;
    std::string m_password;
    bool m_challenged = false;
    media::AuthChallenge m_challenge;
    std::uint32_t m_nonceCount = 0;
    int m_failures = 0;      // 401s since the last other answer
    int m_staleRetries = 0;  // of those, answered with stale=true
};

}  // namespace net
