// The platform's cryptography, as the protocols need it: MD5 and SHA-256
// for Digest authentication, base64 for Basic, random bytes for client nonces and SSRCs.
// CryptoAPI (advapi32, crypt32) only: no hash or encoding of our own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// 32 lowercase hex digits. Throws StreamError(kErrSystem) when CryptoAPI fails.
std::string Md5Hex(std::string_view bytes);
// 64 lowercase hex digits, from the RSA/AES provider (the base RSA provider
// of Windows XP and older has no SHA-2).
std::string Sha256Hex(std::string_view bytes);
// Standard base64 without line breaks.
std::string Base64(std::string_view bytes);
// `count` random bytes as 2*count lowercase hex digits.
std::string RandomHex(std::size_t count);
std::uint32_t Random32();

}  // namespace net
