/*
 * Turns bytes into padded base64 text, whole groups of three first, then a tail of one or two
 * bytes.
 */
#include "component/media/common/Base64.h"

#include <algorithm>
#include <cstdint>

namespace media {

std::string EncodeBase64(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // On the heap from the start: a short result moved out of the small
    // buffer would leave its bytes behind there.
    out.reserve(std::max<std::size_t>((bytes.size() + 2) / 3 * 4, 32));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each byte goes through uint8_t first because plain char may be signed: 0xFF would widen
        // to 0xFFFFFFFF and overwrite its neighbours' bits.
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        // Missing bytes count as zero bits: a lone "M" (0x4D) gives indexes 19 and 16, hence
        // "TQ==".
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace media
