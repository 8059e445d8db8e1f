// MPEG-4 Part 2 over RTSP (RFC 2326) with RTP (RFC 3550, RFC 3016) over UDP,
// interleaved on the RTSP connection, inside an HTTP tunnel, or multicast.
//
// The conversation is media::RtspClient's; this class moves bytes between
// it and Winsock: the RTSP connection (or the tunnel's GET and POST
// connections), the UDP pair for unicast or multicast RTP, and the deadlines
// it asks for. Connect runs the conversation up to the first RTP of the
// video track and a known picture size; from then on a network thread of the
// session's own reads, keeps the session alive and queues pictures, so that
// a sink that is slow or blocks never stalls the RTSP connection (nor, with
// RTP interleaved, the stream). Pump only takes what that thread queued.
// Close: the thread stops, then TEARDOWN with a short timeout.
#pragma once

#include "component/media/Mpeg4Depacketizer.h"
#include "component/media/Rtcp.h"
#include "component/media/RtpSource.h"
#include "component/media/RtspClient.h"
#include "component/media/Url.h"
#include "component/net/Authenticator.h"
#include "component/net/DiagnosticLog.h"
#include "component/net/Errors.h"
#include "component/net/Session.h"
#include "component/net/Socket.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace net {

// What a session counted, for diagnostics (written to the debugger output
// when the session closes).
struct RtspDiagnostics {
    media::RtpSourceCounters source;  // UDP: taken, dropped by address or SSRC, SSRC changes
    std::uint64_t wrongPayloadType = 0;
    std::uint64_t frames = 0;         // interleaved frames
    std::uint64_t ignoredResponses = 0;
    std::uint64_t droppedPictures = 0;  // the queue was full: the sink is slower than the camera
    bool fellBackToTcp = false;
};

class RtspSession : public StreamSession, private media::RtspFrameSink {
public:
    RtspSession(media::MediaUrl url, std::string user, std::string password);
    ~RtspSession() override;

    void Connect() override;
    void Start() override;
    void Pump(std::vector<Sample>& out) override;
    void Close() noexcept override;

private:
    // Interleaved RTP and RTCP, as the client reads them.
    void OnInterleavedFrame(std::uint8_t channel, std::string_view payload, media::Micros now) override;

    // The RTSP connection: one TCP stream, or the tunnel's two.
    void ConnectSession();
    void OpenConnection(Deadline deadline);
    void OpenTunnel(Deadline deadline);
    void SendOutput(Deadline deadline);
    // One round: waits at most `waitMs` (and not past the client's next
    // deadline) for any socket, then feeds what came, fires due timers and
    // acts on the client's events. Throws StreamError when the session fails.
    void Step(int waitMs);
    void ReadConnection();
    void ReadDatagrams();
    void HandleEvents();
    void OnTransportReady();
    void DropUdp();
    void TakeRtp(const std::uint8_t* data, std::size_t size, const Endpoint* from);
    void TakeRtcp(const std::uint8_t* data, std::size_t size, const Endpoint* from);
    void TakePictures();
    void SendFirewallPunches();
    void SendReceiverReport();
    void CheckDelivery();
    void NetworkThread();
    std::uint64_t NowUs() const;

    WinsockUser m_winsock;
    media::MediaUrl m_url;
    media::RtspTransportMode m_mode;
    bool m_tunnel = false;
    media::Authorizer m_authorizer;
    std::optional<media::RtspClient> m_client;
    TcpStream m_tcp;   // RTSP, or the tunnel's GET (camera to us)
    TcpStream m_post;  // the tunnel's POST (us to camera)
    std::string m_cookie;
    std::vector<Endpoint> m_cameraAddresses;  // the URL's camera until a redirect: each of its addresses
    Endpoint m_camera;  // the one of them the RTSP connection went to
    std::string m_cameraHost;
    std::uint16_t m_cameraPort = 0;
    Deadline m_connectEnds = Deadline::In(0);
    std::string m_readBuffer;

    UdpSocket m_rtp;
    UdpSocket m_rtcp;
    Endpoint m_serverRtp;
    Endpoint m_serverRtcp;
    bool m_haveServerRtcp = false;
    media::RtpSourceFilter m_source;
    int m_payloadType = -1;
    std::uint32_t m_clockRate = 90000;
    std::vector<std::uint8_t> m_config;
    media::Mpeg4Depacketizer m_depacketizer;
    media::RtpReceptionStats m_stats;
    std::uint32_t m_ourSsrc = 0;
    std::string m_cname;
    RtspDiagnostics m_diagnostics;

    bool m_connecting = false;
    bool m_videoRtp = false;  // the client said Streaming: video RTP came after PLAY
    bool m_sizeKnown = false;
    bool m_anyRtp = false;
    bool m_bye = false;
    Clock::time_point m_origin = Clock::now();
    Clock::time_point m_lastRtp;
    Clock::time_point m_lastReport;

    // Between the network thread and the caller's threads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Sample> m_ready;
    std::optional<StreamError> m_failure;
    bool m_started = false;
    Clock::time_point m_deliveryStart;
    Clock::time_point m_lastPicture;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    // Pump's own.
    bool m_haveReference = false;  // an intra VOP was handed out since the last break
    // The network thread's own.
    bool m_haveTimestamp = false;
    std::uint32_t m_lastTimestamp = 0;
    std::uint32_t m_lastSsrc = 0;
    std::int64_t m_elapsedTicks = 0;

    DiagnosticLog m_log;
};

}  // namespace net
