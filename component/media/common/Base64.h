// Base64.h: base64 (RFC 4648 §4) for the bytes of the RTSP-over-HTTP tunnel,
// without line breaks, padded: tunnel servers decode each piece as it comes.
#pragma once

#include <string>
#include <string_view>

namespace media {

std::string EncodeBase64(std::string_view bytes);

}  // namespace media
