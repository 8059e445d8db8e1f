// The platform's side of authentication: CryptoAPI's hashes, random numbers
// and base64 as media::AuthProviders. Which challenge to answer, when to
// answer again and where credentials may go are media::Authorizer's and
// media::RequestPolicy's.
#pragma once

#include "component/media/http/Auth.h"

namespace net {

// MD5 and SHA-256 (CryptoAPI's RSA/AES provider), an 8-byte client nonce,
// base64 (media::EncodeBase64). They never throw: what CryptoAPI fails at comes back empty, and
// the Authorizer refuses to send an answer built on it.
media::AuthProviders CryptoAuthProviders();

}  // namespace net
