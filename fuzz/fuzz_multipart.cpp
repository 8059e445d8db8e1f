// The multipart splitter (and its concatenated-JPEG mode): the first byte
// picks the boundary and the piece size, the rest is the stream.
#include "component/media/Multipart.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kBoundaries[] = {"", "myboundary", "b", "--", "ThisRandomString"};
    const char* boundary = kBoundaries[data[0] % 5];
    std::size_t step = 1 + (data[0] >> 3) * 7;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    media::MultipartSplitter splitter(boundary);
    std::size_t bodies = 0;
    for (std::size_t pos = 0; pos < input.size(); pos += step) {
        media::Result<std::size_t> r = splitter.Feed(input.substr(pos, step));
        while (splitter.HasPart()) bodies += splitter.TakePart().body.size();
        if (!r.incomplete()) break;
        if (splitter.bufferedBytes() > media::kMaxPartBytes + media::kMaxPartHeaderBytes + 64 * 1024) __builtin_trap();
    }
    splitter.Finish();
    while (splitter.HasPart()) bodies += splitter.TakePart().body.size();
    if (bodies > input.size()) __builtin_trap();  // a part is made only of bytes that came in
    return 0;
}
