// MPEG-4 Part 2 over RTSP (RFC 2326) with RTP over UDP (RFC 3550, RFC 3016).
//
// Connect: OPTIONS, DESCRIBE (answering 401s), SETUP of the video track on
// an even/odd UDP port pair, and the picture size from config= in the SDP,
// or, when the SDP has none, PLAY and the first in-band VOL. Start: PLAY if
// not yet. Pump: RTP from the camera's address only into the depacketiser,
// RTCP receiver reports, keep-alive before the session timeout runs out.
// Close: TEARDOWN with a short timeout.
#pragma once

#include "component/media/Mpeg4Depacketizer.h"
#include "component/media/Rtcp.h"
#include "component/media/RtpSource.h"
#include "component/media/Rtsp.h"
#include "component/media/Url.h"
#include "component/net/Authenticator.h"
#include "component/net/Session.h"
#include "component/net/Socket.h"

#include <deque>

namespace net {

class RtspSession : public StreamSession {
public:
    RtspSession(media::MediaUrl url, std::string user, std::string password);
    ~RtspSession() override;

    void Connect() override;
    void Start() override;
    void Pump(std::vector<Sample>& out) override;
    void Close() noexcept override;

private:
    media::RtspResponse Request(const std::string& method, const std::string& url, std::vector<media::Header> headers,
                                Deadline overall);
    media::RtspResponse ReadResponse(std::uint32_t cseq, const std::string& method, Deadline deadline);
    void Play(Deadline overall);
    // Reads what the sockets hold, waiting at most `waitMs` for the first byte.
    void PumpNetwork(int waitMs);
    void TakePictures();
    void KeepAlive();
    void SendReceiverReport();
    void SendFirewallPunches();
    std::uint64_t NowUs() const;

    WinsockUser m_winsock;
    media::MediaUrl m_url;
    Authenticator m_auth;
    TcpStream m_tcp;
    Endpoint m_camera;
    std::string m_requestUrl;
    std::string m_controlUrl;
    std::string m_aggregateUrl;
    std::uint32_t m_cseq = 0;
    std::string m_tcpBuffer;
    media::RtspResponseParser m_parser;
    std::string m_sessionId;
    unsigned m_sessionTimeout = media::kDefaultSessionTimeoutSeconds;
    bool m_getParameter = false;

    UdpSocket m_rtp;
    UdpSocket m_rtcp;
    Endpoint m_serverRtp;
    Endpoint m_serverRtcp;
    media::RtpSourceFilter m_source;
    bool m_haveServerRtcp = false;
    int m_payloadType = -1;
    std::uint32_t m_clockRate = 90000;
    media::Mpeg4Depacketizer m_depacketizer;
    media::RtpReceptionStats m_stats;
    std::uint32_t m_ourSsrc = 0;
    std::string m_cname;

    bool m_playing = false;
    bool m_started = false;
    bool m_sizeKnown = false;
    bool m_anyRtp = false;
    bool m_bye = false;
    bool m_tcpClosed = false;
    bool m_answeredOnConnection = false;  // a closed connection before any answer is a refusal
    Clock::time_point m_origin = Clock::now();
    Clock::time_point m_deliveryStart;
    Clock::time_point m_lastRtp;
    Clock::time_point m_lastPicture;
    Clock::time_point m_lastKeepAlive;
    Clock::time_point m_lastReport;

    std::deque<Sample> m_ready;
    bool m_haveReference = false;  // an intra VOP was handed out since the last break
    bool m_haveTimestamp = false;
    std::uint32_t m_lastTimestamp = 0;
    std::uint32_t m_lastSsrc = 0;
    std::int64_t m_elapsedTicks = 0;
};

}  // namespace net
