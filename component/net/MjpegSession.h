// MJPEG over HTTP: GET, authentication, the multipart stream split into
// whole JPEG pictures.
#pragma once

#include "component/media/Chunked.h"
#include "component/media/HttpMessage.h"
#include "component/media/Multipart.h"
#include "component/media/Url.h"
#include "component/net/Authenticator.h"
#include "component/net/Session.h"
#include "component/net/Socket.h"

#include <deque>
#include <optional>

namespace net {

class MjpegSession : public StreamSession {
public:
    MjpegSession(media::MediaUrl url, std::string user, std::string password);

    void Connect() override;
    void Start() override;
    void Pump(std::vector<Sample>& out) override;
    void Close() noexcept override;

private:
    void OpenStream(Deadline overall);
    bool SkipBody(std::string& pending, Deadline deadline);
    // Feeds body bytes as they came off the socket; finished parts go to m_parts.
    void FeedBody(std::string_view raw);
    void TakeParts(Clock::time_point arrival);
    void TakePart(media::MultipartPart part, Clock::time_point arrival);
    void EndOfStream(bool closedByPeer);

    WinsockUser m_winsock;
    media::MediaUrl m_url;
    Authenticator m_auth;
    TcpStream m_tcp;
    media::ResponseHead m_head;
    media::BodyFraming m_framing;
    std::uint64_t m_bodyRead = 0;
    media::ChunkedDecoder m_chunks;
    std::optional<media::MultipartSplitter> m_splitter;
    std::deque<Sample> m_ready;       // pictures not yet handed out
    Clock::time_point m_deliveryStart;
    Clock::time_point m_lastPicture;
    bool m_started = false;
    bool m_damagedBefore = false;     // a damaged part came since the last whole picture
    bool m_ended = false;             // the body ended (close delimiter, last chunk, length)
    bool m_connectionLost = false;    // the camera closed before the body's end
};

// The media URL as the media type buffer shows it: no user information.
std::string UrlWithoutCredentials(const media::MediaUrl& url);

}  // namespace net
