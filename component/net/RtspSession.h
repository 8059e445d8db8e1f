// MPEG-4 Part 2 over RTSP (RFC 2326) with RTP (RFC 3550, RFC 3016) over UDP,
// interleaved on the RTSP connection, inside an HTTP tunnel, or multicast.
//
// Every decision is media::RtspSessionEngine's (the conversation, the
// tunnel's handshake, reception, connect, delivery, TEARDOWN); this class
// only moves bytes between it and Winsock: the RTSP connection (or the
// tunnel's GET and POST connections), the UDP pair for unicast or multicast
// RTP, and one wait on the engine's next deadline. Connect runs the engine on
// the caller's thread until it is connected; from then on a network thread of
// the session's own runs it, so that a sink that is slow or blocks never
// stalls the RTSP connection (nor, with RTP interleaved, the stream), and
// queues its samples. Pump only takes what that thread queued. Close: the
// network thread ends the session (TEARDOWN, bounded) and stops.
#pragma once

#include "component/media/rtsp/RtspSessionEngine.h"
#include "component/media/common/SamplePacer.h"
#include "component/media/common/Sample.h"
#include "component/media/http/Url.h"
#include "component/net/Authenticator.h"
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

class RtspSession : public StreamSession {
public:
    RtspSession(media::MediaUrl url, std::string user, std::string password);
    ~RtspSession() override;

    void Connect() override;  // the failure, if any, goes to the diagnostic log too
    void Start() override;
    void Pump(std::vector<Sample>& out) override;
    void BeginClose() noexcept override;
    void Close() noexcept override;

private:
    // One round: waits at most `waitMs` (and not past the engine's next
    // deadline) for any socket, feeds what came and the time, does what the
    // engine asks and queues its samples. Throws StreamError when a socket
    // fails; the engine's own failure is for the caller to look at.
    void Step(int waitMs);
    void ConnectSession();
    void DoIo();
    void Open(const media::RtspIo& io);
    void OpenOrRetryFails(const media::RtspIo& io);
    void ConnectToCamera(const media::RtspIo& io, Deadline deadline);
    void Send(const media::RtspIo& io);
    void ReadConnection();
    void ReadDatagrams();
    void TakeSamples();
    void ThrowIfFailed();
    void StartIfAsked();
    void EndSession() noexcept;  // TEARDOWN through the engine, bounded
    void NetworkThread();
    void WriteDiagnostics();
    void LogFailure(const StreamError& error);
    media::Instant Now() const;

    // Set by the constructor, read only afterwards.
    WinsockUser m_winsock;
    media::MediaUrl m_url;
    const Clock::time_point m_origin = Clock::now();
    DiagnosticLog m_log;  // thread-safe: every thread writes
    // The caller's thread during Connect, the network thread from its start
    // until it ends, the caller's again in Close after the join.
    media::Authorizer m_authorizer;
    std::optional<media::RtspSessionEngine> m_engine;
    TcpStream m_tcp;   // RTSP, or the tunnel's GET (camera to us)
    TcpStream m_post;  // the tunnel's POST (us to camera)
    UdpSocket m_rtp;
    UdpSocket m_rtcp;
    std::vector<Endpoint> m_cameraAddresses;  // the URL's camera until a redirect: each of its addresses
    Endpoint m_camera;  // the one of them the RTSP connection went to
    std::string m_cameraHost;
    std::uint16_t m_cameraPort = 0;
    std::string m_readBuffer;
    std::string m_tlsSummary;  // the tunnel's TLS: protocol and the camera's certificate fingerprint
    bool m_engineStarted = false;  // Start has reached the engine

    // Between the network thread and the caller's threads, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    media::SampleQueue m_ready;
    std::optional<StreamError> m_failure;
    std::optional<media::Instant> m_startAt;  // Start's time, for the engine
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abandon{false};  // Close: TEARDOWN's answer is no longer waited for
    std::thread m_thread;
    // Ends the network thread's socket wait when Start, BeginClose or Close
    // has something for it: otherwise it sees them only at the camera's next
    // datagram (a picture interval) or the end of its wait slice.
    Waker m_nudge;

    // The delivery thread's (Pump).
    media::SamplePacer<Sample> m_pacer{kFlagDiscontinuity};
};

}  // namespace net
