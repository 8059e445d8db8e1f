// The check of a mailed pair: any two files under any two names. Input: the
// media-type file's name (a length byte, then its bytes), the sample file's
// name (the same), the media-type file's length (two bytes, little-endian)
// and bytes, and the rest as the sample.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "component/media/common/MediaType.h"
#include "survey/PairCheck.h"

namespace {

bool Utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                                                     : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

bool Take(std::string_view& in, std::size_t n, std::string_view& out)
{
    if (in.size() < n)
        return false;
    out = in.substr(0, n);
    in.remove_prefix(n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view length, mtName, sampleName, mediaType;
    if (!Take(in, 1, length) || !Take(in, static_cast<unsigned char>(length[0]), mtName) || !Take(in, 1, length) ||
        !Take(in, static_cast<unsigned char>(length[0]), sampleName) || !Take(in, 2, length) ||
        !Take(in, static_cast<unsigned char>(length[0]) | (static_cast<unsigned char>(length[1]) << 8), mediaType))
        return 0;
    const survey::PairFacts f = survey::CheckPair(mediaType, in, mtName, sampleName);

    if (f.ok != f.problems.empty())
        __builtin_trap();
    // The problems go to a page and a console as UTF-8: only a name can bring other bytes.
    const bool namesUtf8 = Utf8(mtName) && Utf8(sampleName);
    for (const std::string& p : f.problems) {
        if (p.empty() || (namesUtf8 && !Utf8(p)))
            __builtin_trap();
    }
    if (f.codec != 0 && (f.version != 1 || f.width < 1 || f.width > 65535 || f.height < 1 || f.height > 65535))
        __builtin_trap();
    if (media::UrlHasUserInfo(f.url) || (f.codec == 0 && !f.url.empty()))
        __builtin_trap();
    if (f.wholeJpeg && (f.codec != 1 || f.jpegWidth != f.width || f.jpegHeight != f.height))
        __builtin_trap();
    if (f.decodesAlone && (f.codec != 2 || !f.intraVop || f.volWidth != f.width || f.volHeight != f.height))
        __builtin_trap();
    if (f.ok && !(f.codec == 1 ? f.wholeJpeg : f.codec == 2 && f.decodesAlone))
        __builtin_trap();
    return 0;
}
