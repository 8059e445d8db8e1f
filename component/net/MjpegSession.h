// MJPEG over HTTP: GET, authentication, the multipart stream split into
// whole JPEG pictures.
//
// The session's decisions are media::MjpegCapture's (the HTTP request with
// its challenges and redirects, then reception of the body); this class
// moves bytes between it and one TCP connection and waits on the engine's
// next deadline. Connect and Start run on the caller's thread, Pump on the
// delivery thread, never at the same time (Session.h): every member is
// used by one thread at a time.
#pragma once

#include "component/media/http/Auth.h"
#include "component/media/mjpeg/MjpegCapture.h"
#include "component/media/http/Url.h"
#include "component/net/DiagnosticLog.h"
#include "component/net/Session.h"
#include "component/net/Socket.h"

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
    // One wait on the connection, at most `waitMs` and not past the
    // engine's next deadline; what came (or its absence) goes to the engine.
    void Step(int waitMs);
    void SendOutput();
    // Acts on the engine's events: a Connect opens the connection it names.
    void HandleEvents();
    bool OpenOrRetryFails(const media::MjpegCaptureEvent& event);
    void Open(const media::MjpegCaptureEvent& event);
    void FailIfFailed() const;
    void TakeSamples(std::vector<Sample>& out);
    Deadline DeadlineAt(media::Micros at) const;
    media::Micros NowUs() const;

    WinsockUser m_winsock;
    media::MediaUrl m_url;
    media::Authorizer m_authorizer;  // CryptoAPI's hashes, random numbers and base64
    std::optional<media::MjpegCapture> m_capture;
    TcpStream m_tcp;
    Clock::time_point m_origin = Clock::now();
    bool m_ready = false;  // the engine said Ready: the picture size is known
    bool m_retryLogged = false;
    mutable DiagnosticLog m_log;  // written from FailIfFailed too
};

// The media URL as the media type buffer shows it: no user information.
std::string UrlWithoutCredentials(const media::MediaUrl& url);

}  // namespace net
