// MJPEG over HTTP: GET, authentication, the multipart stream split into
// whole JPEG pictures.
//
// Every decision is media::MjpegCapture's (the HTTP request with its
// challenges and redirects, TLS and the server name, every phase's deadline
// cut from connect's budget, then reception of the body and what each
// sample is); this class only moves bytes between it and one TCP
// connection and waits on the engine's next deadline. Connect runs the
// engine on the caller's thread until the picture size is known; from then
// on a network thread of the session's own reads the connection and queues
// the samples, as RtspSession does, so that a sink that is slow or blocks
// never stalls the camera's connection. Pump only takes what that thread
// queued. Close stops the thread and closes the connection.
#pragma once

#include "component/media/common/Sample.h"
#include "component/media/http/Auth.h"
#include "component/media/http/Url.h"
#include "component/media/mjpeg/MjpegCapture.h"
#include "component/net/DiagnosticLog.h"
#include "component/net/Errors.h"
#include "component/net/Session.h"
#include "component/net/Socket.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace net {

class MjpegSession : public StreamSession {
public:
    MjpegSession(media::MediaUrl url, std::string user, std::string password);
    ~MjpegSession() override;

    void Connect() override;  // the failure, if any, goes to the diagnostic log too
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
    void Open(const media::MjpegCaptureEvent& event);
    void ThrowIfFailed();
    void TakeSamples();
    void StartIfAsked();
    void NetworkThread();
    Deadline DeadlineAt(media::Instant at) const;
    media::Instant Now() const;

    // Set by the constructor, read only afterwards.
    WinsockUser m_winsock;
    media::MediaUrl m_url;
    const Clock::time_point m_origin = Clock::now();
    DiagnosticLog m_log;  // thread-safe: both threads write

    // The caller's thread during Connect, the network thread from its start
    // until it ends, the caller's again in Close after the join.
    media::Authorizer m_authorizer;  // CryptoAPI's hashes and random numbers
    std::optional<media::MjpegCapture> m_capture;
    std::atomic<bool> m_stop{false};
    TcpStream m_tcp{&m_stop};
    bool m_ready = false;  // the engine said Ready: the picture size is known
    bool m_started = false;  // Start has reached the engine

    // Between the network thread and the caller's threads, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    media::SampleQueue m_queue;
    std::optional<StreamError> m_failure;
    std::optional<media::Instant> m_startAt;
    std::thread m_thread;
};

// The media URL as the media type buffer shows it: no user information.
std::string UrlWithoutCredentials(const media::MediaUrl& url);

}  // namespace net
