// RTSP responses with interleaved frames, the header values read from them,
// and URL parsing and control URL resolution on the same bytes.
#include "component/media/rtsp/Rtsp.h"
#include "component/media/http/Url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t step = 1 + data[0] % 32;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    media::RtspResponseParser parser;
    std::size_t pos = 0;
    while (pos < input.size()) {
        std::string_view piece = input.substr(pos, step);
        media::Result<std::size_t> r = parser.Feed(piece);
        if (r.invalid()) break;
        if (r.incomplete()) {
            pos += piece.size();
            continue;
        }
        if (r.value() > piece.size()) __builtin_trap();
        pos += r.value();
        media::RtspResponse response = parser.TakeResponse();
        if (response.body.size() > media::kMaxRtspBodyBytes) __builtin_trap();
        if (const std::string* s = response.head.Find("Session")) media::ParseSessionHeader(*s);
        if (const std::string* t = response.head.Find("Transport")) media::ParseTransportHeader(*t);
        media::OffersMethod(response.head, "GET_PARAMETER");
        const std::string* base = response.head.Find("Content-Base");
        if (base) media::ResolveControlUrl(*base, response.body);
    }

    // The same bytes as URLs.
    std::size_t cut = input.find('\n');
    std::string_view first = input.substr(0, cut);
    std::string_view second = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    media::Result<media::MediaUrl> url = media::ParseMediaUrl(first);
    if (url.ok()) {
        std::string request = media::RequestUrl(url.value());
        if (!request.empty()) {  // credentials never reach the authority of a request URL
            std::size_t start = request.find("://") + 3;
            std::size_t slash = request.find('/', start);
            if (request.substr(start, slash - start).find('@') != std::string::npos) __builtin_trap();
        }
        media::HostHeader(url.value());
        // A completed URL is the one given or has a scheme of its own.
        std::string completed = media::CompleteSchemelessUrl(second, url.value());
        if (completed != second && media::ParseRtspUrl(completed).invalid() && completed.find("://") == std::string::npos)
            __builtin_trap();
    }
    media::ResolveControlUrl(first, second);
    media::ParseInterleavedFrame(input);
    return 0;
}
