// Media URLs as the client composes them from the operator's IP field, and
// redirects from them: whatever the field holds, what parses names a host a
// request can carry, never credentials, and never leaves TLS for plain text.
#include "component/media/common/Address.h"
#include "component/media/http/Url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The request URL's authority: "host[:port]" or "[v6][:port]".
void CheckRequestUrl(const media::MediaUrl& url) {
    const std::string request = media::RequestUrl(url);
    if (request.empty()) return;
    const std::size_t start = request.find("://") + 3;
    const std::string authority = request.substr(start, request.find('/', start) - start);
    if (authority.find('@') != std::string::npos) __builtin_trap();  // no credentials
    if (authority.find('%') != std::string::npos) __builtin_trap();  // no zone sent to the camera
    if (authority.find_first_of(" \t\r\n") != std::string::npos) __builtin_trap();
    if (url.host.find(':') != std::string::npos && authority.front() != '[') __builtin_trap();
    if (url.tls != (request.compare(0, 8, "https://") == 0) &&
        (url.kind == media::UrlKind::MjpegHttp || url.kind == media::UrlKind::Http))
        __builtin_trap();
    // What we send reads back as the same camera.
    media::Result<media::MediaUrl> again = media::ParseRtspUrl(request);
    if (url.kind == media::UrlKind::MjpegHttp || url.kind == media::UrlKind::Http) {
        if (!again.ok() || again.value().port != url.port || again.value().tls != url.tls) __builtin_trap();
        if (!media::SameHost(again.value(), url)) __builtin_trap();
    }
    if (url.host.find(':') != std::string::npos) {
        // An IPv6 host is kept in its canonical form.
        if (!media::ParseIpAddress(url.host).ok() || media::ParseIpAddress(url.host).value().Text() != url.host)
            __builtin_trap();
    }
}

}  // namespace

// First byte: stream type and the dialog's port; up to '\n': the IP field;
// the rest: a redirect's Location.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool mpeg4 = data[0] & 1;
    const int port = (data[0] >> 1) == 0 ? 554 : 8000 + (data[0] >> 1);
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = input.find('\n');
    const std::string_view field = input.substr(0, cut);
    const std::string_view location = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    const std::string url = mpeg4 ? "axrtpu://" + std::string(field) + ":" + std::to_string(port) + "/mpeg4/1/media.amp"
                                  : "axmphttp://" + std::string(field) + "/mjpg/1/video.mjpg";
    media::Result<media::MediaUrl> parsed = media::ParseMediaUrl(url);
    if (!parsed.ok()) return 0;
    const media::MediaUrl& named = parsed.value();
    if (named.host.empty()) __builtin_trap();
    // The dialog's port wins, unless the field itself brought a path.
    if (mpeg4 && named.port != port && field.find_first_of("/?#") == std::string_view::npos) __builtin_trap();
    CheckRequestUrl(named);
    media::HostHeader(named);

    media::Result<media::MediaUrl> next = media::ResolveRedirect(named, location);
    if (next.ok()) {
        if (named.tls && !next.value().tls) __builtin_trap();  // never back to plain text
        if (next.value().hadUserInfo || next.value().kind != named.kind) __builtin_trap();
        CheckRequestUrl(next.value());
        media::Result<media::MediaUrl> again = media::ResolveRedirect(next.value(), location);
        if (again.ok() && next.value().tls && !again.value().tls) __builtin_trap();
    }
    return 0;
}
