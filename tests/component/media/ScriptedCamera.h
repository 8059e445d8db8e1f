// A camera as a script, for the RTSP session engine without sockets: it
// answers the requests it is sent (OPTIONS, DESCRIBE, SETUP, PLAY,
// GET_PARAMETER, TEARDOWN; the HTTP tunnel's GET and POST), and once
// playing it sends a real stream (ffmpeg's packetiser, 176x144, an intra VOP
// and three P-VOPs, over and over at 25 pictures a second) as datagrams
// from an address of its choosing or as interleaved frames. What it does
// wrong is set in CameraScript, one field per habit.
//
// Harness drives an engine against it on a clock of its own: it does what the
// engine asks (connections, datagrams, UDP), hands the camera's bytes and
// datagrams back at their times, and moves the clock to the next thing due.
#pragma once

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "component/media/http/Auth.h"
#include "component/media/common/Base64.h"
#include "component/media/common/Bytes.h"
#include "component/media/http/HttpMessage.h"
#include "component/media/rtsp/Interleaved.h"
#include "component/media/rtp/Rtp.h"
#include "component/media/rtp/RtpSource.h"
#include "component/media/rtsp/RtspSessionEngine.h"
#include "tests/component/media/TestData.h"

namespace scripted {

using media::Micros;
constexpr Micros kMs = 1000;

inline std::uint32_t Ip(const char* text) { return *media::ParseIpv4(text); }

struct CameraScript {
    std::string url = "axrtpu://127.77.0.1:8554/mpeg4/1/media.amp";
    bool sdpConfig = true;          // config= in the SDP
    bool refuseUdp = false;         // 461 to a SETUP over UDP
    bool udpLost = false;           // answers UDP, but nothing sent that way arrives
    bool noRtp = false;             // PLAY answered, nothing sent at all
    std::string source;             // source= in SETUP's reply
    std::uint32_t rtpFrom = Ip("127.77.0.1");  // where UDP RTP comes from
    std::optional<std::uint32_t> decoyFrom;    // a stream of another SSRC from there, first
    std::optional<std::string> ssrc = "1234ABCD";  // ssrc= in SETUP's reply
    std::optional<std::pair<int, int>> channels;   // interleaved= the camera picks
    std::optional<std::pair<int, int>> clientPorts;  // client_port= the camera picks
    unsigned sessionTimeout = 60;
    bool answerTeardown = true;
    std::optional<int> byeAfterPictures;    // RTCP BYE after that many
    std::optional<int> stopAfterPictures;   // RTP just stops after that many
    std::optional<int> closeAfterPackets;   // the RTSP connection closes after that many RTP packets of a PLAY
    int closingConnections = 0;             // ... on the first N connections only (0: on every one)
    std::optional<std::string> closeOn;     // the connection closes instead of answering this method
    bool laterConnectionsSilent = false;    // after the closing ones: PLAY answered, no RTP ever
    bool rejectCredentials = false;         // with challengeBasic: 401 whatever comes
    bool describeNotFound = false;          // 404 to DESCRIBE
    int tunnelStatus = 200;                 // the answer to the tunnel's GET
    bool tunnelSilent = false;
    std::optional<std::string> redirectDescribe;  // 302 to DESCRIBE, Location this
    bool challengeBasic = false;            // 401 until an Authorization comes
    bool challengeDigest = false;           // ... the same with a Digest challenge
    std::optional<std::string> challengeAt; // ... only over connections to this "host:port" (plain)
    bool rtpInfo = false;                   // PLAY's answer gives RTP-Info (seq and rtptime of the first packet)
    std::optional<std::uint32_t> sendSsrc;  // what the packets carry, where ssrc= says otherwise
    std::vector<std::size_t> udpLose;       // packets (by number) lost on the UDP path
    bool udpSwapFirst = false;              // over UDP the second packet overtakes the first
    Micros playAnswerLate = 0;              // PLAY's answer comes this much later: RTP overtakes it
    Micros firstRtpAfter = 5 * kMs;         // the stream starts this long after PLAY
    bool refuseInterleaved = false;         // 461 to a SETUP over the RTSP connection
    std::optional<std::pair<std::string, Micros>> lateAnswer;  // this method's answer comes that much later
    bool h264Only = false;                  // the SDP offers H.264 video (and AAC audio), no MPEG-4 Part 2
};

struct Datagram {
    media::RtspSocket socket;
    media::SocketAddress from;
    std::string bytes;
};

class ScriptedCamera {
public:
    explicit ScriptedCamera(CameraScript script) : m_script(std::move(script)) {
        for (auto& record : testdata::ReadRecords("rtp/mpeg4_176x144.rtp")) m_stream.push_back(std::move(record));
    }

    // --- what the client does ---
    // `address`: "host:port" the connection went to, "+tls" behind it when TLS.
    void Accept(std::string address = "127.77.0.1:8554") {
        ++connections;
        accepted.push_back(address);
        m_address = std::move(address);
        // What was on its way over the last connection, or to UDP sockets
        // since closed, does not arrive.
        m_out.clear();
        m_streamQueued = 0;
        m_playing = false;
        m_reader.Reset();
        m_tunnelGet = m_tunnelled();
        m_getHead.clear();
        m_postHead.clear();
        m_postBody.clear();
        m_postHeadDone = false;
    }
    void AcceptPost() { ++posts; }
    void FromClient(std::string_view bytes, Micros now) {
        if (m_tunnelGet) {
            m_getHead.append(bytes);
            if (m_getHead.find("\r\n\r\n") == std::string::npos) return;
            m_tunnelGet = false;
            getRequest = m_getHead;
            if (m_script.tunnelSilent) return;
            Reply(now, "HTTP/1.0 " + std::to_string(m_script.tunnelStatus) +
                           (m_script.tunnelStatus == 200 ? " OK" : " Refused") +
                           "\r\nContent-Type: application/x-rtsp-tunnelled\r\nCache-Control: no-cache\r\n\r\n");
            return;
        }
        Requests(bytes, now);
    }
    void FromClientPost(std::string_view bytes, Micros now) {
        if (!m_postHeadDone) {
            m_postHead.append(bytes);
            const std::size_t end = m_postHead.find("\r\n\r\n");
            if (end == std::string::npos) return;
            m_postHeadDone = true;
            postRequest = m_postHead.substr(0, end + 4);
            bytes = std::string_view(m_postHead).substr(end + 4);
            if (bytes.empty()) return;
        }
        std::string plain;
        EXPECT_TRUE(DecodeBase64(bytes, plain)) << "POST body piece is not whole base64: " << std::string(bytes);
        Requests(plain, now);
    }
    void FromClientDatagram(media::RtspSocket socket, std::string_view bytes) {
        (socket == media::RtspSocket::Rtp ? rtpFromClient : rtcpFromClient).push_back(std::string(bytes));
    }
    void ClientClosed() { m_playing = false; }

    // --- what the camera does: the next thing due, and when ---
    struct Out {
        enum class Kind { Bytes, Datagram, Close } kind = Kind::Bytes;
        Micros at = 0;
        std::string bytes;
        Datagram datagram;
        bool stream = false;  // RTP or RTCP of the stream, not an answer
    };
    std::optional<Micros> NextAt() {
        Schedule();
        if (m_out.empty()) return std::nullopt;
        return m_out.front().at;
    }
    Out Pop() {
        Out out = std::move(m_out.front());
        m_out.pop_front();
        if (out.stream) --m_streamQueued;
        return out;
    }

    // What it saw.
    std::vector<std::string> methods;
    std::vector<media::RtspServerRequest> requests;
    std::vector<int> requestConnection;   // of each request: its connection, from 1
    std::vector<std::string> accepted;    // of each connection: where it went
    // Requests that carried an Authorization where this camera had not
    // challenged over a connection to the same host, port and TLS.
    std::vector<std::string> unaskedAnswers;
    std::vector<std::string> rtpFromClient, rtcpFromClient;
    std::string getRequest, postRequest;
    int connections = 0;
    int posts = 0;
    int picturesSent = 0;

private:
    bool m_tunnelled() const { return m_script.url.rfind("axrtsphttp", 0) == 0; }
    bool ClosingConnection() const {
        return m_script.closingConnections == 0 || connections <= m_script.closingConnections;
    }
    void CloseNow(Micros now) {
        Out out;
        out.kind = Out::Kind::Close;
        out.at = now + kMs;
        m_playing = false;
        Queue(std::move(out));
    }

    static bool DecodeBase64(std::string_view text, std::string& out) {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        if (text.size() % 4) return false;
        for (std::size_t i = 0; i < text.size(); i += 4) {
            std::uint32_t v = 0;
            int pad = 0;
            for (int j = 0; j < 4; ++j) {
                const char c = text[i + j];
                std::size_t at = alphabet.find(c);
                if (c == '=') { ++pad; at = 0; }
                else if (at == std::string::npos || pad) return false;
                v = v << 6 | static_cast<std::uint32_t>(at);
            }
            out += static_cast<char>(v >> 16);
            if (pad < 2) out += static_cast<char>(v >> 8);
            if (pad < 1) out += static_cast<char>(v);
        }
        return true;
    }

    // In time order; what is due at the same time in the order it was made.
    void Queue(Out out) {
        if (out.stream) ++m_streamQueued;
        auto at = m_out.end();
        while (at != m_out.begin() && std::prev(at)->at > out.at) --at;
        m_out.insert(at, std::move(out));
    }

    void Reply(Micros now, std::string bytes) {
        Out out;
        out.at = now + kMs;  // a millisecond to think
        out.bytes = std::move(bytes);
        Queue(std::move(out));
    }

    void Requests(std::string_view bytes, Micros now) {
        EXPECT_TRUE(m_reader.Feed(bytes).ok()) << std::string(bytes);
        media::RtspItem item;
        while (m_reader.Next(item)) {
            if (item.kind == media::RtspItem::Kind::Frame) {
                (item.channel % 2 ? rtcpFromClient : rtpFromClient).push_back(item.payload);
                continue;
            }
            if (item.kind != media::RtspItem::Kind::Request) continue;
            requests.push_back(item.request);
            methods.push_back(item.request.method);
            requestConnection.push_back(connections);
            // An answer is only due where this connection's kind (host,
            // port, TLS) has challenged.
            if (item.request.Find("Authorization") &&
                std::find(m_challenged.begin(), m_challenged.end(), m_address) == m_challenged.end())
                unaskedAnswers.push_back(item.request.method + " to " + m_address);
            Answer(item.request, now);
        }
    }

    std::string Ok(const media::RtspServerRequest& request, const std::string& headers = {}, const std::string& body = {}) {
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(request.cseq.value_or(0)) + "\r\n" + headers;
        if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return reply + "\r\n" + body;
    }
    std::string Status(const media::RtspServerRequest& request, const std::string& status, const std::string& headers = {}) {
        return "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(request.cseq.value_or(0)) + "\r\n" + headers + "\r\n";
    }
    std::string SessionHeader() const {
        return "Session: 12345678;timeout=" + std::to_string(m_script.sessionTimeout) + "\r\n";
    }

    std::string Sdp() const {
        if (m_script.h264Only)
            return "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=scripted\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                   "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                   "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;sprop-parameter-sets=Z0LgH9oCgPRA,aM4wpIA=\r\n"
                   "a=control:trackID=1\r\n"
                   "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\na=control:trackID=2\r\n";
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=scripted\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n";
        if (m_script.sdpConfig)
            sdp += "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000C48D8800CD0584121443000001B24C61766335392E33372E313030\r\n";
        return sdp + "a=control:trackID=1\r\n";
    }

    void Answer(const media::RtspServerRequest& request, Micros now) {
        const std::string& m = request.method;
        // A camera slow to answer (or a path that retransmits): everything
        // of this answer, the stream PLAY starts too, comes that much later.
        if (m_script.lateAnswer && m_script.lateAnswer->first == m) now += m_script.lateAnswer->second;
        if (m_script.closeOn == m && ClosingConnection()) return CloseNow(now);
        const bool challenges = (m_script.challengeBasic || m_script.challengeDigest) &&
                                (!m_script.challengeAt || *m_script.challengeAt == m_address);
        if (challenges && (m_script.rejectCredentials || !request.Find("Authorization"))) {
            if (std::find(m_challenged.begin(), m_challenged.end(), m_address) == m_challenged.end())
                m_challenged.push_back(m_address);
            return Reply(now, Status(request, "401 Unauthorized",
                                     m_script.challengeDigest
                                         ? "WWW-Authenticate: Digest realm=\"scripted\", nonce=\"5ca1ab1e\", qop=\"auth\"\r\n"
                                         : "WWW-Authenticate: Basic realm=\"scripted\"\r\n"));
        }
        if (m == "OPTIONS")
            return Reply(now, Ok(request, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n"));
        if (m == "DESCRIBE") {
            if (m_script.describeNotFound) return Reply(now, Status(request, "404 Not Found"));
            if (m_script.redirectDescribe && !m_redirected) {
                m_redirected = true;
                return Reply(now, Status(request, "302 Moved", "Location: " + *m_script.redirectDescribe + "\r\n"));
            }
            return Reply(now, Ok(request, "Content-Type: application/sdp\r\nContent-Base: rtsp://127.77.0.1:8554/mpeg4/1/media.amp/\r\n", Sdp()));
        }
        if (m == "SETUP") return Setup(request, now);
        if (m == "PLAY") {
            m_playing = !(m_script.laterConnectionsSilent && !ClosingConnection());
            m_playPackets = 0;
            m_nextPacketAt = now + m_script.firstRtpAfter;
            std::string info;
            if (m_script.rtpInfo)
                info = "RTP-Info: url=rtsp://127.77.0.1:8554/mpeg4/1/media.amp/trackID=1;seq=" +
                       std::to_string(static_cast<std::uint16_t>(1000 + m_packet)) + ";rtptime=" +
                       std::to_string(media::ReadBe32(reinterpret_cast<const std::uint8_t*>(Packet(m_packet, 0).data()) + 4)) +
                       "\r\n";
            return Reply(now + m_script.playAnswerLate, Ok(request, SessionHeader() + info));
        }
        if (m == "GET_PARAMETER") return Reply(now, Ok(request, SessionHeader()));
        if (m == "TEARDOWN") {
            m_playing = false;
            if (m_script.answerTeardown) Reply(now, Ok(request));
            return;
        }
        Reply(now, Status(request, "501 Not Implemented"));
    }

    void Setup(const media::RtspServerRequest& request, Micros now) {
        const std::string* transport = request.Find("Transport");
        const std::string asked = transport ? *transport : "";
        std::string reply;
        if (asked.find("RTP/AVP/TCP") != std::string::npos) {
            if (m_script.refuseInterleaved) return Reply(now, Status(request, "461 Unsupported Transport"));
            m_interleaved = true;
            auto parsed = media::ParseTransportHeader(asked);
            int rtp = 0, rtcp = 1;
            if (parsed.ok() && parsed.value().interleaved) {
                rtp = parsed.value().interleaved->first;
                rtcp = parsed.value().interleaved->last;
            }
            if (m_script.channels) std::tie(rtp, rtcp) = *m_script.channels;
            m_rtpChannel = rtp;
            reply = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(rtp) + "-" + std::to_string(rtcp);
        } else if (asked.find("multicast") != std::string::npos) {
            m_interleaved = false;
            m_multicast = true;
            reply = "RTP/AVP;multicast;destination=239.77.0.1;port=5004-5005;ttl=1";
        } else {
            if (m_script.refuseUdp) return Reply(now, Status(request, "461 Unsupported Transport"));
            m_interleaved = false;
            auto parsed = media::ParseTransportHeader(asked);
            std::string ports = parsed.ok() && parsed.value().clientPort
                                    ? std::to_string(parsed.value().clientPort->first) + "-" +
                                          std::to_string(parsed.value().clientPort->last)
                                    : "5000-5001";
            if (m_script.clientPorts)
                ports = std::to_string(m_script.clientPorts->first) + "-" + std::to_string(m_script.clientPorts->second);
            reply = "RTP/AVP;unicast;client_port=" + ports + ";server_port=6970-6971";
        }
        if (m_script.ssrc) reply += ";ssrc=" + *m_script.ssrc;
        if (!m_script.source.empty()) reply += ";source=" + m_script.source;
        Reply(now, Ok(request, "Transport: " + reply + "\r\n" + SessionHeader()));
    }

    std::string Packet(std::size_t index, std::uint32_t ssrc) const {
        const std::vector<std::uint8_t>& original = m_stream[index % m_stream.size()];
        std::string packet(original.begin(), original.end());
        const std::uint64_t loop = index / m_stream.size();
        const std::uint16_t seq = static_cast<std::uint16_t>(1000 + index);
        packet[2] = static_cast<char>(seq >> 8);
        packet[3] = static_cast<char>(seq);
        const std::uint32_t ts = media::ReadBe32(original.data() + 4) + static_cast<std::uint32_t>(loop * 8 * 3600);
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
        return packet;
    }

    // The stream: one packet every 1.25 ms inside a picture, one picture
    // every 40 ms (give or take a few), one packet made ahead at a time.
    void Schedule() {
        while (m_playing && !m_script.noRtp && m_streamQueued == 0) {
            if (m_script.stopAfterPictures && picturesSent >= *m_script.stopAfterPictures) return;
            Out out;
            out.at = m_nextPacketAt;
            out.stream = true;
            if (m_script.closeAfterPackets && ClosingConnection() && m_playPackets >= *m_script.closeAfterPackets) {
                out.kind = Out::Kind::Close;
                m_playing = false;
                return Queue(std::move(out));
            }
            std::uint32_t ssrc = m_script.ssrc ? static_cast<std::uint32_t>(std::stoul(*m_script.ssrc, nullptr, 16)) : 0x5EED;
            if (m_script.sendSsrc) ssrc = *m_script.sendSsrc;
            if (m_script.decoyFrom && m_packet == 0 && !m_interleaved) {
                Out decoy = out;
                decoy.kind = Out::Kind::Datagram;
                decoy.datagram = {media::RtspSocket::Rtp, {media::IpAddress::V4Network(*m_script.decoyFrom), 40000}, Packet(0, 0xDEC0)};
                Queue(std::move(decoy));
            }
            std::string packet = Packet(m_packet, ssrc);
            const bool marker = static_cast<std::uint8_t>(packet[1]) & 0x80;
            if (m_interleaved) {
                out.bytes = Frame(m_rtpChannel, packet);
                Queue(std::move(out));
                ++m_playPackets;
            } else if (!m_script.udpLost &&
                       std::find(m_script.udpLose.begin(), m_script.udpLose.end(), m_packet) == m_script.udpLose.end()) {
                out.kind = Out::Kind::Datagram;
                out.datagram = {media::RtspSocket::Rtp, {media::IpAddress::V4Network(m_script.rtpFrom), 6970}, std::move(packet)};
                // The second packet overtakes the first on the path: the first
                // arrives 3 ms after it.
                if (m_script.udpSwapFirst && m_packet == 0) {
                    out.at += 1250 + 3 * kMs;
                    out.stream = false;  // the next one is made meanwhile
                }
                Queue(std::move(out));
                ++m_playPackets;
            }
            ++m_packet;
            if (!marker) {
                m_nextPacketAt += 1250;
                if (m_script.udpLost && !m_interleaved) return;  // nothing arrives: nothing to wait for
                continue;
            }
            ++picturesSent;
            m_nextPacketAt += 40 * kMs - (m_packet % 7) * kMs;
            if (m_script.byeAfterPictures && picturesSent == *m_script.byeAfterPictures) {
                std::string bye = {char(0x81), char(203), 0, 1};
                for (int i = 0; i < 4; ++i) bye += static_cast<char>(ssrc >> (24 - 8 * i));
                Out rtcp;
                rtcp.at = m_nextPacketAt;
                if (m_interleaved) {
                    rtcp.bytes = Frame(m_rtpChannel + 1, bye);
                } else {
                    rtcp.kind = Out::Kind::Datagram;
                    rtcp.datagram = {media::RtspSocket::Rtcp, {media::IpAddress::V4Network(m_script.rtpFrom), 6971}, bye};
                }
                Queue(std::move(rtcp));
                m_playing = false;
            }
            if (m_script.udpLost && !m_interleaved) return;
        }
    }

    static std::string Frame(int channel, const std::string& payload) {
        return std::string("$") + static_cast<char>(channel) + static_cast<char>(payload.size() >> 8) +
               static_cast<char>(payload.size() & 0xFF) + payload;
    }

    CameraScript m_script;
    std::string m_address;                 // where the connection in use went
    std::vector<std::string> m_challenged;  // where a 401 has gone
    std::vector<std::vector<std::uint8_t>> m_stream;
    media::RtspStreamReader m_reader;
    std::deque<Out> m_out;
    bool m_tunnelGet = false;
    std::string m_getHead, m_postHead, m_postBody;
    bool m_postHeadDone = false;
    bool m_playing = false;
    bool m_interleaved = false;
    bool m_multicast = false;
    bool m_redirected = false;
    int m_rtpChannel = 0;
    std::size_t m_packet = 0;
    int m_playPackets = 0;  // sent since the last PLAY, and not lost on the way
    int m_streamQueued = 0;
    Micros m_nextPacketAt = 0;
};

// The platform's side of the answers: the camera checks only that one came.
inline media::AuthProviders Providers() {
    media::AuthProviders providers;
    providers.hash = [](media::DigestHash kind, std::string_view) {
        return std::string(kind == media::DigestHash::Sha256 ? 64 : 32, '0');
    };
    providers.cnonce = [] { return std::string("0a4f113b"); };
    providers.base64 = [](std::string_view bytes) { return media::EncodeBase64(bytes); };
    return providers;
}

// One engine against one scripted camera, on a clock of its own.
struct Harness {
    explicit Harness(CameraScript script, media::RtspSessionSettings settings = Settings())
        : camera(script), engine(With(std::move(settings), script), authorizer) {}

    static media::RtspSessionSettings Settings() {
        media::RtspSessionSettings settings;
        // Bound by the engine as in the component (BindUdpPair), so a new
        // session's pair is a new one.
        settings.clientRtpPort = 0;
        settings.ourSsrc = 0x0BADCAFE;
        settings.tunnelCookie = "0123456789abcdef01234567";
        return settings;
    }
    static media::RtspSessionSettings With(media::RtspSessionSettings settings, const CameraScript& script) {
        settings.url = media::ParseMediaUrl(script.url).value();
        return settings;
    }

    void DoIo() {
        while (std::optional<media::RtspIo> io = engine.NextIo()) {
            ios.push_back(io->kind);
            switch (io->kind) {
            case media::RtspIo::Kind::OpenConnection:
                opened.push_back(io->host + ":" + std::to_string(io->port));
                camera.Accept(opened.back() + (io->tls ? "+tls" : ""));
                connectionOpen = true;
                engine.OnConnectionOpened({media::IpAddress::V4Network(Ip("127.77.0.1")), media::IpAddress::V4Network(Ip("127.0.0.1")),
                                           "127.0.0.1:50123"},
                                          at());
                break;
            case media::RtspIo::Kind::OpenPost:
                camera.AcceptPost();
                engine.OnPostOpened(at());
                break;
            case media::RtspIo::Kind::CloseConnection:
                if (connectionOpen) camera.ClientClosed();
                connectionOpen = false;
                break;
            case media::RtspIo::Kind::Send:
                if (io->socket == media::RtspSocket::Connection) camera.FromClient(io->bytes, now);
                else if (io->socket == media::RtspSocket::Post) camera.FromClientPost(io->bytes, now);
                else camera.FromClientDatagram(io->socket, io->bytes);
                break;
            case media::RtspIo::Kind::BindUdpPair:
                engine.OnUdpBound(nextUdpPort, at());
                nextUdpPort += 2;
                break;
            case media::RtspIo::Kind::BindUdp:
                boundPorts = {io->rtpPort, io->rtcpPort};
                break;
            case media::RtspIo::Kind::JoinMulticast:
                joinedGroup = io->group;
                boundPorts = {io->rtpPort, io->rtcpPort};
                break;
            case media::RtspIo::Kind::CloseUdp:
                ++udpClosed;
                break;
            case media::RtspIo::Kind::Note:
                notes.push_back(io->bytes);
                break;
            }
        }
        // Through the delivery queue, as the component hands them to the sink.
        media::Sample sample;
        while (engine.TakeSample(sample)) delivery.Push(std::move(sample));
        delivery.TakeAll(samples);
    }

    // Runs until `done` holds or `limit` of the clock has passed; true when it held.
    template <typename Done>
    bool RunUntil(Done done, Micros limit) {
        const Micros end = now + limit;
        DoIo();
        for (int rounds = 0; rounds < 200000 && !done(); ++rounds) {
            const std::optional<Micros> cameraAt = connectionOpen || !engine.done() ? camera.NextAt() : std::nullopt;
            const std::optional<media::Instant> engineAt = engine.NextDeadline();
            // A deadline OnTimer has passed and left is a loop that spins in the component.
            if (engineAt && engineAt->micros() < now) {
                ADD_FAILURE() << "the engine's deadline " << engineAt->micros() << " is behind the clock " << now;
                return done();
            }
            Micros next = engineAt ? engineAt->micros() : 0;
            if (cameraAt && (!next || *cameraAt < next)) next = *cameraAt;
            if (!next || next > end) {
                now = end;
                engine.OnTimer(at());
                DoIo();
                return done();
            }
            now = std::max(now, next);
            while (camera.NextAt() && *camera.NextAt() <= now) Deliver(camera.Pop());
            engine.OnTimer(at());
            DoIo();
        }
        return done();
    }

    void Deliver(const ScriptedCamera::Out& out) {
        switch (out.kind) {
        case ScriptedCamera::Out::Kind::Bytes:
            if (connectionOpen) engine.OnReceived(out.bytes, at());
            break;
        case ScriptedCamera::Out::Kind::Datagram:
            engine.OnDatagram(out.datagram.socket, reinterpret_cast<const std::uint8_t*>(out.datagram.bytes.data()),
                              out.datagram.bytes.size(), out.datagram.from, at());
            break;
        case ScriptedCamera::Out::Kind::Close:
            if (!connectionOpen) break;
            connectionOpen = false;
            engine.OnConnectionClosed(at());
            break;
        }
        DoIo();
    }

    bool Connect(Micros limit = 20000 * kMs) {
        engine.Connect(at());
        return RunUntil([&] { return engine.connectSucceeded() || engine.failure().has_value(); }, limit) &&
               engine.connectSucceeded();
    }

    std::string FailureText() const { return engine.failure() ? engine.failure()->text : "(none)"; }

    ScriptedCamera camera;
    media::Authorizer authorizer{"operator", "s3cret", Providers()};
    media::RtspSessionEngine engine;
    // The harness's clock, as the camera's: microseconds; the engine is
    // handed it as a time point.
    Micros now = 1000 * kMs;
    media::Instant at() const { return media::Instant::FromMicros(now); }
    bool connectionOpen = false;
    std::vector<media::RtspIo::Kind> ios;
    std::vector<std::string> opened;
    media::SampleQueue delivery;
    std::vector<media::Sample> samples;
    std::pair<std::uint16_t, std::uint16_t> boundPorts{0, 0};
    std::uint32_t joinedGroup = 0;
    int udpClosed = 0;
    std::uint16_t nextUdpPort = 5000;  // the next pair BindUdpPair gets
    std::vector<std::string> notes;
};

}  // namespace scripted
