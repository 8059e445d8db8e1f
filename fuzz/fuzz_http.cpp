// HTTP response heads, their header values, the chunked decoder and the
// body split into pictures as the MJPEG session splits it, fed in pieces
// whose sizes come from the input itself.
#include "component/media/http/Chunked.h"
#include "component/media/http/HttpMessage.h"
#include "component/media/mjpeg/Multipart.h"
#include "component/media/http/Url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Drives one HTTP response through the parsers in the order a client would meet its bytes. The
// first input byte sets the piece size and the rest is the response. The head is fed until it
// completes, and the position just after it is where the body starts. The body then takes one of
// two paths, the multipart splitter or the chunked decoder, and a trap fires when a result breaks
// a size or redirect rule. Input that is rejected or ends too early simply returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Ranges from 1 to 64, so each loop below moves forward; a first byte of 200 gives 1 + 8 = 9.
    std::size_t step = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    media::ResponseHeadParser parser(media::Protocol::Http);
    std::size_t pos = 0;
    bool done = false;
    while (pos < input.size() && !done) {
        std::string_view piece = input.substr(pos, step);
        media::Result<std::size_t> r = parser.Feed(piece);
        if (r.invalid()) return 0;
        if (r.ok()) {
            if (r.value() > piece.size()) __builtin_trap();
            // Only the head's share of the piece is consumed: with a step of 10 and a head ending
            // 4 bytes into the third piece, pos becomes 24 and the body starts there.
            pos += r.value();
            done = true;
        } else {
            pos += piece.size();
        }
    }
    if (!done) return 0;
    media::ResponseHead head = parser.TakeHead();
    if (const std::string* type = head.Find("Content-Type")) media::ParseContentType(*type);
    if (const std::string* location = head.Find("Location")) {
        static const media::MediaUrl kAsked = media::ParseMediaUrl("axmphttp://127.0.0.1/mjpg/1/video.mjpg").value();
        media::Result<media::MediaUrl> next = media::ResolveRedirect(kAsked, *location);
        // A redirect stays a stream URL, never carries credentials, always makes a request line.
        if (next.ok() && (next.value().kind != media::UrlKind::MjpegHttp || next.value().hadUserInfo ||
                          media::RequestUrl(next.value()).empty()))
            __builtin_trap();
    }
    media::Result<media::BodyFraming> framing = media::DetermineBodyFraming(head);
    if (!framing.ok()) return 0;
    media::Result<media::StreamFormat> format = media::StreamFormatFromContentType(head.Find("Content-Type"));
    // Whatever fails this test goes to the chunked decoder below, even when the head did not
    // declare a chunked body.
    if (format.ok() && format.value().kind != media::StreamFormat::Kind::Unsupported &&
        framing.value().kind != media::BodyFraming::Chunked) {
        media::MultipartSplitter splitter(format.value());
        for (std::size_t at = pos; at < input.size(); at += step) {
            // Stopping here can leave finished parts queued; the loop after Finish takes them.
            if (!splitter.Feed(input.substr(at, step)).incomplete()) break;
            while (splitter.HasPart()) media::PictureInPart(splitter.TakePart());
        }
        splitter.Finish();
        while (splitter.HasPart()) {
            media::MultipartPart part = splitter.TakePart();
            media::Result<std::string_view> picture = media::PictureInPart(part);
            if (picture.ok() && picture.value().size() > part.body.size()) __builtin_trap();
        }
        return 0;
    }

    media::ChunkedDecoder decoder;
    std::string out;
    std::size_t fed = 0;
    while (pos < input.size()) {
        std::string_view piece = input.substr(pos, step);
        std::size_t before = out.size();
        media::Result<std::size_t> r = decoder.Feed(piece, out);
        if (r.invalid()) return 0;  // how much of the failing piece was taken is not reported
        std::size_t taken = r.ok() ? r.value() : piece.size();
        // Checked per piece, which is stricter than the total: with a step of 1, a single byte in
        // may add at most one byte out.
        if (taken > piece.size() || out.size() - before > taken) __builtin_trap();  // never more out than in
        fed += taken;
        pos += piece.size();
        if (r.ok()) break;
    }
    if (out.size() > fed) __builtin_trap();
    return 0;
}
