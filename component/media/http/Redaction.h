// What the component's diagnostic log may keep of a conversation with a
// camera: message heads and URLs with every secret taken out.
//
//   RedactUrl    a URL, or any text holding URLs, without user information
//   RedactHead   an HTTP or RTSP message head (start line and header lines)
//                with credentials, challenges' nonces and cookies replaced
//
// Whitelists, not blacklists: of an Authorization header only the scheme
// stays; of a challenge only the parameters that say what the camera asks
// for (realm, qop, algorithm, stale, domain, charset); a parameter or header
// added by a later RFC is replaced until somebody decides it is harmless.
#pragma once

#include <string>
#include <string_view>

namespace media {

inline constexpr std::string_view kRedacted = "<redacted>";

std::string RedactUrl(std::string_view text);
std::string RedactHead(std::string_view head);

}  // namespace media
