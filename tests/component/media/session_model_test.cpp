// Faults the session model (fuzz/fuzz_session_model.cpp) found in the RTSP
// session, each as the smallest exchange that shows it, driven by hand on
// the engine so every byte and every socket request is in view.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "component/media/common/Base64.h"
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

}  // namespace
