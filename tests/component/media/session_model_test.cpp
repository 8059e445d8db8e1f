// Faults the session model (fuzz/fuzz_session_model.cpp) found in the RTSP
// session, each as the smallest exchange that shows it, driven by hand on
// the engine so every byte and every socket request is in view.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "component/media/common/Base64.h"
#include "component/media/rtp/RtpReceiver.h"
#include "component/media/rtsp/RtspSessionEngine.h"
#include "tests/component/media/ScriptedCamera.h"

namespace {

using media::RtspIo;
using media::RtspSessionEngine;

media::IpAddress Ip(const char* text) { return media::IpAddress::V4Network(*media::ParseIpv4(text)); }

std::vector<RtspIo> TakeIo(RtspSessionEngine& engine) {
    std::vector<RtspIo> out;
    while (std::optional<RtspIo> io = engine.NextIo()) {
        if (io->kind != RtspIo::Kind::Note) out.push_back(std::move(*io));
    }
    return out;
}

int Count(const std::vector<RtspIo>& io, RtspIo::Kind kind) {
    int n = 0;
    for (const RtspIo& one : io) n += one.kind == kind;
    return n;
}

// The RTSP the engine put in the tunnel's POST body.
std::string PostedRtsp(const std::vector<RtspIo>& io) {
    std::string out;
    for (const RtspIo& one : io) {
        if (one.kind == RtspIo::Kind::Send && one.socket == media::RtspSocket::Post) out += one.plain;
    }
    return out;
}

// A camera that closes the tunnel behind its 401 (as some close behind
// every answer that ends a request): the engine opens a new tunnel for the
// request it holds, and once both of its connections are open that request
// goes out there, answering the challenge. Seed:
// fuzz/corpus/session_model/tunnel-401-then-close.
TEST(SessionModel, TunnelClosedBehindAChallengeCarriesTheHeldRequestOnTheNewTunnel) {
    media::RtspSessionSettings settings = scripted::Harness::Settings();
    settings.url = media::ParseMediaUrl("axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp").value();
    settings.tunnelCookie = "0123456789abcdef";
    media::Authorizer authorizer("operator", "s3cret", scripted::Providers());
    RtspSessionEngine engine(settings, authorizer);
    media::Instant now = media::Instant::FromMicros(1000000);
    const media::RtspConnectionInfo info{Ip("127.77.0.1"), Ip("127.0.0.1"), "127.0.0.1:50000"};
    const std::string tunnelOk = "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
    auto step = [&](int ms) { now += media::Duration::Millis(ms); };

    engine.Connect(now);
    TakeIo(engine);
    step(1);
    engine.OnConnectionOpened(info, now);
    TakeIo(engine);
    step(1);
    engine.OnReceived(tunnelOk, now);
    TakeIo(engine);
    step(1);
    engine.OnPostOpened(now);
    ASSERT_NE(std::string::npos, PostedRtsp(TakeIo(engine)).find("OPTIONS "));
    step(2);
    engine.OnReceived("RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                      "Connection: close\r\n\r\n",
                      now);
    engine.OnConnectionClosed(now);
    std::vector<RtspIo> io = TakeIo(engine);
    ASSERT_EQ(1, Count(io, RtspIo::Kind::OpenConnection));

    // The second tunnel.
    step(1);
    engine.OnConnectionOpened(info, now);
    TakeIo(engine);
    step(1);
    engine.OnReceived(tunnelOk, now);
    ASSERT_EQ(1, Count(TakeIo(engine), RtspIo::Kind::OpenPost));
    step(1);
    engine.OnPostOpened(now);
    io = TakeIo(engine);
    EXPECT_EQ(0, Count(io, RtspIo::Kind::OpenConnection)) << "the engine left the new tunnel at once";
    EXPECT_EQ(0, Count(io, RtspIo::Kind::CloseConnection));
    const std::string posted = PostedRtsp(io);
    EXPECT_NE(std::string::npos, posted.find("OPTIONS ")) << posted;
    EXPECT_NE(std::string::npos, posted.find("Authorization: Basic ")) << posted;
    EXPECT_EQ(RtspSessionEngine::Phase::Conversing, engine.phase());
}

// --- reception: the source rules' counters and the camera's BYE ---

constexpr std::uint32_t kSsrc = 0x1234ABCD;
const media::SocketAddress kCameraRtp{Ip("127.77.0.1"), 6970};
const media::SocketAddress kCameraRtcp{Ip("127.77.0.1"), 6971};
const media::SocketAddress kElsewhere{Ip("127.77.0.66"), 6971};

std::vector<std::uint8_t> RtpPacket(std::uint16_t seq, std::uint32_t ssrc = kSsrc) {
    // One packet holding a whole intra VOP (marker set).
    std::vector<std::uint8_t> p = {0x80, 0x80 | 96, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                                   0, 0, 0x0E, 0x10, static_cast<std::uint8_t>(ssrc >> 24),
                                   static_cast<std::uint8_t>(ssrc >> 16), static_cast<std::uint8_t>(ssrc >> 8),
                                   static_cast<std::uint8_t>(ssrc)};
    for (std::uint8_t b : {0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x00, 0x41, 0x42, 0x43}) p.push_back(b);
    return p;
}

// An empty receiver report and a BYE of `ssrc` (RFC 3550 §6.6).
std::vector<std::uint8_t> Bye(std::uint32_t ssrc = kSsrc) {
    std::vector<std::uint8_t> p;
    for (std::uint8_t type : {0xC9, 0xCB}) {
        p.insert(p.end(), {static_cast<std::uint8_t>(type == 0xC9 ? 0x80 : 0x81), type, 0x00, 0x01});
        p.insert(p.end(), {static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
                           static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)});
    }
    return p;
}

media::ReceptionPath UdpPath(bool announceSsrc) {
    media::ReceptionPath path;
    path.rtspPeer = Ip("127.77.0.1");
    if (announceSsrc) path.ssrc = kSsrc;
    path.canReport = true;
    path.ourSsrc = 0x0BADCAFE;
    path.cname = "mediaparser@127.0.0.1:50000";
    return path;
}

// What the source rules were given is taken, dropped or still held; a
// datagram of another address held when UDP is left is dropped with it, and
// counted so. Seed: fuzz/faults/session_model/held-rtp-when-udp-is-left.
TEST(SessionModel, RtpHeldWhenUdpIsLeftIsCountedDropped) {
    media::RtpReceiver receiver;
    receiver.SetTrack(96, 90000, {});
    receiver.SetPath(UdpPath(false), 1000);
    const std::vector<std::uint8_t> packet = RtpPacket(100);
    const media::SocketAddress other{Ip("127.77.0.9"), 6970};
    ASSERT_EQ(media::RtpPacketFate::HeldBack, receiver.OnRtp(packet.data(), packet.size(), other, 2000));
    receiver.DropSource();
    const media::RtpSourceCounters c = receiver.counters().source;
    EXPECT_EQ(1u, c.taken + c.droppedAddress + c.droppedSsrc) << "taken " << c.taken << ", dropped for the address "
                                                             << c.droppedAddress << ", for the SSRC " << c.droppedSsrc;
}

// A BYE counts only from the camera: before any RTP has locked the source,
// one from another address that only names the SSRC ssrc= announced is not
// the camera's. Seed: fuzz/faults/session_model/bye-forged-before-any-rtp.
TEST(SessionModel, ByeFromAnotherAddressBeforeAnyRtpIsNotTheCameras) {
    media::RtpReceiver receiver;
    receiver.SetTrack(96, 90000, {});
    receiver.SetPath(UdpPath(true), 1000);
    const std::vector<std::uint8_t> bye = Bye();
    receiver.OnRtcp(bye.data(), bye.size(), kElsewhere, 2000);
    EXPECT_FALSE(receiver.byeReceived());
    receiver.OnRtcp(bye.data(), bye.size(), kCameraRtcp, 3000);
    EXPECT_TRUE(receiver.byeReceived()) << "the camera's own BYE";
}

// The camera's BYE ends the set-up it came on: once UDP is left for RTP
// interleaved, the UDP set-up's BYE (a camera says it when that set-up is
// torn down) does not end the interleaved stream when delivery starts.
// Seed: fuzz/corpus/session_model/bye-of-the-udp-set-up-left.
TEST(SessionModel, ByeOfTheUdpSetUpLeftDoesNotEndTheInterleavedStream) {
    media::RtpReceiver receiver;
    receiver.SetTrack(96, 90000, {});
    receiver.SetPath(UdpPath(true), 1000);
    const std::vector<std::uint8_t> packet = RtpPacket(100);
    ASSERT_EQ(media::RtpPacketFate::Taken, receiver.OnRtp(packet.data(), packet.size(), kCameraRtp, 2000));
    const std::vector<std::uint8_t> bye = Bye();
    receiver.OnRtcp(bye.data(), bye.size(), kCameraRtcp, 3000);
    ASSERT_TRUE(receiver.byeReceived());

    receiver.DropSource();
    media::ReceptionPath interleaved;
    interleaved.interleaved = true;
    receiver.SetPath(interleaved, 4000);
    const std::vector<std::uint8_t> next = RtpPacket(500, 0x5EC0D000);
    receiver.OnInterleaved(0, std::string_view(reinterpret_cast<const char*>(next.data()), next.size()), 5000);
    receiver.Start(6000);
    receiver.OnTimer(7000);
    EXPECT_FALSE(receiver.failure().has_value()) << receiver.failure()->text;
}

}  // namespace
