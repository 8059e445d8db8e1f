/*
 * Turns the text of a media URL into the session object that will stream it. The URL is parsed
 * once, its kind picks the class, and the parsed form moves into the session, which the caller
 * owns. Failures leave through Fail.
 */
#include "component/net/SessionFactory.h"

#include "component/media/http/Url.h"
#include "component/net/Errors.h"
#include "component/net/MjpegSession.h"
#include "component/net/RtspSession.h"

namespace net {

std::unique_ptr<StreamSession> CreateSession(const std::string& url, const std::string& user, const std::string& password) {
    if (url.empty()) Fail(kErrBadUrl, "no media URL was set");
    auto parsed = media::ParseMediaUrl(url);
    if (!parsed.ok()) Fail(kErrBadUrl, "the media URL does not parse (" + parsed.error().what + ")");
    media::MediaUrl& media = parsed.value();
    switch (media.kind) {
    case media::UrlKind::MjpegHttp:
        return std::make_unique<MjpegSession>(std::move(media), user, password);
    // These kinds share one class, which keeps the URL and reads the tunnel case from its kind.
    case media::UrlKind::RtspUdp:
    case media::UrlKind::RtspTcp:
    case media::UrlKind::RtspHttp:
    case media::UrlKind::RtspMulticast:
        return std::make_unique<RtspSession>(std::move(media), user, password);
    default: {
        // The parser's own reason wins; the scheme is named only when it gave none.
        std::string reason = media.unsupportedReason.empty() ? "scheme " + media.scheme + " is not supported"
                                                             : media.unsupportedReason;
        Fail(kErrUnsupported, "unsupported media URL: " + reason);
    }
    }
}

}  // namespace net
