// Answers a camera's 401 challenges for one session (HTTP or RTSP), with
// CryptoAPI's hashes, random numbers and base64.
//
//   CryptoAuthProviders   media::AuthProviders from CryptoAPI: never throw
//   Authenticator         media::Authorizer with its own RequestPolicy, for
//                         a blocking session that fails by StreamError
//
// The decisions (which scheme, when to answer again, where credentials may
// go) are media::Authorizer's and media::RequestPolicy's.
#pragma once

#include "component/media/Auth.h"
#include "component/media/RequestPolicy.h"

#include <optional>
#include <string>

namespace net {

media::AuthProviders CryptoAuthProviders();

class Authenticator {
public:
    Authenticator(std::string user, std::string password);
    Authenticator(const Authenticator&) = delete;
    Authenticator& operator=(const Authenticator&) = delete;

    // A 401 came back. Returns normally when the request should be sent again
    // (with Header()); throws StreamError(kErrUnauthorized) when it should not.
    void OnUnauthorized(const media::ResponseHead& head);
    // Any other answer: the credentials (if sent) were taken.
    void OnAnswered() { m_policy.OnAnswered(); }

    // The Authorization value for a request, or nothing before any challenge.
    std::optional<std::string> Header(const std::string& method, const std::string& uri);

private:
    // The session decides on redirects and scope itself: this policy only
    // counts challenges.
    media::RequestPolicy m_policy{media::RequestLimits(), media::MediaUrl()};
    media::Authorizer m_authorizer;
};

}  // namespace net
