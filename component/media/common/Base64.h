// Base64.h: base64 (RFC 4648 §4) for the bytes of the RTSP-over-HTTP tunnel
// and for Basic credentials (RFC 7617), without line breaks, padded: tunnel
// servers decode each piece as it comes.
#pragma once

#include <string>
#include <string_view>

namespace media {

// The result is allocated once at its final size (never below what a
// short-string buffer holds), so that encoding user:password leaves no
// copy in a freed or moved-from buffer: the one result is all there is to
// wipe.
std::string EncodeBase64(std::string_view bytes);

}  // namespace media
