// StandInProviders.h: the authorizer's providers for the RTSP targets, with
// no cryptography: a hash that still depends on every byte (so a challenge's
// answer changes with what went into it), a fixed client nonce and base64.
#pragma once

#include "component/media/http/Auth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline media::AuthProviders StandInProviders() {
    media::AuthProviders providers;
    providers.hash = [](media::DigestHash kind, std::string_view bytes) {
        std::uint32_t h = 2166136261u;
        for (char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
        std::string hex(kind == media::DigestHash::Sha256 ? 64 : 32, '0');
        for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = "0123456789abcdef"[(h >> ((i % 8) * 4)) & 15];
        return hex;
    };
    providers.cnonce = [] { return std::string("0a4f113b"); };
    providers.base64 = [](std::string_view) { return std::string("dXNlcjpwYXNz"); };
    return providers;
}
