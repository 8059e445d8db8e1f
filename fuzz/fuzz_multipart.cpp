// The multipart splitter (and its concatenated-JPEG mode): the first byte
// picks the boundary and the piece size, the rest is the stream. No
// boundary with an even first byte is the concatenated-JPEG mode, with an
// odd one a multipart body whose delimiter is learnt from the body itself.
#include "component/media/mjpeg/Multipart.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A picture taken from a part lies inside its body and is SOI..EOI.
std::size_t CheckedBodySize(const media::MultipartPart& part) {
    media::Result<std::string_view> picture = media::PictureInPart(part);
    if (picture.ok()) {
        std::string_view p = picture.value();
        const char* begin = part.body.data();
        if (p.size() < 4 || p.data() < begin || p.data() + p.size() > begin + part.body.size()) __builtin_trap();
        if (p.compare(0, 2, "\xFF\xD8") != 0 || p.compare(p.size() - 2, 2, "\xFF\xD9") != 0) __builtin_trap();
    }
    return part.body.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kBoundaries[] = {"", "myboundary", "b", "--", "ThisRandomString"};
    media::StreamFormat format;
    format.boundary = kBoundaries[data[0] % 5];
    const bool multipart = !format.boundary.empty() || (data[0] & 1) != 0;
    format.kind = multipart ? media::StreamFormat::Kind::Multipart : media::StreamFormat::Kind::Jpegs;
    std::size_t step = 1 + (data[0] >> 3) * 7;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    media::MultipartSplitter splitter(format);
    std::size_t bodies = 0;
    for (std::size_t pos = 0; pos < input.size(); pos += step) {
        media::Result<std::size_t> r = splitter.Feed(input.substr(pos, step));
        while (splitter.HasPart()) bodies += CheckedBodySize(splitter.TakePart());
        if (!r.incomplete()) break;
        if (splitter.bufferedBytes() > media::kMaxPartBytes + media::kMaxPartHeaderBytes + 64 * 1024) __builtin_trap();
    }
    splitter.Finish();
    while (splitter.HasPart()) bodies += CheckedBodySize(splitter.TakePart());
    if (bodies > input.size()) __builtin_trap();  // a part is made only of bytes that came in
    return 0;
}
