// The RTSP client conversation as a state machine: a scripted camera answers
// what the client sends, time is a number, and every path (fallback from UDP
// to TCP, interleaved frames, challenges, timeouts, teardown) runs in
// microseconds without a socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "component/media/rtsp/Interleaved.h"
#include "component/media/rtsp/RtspClient.h"
#include "tests/component/media/SplitFeed.h"
#include "tests/component/media/TestMd5.h"

namespace {

using media::kMillis;
using media::Micros;
using media::RtspClient;
using media::RtspEvent;
using RtspFailure = media::FailureKind;
using media::Duration;
using media::Instant;
using media::RtspTransportKind;
using media::RtspTransportMode;
using Kind = RtspEvent::Kind;

Duration Ms(std::int64_t ms) { return Duration::Millis(ms); }

// The session control is * and the track's is relative, so the SETUP URI depends on the base URL
// the DESCRIBE answer gives. There is no a=framerate line: the grace test inserts its own in front
// of a=control:trackID=1, so that text must stay in here exactly once.
const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=test\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
    "a=fmtp:96 profile-level-id=1;config=000001B001000001B58913000001000000012000C48D8800F514043C1463000001B24C61766335382E3133342E313030\r\n"
    "a=control:trackID=1\r\n";

// The platform's side of the answers: MD5 as the RFC has it, SHA-256 not
// offered here, a fixed client nonce and a base64 that only has to be there.
media::AuthProviders TestProviders() {
    media::AuthProviders providers;
    // The algorithm argument is ignored and MD5 always comes back, so a script may only offer
    // challenges that MD5 can answer.
    providers.hash = [](media::DigestHash, std::string_view bytes) { return media::test::TestMd5Hex(bytes); };
    // With a constant cnonce the same challenge gives the same Authorization value on every run.
    providers.cnonce = [] { return std::string("0a4f113b"); };
    // The result does not depend on the input, so tests can check that a Basic Authorization
    // header is present or absent, not what it encodes.
    providers.base64 = [](std::string_view) { return std::string("b3BlcmF0b3I6czNjcmV0"); };
    return providers;
}

// A parameter of a Digest Authorization value, unquoted.
std::string DigestParam(const std::string& header, const std::string& name) {
    // The leading space keeps a search for nonce from stopping inside cnonce. The first parameter
    // is found too, since a space follows the scheme word.
    const std::size_t at = header.find(" " + name + "=");
    if (at == std::string::npos) return "";
    // Steps over the space, the name and the equals sign: for uri that is 3 + 2 = 5 characters
    // from the match, which lands on the opening quote or on the first character of a bare value.
    std::size_t begin = at + name.size() + 2;
    if (begin < header.size() && header[begin] == '"') return header.substr(begin + 1, header.find('"', begin + 1) - begin - 1);
    // A bare value runs to the next comma. For the last parameter find gives npos, and substr cuts
    // the oversized count at the end of the string.
    return header.substr(begin, header.find(',', begin) - begin);
}

// The interleaved frames the client handed out, in order.
struct FrameLog : media::RtspFrameSink {
    // The payload comes as a view that owns no bytes, so it is copied into a string to be compared
    // after the call. Both vectors grow together: index i in one belongs to index i in the other.
    void OnInterleavedFrame(std::uint8_t channel, std::string_view payload, Instant) override {
        channels.push_back(channel);
        payloads.emplace_back(payload);
    }
    std::vector<std::uint8_t> channels;
    std::vector<std::string> payloads;
};

// One client and the camera's side of its connection.
struct Conversation {
    explicit Conversation(RtspTransportMode mode = RtspTransportMode::UdpThenTcp,
                          media::RequestLimits limits = media::RequestLimits())
        : Conversation(Config(mode, limits)) {}
    explicit Conversation(const media::RtspClientConfig& config) {
        // The client is given the address of frames, so frames has to outlive it. Members are
        // destroyed in reverse order of declaration, and client is declared after auth and frames;
        // keep it that way.
        client = std::make_unique<RtspClient>(config, auth, &frames);
    }
    static media::RtspClientConfig Config(RtspTransportMode mode, media::RequestLimits limits = media::RequestLimits()) {
        media::RtspClientConfig config;
        config.url = media::ParseMediaUrl("axrtpu://127.77.0.1:8554/mpeg4/1/media.amp").value();
        config.userAgent = "test";
        config.mode = mode;
        // RTP takes this port and RTCP the next, which is why the UDP SETUP is expected to offer
        // client_port=5000-5001.
        config.clientRtpPort = 5000;
        // Connect began at 0 on the conversation's clock.
        config.connect = media::Budget(Instant(), Duration::Seconds(14));
        config.limits = limits;
        return config;
    }

    // The requests the client has sent since the last call.
    std::vector<media::RtspServerRequest> Sent() {
        // Takes what the client has queued and parses it with the camera's reader, which lives as
        // long as the conversation. After a reconnect a test resets that reader, so nothing from
        // the old connection is carried into the new one.
        std::vector<media::RtspServerRequest> requests;
        const std::string bytes = client->TakeOutput();
        EXPECT_TRUE(cameraSide.Feed(bytes).ok()) << bytes;
        media::RtspItem item;
        // Only requests are kept. The client's answers to the camera's own requests are read and
        // dropped here, so a test that wants to see them has to read TakeOutput itself.
        while (cameraSide.Next(item))
            if (item.kind == media::RtspItem::Kind::Request) requests.push_back(item.request);
        // Each request is logged in the order sent, whichever helper fetched it, so a test can
        // compare the whole conversation at its end.
        for (const auto& r : requests) log.push_back(r.method);
        return requests;
    }
    // The one request sent since the last call, which must be `method`.
    media::RtspServerRequest Expect(const std::string& method) {
        // Uses EXPECT because ASSERT only works in functions that return void. With nothing sent,
        // an empty request comes back and last keeps its old value, so a later Answer would reply
        // to the earlier request.
        std::vector<media::RtspServerRequest> requests = Sent();
        EXPECT_EQ(requests.size(), 1u) << "expected only " << method;
        if (requests.empty()) return {};
        EXPECT_EQ(requests.back().method, method);
        // Answer replies to this request, so a script alternates Expect and Answer. Sent alone
        // does not set it.
        last = requests.back();
        return requests.back();
    }
    static std::string Reply(const media::RtspServerRequest& to, const std::string& status, const std::string& headers = "",
                             const std::string& body = "") {
        // Echoes the CSeq of the request given, or 0 when it had none. Being static and taking the
        // request as an argument, it can also answer an older request than the last one. Each line
        // in headers must bring its own CRLF.
        std::string reply = "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(to.cseq.value_or(0)) + "\r\n" + headers;
        // The length goes in only with a body; without it a reader on a byte stream could not tell
        // where the body ends and the next message begins.
        if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return reply + "\r\n" + body;
    }
    void Answer(const std::string& status, const std::string& headers = "", const std::string& body = "") {
        // The answer arrives at the current time. To give a request a round trip, move now between
        // Expect and Answer.
        client->OnReceived(Reply(last, status, headers, body), now);
    }
    void Advance(Duration by) {
        // Runs the timers due up to this moment one by one, each at its own deadline, so a timer
        // set by an earlier one still fires at its proper time within the same step.
        const Instant until = now + by;
        // Timers fire in order, as the caller's loop would fire them.
        for (std::optional<Instant> next = client->NextDeadline(); next && *next <= until; next = client->NextDeadline()) {
            // A deadline that is already past must not turn the clock back, so the later of the
            // two times counts.
            now = std::max(now, *next);
            client->OnTimer(now);
            // If firing left the deadline where it was, going round again would never end; the
            // loop stops and the time still moves on below.
            if (client->NextDeadline() == next) break;
        }
        now = until;
        // One last tick at the end of the step, even when no deadline fell inside it.
        client->OnTimer(now);
    }
    std::vector<Kind> Events() {
        std::vector<Kind> kinds;
        // Empties the client's queue, so the next call returns only what happened in between. It
        // is also the one place where failure and failureText are filled: call it before checking
        // either.
        while (auto event = client->NextEvent()) {
            kinds.push_back(event->kind);
            if (event->kind == Kind::Failed) {
                failure = event->failure.kind;
                failureText = event->failure.text;
            }
        }
        return kinds;
    }
    // OPTIONS and DESCRIBE answered, SETUP sent.
    void UpToSetup(const std::string& sdp = kSdp) {
        // Leaves last at the SETUP, ready for Answer. It works in either transport mode, since the
        // SETUP's Transport header is left for the caller to check.
        client->Start(now);
        Expect("OPTIONS");
        Answer("200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
        Expect("DESCRIBE");
        Answer("200 OK", "Content-Base: rtsp://127.77.0.1:8554/mpeg4/1/media.amp/\r\nContent-Type: application/sdp\r\n", sdp);
        Expect("SETUP");
    }
    // Over TCP, session S1 with a 4 s timeout, the first RTP in.
    void StreamingWithKeepAlivesEveryTwoSeconds() {
        // Needs a conversation in Tcp mode, because the SETUP is answered with interleaved
        // channels straight away.
        UpToSetup();
        // A keep-alive goes out at half the session timeout: with 4 s the first is due 2 s after
        // this helper returns, as the clock stands still inside it.
        Answer("200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: S1;timeout=4\r\n");
        Expect("PLAY");
        Answer("200 OK");
        client->OnVideoRtp(now);
    }
    void AnswerSetupAndPlay(const std::string& transport) {
        // The SETUP must be the request in flight. The session timeout of 60 s is long enough that
        // no keep-alive gets into the waits for RTP that follow.
        Answer("200 OK", "Transport: " + transport + "\r\nSession: 12345678;timeout=60\r\n");
        Expect("PLAY");
        Answer("200 OK", "Session: 12345678\r\nRange: npt=0.000-\r\n");
    }

    // The camera's first 401 (to OPTIONS, Digest) answered and taken: from
    // then on every request to the camera named carries credentials.
    void ChallengedOnOptions() {
        // Must be called on a conversation that has not started yet; on return OPTIONS is answered
        // and the DESCRIBE is still to be fetched.
        client->Start(now);
        Expect("OPTIONS");
        Answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"\r\n");
        // A failing ASSERT leaves only this helper, not the test that called it. That is why the
        // helper returns void and why checks after it may fail as well.
        ASSERT_NE(Expect("OPTIONS").Find("Authorization"), nullptr);
        Answer("200 OK");
    }

    media::Authorizer auth{"operator", "s3cret", TestProviders()};
    FrameLog frames;
    std::unique_ptr<RtspClient> client;
    media::RtspStreamReader cameraSide;
    // The request Answer replies to, set by Expect, or by hand where a test goes through Sent.
    media::RtspServerRequest last;
    // Methods of every request fetched so far. A request still waiting in the client's output is
    // not in it.
    std::vector<std::string> log;
    // Empty until Events has seen a Failed event, so comparing it with an expected kind also fails
    // when the client never failed.
    std::optional<RtspFailure> failure;
    std::string failureText;
    // The clock starts at 1 s while connect's budget counts from 0, so of the 14 s there are 13
    // left when a test calls Start.
    Instant now = Instant::FromMicros(1000 * kMillis);
};

std::string Frame(std::uint8_t channel, const std::string& payload) {
    // The interleaved header is a dollar sign, the channel and the length as two bytes, high byte
    // first. A payload of 300 bytes gives 0x01 0x2C. The casts are needed because a braced list of
    // char allows no narrowing, and the length has to fit in 16 bits.
    std::string frame = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size() & 0xFF)};
    return frame + payload;
}

TEST(RtspClient, UdpSessionStreamsOnceVideoRtpArrives) {
    Conversation c;
    c.UpToSetup();
    EXPECT_NE(c.last.Find("Transport")->find("client_port=5000-5001"), std::string::npos);
    c.AnswerSetupAndPlay("RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001;source=127.0.0.1;ssrc=0000BEEF");
    EXPECT_EQ(c.Events(), (std::vector<Kind>{Kind::Described, Kind::TransportReady, Kind::Playing}));
    // The answer to PLAY alone is Playing, not streaming; that takes a video packet reported
    // through OnVideoRtp.
    EXPECT_FALSE(c.client->streaming());
    EXPECT_EQ(c.client->transportKind(), RtspTransportKind::Udp);
    EXPECT_EQ(c.client->transport().source, "127.0.0.1");
    // The ssrc in a Transport header is hexadecimal without a prefix, so 0000BEEF must be read as
    // 0xBEEF.
    EXPECT_EQ(*c.client->transport().ssrc, 0xBEEFu);
    // The packet comes in the last millisecond of the wait. Asking the client for the grace in
    // force keeps the test right if the defaults change.
    c.Advance(*c.client->udpGraceInForce() - Ms(1));
    c.client->OnVideoRtp(c.now);
    EXPECT_TRUE(c.client->streaming());
    // The earlier events were already drained, so Streaming has to be the only new one.
    EXPECT_EQ(c.Events(), (std::vector<Kind>{Kind::Streaming}));
    EXPECT_EQ(c.client->track().payloadType, 96);
}

// The three ways to RTP over the RTSP connection in one connect: UDP refused,
// UDP answered but nothing arrives, and TCP from the start.
TEST(RtspClient, FallsBackToInterleavedWithinTheSameConnect) {
    struct Case {
        const char* name;
        RtspTransportMode mode;
        const char* udpAnswer;  // nullptr: no UDP SETUP at all
        bool udpSetUp;          // the UDP SETUP succeeded and PLAY went out
        // The full list of requests in order. A refused UDP SETUP leaves no session, so there is
        // no TEARDOWN; a UDP session that was set up and stayed silent is torn down before the
        // second SETUP.
        std::vector<std::string> methods;
    };
    const Case cases[] = {
        {"461 to UDP", RtspTransportMode::UdpThenTcp, "461 Unsupported Transport", false,
         {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"}},
        {"another error to UDP", RtspTransportMode::UdpThenTcp, "500 Internal Server Error", false,
         {"OPTIONS", "DESCRIBE", "SETUP", "SETUP", "PLAY"}},
        {"UDP lost on the way", RtspTransportMode::UdpThenTcp, "200 OK", true,
         {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN", "SETUP", "PLAY"}},
        {"interleaved from the start", RtspTransportMode::Tcp, nullptr, false, {"OPTIONS", "DESCRIBE", "SETUP", "PLAY"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(k.mode);
        c.UpToSetup();
        // The same instant at which a Conversation's clock starts, so the difference at the end is
        // the time the whole connect took.
        const Instant connectStart = Instant::FromMicros(1000 * kMillis);
        if (k.udpAnswer) {
            EXPECT_NE(c.last.Find("Transport")->find("RTP/AVP;unicast;client_port="), std::string::npos);
            if (k.udpSetUp) {
                c.AnswerSetupAndPlay("RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001");
                // Stops 1 ms short of the grace to show that the client does not give up early;
                // the next millisecond has to bring the TEARDOWN.
                c.Advance(*c.client->udpGraceInForce() - Ms(1));
                EXPECT_TRUE(c.Sent().empty()) << "nothing within the grace";
                c.Advance(Ms(1));
                EXPECT_EQ(c.Expect("TEARDOWN").Find("Session") != nullptr, true);
                // The TCP SETUP waits for this answer, so it is only expected after it.
                c.Answer("200 OK");
            } else {
                c.Answer(k.udpAnswer);
            }
            // The UDP cases need a second SETUP. In Tcp mode the one fetched by UpToSetup already
            // asks for interleaved channels, so both ways meet at the checks below.
            c.Expect("SETUP");
        }
        EXPECT_NE(c.last.Find("Transport")->find("RTP/AVP/TCP;unicast;interleaved=0-1"), std::string::npos);
        EXPECT_EQ(c.last.Find("Session"), nullptr) << "a new session, not the torn-down one";
        // The camera grants channels 2-3 although 0-1 were offered, which shows that the client
        // goes by the answer and not by its own request.
        c.Answer("200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=1\r\nSession: ABCD;timeout=30\r\n");
        c.Expect("PLAY");
        EXPECT_EQ(*c.last.Find("Session"), "ABCD");
        EXPECT_EQ(c.last.Find("Range"), nullptr) << "a Range makes GStreamer's server seek past its intra VOP";
        // The answer to PLAY and two frames arrive in one read. The frames right behind the reply
        // must reach the sink, in order and on the granted channels.
        c.client->OnReceived(Conversation::Reply(c.last, "200 OK", "Session: ABCD\r\n") + Frame(2, "rtp-1") + Frame(3, "rtcp"),
                             c.now);
        std::vector<Kind> events = c.Events();
        EXPECT_EQ(c.client->transportKind(), RtspTransportKind::Interleaved);
        EXPECT_EQ(c.client->rtpChannel(), 2);
        EXPECT_EQ(c.client->rtcpChannel(), 3);
        EXPECT_EQ(c.client->fellBackToTcp(), k.mode == RtspTransportMode::UdpThenTcp);
        // Giving up UDP is reported exactly once, whether the camera refused it or nothing
        // arrived; starting with TCP reports none.
        EXPECT_EQ(std::count(events.begin(), events.end(), Kind::TransportDropped), k.udpAnswer ? 1 : 0);
        EXPECT_EQ(c.frames.payloads, (std::vector<std::string>{"rtp-1", "rtcp"}));
        EXPECT_EQ(c.frames.channels, (std::vector<std::uint8_t>{2, 3}));
        c.client->OnVideoRtp(c.now);
        EXPECT_TRUE(c.client->streaming());
        // Only the case with lost UDP moves the clock, by the length of the grace, so the bound is
        // on what the fall-back costs.
        EXPECT_LT(c.now - connectStart, Ms(3000)) << "connect to first RTP, with UDP dropped";
        EXPECT_EQ(c.log, k.methods);
    }
}

// The wait for the first UDP RTP is PLAY's round trip and three picture
// times (a=framerate, else 10 a second), within the floor and the ceiling;
// RTP within it streams over UDP, none by its end tears UDP down.
TEST(RtspClient, TheUdpGraceFollowsPlaysRoundTripAndThePictureTime) {
    // The grace is the round trip plus three picture times, held between 300 and 700 ms. At 25 a
    // second a picture takes 40 ms: 1 + 120 = 121 is raised to 300, 250 + 120 = 370 stands, 800 +
    // 120 = 920 is cut to 700. At 12.5 a second it is 200 + 240 = 440, without a rate 50 + 300 =
    // 350, and at 2 a second 10 + 1500 is cut to 700.
    const struct {
        const char* name;
        const char* framerate;  // the SDP's line, or empty
        Duration playRoundTrip;
        Duration grace;
    } cases[] = {
        {"loopback, 25 a second: the floor", "a=framerate:25\r\n", Ms(1), Ms(300)},
        {"250 ms round trip, 25 a second", "a=framerate:25\r\n", Ms(250), Ms(370)},
        {"12.5 a second, 200 ms round trip", "a=framerate:12.5\r\n", Ms(200), Ms(440)},
        {"no a=framerate, 50 ms round trip", "", Ms(50), Ms(350)},
        {"2 a second: the ceiling", "a=framerate:2\r\n", Ms(10), Ms(700)},
        {"800 ms round trip: the ceiling", "a=framerate:25\r\n", Ms(800), Ms(700)},
    };
    for (const auto& k : cases) {
        for (const bool rtpInTime : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (rtpInTime ? ", RTP just in time" : ", no RTP"));
            media::RtspClientConfig config = Conversation::Config(RtspTransportMode::UdpThenTcp);
            // udpGrace is the ceiling, set here so that the table does not depend on the default.
            config.udpGrace = Ms(700);
            Conversation c(config);
            std::string sdp = kSdp;
            // Inserted before the track's control line, the rate belongs to the video section and
            // not to the session.
            sdp.insert(sdp.find("a=control:trackID=1"), k.framerate);
            c.UpToSetup(sdp);
            c.Answer("200 OK", "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001\r\nSession: 1\r\n");
            c.Expect("PLAY");
            // Moves the clock without running timers, so the time between PLAY and its answer is
            // exactly the round trip the client measures.
            c.now += k.playRoundTrip;
            c.Answer("200 OK");
            EXPECT_EQ(c.client->udpGraceInForce(), k.grace);
            c.Advance(k.grace - Ms(1));
            EXPECT_TRUE(c.Sent().empty());
            if (rtpInTime) {
                c.client->OnVideoRtp(c.now);
                // Goes past the end of the grace: once RTP has arrived, the old deadline must not
                // tear the session down.
                c.Advance(Ms(1));
                EXPECT_TRUE(c.client->streaming());
                EXPECT_TRUE(c.Sent().empty());
            } else {
                c.Advance(Ms(1));
                c.Expect("TEARDOWN");
            }
        }
    }
}

// A camera that closes the connection after TEARDOWN: SETUP goes over a new one.
TEST(RtspClient, FallbackGoesOnOverANewConnectionWhenTheCameraClosesAfterTeardown) {
    Conversation c;
    c.UpToSetup();
    c.AnswerSetupAndPlay("RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001");
    // Ends the grace without a packet, which makes the client send TEARDOWN and start the change
    // to TCP.
    c.Advance(*c.client->udpGraceInForce());
    c.Expect("TEARDOWN");
    // The close takes the place of the TEARDOWN's answer. At this point it is no failure: the
    // client asks for a new connection with Reconnect and holds the SETUP back until OnConnected.
    c.client->OnConnectionClosed(c.now);
    EXPECT_TRUE(c.Sent().empty()) << "nothing on the closed connection";
    std::vector<Kind> events = c.Events();
    EXPECT_NE(std::find(events.begin(), events.end(), Kind::Reconnect), events.end());
    c.client->OnConnected(c.now);
    // The camera's reader starts afresh with the new connection, before the first bytes from it
    // are fed in by Expect.
    c.cameraSide.Reset();
    c.Expect("SETUP");
    EXPECT_NE(c.last.Find("Transport")->find("RTP/AVP/TCP"), std::string::npos);
}

TEST(RtspClient, EveryFailureComesWithinTheConnectBudget) {
    struct Case {
        const char* name;
        RtspTransportMode mode;
        // Counted in the order sent: 2 means OPTIONS and DESCRIBE were answered and SETUP was not;
        // 4 means PLAY was answered too, and everything after it goes unanswered.
        int answered;  // requests answered before the camera goes silent
        RtspFailure failure;
    };
    // OPTIONS, DESCRIBE, SETUP, PLAY are answered in turn; then silence.
    const Case cases[] = {
        {"silent after accept", RtspTransportMode::UdpThenTcp, 0, RtspFailure::Timeout},
        {"silent after DESCRIBE", RtspTransportMode::UdpThenTcp, 2, RtspFailure::Timeout},
        {"no RTP over UDP, TEARDOWN unanswered", RtspTransportMode::UdpThenTcp, 4, RtspFailure::Timeout},
        {"no RTP over TCP", RtspTransportMode::Tcp, 4, RtspFailure::NoRtp},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(k.mode);
        c.client->Start(c.now);
        const Instant start = c.now;
        const char* replies[] = {"200 OK", "200 OK", "200 OK", "200 OK"};
        for (int i = 0; i < k.answered; ++i) {
            // The method differs from one round to the next, so the request is fetched with Sent
            // and put in last by hand for Answer to use.
            std::vector<media::RtspServerRequest> sent = c.Sent();
            ASSERT_EQ(sent.size(), 1u);
            c.last = sent[0];
            if (sent[0].method == "DESCRIBE")
                c.Answer(replies[i], "Content-Type: application/sdp\r\n", kSdp);
            else if (sent[0].method == "SETUP")
                c.Answer(replies[i], std::string("Session: 1\r\nTransport: ") +
                                         (k.mode == RtspTransportMode::Tcp ? "RTP/AVP/TCP;interleaved=0-1" : "RTP/AVP;unicast") +
                                         "\r\n");
            else
                c.Answer(replies[i]);
        }
        // At most 200 steps of 100 ms, which is 20 s and well past the budget. A client that never
        // gave up would leave the loop unfailed and be caught by the checks below.
        for (int step = 0; step < 200 && !c.client->failed(); ++step) c.Advance(Ms(100));
        c.Events();
        EXPECT_TRUE(c.client->failed());
        // Over UDP the silence ends in a request without an answer, the TEARDOWN, so it is a
        // Timeout. Over TCP there is nothing to fall back to and the missing RTP itself is the
        // reason.
        EXPECT_EQ(c.failure, k.failure) << c.failureText;
        EXPECT_LE(c.now - start, Ms(14000));
    }
}

TEST(RtspClient, AnswersChallengesAndGivesUpOnRefusedCredentials) {
    Conversation c;
    c.client->Start(c.now);
    c.Expect("OPTIONS");
    c.Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
    media::RtspServerRequest again = c.Expect("OPTIONS");
    // The first 401 is a question, not a refusal: the same request goes out again, now with
    // credentials.
    ASSERT_NE(again.Find("Authorization"), nullptr);
    EXPECT_GT(*again.cseq, 1u) << "a new CSeq for the answer";
    c.Answer("200 OK");
    c.Expect("DESCRIBE");
    // How many refusals it takes is left open, only that at most three end it. If the client were
    // still going after them, failure would be empty and the check below would fail.
    for (int i = 0; i < 3; ++i) {
        c.Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
        if (c.client->failed()) break;
        c.Expect("DESCRIBE");
    }
    c.Events();
    EXPECT_EQ(c.failure, RtspFailure::Unauthorized);
}

// A camera that calls every nonce stale gets answers until the attempts
// limit, then the connect ends as unauthorized: the limit in force stops it.
TEST(RtspClient, TheAttemptsLimitEndsAStaleNonceLoop) {
    // With a limit of 4 the 401s to the first three requests are each answered and the fourth ends
    // the connect; with 2 the second one does. The limit counts requests sent, including the first
    // without credentials.
    for (int maxAttempts : {4, 2}) {
        SCOPED_TRACE(maxAttempts);
        media::RequestLimits limits;
        limits.maxAttempts = maxAttempts;
        Conversation c(RtspTransportMode::Tcp, limits);
        c.client->Start(c.now);
        c.Expect("OPTIONS");
        int sent = 1;
        // The bound of 10 lies above both limits, so a client without a working limit would end
        // the loop with a count that does not match.
        for (int nonce = 1; nonce < 10 && !c.client->failed(); ++nonce) {
            // Each challenge has a new nonce, and from the second on stale=true, which says that
            // only the nonce was too old. Refused credentials would end the connect sooner, so
            // this form is what brings the attempts limit into play.
            c.Answer("401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"n" +
                                             std::to_string(nonce) + "\"" + (nonce > 1 ? ", stale=true" : "") + "\r\n");
            if (c.client->failed()) break;
            c.Expect("OPTIONS");
            ++sent;
        }
        c.Events();
        EXPECT_EQ(sent, maxAttempts);
        EXPECT_EQ(c.failure, RtspFailure::Unauthorized);
        EXPECT_EQ(c.failureText, "401 Unauthorized: the camera still refuses OPTIONS after " + std::to_string(maxAttempts) +
                                     " requests, the most we send for one");
        // The last 401 must not leave one more request in the output.
        EXPECT_TRUE(c.Sent().empty());
    }
}

// Failure texts say the times and limits in force, not the defaults.
TEST(RtspClient, FailureTextsFollowTheSettings) {
    struct Case {
        const char* name;
        // Changes the configuration before the client is built from it.
        std::function<void(media::RtspClientConfig&)> set;
        std::function<void(Conversation&)> run;
        RtspFailure failure;
        const char* text;
    };
    // The camera never answers OPTIONS. The steps cover 20 s, longer than any time limit in the
    // table that uses this script.
    auto silentAfterOptions = [](Conversation& c) {
        c.client->Start(c.now);
        c.Expect("OPTIONS");
        for (int step = 0; step < 200 && !c.client->failed(); ++step) c.Advance(Ms(100));
    };
    // PLAY is answered but OnVideoRtp is never called, so what runs out is the wait for the first
    // packet.
    auto noRtpAfterPlay = [](Conversation& c) {
        c.UpToSetup();
        c.AnswerSetupAndPlay("RTP/AVP/TCP;unicast;interleaved=0-1");
        for (int step = 0; step < 200 && !c.client->failed(); ++step) c.Advance(Ms(100));
    };
    // Absolute paths stay on the same camera, so the first redirect repeats OPTIONS on the same
    // connection. With a limit of one, the second 302 has to fail.
    auto redirectedTwice = [](Conversation& c) {
        c.client->Start(c.now);
        c.Expect("OPTIONS");
        c.Answer("302 Found", "Location: /a\r\n");
        c.Expect("OPTIONS");
        c.Answer("302 Found", "Location: /b\r\n");
    };
    // Times in the texts read as a person would write them: 1500 ms is 1.5 s and 750 ms stays 750
    // ms. Where connect's budget ends the wait, the text names the whole budget: 2 s counted from
    // 0, although the clock starts at 1 s and only one second is left.
    const Case cases[] = {
        // Without connect's budget (the client alone), its own times.
        {"request timeout 5 s", [](media::RtspClientConfig& k) { k.connect.reset(); }, silentAfterOptions,
         RtspFailure::Timeout, "no response from camera to OPTIONS within 5 s"},
        {"request timeout 1.5 s",
         [](media::RtspClientConfig& k) {
             // While a connect budget is set, the wait for an answer follows it. It has to be
             // removed for requestTimeout to decide.
             k.connect.reset();
             k.requestTimeout = Ms(1500);
         },
         silentAfterOptions, RtspFailure::Timeout, "no response from camera to OPTIONS within 1.5 s"},
        // Inside connect an answer and the first RTP may take what is left of it.
        {"an answer inside connect's budget", [](media::RtspClientConfig& k) { k.connect = media::Budget(Instant(), Ms(2000)); },
         silentAfterOptions, RtspFailure::Timeout, "no response from camera to OPTIONS before connect ran out of time (2 s)"},
        {"first RTP 5 s", [](media::RtspClientConfig& k) { k.connect.reset(); }, noRtpAfterPlay, RtspFailure::NoRtp,
         "no RTP from camera over the RTSP connection (TCP) within 5 s of PLAY"},
        {"first RTP 750 ms",
         [](media::RtspClientConfig& k) {
             // As with the request timeout, firstRtpTimeout only decides once the connect budget
             // is out of the way.
             k.connect.reset();
             k.firstRtpTimeout = Ms(750);
         },
         noRtpAfterPlay, RtspFailure::NoRtp, "no RTP from camera over the RTSP connection (TCP) within 750 ms of PLAY"},
        {"first RTP inside connect's budget", [](media::RtspClientConfig&) {}, noRtpAfterPlay, RtspFailure::NoRtp,
         "no RTP from camera over the RTSP connection (TCP) before connect ran out of time (14 s)"},
        {"one redirect", [](media::RtspClientConfig& k) { k.limits.maxRedirects = 1; }, redirectedTwice,
         RtspFailure::ServerStatus, "camera redirected more than once (last 302 Found)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Tcp mode keeps the fall-back from UDP out of these runs, so each text is about the one
        // limit its case sets.
        media::RtspClientConfig config = Conversation::Config(RtspTransportMode::Tcp);
        k.set(config);
        Conversation c(config);
        k.run(c);
        c.Events();
        EXPECT_EQ(c.failure, k.failure);
        EXPECT_EQ(c.failureText, k.text);
    }
}

// A failure is kept with the request it concerns, the camera's status and
// its text; whatever comes after it changes nothing and sends nothing.
TEST(RtspClient, AFailureIsKeptWithItsRequestAndStatus) {
    struct Case {
        const char* name;
        std::function<void(Conversation&)> run;
        RtspFailure kind;
        // Empty when the failure concerns no request, as with a connection lost while streaming;
        // status is 0 when the camera sent none.
        const char* method;
        int status;
    };
    const Case cases[] = {
        {"404 to DESCRIBE",
         [](Conversation& c) {
             c.client->Start(c.now);
             c.Expect("OPTIONS");
             c.Answer("200 OK");
             c.Expect("DESCRIBE");
             c.Answer("404 Not Found");
         },
         RtspFailure::NotFound, "DESCRIBE", 404},
        {"credentials refused",
         [](Conversation& c) {
             // OPTIONS was settled with Digest. The Basic challenge to DESCRIBE is a new one and
             // is answered once; the second 401 to those credentials is the refusal.
             c.ChallengedOnOptions();
             c.Expect("DESCRIBE");
             c.Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
             c.Expect("DESCRIBE");
             c.Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
         },
         RtspFailure::Unauthorized, "DESCRIBE", 401},
        {"SETUP unanswered",
         [](Conversation& c) {
             c.UpToSetup();
             // More than the 13 s that are left, so the deadline surely falls within this step.
             c.Advance(Ms(14000));  // what is left of connect
         },
         RtspFailure::Timeout, "SETUP", 0},
        {"454 to PLAY",
         [](Conversation& c) {
             c.UpToSetup();
             c.Answer("200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 5\r\n");
             c.Expect("PLAY");
             c.Answer("454 Session Not Found");
         },
         RtspFailure::SessionEnded, "PLAY", 454},
        {"closed while streaming",
         [](Conversation& c) {
             c.StreamingWithKeepAlivesEveryTwoSeconds();
             c.client->OnConnectionClosed(c.now);
         },
         RtspFailure::ConnectionLost, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(RtspTransportMode::Tcp);
        k.run(c);
        c.Events();
        ASSERT_TRUE(c.client->failed());
        const media::Failure* error = c.client->error();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, k.kind);
        EXPECT_EQ(error->method, k.method);
        // The CSeq is there exactly when there is a method: both name the request that failed.
        EXPECT_EQ(error->cseq.has_value(), *k.method != '\0');
        if (error->cseq) EXPECT_EQ(*error->cseq, *c.last.cseq);
        EXPECT_EQ(error->status, k.status);
        EXPECT_EQ(error->text, c.failureText);
        EXPECT_STREQ(c.client->stateName(), "failed");
        // A copy, because error points to the client's own record, which would show a later change
        // on both sides of the comparison.
        const media::Failure before = *error;
        // Everything after: replies, frames, closes, timers, teardown.
        c.client->OnReceived(Conversation::Reply(c.last, "200 OK") + Frame(0, "late"), c.now);
        c.client->OnConnectionClosed(c.now);
        c.client->OnVideoRtp(c.now);
        // A minute without any timer having an effect: a failed client has no keep-alive, no
        // timeout and no retry left.
        c.Advance(Ms(60000));
        c.client->Teardown(c.now);
        c.client->SendInterleaved(1, "rtcp");
        EXPECT_TRUE(c.client->TakeOutput().empty());
        EXPECT_TRUE(c.Events().empty());
        // Without a deadline the caller's loop has nothing left to wait for.
        EXPECT_FALSE(c.client->NextDeadline());
        EXPECT_EQ(c.client->error()->text, before.text);
        EXPECT_EQ(c.client->error()->kind, before.kind);
        EXPECT_TRUE(c.frames.payloads.empty() || k.kind == RtspFailure::ConnectionLost);
    }
}

// What NextDeadline says is what OnTimer acts on: a microsecond before it
// nothing happens, at it something does, in each state that waits.
TEST(RtspClient, TheTimerFiresAtTheDeadlineItAnnounced) {
    struct Case {
        const char* name;
        RtspTransportMode mode;
        std::function<void(Conversation&)> run;
        const char* state;
    };
    const Case cases[] = {
        {"an answer", RtspTransportMode::Tcp, [](Conversation& c) { c.UpToSetup(); }, "setting up"},
        {"UDP RTP after PLAY", RtspTransportMode::UdpThenTcp,
         [](Conversation& c) {
             c.UpToSetup();
             c.AnswerSetupAndPlay("RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001");
         },
         "waiting for RTP"},
        {"RTP over TCP after PLAY", RtspTransportMode::Tcp,
         [](Conversation& c) {
             c.UpToSetup();
             c.AnswerSetupAndPlay("RTP/AVP/TCP;unicast;interleaved=0-1");
         },
         "waiting for RTP"},
        {"a keep-alive", RtspTransportMode::Tcp, [](Conversation& c) { c.StreamingWithKeepAlivesEveryTwoSeconds(); },
         "streaming"},
        {"the TEARDOWN's answer", RtspTransportMode::Tcp,
         [](Conversation& c) {
             c.StreamingWithKeepAlivesEveryTwoSeconds();
             c.client->Teardown(c.now);
         },
         "tearing down"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(k.mode);
        k.run(c);
        // Requests and events from the setup are cleared away, so whatever shows up later was
        // caused by the timer.
        c.Sent();
        c.Events();
        EXPECT_STREQ(c.client->stateName(), k.state);
        const std::optional<Instant> deadline = c.client->NextDeadline();
        ASSERT_TRUE(deadline);
        ASSERT_GT(*deadline, c.now);
        // The client is ticked directly and the conversation's clock stays put, so the time given
        // here is the only one the client sees. The early tick must neither act nor move the
        // deadline.
        c.client->OnTimer(*deadline - Duration::FromMicros(1));
        EXPECT_TRUE(c.Sent().empty());
        EXPECT_TRUE(c.Events().empty());
        EXPECT_EQ(c.client->NextDeadline(), deadline);
        c.client->OnTimer(*deadline);
        // A single bar on purpose: with two, a sent request would skip Events and leave its queue
        // undrained. Some states act by sending, others only by an event, so either counts.
        const bool acted = !c.Sent().empty() | !c.Events().empty();
        EXPECT_TRUE(acted);
        // A deadline that stayed after firing would make a caller that sleeps until NextDeadline
        // spin.
        EXPECT_NE(c.client->NextDeadline(), deadline);
    }
}

// RTP may overtake the answer to PLAY; a camera that closes the connection
// right after its first packet has still streamed.
TEST(RtspClient, RtpBeforeThePlayAnswerCounts) {
    Conversation c;
    c.UpToSetup();
    c.Answer("200 OK", "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001\r\nSession: 1\r\n");
    c.Expect("PLAY");
    // The packet comes while PLAY is still unanswered. The client remembers it but does not stream
    // until the answer is in.
    c.client->OnVideoRtp(c.now);
    EXPECT_FALSE(c.client->streaming());
    c.Answer("200 OK");
    EXPECT_TRUE(c.client->streaming());
    c.client->OnConnectionClosed(c.now);
    // The order is the same as in a usual connect, with Playing before Streaming, although the
    // packet came first. The close after it adds a failure and takes nothing back.
    EXPECT_EQ(c.Events(), (std::vector<Kind>{Kind::Described, Kind::TransportReady, Kind::Playing, Kind::Streaming,
                                             Kind::Failed}));
    EXPECT_EQ(c.failure, RtspFailure::ConnectionLost);
}

// PLAY's RTP-Info is kept as sent, with the URL the track was set up at,
// for the receiver to start its sequence from (RFC 2326 12.33); the answer
// to a later PLAY (after the fall-back) replaces it.
TEST(RtspClient, PlayAnswersRtpInfoIsKept) {
    Conversation c;
    c.UpToSetup();
    c.Answer("200 OK", "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001\r\nSession: 1\r\n");
    c.Expect("PLAY");
    // Empty until PLAY is answered; no other reply fills it.
    EXPECT_EQ(c.client->playRtpInfo(), "");
    c.Answer("200 OK", "RTP-Info: url=rtsp://127.77.0.1:8554/mpeg4/1/media.amp/trackID=1;seq=4711;rtptime=99\r\n");
    EXPECT_EQ(c.client->playRtpInfo(), "url=rtsp://127.77.0.1:8554/mpeg4/1/media.amp/trackID=1;seq=4711;rtptime=99");
    // The same URL as in the RTP-Info above, so a receiver can find the entry of its own track by
    // comparing the two.
    EXPECT_EQ(c.client->controlUrl(), "rtsp://127.77.0.1:8554/mpeg4/1/media.amp/trackID=1");
}

TEST(RtspClient, KeepsTheSessionAliveAndIgnoresTheAnswers) {
    Conversation c(RtspTransportMode::Tcp);
    c.StreamingWithKeepAlivesEveryTwoSeconds();
    // One millisecond short of half the 4 s timeout, so nothing may go out yet; the next one
    // brings the keep-alive.
    c.Advance(Ms(1999));
    EXPECT_TRUE(c.Sent().empty());
    c.Advance(Ms(1));
    media::RtspServerRequest keepAlive = c.Expect("GET_PARAMETER");
    // The keep-alive has to name the session, since that is what it keeps from expiring.
    EXPECT_EQ(*keepAlive.Find("Session"), "S1");
    // The answer, frames around it, and a request from the camera.
    c.client->OnReceived(Frame(0, "a") + Conversation::Reply(keepAlive, "200 OK") + Frame(0, "b") +
                             "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n" + Frame(1, "c"),
                         c.now);
    c.Events();
    EXPECT_EQ(c.frames.payloads, (std::vector<std::string>{"a", "b", "c"}));
    // The answer to a keep-alive is only counted. It changes no state, and the frames on both
    // sides of it still reach the sink.
    EXPECT_EQ(c.client->ignoredResponses(), 1u);
    EXPECT_EQ(c.client->serverRequests(), 1u);
    EXPECT_TRUE(c.client->streaming());
    // The next one follows 2 s after the last. The output also holds the client's answer to the
    // camera's OPTIONS, which Sent leaves out, so Expect still sees a single request.
    c.Advance(Ms(2000));
    c.Expect("GET_PARAMETER");
}

TEST(RtspClient, TeardownEndsOnTheAnswerOrAfterTwoSeconds) {
    // Both ways end alike, with Closed and no failure: a camera that does not answer the TEARDOWN
    // only delays the end by 2 s.
    for (bool answered : {true, false}) {
        Conversation c(RtspTransportMode::Tcp);
        c.UpToSetup();
        c.AnswerSetupAndPlay("RTP/AVP/TCP;unicast;interleaved=0-1");
        c.client->OnVideoRtp(c.now);
        c.Events();
        c.client->Teardown(c.now);
        c.Expect("TEARDOWN");
        if (answered)
            c.Answer("200 OK");
        else
            c.Advance(Ms(2000));
        std::vector<Kind> events = c.Events();
        EXPECT_EQ(events, (std::vector<Kind>{Kind::Closed})) << answered;
        EXPECT_TRUE(c.client->closed());
    }
}

// --- what sloppy cameras send ---

// The SDP with its a=control lines replaced.
std::string SdpWithControls(const std::string& session, const std::string& video) {
    // There is no Content-Base in here, only the two controls: the session's decides where PLAY
    // goes, the video's where SETUP goes.
    return "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=test\r\nt=0 0\r\na=control:" + session +
           "\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:" + video + "\r\n";
}

// A reply to the request in flight whose CSeq is 0, missing, or one off is
// its answer; the whole connect goes through on such replies.
TEST(RtspClient, RepliesWithASloppyCseqAnswerTheRequestInFlight) {
    const struct {
        const char* name;
        // Gets the real CSeq of the request and gives back the whole header line, or nothing for a
        // camera that leaves it out.
        std::function<std::string(std::uint32_t)> cseqLine;
    } cases[] = {
        {"CSeq 0", [](std::uint32_t) { return std::string("CSeq: 0\r\n"); }},
        {"no CSeq", [](std::uint32_t) { return std::string(); }},
        {"one before", [](std::uint32_t n) { return "CSeq: " + std::to_string(n - 1) + "\r\n"; }},
        {"one after", [](std::uint32_t n) { return "CSeq: " + std::to_string(n + 1) + "\r\n"; }},
        {"not a number", [](std::uint32_t) { return std::string("CSeq: abc\r\n"); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(RtspTransportMode::Tcp);
        // Builds its own reply because Reply would echo the right CSeq. It reads last when called,
        // so it must come after the Expect of the request it answers.
        auto answer = [&](const std::string& status, const std::string& headers, const std::string& body = "") {
            std::string reply = "RTSP/1.0 " + status + "\r\n" + k.cseqLine(*c.last.cseq) + headers;
            if (!body.empty()) reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            c.client->OnReceived(reply + "\r\n" + body, c.now);
        };
        c.client->Start(c.now);
        c.Expect("OPTIONS");
        // The challenge has a sloppy CSeq as well: the loose match has to hold for a 401, not only
        // for a success.
        answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
        c.Expect("OPTIONS");
        answer("200 OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n");
        c.Expect("DESCRIBE");
        answer("200 OK", "Content-Type: application/sdp\r\n", kSdp);
        c.Expect("SETUP");
        answer("200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 77\r\n");
        c.Expect("PLAY");
        answer("200 OK", "Session: 77\r\n");
        c.client->OnVideoRtp(c.now);
        c.Events();
        EXPECT_TRUE(c.client->streaming()) << c.failureText;
        EXPECT_EQ(c.log, (std::vector<std::string>{"OPTIONS", "OPTIONS", "DESCRIBE", "SETUP", "PLAY"}));
        // Five requests were answered, the repeated OPTIONS among them, and none of the replies
        // had the right number, so each counts as a loose match.
        EXPECT_EQ(c.client->looseCseqMatches(), 5u);
    }
}

// The CSeqs we know are not the request in flight: a late keep-alive answer
// (one before TEARDOWN's) and one far off are dropped, TEARDOWN's own ends it.
TEST(RtspClient, AKeepAliveAnswerIsNeverTakenForTheRequestInFlight) {
    Conversation c(RtspTransportMode::Tcp);
    c.StreamingWithKeepAlivesEveryTwoSeconds();
    c.Advance(Ms(2000));
    media::RtspServerRequest keepAlive = c.Expect("GET_PARAMETER");
    c.Events();
    c.client->Teardown(c.now);
    media::RtspServerRequest teardown = c.Expect("TEARDOWN");
    // The numbers have to be neighbours for the test to mean anything: a reply that is one before
    // the request in flight would otherwise pass as a sloppy answer to it.
    ASSERT_EQ(*keepAlive.cseq + 1, *teardown.cseq);
    c.client->OnReceived(Conversation::Reply(keepAlive, "200 OK"), c.now);
    // Five off is beyond the one-off tolerance, and no request with that number was sent.
    c.client->OnReceived("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(*teardown.cseq + 5) + "\r\n\r\n", c.now);
    EXPECT_TRUE(c.Events().empty());
    EXPECT_EQ(c.client->ignoredResponses(), 2u);
    // last is the TEARDOWN, so this reply has its exact CSeq and ends the session.
    c.Answer("200 OK");
    EXPECT_EQ(c.Events(), (std::vector<Kind>{Kind::Closed}));
}

// A camera's own requests get an answer with their CSeq, wherever TCP cut
// them from the frames and the reply around them, and the connect goes on.
TEST(RtspClient, RequestsFromTheCameraAreAnsweredAndConnectGoesOn) {
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"OPTIONS", "OPTIONS * RTSP/1.0\r\nCSeq: 41\r\n\r\n", "200 OK"},
        {"GET_PARAMETER", "GET_PARAMETER rtsp://127.77.0.1:8554/ RTSP/1.0\r\nCSeq: 41\r\nSession: 1\r\n\r\n", "200 OK"},
        {"SET_PARAMETER empty", "SET_PARAMETER rtsp://127.77.0.1:8554/ RTSP/1.0\r\nCSeq: 41\r\n\r\n", "200 OK"},
        {"SET_PARAMETER with a body",
         "SET_PARAMETER rtsp://127.77.0.1:8554/ RTSP/1.0\r\nCSeq: 41\r\nContent-Length: 10\r\n\r\nbarparam: ", "451 Parameter Not Understood"},
        {"ANNOUNCE", "ANNOUNCE rtsp://127.77.0.1:8554/ RTSP/1.0\r\nCSeq: 41\r\nContent-Type: application/sdp\r\n"
                     "Content-Length: 5\r\n\r\nv=0\r\n", "200 OK"},
        {"REDIRECT", "REDIRECT rtsp://127.77.0.1:8554/ RTSP/1.0\r\nCSeq: 41\r\n\r\n", "501 Not Implemented"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A trial run that finds out which CSeq the DESCRIBE gets, so the camera's whole byte
        // stream can be built before it is cut. It relies on each new conversation numbering its
        // requests the same way.
        Conversation probe(RtspTransportMode::Tcp);
        probe.client->Start(probe.now);
        probe.Expect("OPTIONS");
        probe.Answer("200 OK");
        const media::RtspServerRequest describe = probe.Expect("DESCRIBE");
        // The camera's request stands between two frames and ahead of the reply to DESCRIBE, so a
        // cut can fall inside any of them or at their borders.
        const std::string stream = Frame(0, "early") + k.request + Frame(1, "r") +
                                   Conversation::Reply(describe, "200 OK", "Content-Type: application/sdp\r\n", kSdp);
        media::test::ForEachSplit(stream, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            // A new client for every way of cutting, so no half-read message carries over from one
            // to the next.
            Conversation c(RtspTransportMode::Tcp);
            c.client->Start(c.now);
            c.Expect("OPTIONS");
            c.Answer("200 OK");
            c.Expect("DESCRIBE");
            for (std::string_view piece : pieces) c.client->OnReceived(piece, c.now);
            // A reader of its own, because Sent would drop the client's responses and here their
            // place before the next request matters.
            media::RtspStreamReader answers;
            ASSERT_TRUE(answers.Feed(c.client->TakeOutput()).ok()) << how;
            std::vector<std::string> seen;
            media::RtspItem item;
            while (answers.Next(item)) {
                if (item.kind == media::RtspItem::Kind::Response)
                    seen.push_back(std::to_string(item.response.head.status) + " " + item.response.head.reason + " " +
                                   std::to_string(item.response.cseq.value_or(0)));
                else if (item.kind == media::RtspItem::Kind::Request)
                    seen.push_back(item.request.method);
            }
            // The camera's request came before the reply to DESCRIBE, so its answer goes out
            // first, with the camera's CSeq 41, and then the SETUP.
            EXPECT_EQ(seen, (std::vector<std::string>{std::string(k.status) + " 41", "SETUP"})) << how;
            c.Events();
            EXPECT_EQ(c.frames.payloads, (std::vector<std::string>{"early", "r"})) << how;
            EXPECT_FALSE(c.client->failed()) << how << ": " << c.failureText;
        });
    }
}

// Redirects of OPTIONS and DESCRIBE: the same request at the Location, over a
// new connection when it is another host or port, credentials only over a
// connection to the camera named, at most three.
TEST(RtspClient, FollowsRedirectsAndSendsCredentialsOnlyToTheCameraNamed) {
    const struct {
        const char* name;
        std::vector<std::string> locations;  // one redirect each, in turn
        // One entry for each redirect that is followed. A redirect that has to fail has none, so
        // the case with four locations lists three.
        std::vector<bool> reconnects;        // after each redirect
        std::vector<bool> credentials;       // on the request that follows each
        bool streams;
        const char* requestUrl;              // of the SETUP's base, when streaming
    } cases[] = {
        {"302 on the same camera", {"rtsp://127.77.0.1:8554/other/path"}, {false}, {true}, true,
         "rtsp://127.77.0.1:8554/other/path"},
        {"absolute path", {"/moved"}, {false}, {true}, true, "rtsp://127.77.0.1:8554/moved"},
        {"another host", {"rtsp://127.77.0.9:8554/live"}, {true}, {false}, true, "rtsp://127.77.0.9:8554/live"},
        {"another port", {"rtsp://127.77.0.1:9554/live"}, {true}, {false}, true, "rtsp://127.77.0.1:9554/live"},
        {"schemeless other host", {"127.77.0.9:554/live"}, {true}, {false}, true, "rtsp://127.77.0.9:554/live"},
        {"away and back", {"rtsp://127.77.0.9/a", "rtsp://127.77.0.1:8554/b"}, {true, true}, {false, true}, true,
         "rtsp://127.77.0.1:8554/b"},
        {"three", {"/a", "/b", "/c"}, {false, false, false}, {true, true, true}, true, "rtsp://127.77.0.1:8554/c"},
        {"four", {"/a", "/b", "/c", "/d"}, {false, false, false}, {true, true, true}, false, nullptr},
        {"no Location", {""}, {}, {}, false, nullptr},
        {"https", {"https://127.77.0.1/x"}, {}, {}, false, nullptr},
    };
    const char* statuses[] = {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect",
                              "308 Permanent Redirect"};
    // Kept outside the loop over the cases, so the five statuses take turns across the whole table
    // and all of them get used.
    int which = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(RtspTransportMode::Tcp);
        c.client->Start(c.now);
        c.Expect("OPTIONS");
        c.Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"cam\"\r\n");
        c.Expect("OPTIONS");
        c.Answer("200 OK");
        // The client already sends credentials before the first redirect, so their absence on a
        // later request means they were held back.
        ASSERT_NE(c.Expect("DESCRIBE").Find("Authorization"), nullptr);
        for (std::size_t i = 0; i < k.locations.size() && !c.client->failed(); ++i) {
            const std::string status = statuses[which++ % 5];
            // An empty location stands for a redirect without the header, which cannot be
            // followed.
            c.Answer(status, k.locations[i].empty() ? "" : "Location: " + k.locations[i] + "\r\n");
            std::vector<Kind> events = c.Events();
            // Leaves before the vectors are read, since the failing redirect has no entry in them;
            // the ASSERT_LT below guards against a redirect followed beyond the table.
            if (c.client->failed()) break;
            const bool reconnected = std::find(events.begin(), events.end(), Kind::Reconnect) != events.end();
            ASSERT_LT(i, k.reconnects.size());
            EXPECT_EQ(reconnected, k.reconnects[i]) << status;
            if (reconnected) {
                // The repeated request must wait for the new connection; on the old one it would
                // go to the wrong camera.
                EXPECT_TRUE(c.client->TakeOutput().empty()) << "nothing on the old connection";
                c.client->OnConnected(c.now);
                c.cameraSide.Reset();
            }
            const media::RtspServerRequest again = c.Expect("DESCRIBE");
            // Decided anew for each connection: in the case that goes away and back, the
            // credentials are missing at the other host and there again once the camera named is
            // reached.
            EXPECT_EQ(again.Find("Authorization") != nullptr, k.credentials[i]) << "to " << media::HostHeader(c.client->target());
        }
        if (!k.streams) {
            EXPECT_TRUE(c.client->failed());
            EXPECT_EQ(c.failure, RtspFailure::ServerStatus) << c.failureText;
            continue;
        }
        EXPECT_EQ(c.last.uri, k.requestUrl);
        c.Answer("200 OK", "Content-Type: application/sdp\r\n", kSdp);
        // This DESCRIBE answer has no Content-Base, so the track's control is resolved against the
        // URL after the last redirect, with a slash put in between.
        EXPECT_EQ(c.Expect("SETUP").uri, std::string(k.requestUrl) + "/trackID=1");
        EXPECT_EQ(c.client->redirects(), int(k.locations.size()));
    }
}

// A camera elsewhere asking for credentials gets none: they go only to the
// camera the operator named.
TEST(RtspClient, AChallengeFromTheHostRedirectedToIsRefused) {
    Conversation c(RtspTransportMode::Tcp);
    // The client has credentials ready and has used them, so the missing header further down is a
    // choice and not a lack.
    c.ChallengedOnOptions();
    c.Expect("DESCRIBE");
    c.Answer("302 Found", "Location: rtsp://127.77.0.9/live\r\n");
    c.Events();
    c.client->OnConnected(c.now);
    c.cameraSide.Reset();
    EXPECT_EQ(c.Expect("DESCRIBE").Find("Authorization"), nullptr);
    // The realm differs too, but what counts is the host: the 401 ends the connect as Unauthorized
    // instead of being answered.
    c.Answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"elsewhere\"\r\n");
    c.Events();
    EXPECT_EQ(c.failure, RtspFailure::Unauthorized);
    // Neither a repeated request nor a TEARDOWN goes to the other host.
    EXPECT_TRUE(c.Sent().empty());
}

// Content-Base or a=control on another host, another port or without a
// scheme: the requests carry the URI the camera gave (completed), go over
// the connection we have, and the camera we named answers the challenge.
TEST(RtspClient, ControlUrlsElsewhereGoOverTheConnectionToTheCameraNamed) {
    const struct {
        const char* name;
        std::string contentBase;
        std::string sdp;
        const char* setupUri;
        const char* playUri;
    } cases[] = {
        {"Content-Base on another host", "rtsp://127.77.0.9/live/", SdpWithControls("*", "trackID=1"),
         "rtsp://127.77.0.9/live/trackID=1", "rtsp://127.77.0.9/live/"},
        {"Content-Base on another port", "rtsp://127.77.0.1:9554/live/", SdpWithControls("*", "trackID=1"),
         "rtsp://127.77.0.1:9554/live/trackID=1", "rtsp://127.77.0.1:9554/live/"},
        {"schemeless Content-Base", "127.77.0.1:8554/mpeg4/1/media.amp/", SdpWithControls("*", "trackID=1"),
         "rtsp://127.77.0.1:8554/mpeg4/1/media.amp/trackID=1", "rtsp://127.77.0.1:8554/mpeg4/1/media.amp/"},
        {"a=control on another host", "", SdpWithControls("rtsp://127.77.0.9:554/s", "rtsp://127.77.0.9:554/s/v"),
         "rtsp://127.77.0.9:554/s/v", "rtsp://127.77.0.9:554/s"},
        {"schemeless a=control", "", SdpWithControls("*", "127.77.0.9:554/track1"), "rtsp://127.77.0.9:554/track1",
         "rtsp://127.77.0.1:8554/mpeg4/1/media.amp"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Conversation c(RtspTransportMode::Tcp);
        c.ChallengedOnOptions();
        c.Expect("DESCRIBE");
        c.Answer("200 OK", (k.contentBase.empty() ? "" : "Content-Base: " + k.contentBase + "\r\n") +
                               "Content-Type: application/sdp\r\n", k.sdp);
        const media::RtspServerRequest setup = c.Expect("SETUP");
        EXPECT_EQ(setup.uri, k.setupUri);
        EXPECT_NE(setup.Find("Authorization"), nullptr) << "the camera named answers over its own connection";
        // The digest is computed over this uri, so if it differed from the request line, a camera
        // that checks the two against each other would refuse the request.
        EXPECT_EQ(DigestParam(*setup.Find("Authorization"), "uri"), setup.uri) << "Digest's uri= is the request-target as sent";
        c.Answer("200 OK", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 9\r\n");
        EXPECT_EQ(c.Expect("PLAY").uri, k.playUri);
        c.Answer("200 OK");
        std::vector<Kind> events = c.Events();
        // Unlike a redirect, a foreign host in Content-Base or a=control only changes the URI in
        // the request line; the connection and the target stay.
        EXPECT_EQ(std::count(events.begin(), events.end(), Kind::Reconnect), 0) << "no connection elsewhere";
        EXPECT_FALSE(c.client->failed()) << c.failureText;
        EXPECT_EQ(media::HostHeader(c.client->target()), "127.77.0.1:8554");
    }
}

// What the reader makes of a stream of replies, requests and frames does not
// depend on how TCP cut it.
TEST(RtspStreamReader, SameItemsWhereverTheStreamIsCut) {
    // The first payload is given with its length of 4, as the literal holds a zero byte; with the
    // 7 letters behind it that makes 11. The rest covers an empty frame, a stray blank line before
    // a request, and 300 dollar signs, which would look like new frames to a reader that searched
    // for them instead of going by the length.
    const std::string stream = Frame(0, std::string("\x80\x60\x00\x01", 4) + "payload") +
                               "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 4\r\n\r\nbody" + Frame(1, "") +
                               "\r\nGET_PARAMETER rtsp://c/ RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 2\r\n\r\nhi" +
                               Frame(0, std::string(300, '\x24')) + "RTSP/1.0 454 Session Not Found\r\nCSeq: 6\r\n\r\n";
    media::test::ForEachSplit(stream, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
        media::RtspStreamReader reader;
        std::vector<std::string> items;
        for (std::string_view piece : pieces) {
            ASSERT_TRUE(reader.Feed(piece).ok()) << how;
            media::RtspItem item;
            // Everything complete is taken out after each piece, so the reader has to keep the
            // unfinished rest until the next Feed.
            while (reader.Next(item)) {
                switch (item.kind) {
                case media::RtspItem::Kind::Frame:
                    items.push_back("frame " + std::to_string(item.channel) + " " + std::to_string(item.payload.size()));
                    break;
                case media::RtspItem::Kind::Response:
                    items.push_back("response " + std::to_string(item.response.head.status) + " " +
                                    std::to_string(item.response.cseq.value_or(0)) + " " + item.response.body);
                    break;
                case media::RtspItem::Kind::Request:
                    items.push_back("request " + item.request.method + " " + item.request.body);
                    break;
                }
            }
        }
        // The last item ends in a space because the 454 has no body; a reply without
        // Content-Length is complete at its blank line.
        EXPECT_EQ(items, (std::vector<std::string>{"frame 0 11", "response 200 5 body", "frame 1 0",
                                                   "request GET_PARAMETER hi", "frame 0 300", "response 454 6 "}))
            << how;
    });
}

TEST(RtspStreamReader, RejectsWhatStartsNoMessage) {
    const struct {
        const char* name;
        std::string input;
    } cases[] = {
        {"binary garbage", std::string("\x01\x02\x03", 3)},
        {"a response that does not parse", "RTSP/1.0 2OO OK\r\n\r\n"},
        {"a request without version", "OPTIONS *\r\n\r\n"},
        {"a request head over the limit", "OPTIONS * RTSP/1.0\r\nX: " + std::string(20000, 'a')},
    };
    for (const auto& k : cases) {
        media::RtspStreamReader reader;
        // Feed itself reports the error, before any Next. The oversized head has no blank line at
        // its end, so the reader must refuse it by size and not wait for more.
        EXPECT_TRUE(reader.Feed(k.input).invalid()) << k.name;
    }
}

}  // namespace
