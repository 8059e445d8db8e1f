// Whole RTSP sessions of the component against a scripted camera, without
// a socket: RTP over UDP, interleaved on the connection, inside the HTTP
// tunnel and multicast; where RTP may come from; connect, start, delivery and
// its timeouts, TEARDOWN. Bytes and datagrams in, samples and socket work
// out, the time passed in: each case runs in milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "component/media/rtsp/RtspSessionEngine.h"
#include "tests/component/media/ScriptedCamera.h"

namespace {

using media::RtspIo;
using SessionFailureKind = media::FailureKind;
using Phase = media::RtspSessionEngine::Phase;
using scripted::CameraScript;
using scripted::Harness;
using scripted::Ip;
using scripted::kMs;

// A setting's length on the harness's clock.
media::Micros Us(media::Duration d) { return static_cast<media::Micros>(d.micros()); }

// Matches the whole method name with case, so "SETUP" is counted only where the entry is exactly
// that. An empty list gives 0. The cast keeps the result an int, as the expected counts it is
// compared with are plain int literals.
int Count(const std::vector<std::string>& methods, const std::string& method) {
    return static_cast<int>(std::count(methods.begin(), methods.end(), method));
}

// Delivery for `ms` of the session's clock after Start.
void Deliver(Harness& h, media::Micros ms) {
    h.engine.Start(h.at());
    h.RunUntil([] { return false; }, ms * kMs);
}

// The first usable sample (a P-VOP counts) is an intra VOP: what the tool saves.
void ExpectFirstUsableIsIntra(const Harness& h, const char* name) {
    // Samples of other types are stepped over, so one in front of the first picture does not fail
    // the check. Both VOP types stop the search: if it looked for intra VOPs alone, a P-VOP
    // delivered ahead of the first intra VOP would go unnoticed.
    const auto firstUsable = std::find_if(h.samples.begin(), h.samples.end(), [](const media::Sample& s) {
        return s.type == media::kSampleIntraVop || s.type == media::kSampleOtherVop;
    });
    // Guards the dereference below. A fatal assertion leaves only this helper, not the test that
    // called it, so the caller's loop goes on with its next row.
    ASSERT_NE(firstUsable, h.samples.end()) << name;
    EXPECT_EQ(media::kSampleIntraVop, firstUsable->type) << name;
}

// One case of the transport table: the script that makes the camera behave so, and what connect
// must have done by the time it returns. The name goes into each message, since all the rows share
// one test.
struct StreamRow {
    const char* name;
    CameraScript script;
    // Where the session ends up, as fellBackToTcp() tells it after connect. It is independent of
    // the next field: "UDP refused" asks for UDP first and still has true here.
    bool fellBack;
    const char* firstSetupTransport;  // what the first SETUP asked for
};

// Starts from the default script and applies `change` to it at once, so a row states only what
// differs from a camera that behaves. A change to CameraScript's defaults therefore reaches every
// row of every table.
CameraScript Script(std::function<void(CameraScript&)> change) {
    CameraScript script;
    change(script);
    return script;
}

}  // namespace

TEST(RtspSession, EveryTransportConnectsAndDeliversWholePictures) {
    const StreamRow rows[] = {
        {"UDP", {}, false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"UDP refused (461): interleaved", Script([](CameraScript& s) { s.refuseUdp = true; }), true,
         "RTP/AVP;unicast;client_port=5000-5001"},
        {"UDP lost: interleaved after the grace", Script([](CameraScript& s) { s.udpLost = true; }), true,
         "RTP/AVP;unicast;client_port=5000-5001"},
        {"interleaved from the start", Script([](CameraScript& s) { s.url = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp"; }),
         false, "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"interleaved on channels of the camera's choosing",
         Script([](CameraScript& s) {
             s.url = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.channels = std::make_pair(20, 21);
         }),
         false, "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"HTTP tunnel", Script([](CameraScript& s) { s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp"; }), false,
         "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"multicast", Script([](CameraScript& s) { s.url = "axrtpm://127.77.0.1:8554/mpeg4/1/media.amp"; }), false,
         "RTP/AVP;multicast"},
        {"no config=: the size from the first VOL", Script([](CameraScript& s) { s.sdpConfig = false; }), false,
         "RTP/AVP;unicast;client_port=5000-5001"},
        {"no config=, UDP refused", Script([](CameraScript& s) {
             s.sdpConfig = false;
             s.refuseUdp = true;
         }),
         true, "RTP/AVP;unicast;client_port=5000-5001"},
        {"no config=, UDP lost", Script([](CameraScript& s) {
             s.sdpConfig = false;
             s.udpLost = true;
         }),
         true, "RTP/AVP;unicast;client_port=5000-5001"},
        // Taken over UDP once the source rules' wait is over, as with config=.
        {"no config=, RTP from elsewhere than source=", Script([](CameraScript& s) {
             s.sdpConfig = false;
             s.rtpFrom = Ip("127.77.0.3");
             s.source = "127.77.0.1";
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"no config=, a decoy first", Script([](CameraScript& s) {
             s.sdpConfig = false;
             s.decoyFrom = Ip("127.77.0.9");
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"no config=, interleaved from the start", Script([](CameraScript& s) {
             s.sdpConfig = false;
             s.url = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
         }),
         false, "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"no config=, multicast", Script([](CameraScript& s) {
             s.sdpConfig = false;
             s.url = "axrtpm://127.77.0.1:8554/mpeg4/1/media.amp";
         }),
         false, "RTP/AVP;multicast"},
        {"RTP from another address, no source=", Script([](CameraScript& s) { s.rtpFrom = Ip("127.77.0.2"); }), false,
         "RTP/AVP;unicast;client_port=5000-5001"},
        {"RTP from the address source= names", Script([](CameraScript& s) {
             s.rtpFrom = Ip("127.77.0.2");
             s.source = "127.77.0.2";
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        // The address source= names sends nothing: the other one is taken
        // after the source rules' wait, over UDP.
        {"RTP from elsewhere than source=: taken where source= sends nothing", Script([](CameraScript& s) {
             s.rtpFrom = Ip("127.77.0.3");
             s.source = "127.77.0.1";
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"a decoy of another SSRC first", Script([](CameraScript& s) { s.decoyFrom = Ip("127.77.0.9"); }), false,
         "RTP/AVP;unicast;client_port=5000-5001"},
        {"Basic challenge answered", Script([](CameraScript& s) { s.challengeBasic = true; }), false,
         "RTP/AVP;unicast;client_port=5000-5001"},
        {"ssrc=0 in SETUP's reply, the packets carry another", Script([](CameraScript& s) {
             s.ssrc = "00000000";
             s.sendSsrc = 0x1234ABCD;
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"the first packet overtaken, RTP-Info gives the start", Script([](CameraScript& s) {
             s.rtpInfo = true;
             s.udpSwapFirst = true;
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"the first intra VOP damaged by loss: interleaved at once", Script([](CameraScript& s) { s.udpLose = {5}; }),
         true, "RTP/AVP;unicast;client_port=5000-5001"},
        // A path that reorders: datagrams overtake PLAY's answer, and the
        // first packet its successor. They wait for the answer, and the
        // first picture is whole, with RTP-Info or without it.
        {"RTP overtakes PLAY's answer, the first packet overtaken, RTP-Info", Script([](CameraScript& s) {
             s.rtpInfo = true;
             s.udpSwapFirst = true;
             s.playAnswerLate = 20 * kMs;
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
        {"RTP overtakes PLAY's answer, the first packet overtaken, no RTP-Info", Script([](CameraScript& s) {
             s.udpSwapFirst = true;
             s.playAnswerLate = 20 * kMs;
         }),
         false, "RTP/AVP;unicast;client_port=5000-5001"},
    };
    for (const StreamRow& row : rows) {
        Harness h(row.script);
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_EQ(176, h.engine.receiver().width()) << row.name;
        EXPECT_EQ(144, h.engine.receiver().height()) << row.name;
        EXPECT_EQ(row.fellBack, h.engine.fellBackToTcp()) << row.name;
        const auto setup = std::find_if(h.camera.requests.begin(), h.camera.requests.end(),
                                        [](const media::RtspServerRequest& r) { return r.method == "SETUP"; });
        ASSERT_NE(setup, h.camera.requests.end()) << row.name;
        EXPECT_EQ(row.firstSetupTransport, *setup->Find("Transport")) << row.name;
        Deliver(h, 1000);
        EXPECT_FALSE(h.engine.failure()) << row.name << ": " << h.FailureText();
        int whole = 0;
        for (const media::Sample& s : h.samples) whole += s.type == media::kSampleIntraVop || s.type == media::kSampleOtherVop;
        EXPECT_GE(whole, 20) << row.name;
        // The first usable picture is an intra VOP (with its VOL where the camera sends it).
        ExpectFirstUsableIsIntra(h, row.name);

        h.engine.Teardown(h.at());
        EXPECT_TRUE(h.RunUntil([&] { return h.engine.phase() == Phase::Closed; }, 3000 * kMs)) << row.name;
        // Falling back after the grace tears the UDP set-up down first.
        const bool afterGrace = row.fellBack && !row.script.refuseUdp;
        EXPECT_EQ(afterGrace ? 2 : 1, Count(h.camera.methods, "TEARDOWN")) << row.name;
    }
}

TEST(RtspSession, TheTunnelsTwoConnectionsCarryTheCookieAndBase64) {
    Harness h(Script([](CameraScript& s) { s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp"; }));
    ASSERT_TRUE(h.Connect()) << h.FailureText();
    EXPECT_EQ(1, h.camera.posts);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix: the
    // request line must open the GET and not just occur somewhere in it.
    EXPECT_EQ(0u, h.camera.getRequest.rfind("GET /mpeg4/1/media.amp HTTP/1.0\r\n", 0)) << h.camera.getRequest;
    // Both requests must carry the same cookie, because a server joins the two connections into
    // one tunnel by it. With different values the answers on the GET would never belong to the
    // requests on the POST.
    EXPECT_NE(std::string::npos, h.camera.getRequest.find("x-sessioncookie: 0123456789abcdef01234567\r\n"));
    EXPECT_NE(std::string::npos, h.camera.postRequest.find("x-sessioncookie: 0123456789abcdef01234567\r\n"));
    EXPECT_NE(std::string::npos, h.camera.postRequest.find("Content-Type: application/x-rtsp-tunnelled\r\n"));
    // Requests travel as base64 in the POST's body, so a readable OPTIONS as the first recorded
    // method shows that they came through the tunnel in a form the camera could decode.
    EXPECT_EQ("OPTIONS", h.camera.methods.front());
}

TEST(RtspSession, ConnectFailsWithTheKindAndTextInForce) {
    struct Row {
        const char* name;
        CameraScript script;
        SessionFailureKind kind;
        const char* text;  // empty: any
    } rows[] = {
        {"no RTP at all", Script([](CameraScript& s) { s.noRtp = true; }), SessionFailureKind::NoRtp, ""},
        {"no RTP, no config=", Script([](CameraScript& s) {
             s.noRtp = true;
             s.sdpConfig = false;
         }),
         SessionFailureKind::NoRtp, ""},
        {"no RTP over TCP either", Script([](CameraScript& s) {
             s.noRtp = true;
             s.url = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
         }),
         SessionFailureKind::NoRtp, ""},
        {"tunnel refused with 401", Script([](CameraScript& s) {
             s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.tunnelStatus = 401;
         }),
         SessionFailureKind::Unauthorized, "camera asks for credentials on the HTTP tunnel (401)"},
        {"tunnel not found", Script([](CameraScript& s) {
             s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.tunnelStatus = 404;
         }),
         SessionFailureKind::NotFound, "stream not found (404)"},
        {"tunnel not offered", Script([](CameraScript& s) {
             s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.tunnelStatus = 405;
         }),
         SessionFailureKind::Unsupported, "camera does not tunnel RTSP over HTTP (405 Refused)"},
        {"tunnel's GET never answered", Script([](CameraScript& s) {
             s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.tunnelSilent = true;
         }),
         SessionFailureKind::Timeout, "no answer from camera to the HTTP tunnel's GET before connect ran out of time (14 s)"},
        {"tunnel redirected to another camera", Script([](CameraScript& s) {
             s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.redirectDescribe = "rtsp://127.77.0.5:8554/other";
         }),
         SessionFailureKind::Unsupported, "camera redirects the HTTP tunnel to 127.77.0.5:8554"},
    };
    for (const Row& row : rows) {
        Harness h(row.script);
        EXPECT_FALSE(h.Connect(30000 * kMs)) << row.name;
        ASSERT_TRUE(h.engine.failure()) << row.name;
        EXPECT_EQ(row.kind, h.engine.failure()->kind) << row.name << ": " << h.FailureText();
        if (*row.text) EXPECT_EQ(row.text, h.engine.failure()->text) << row.name;
        EXPECT_LE(h.now, 1000 * kMs + Us(h.engine.settings().connectBudget) + 100 * kMs) << row.name;
    }
}

TEST(RtspSession, DeliveryEndsOnTheCamerasWordOrOnTheTimesInForce) {
    struct Row {
        const char* name;
        CameraScript script;
        SessionFailureKind kind;
        const char* text;
    } rows[] = {
        {"RTCP BYE over UDP", Script([](CameraScript& s) { s.byeAfterPictures = 20; }), SessionFailureKind::SessionEnded,
         "camera ended the session (RTCP BYE)"},
        {"RTCP BYE interleaved", Script([](CameraScript& s) {
             s.byeAfterPictures = 20;
             s.url = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
         }),
         SessionFailureKind::SessionEnded, "camera ended the session (RTCP BYE)"},
        {"RTP stops", Script([](CameraScript& s) { s.stopAfterPictures = 20; }), SessionFailureKind::NoRtp,
         "RTP from camera stopped arriving for 2 s"},
        {"the connection closes in the middle of a picture", Script([](CameraScript& s) { s.closeAfterPackets = 40; }),
         SessionFailureKind::ConnectionLost, ""},
    };
    for (const Row& row : rows) {
        media::RtspSessionSettings settings = Harness::Settings();
        settings.reception.noRtpTimeout = 2000 * kMs;
        settings.reception.noPictureTimeout = 2000 * kMs;
        Harness h(row.script, settings);
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        h.engine.Start(h.at());
        EXPECT_TRUE(h.RunUntil([&] { return h.engine.failure().has_value(); }, 10000 * kMs)) << row.name;
        ASSERT_TRUE(h.engine.failure()) << row.name;
        EXPECT_EQ(row.kind, h.engine.failure()->kind) << row.name << ": " << h.FailureText();
        if (*row.text) EXPECT_EQ(row.text, h.engine.failure()->text) << row.name;
    }
}

// Where UDP has shown it will not do, connect leaves it at once for RTP
// interleaved on the RTSP connection; only where nothing at all comes does
// it wait, for the grace. Times are the harness's, from connect's start.
TEST(RtspSession, UdpIsLeftAsSoonAsItShowsItWillNotDo) {
    const struct {
        const char* name;
        CameraScript script;
        // The longest that the whole connect may take, the fallback and the first picture over TCP
        // included. 400 ms leaves no room for sitting out the grace, and 1000 ms is for the row
        // where it has to run.
        media::Micros within;
    } rows[] = {
        {"the first intra VOP damaged by loss", Script([](CameraScript& s) { s.udpLose = {5}; }), 400 * kMs},
        {"only packets the source rules drop (another SSRC from elsewhere)", Script([](CameraScript& s) {
             // Both deviations are needed. Another address alone is accepted over UDP after the
             // source rules' wait, as the transport table shows, and then there would be no
             // fallback to measure.
             s.rtpFrom = Ip("127.77.0.3");
             s.sendSsrc = 0x0BADF00D;
         }),
         400 * kMs},
        {"no RTP over UDP at all", Script([](CameraScript& s) { s.udpLost = true; }), 1000 * kMs},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        const media::Micros start = h.now;
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_TRUE(h.engine.fellBackToTcp()) << row.name;
        EXPECT_LE(h.now - start, row.within) << row.name;
        Deliver(h, 500);
        // Whatever arrived over UDP before the change must not show up as a P-VOP in front of the
        // first intra VOP from TCP.
        ExpectFirstUsableIsIntra(h, row.name);
    }
}

// The depacketiser's hold comes from the handshake's largest round trip
// (the scripted camera answers in 1 ms unless told otherwise), handed over
// with PLAY's answer, before the RTP that overtook that answer is taken. A
// gap in the first intra VOP is then loss after that hold: on a quiet path
// UDP is left and the picture comes over TCP well inside the 150 ms that a
// packet held for the bound alone would wait.
TEST(RtspSession, TheHoldIsWhatTheHandshakeShowed) {
    const struct {
        const char* name;
        CameraScript script;
        media::Micros largestRoundTrip;
        bool fallsBack;
        media::Micros within;  // connect, start to the first whole picture
    } rows[] = {
        {"quiet round trips", Script([](CameraScript&) {}), 1 * kMs, false, 100 * kMs},
        {"a DESCRIBE answered 40 ms late",
         Script([](CameraScript& s) { s.lateAnswer = std::make_pair(std::string("DESCRIBE"), 40 * kMs); }), 41 * kMs,
         false, 150 * kMs},
        {"PLAY answered 60 ms late, RTP overtaking it", Script([](CameraScript& s) { s.playAnswerLate = 60 * kMs; }),
         61 * kMs, false, 150 * kMs},
        {"loss in the first intra VOP, quiet round trips", Script([](CameraScript& s) { s.udpLose = {5}; }), 1 * kMs,
         true, 120 * kMs},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        const media::Micros start = h.now;
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_EQ(row.fallsBack, h.engine.fellBackToTcp()) << row.name;
        EXPECT_EQ(media::RtpReceiver::HoldFor(media::RtpReceiverSettings(), row.largestRoundTrip),
                  h.engine.receiver().hold())
            << row.name;
        EXPECT_LE(h.now - start, row.within) << row.name;
        Deliver(h, 500);
        ExpectFirstUsableIsIntra(h, row.name);
    }
}

// UDP was left on a guess (nothing within the grace, a damaged first
// picture) and the camera refuses RTP over its RTSP connection: UDP again on
// the same ports, waiting for RTP until the connect's end, and no second
// fallback.
TEST(RtspSession, ACameraThatRefusesTcpGetsUdpAgain) {
    const struct {
        const char* name;
        CameraScript script;
        bool connects;
    } rows[] = {
        {"its stream starts after the grace", Script([](CameraScript& s) {
             s.refuseInterleaved = true;
             s.firstRtpAfter = 1500 * kMs;
         }),
         true},
        {"no config=, its stream starts after the grace", Script([](CameraScript& s) {
             s.refuseInterleaved = true;
             s.sdpConfig = false;
             s.firstRtpAfter = 1500 * kMs;
         }),
         true},
        {"its first intra VOP damaged by loss", Script([](CameraScript& s) {
             s.refuseInterleaved = true;
             s.udpLose = {5};
         }),
         true},
        {"nothing ever comes", Script([](CameraScript& s) {
             s.refuseInterleaved = true;
             s.noRtp = true;
         }),
         false},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        const media::Micros start = h.now;
        EXPECT_EQ(row.connects, h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_TRUE(h.engine.backOnUdp()) << row.name;
        EXPECT_FALSE(h.engine.fellBackToTcp()) << row.name;
        std::vector<std::string> transports;
        for (const media::RtspServerRequest& r : h.camera.requests)
            if (r.method == "SETUP") transports.push_back(*r.Find("Transport"));
        EXPECT_EQ((std::vector<std::string>{"RTP/AVP;unicast;client_port=5000-5001", "RTP/AVP/TCP;unicast;interleaved=0-1",
                                            "RTP/AVP;unicast;client_port=5000-5001"}),
                  transports)
            << row.name;
        EXPECT_EQ(1, Count(h.camera.methods, "TEARDOWN")) << row.name << ": the first UDP set-up's, no other";
        EXPECT_EQ(0, h.udpClosed) << row.name << ": the UDP pair stays bound for the second UDP set-up";
        if (!row.connects) {
            ASSERT_TRUE(h.engine.failure()) << row.name;
            EXPECT_EQ(SessionFailureKind::NoRtp, h.engine.failure()->kind) << row.name << ": " << h.FailureText();
            EXPECT_EQ("no RTP from camera over UDP before connect ran out of time (14 s) (it refused RTP over the RTSP connection)",
                      h.engine.failure()->text)
                << row.name;
            EXPECT_LE(h.now - start, Us(h.engine.settings().connectBudget) + 100 * kMs) << row.name;
            continue;
        }
        Deliver(h, 500);
        EXPECT_FALSE(h.engine.failure()) << row.name << ": " << h.FailureText();
        ExpectFirstUsableIsIntra(h, row.name);
    }
}

// RTP from another address than the camera's: connect waits for the source
// rules' hold only where PLAY's RTP-Info cannot prove the sender. Times are
// the harness's, from connect's start; the first intra VOP takes about 20 ms
// after PLAY.
TEST(RtspSession, AnotherAddressThatRtpInfoProvesIsTakenWithoutTheWait) {
    // Taken from the limits' default instead of being written out, so the bounds below follow when
    // that default changes. It holds as long as the harness's sessions run with the default.
    const media::Micros wait = media::RtpSourceLimits().otherSenderWaitUs;
    const struct {
        const char* name;
        CameraScript script;
        bool proven;
    } rows[] = {
        {"RTP-Info: at once", Script([](CameraScript& s) {
             s.rtpFrom = Ip("127.77.0.2");
             s.rtpInfo = true;
         }),
         true},
        {"RTP-Info, source= names the silent address", Script([](CameraScript& s) {
             // The packets contradict source=, and still the row expects no wait: the proof from
             // RTP-Info outweighs the address that the camera named.
             s.rtpFrom = Ip("127.77.0.3");
             s.source = "127.77.0.1";
             s.rtpInfo = true;
         }),
         true},
        {"no RTP-Info: after the wait", Script([](CameraScript& s) { s.rtpFrom = Ip("127.77.0.2"); }), false},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        const media::Micros start = h.now;
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_FALSE(h.engine.fellBackToTcp()) << row.name;
        // One value parts the two outcomes. A proven sender must have connected before the wait
        // could have ended, an unproven one must not have connected before it was over.
        if (row.proven) EXPECT_LT(h.now - start, wait) << row.name;
        else EXPECT_GE(h.now - start, wait) << row.name;
        // The timing alone could come out right for another reason. The counter shows that the
        // sender was accepted by proof, and that it was not where RTP-Info is absent.
        EXPECT_EQ(row.proven ? 1u : 0u, h.engine.receiver().counters().source.otherSenderProven) << row.name;
        Deliver(h, 500);
        ASSERT_FALSE(h.samples.empty()) << row.name;
        // Stricter than ExpectFirstUsableIsIntra: here the very first sample of any type has to be
        // the intra VOP.
        EXPECT_EQ(media::kSampleIntraVop, h.samples.front().type) << row.name;
    }
}

// Connect proves a whole picture: a camera that closes inside its first
// picture fails connect; one that closes right behind it (its intra VOP is
// 13 packets) has connected, and the failure is the delivery's.
TEST(RtspSession, AFailureBehindConnectIsTheDeliverys) {
    {
        // One packet of 13 is far from a whole picture, so connect has nothing it could report as
        // success.
        Harness h(Script([](CameraScript& s) { s.closeAfterPackets = 1; }));
        const media::Micros start = h.now;
        EXPECT_FALSE(h.Connect());
        ASSERT_TRUE(h.engine.failure());
        EXPECT_EQ(SessionFailureKind::ConnectionLost, h.engine.failure()->kind) << h.FailureText();
        // The camera closes on every connection, and connect tries such a close once more: the
        // test without a second chance counts two connections for this very script. The second
        // therefore covers both attempts.
        EXPECT_LE(h.now - start, 1000 * kMs) << "within the first second, not after a wait";
    }
    // Exactly the 13 packets of the first intra VOP. With 12 the picture would be incomplete and
    // connect would fail, so this number has to follow any change to the size of the scripted
    // picture.
    Harness h(Script([](CameraScript& s) { s.closeAfterPackets = 13; }));
    ASSERT_TRUE(h.Connect()) << h.FailureText();
    // Start is not called: the loss must be reported even while the session is connected and idle.
    // The result can be ignored because the next assertion checks the same condition.
    h.RunUntil([&] { return h.engine.failure().has_value(); }, 1000 * kMs);
    ASSERT_TRUE(h.engine.failure());
    EXPECT_EQ(SessionFailureKind::ConnectionLost, h.engine.failure()->kind) << h.FailureText();
}

TEST(RtspSession, KeepAlivesWhileDeliveringLongerThanTheSessionTimeout) {
    // A session timeout of 3 s against 8 s of delivery: without keep-alives the session would have
    // run out more than twice.
    Harness h(Script([](CameraScript& s) { s.sessionTimeout = 3; }));
    ASSERT_TRUE(h.Connect()) << h.FailureText();
    Deliver(h, 8000);
    EXPECT_FALSE(h.engine.failure()) << h.FailureText();
    // Either method may serve as the keep-alive, so both are counted, less the OPTIONS that opened
    // the session. One OPTIONS and four GET_PARAMETER give 1 + 4 - 1 = 4, which passes: about one
    // every 2 s, inside the 3 s.
    EXPECT_GE(Count(h.camera.methods, "GET_PARAMETER") + Count(h.camera.methods, "OPTIONS") - 1, 4);
}

TEST(RtspSession, ReceiverReportsGoWhereTheCameraListens) {
    struct Row { const char* name; const char* url; bool interleaved; } rows[] = {
        {"UDP: to server_port's RTCP", "axrtpu://127.77.0.1:8554/mpeg4/1/media.amp", false},
        {"interleaved: on the RTCP channel", "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp", true},
    };
    for (const Row& row : rows) {
        media::RtspSessionSettings settings = Harness::Settings();
        // Shortened so that several reports fall into a short run: 2100 ms hold four whole
        // intervals, of which the last check asks for three.
        settings.reception.reportInterval = 500 * kMs;
        CameraScript script;
        script.url = row.url;
        Harness h(script, settings);
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        // Taken before delivery, so that the datagram sent while connecting is not counted as a
        // report below.
        const std::size_t punches = h.camera.rtcpFromClient.size();
        // Over UDP connect sends one datagram from each of its two ports, to open the way for what
        // the camera sends back. Interleaved RTP needs none, so both counts are 0 there.
        EXPECT_EQ(row.interleaved ? 0u : 1u, punches) << row.name << ": the firewall punch";
        EXPECT_EQ(row.interleaved ? 0u : 1u, h.camera.rtpFromClient.size()) << row.name;
        Deliver(h, 2100);
        EXPECT_GE(h.camera.rtcpFromClient.size() - punches, 3u) << row.name;
    }
}

TEST(RtspSession, PortsAndGroupsAsTheCameraNamesThem) {
    // The session asks for its own pair, and the camera answers with 6000-6001. The sockets must
    // be bound to the pair in the answer, since that is where the camera will send.
    Harness chosen(Script([](CameraScript& s) { s.clientPorts = std::make_pair(6000, 6001); }));
    ASSERT_TRUE(chosen.Connect()) << chosen.FailureText();
    EXPECT_EQ(6000, chosen.boundPorts.first);
    EXPECT_EQ(6001, chosen.boundPorts.second);

    // A multicast SETUP asks without naming ports, so the group and both ports can come only from
    // the camera. RTCP uses the port after RTP's.
    Harness multicast(Script([](CameraScript& s) { s.url = "axrtpm://127.77.0.1:8554/mpeg4/1/media.amp"; }));
    ASSERT_TRUE(multicast.Connect()) << multicast.FailureText();
    EXPECT_EQ(Ip("239.77.0.1"), multicast.joinedGroup);
    EXPECT_EQ(5004, multicast.boundPorts.first);
    EXPECT_EQ(5005, multicast.boundPorts.second);
}

TEST(RtspSession, TeardownIsBoundedWhenTheCameraDoesNotAnswer) {
    Harness h(Script([](CameraScript& s) { s.answerTeardown = false; }));
    ASSERT_TRUE(h.Connect()) << h.FailureText();
    const media::Micros asked = h.now;
    h.engine.Teardown(h.at());
    EXPECT_TRUE(h.RunUntil([&] { return h.engine.phase() == Phase::Closed; }, 5000 * kMs));
    EXPECT_LE(h.now - asked, Us(h.engine.settings().teardownTimeout) + 60 * kMs);
    EXPECT_FALSE(h.connectionOpen);
}

TEST(RtspSession, TeardownAfterAFailureOfReceptionStillEndsTheCamerasSession) {
    media::RtspSessionSettings settings = Harness::Settings();
    settings.reception.noRtpTimeout = 1000 * kMs;
    Harness h(Script([](CameraScript& s) { s.stopAfterPictures = 5; }), settings);
    ASSERT_TRUE(h.Connect()) << h.FailureText();
    h.engine.Start(h.at());
    ASSERT_TRUE(h.RunUntil([&] { return h.engine.failure().has_value(); }, 5000 * kMs));
    h.engine.Teardown(h.at());
    EXPECT_TRUE(h.RunUntil([&] { return h.engine.phase() == Phase::Closed; }, 3000 * kMs));
    EXPECT_EQ(1, Count(h.camera.methods, "TEARDOWN"));
    EXPECT_EQ(SessionFailureKind::NoRtp, h.engine.failure()->kind) << "the first failure stays";
}

namespace {

// `n` counts from 0 and goes down only on a match, as && skips the decrement for other methods:
// with n = 1 the first match makes it 0 and the second is returned. The pointer goes into the
// camera's vector, so it is good only until another request is recorded.
const media::RtspServerRequest* NthRequest(const Harness& h, const std::string& method, int n) {
    for (const media::RtspServerRequest& r : h.camera.requests)
        if (r.method == method && n-- == 0) return &r;
    return nullptr;
}

// The same script with the retry out of reach: what one session ends with.
media::RtspSessionSettings WithoutRetry() {
    media::RtspSessionSettings settings = Harness::Settings();
    settings.retryMinimum = settings.connectBudget + media::Duration::FromMicros(1);
    return settings;
}

}  // namespace

// A camera that closes the connection after SETUP or inside its first
// picture, on its first connection only: connect starts the whole session
// again over a new connection and new UDP sockets, with the transport and
// the credentials that worked, and delivers.
TEST(RtspSession, ASessionTheCameraClosedInsideConnectIsStartedAgainOnce) {
    const struct {
        const char* name;
        CameraScript script;
        const char* retrySetupTransport;  // what the second session's first SETUP asks for
    } rows[] = {
        {"UDP, closed inside the first picture", Script([](CameraScript& s) {
             // Five packets of 13: the close falls inside the picture. With closingConnections at
             // 1 the second connection is left alone, and the retry must come through. It asks for
             // 5002-5003, a new pair, not the 5000-5001 of the first session.
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "RTP/AVP;unicast;client_port=5002-5003"},
        {"interleaved, closed inside the first picture", Script([](CameraScript& s) {
             s.url = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"HTTP tunnel, closed inside the first picture", Script([](CameraScript& s) {
             s.url = "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp";
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"UDP lost, closed inside the first picture over TCP: interleaved at once", Script([](CameraScript& s) {
             // The first session has already found out that UDP brings nothing. Its retry must
             // start interleaved, or it would spend the grace a second time out of the same
             // budget.
             s.udpLost = true;
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"closed instead of answering SETUP", Script([](CameraScript& s) {
             s.closeOn = "SETUP";
             s.closingConnections = 1;
         }),
         "RTP/AVP;unicast;client_port=5002-5003"},
        {"closed instead of answering PLAY, after a Basic challenge", Script([](CameraScript& s) {
             // The challenge makes the first session learn which credentials are needed. The retry
             // has to send them from its first request on.
             s.challengeBasic = true;
             s.closeOn = "PLAY";
             s.closingConnections = 1;
         }),
         "RTP/AVP;unicast;client_port=5002-5003"},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_TRUE(h.engine.retried()) << row.name;
        // Counts sessions rather than sockets: the tunnel's row expects 2 as well, although each
        // of its sessions has a GET and a POST connection.
        EXPECT_EQ(2, h.camera.connections) << row.name;
        const int options = Count(h.camera.methods, "OPTIONS");
        // The last OPTIONS so far opens the second session, however many the first one sent. This
        // has to come before delivery, where a keep-alive could be an OPTIONS too. With none at
        // all the index is -1, nothing matches, and the assertion below catches the null.
        const media::RtspServerRequest* secondOptions = NthRequest(h, "OPTIONS", options - 1);
        ASSERT_NE(nullptr, secondOptions) << row.name;
        // The second session starts with the answer the first one's challenge needed.
        EXPECT_EQ(row.script.challengeBasic, secondOptions->Find("Authorization") != nullptr) << row.name;
        const auto setup = std::find_if(h.camera.requests.rbegin(), h.camera.requests.rend(),
                                        [](const media::RtspServerRequest& r) { return r.method == "SETUP"; });
        // Turns the pointer into an index and starts the search there, so that only SETUPs of the
        // second session are seen. From the front of the list it would find the first session's.
        const auto firstOfRetry = std::find_if(h.camera.requests.begin() + (secondOptions - h.camera.requests.data()),
                                               h.camera.requests.end(),
                                               [](const media::RtspServerRequest& r) { return r.method == "SETUP"; });
        ASSERT_NE(setup, h.camera.requests.rend()) << row.name;
        ASSERT_NE(firstOfRetry, h.camera.requests.end()) << row.name;
        EXPECT_EQ(row.retrySetupTransport, *firstOfRetry->Find("Transport")) << row.name;
        // One POST for each session: the retry builds a whole new tunnel and does not go on with
        // half of the old one.
        if (row.script.url.rfind("axrtsphttp", 0) == 0) EXPECT_EQ(2, h.camera.posts) << row.name;
        EXPECT_EQ(176, h.engine.receiver().width()) << row.name;
        Deliver(h, 500);
        EXPECT_FALSE(h.engine.failure()) << row.name << ": " << h.FailureText();
        ExpectFirstUsableIsIntra(h, row.name);
    }
}

// A camera named by the caller that challenges and then redirects DESCRIBE,
// whose stream closes inside its first picture: the second session starts
// where the first one's redirects led (its connection there, its first
// request for the URL reached, over TLS when the tunnel was), never at the
// camera that would only redirect again; an answer goes only over a
// connection of the kind (host, port, TLS) that challenged, so none to the
// other host, and at once where that same connection had challenged.
TEST(RtspSession, TheRetryGoesWhereTheFirstSessionsRedirectsLed) {
    // As the dialog writes it: the address field typed as https, the port field.
    const std::string tunnel = "axrtsphttp://https://127.77.0.1/:443/mpeg4/1/media.amp";
    const struct {
        const char* name;
        CameraScript script;
        const char* retryOpened;   // the second session's connection
        bool retryAnswersAtOnce;   // its OPTIONS carries the answer
    } rows[] = {
        {"another host, after a Basic challenge at the one named", Script([](CameraScript& s) {
             s.challengeBasic = true;
             s.challengeAt = "127.77.0.1:8554";
             s.redirectDescribe = "rtsp://127.77.0.9:8554/other";
             s.closeAfterPackets = 5;
             s.closingConnections = 2;
         }),
         "127.77.0.9:8554", false},
        {"another port, after a Digest challenge at the one named", Script([](CameraScript& s) {
             s.challengeDigest = true;
             s.challengeAt = "127.77.0.1:8554";
             s.redirectDescribe = "rtsp://127.77.0.1:8555/other";
             s.closeAfterPackets = 5;
             s.closingConnections = 2;
         }),
         "127.77.0.1:8555", false},
        {"another path of the camera named, Basic", Script([](CameraScript& s) {
             s.challengeBasic = true;
             s.redirectDescribe = "rtsp://127.77.0.1:8554/other";
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "127.77.0.1:8554", true},
        {"another path inside the tunnel over https, Basic", Script([&](CameraScript& s) {
             s.url = tunnel;
             s.challengeBasic = true;
             s.redirectDescribe = "rtsp://127.77.0.1:443/other";
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "127.77.0.1:443+tls", true},
        {"another path inside the tunnel over https, Digest", Script([&](CameraScript& s) {
             s.url = tunnel;
             s.challengeDigest = true;
             s.redirectDescribe = "rtsp://127.77.0.1:443/other";
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
         }),
         "127.77.0.1:443+tls", true},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        ASSERT_TRUE(h.engine.retried()) << row.name;
        EXPECT_EQ(row.retryOpened, h.camera.accepted.back()) << row.name;
        EXPECT_TRUE(h.camera.unaskedAnswers.empty()) << row.name << ": " << h.camera.unaskedAnswers.front();
        const int options = Count(h.camera.methods, "OPTIONS");
        const media::RtspServerRequest* retryOptions = NthRequest(h, "OPTIONS", options - 1);
        ASSERT_NE(nullptr, retryOptions) << row.name;
        EXPECT_EQ(h.camera.connections, h.camera.requestConnection[retryOptions - h.camera.requests.data()]) << row.name;
        EXPECT_EQ(*row.script.redirectDescribe, retryOptions->uri) << row.name;
        EXPECT_EQ(row.retryAnswersAtOnce, retryOptions->Find("Authorization") != nullptr) << row.name;
        EXPECT_EQ(176, h.engine.receiver().width()) << row.name;
    }
}

// Where the retry cannot help, or does not: connect ends as one session
// ends it (the kind and the text the operator's message comes from), once,
// within connect's budget.
TEST(RtspSession, WithoutASecondChanceConnectEndsAsOneSessionWould) {
    const struct {
        const char* name;
        CameraScript script;
        int connections;
    } rows[] = {
        {"closed inside the first picture on every connection", Script([](CameraScript& s) { s.closeAfterPackets = 1; }), 2},
        {"closed instead of answering SETUP on every connection", Script([](CameraScript& s) { s.closeOn = "SETUP"; }), 2},
        {"the second session gets no RTP: connect's end", Script([](CameraScript& s) {
             s.closeAfterPackets = 5;
             s.closingConnections = 1;
             s.laterConnectionsSilent = true;
         }),
         2},
        {"closed before DESCRIBE's answer: not the camera's RTSP", Script([](CameraScript& s) { s.closeOn = "DESCRIBE"; }), 1},
        {"credentials refused (401)", Script([](CameraScript& s) {
             s.challengeBasic = true;
             s.rejectCredentials = true;
         }),
         1},
        {"stream not found (404)", Script([](CameraScript& s) { s.describeNotFound = true; }), 1},
    };
    for (const auto& row : rows) {
        Harness single(row.script, WithoutRetry());
        EXPECT_FALSE(single.Connect()) << row.name;
        ASSERT_TRUE(single.engine.failure()) << row.name;

        Harness h(row.script);
        const media::Micros start = h.now;
        EXPECT_FALSE(h.Connect()) << row.name;
        ASSERT_TRUE(h.engine.failure()) << row.name;
        EXPECT_EQ(row.connections, h.camera.connections) << row.name;
        EXPECT_EQ(single.engine.failure()->kind, h.engine.failure()->kind) << row.name;
        EXPECT_EQ(single.engine.failure()->text, h.engine.failure()->text) << row.name;
        EXPECT_LE(h.now - start, Us(h.engine.settings().connectBudget) + 100 * kMs) << row.name;
    }
}

// A close that leaves less than the retry's minimum of connect's budget is
// not retried; one that leaves more is, and the second session ends with the
// budget all the same.
TEST(RtspSession, TheRetryStaysInsideConnectsBudget) {
    const CameraScript script = Script([](CameraScript& s) {
        s.closeAfterPackets = 5;
        s.closingConnections = 1;
        s.laterConnectionsSilent = true;
    });
    const struct {
        const char* name;
        media::Micros budget;
        int connections;
    } rows[] = {
        {"less than the minimum left", 1500 * kMs, 1},
        {"enough left", 3000 * kMs, 2},
    };
    for (const auto& row : rows) {
        media::RtspSessionSettings settings = Harness::Settings();
        settings.connectBudget = media::Duration::FromMicros(row.budget);
        settings.retryMinimum = media::Duration::Seconds(2);
        Harness h(script, settings);
        const media::Micros start = h.now;
        EXPECT_FALSE(h.Connect()) << row.name;
        EXPECT_EQ(row.connections, h.camera.connections) << row.name;
        ASSERT_TRUE(h.engine.failure()) << row.name;
        EXPECT_EQ(SessionFailureKind::ConnectionLost, h.engine.failure()->kind) << row.name << ": " << h.FailureText();
        EXPECT_LE(h.now - start, row.budget + 60 * kMs) << row.name;
    }
}

// Connect has one budget that every phase is cut from: a camera may take
// whatever is left of it for its first picture, and an answer delayed on
// the way (TCP retransmissions, a slow camera) does too. Over UDP the wait
// for the first RTP is the grace, then TCP, and the camera's delay starts
// again on the new PLAY: still inside the budget. Times are the harness's,
// from connect's start.
TEST(RtspSession, TheCameraMayTakeWhatIsLeftOfConnectsBudget) {
    const char* const kTcp = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
    const struct {
        const char* name;
        CameraScript script;
        media::Micros atLeast;
        bool fellBack;  // what the counters line says
    } rows[] = {
        {"TCP, the first RTP 6 s after PLAY", Script([&](CameraScript& s) {
             s.url = kTcp;
             s.firstRtpAfter = 6000 * kMs;
         }),
         6000 * kMs, false},
        {"TCP, the first RTP 12 s after PLAY", Script([&](CameraScript& s) {
             s.url = kTcp;
             s.firstRtpAfter = 12000 * kMs;
         }),
         12000 * kMs, false},
        {"UDP, the first RTP 6 s after each PLAY: over TCP after the grace", Script([](CameraScript& s) {
             s.firstRtpAfter = 6000 * kMs;
         }),
         6300 * kMs, true},
        {"UDP, the first RTP 12 s after each PLAY", Script([](CameraScript& s) { s.firstRtpAfter = 12000 * kMs; }),
         12300 * kMs, true},
        {"UDP, SETUP answered 5.5 s late", Script([](CameraScript& s) {
             s.lateAnswer = std::make_pair(std::string("SETUP"), 5500 * kMs);
         }),
         5500 * kMs, false},
        {"TCP, DESCRIBE answered 9 s late", Script([&](CameraScript& s) {
             s.url = kTcp;
             s.lateAnswer = std::make_pair(std::string("DESCRIBE"), 9000 * kMs);
         }),
         9000 * kMs, false},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        const media::Micros start = h.now;
        ASSERT_TRUE(h.Connect()) << row.name << ": " << h.FailureText();
        EXPECT_GE(h.now - start, row.atLeast) << row.name;
        EXPECT_LE(h.now - start, Us(h.engine.settings().connectBudget)) << row.name;
        EXPECT_EQ(row.fellBack, h.engine.fellBackToTcp()) << row.name;
        Deliver(h, 500);
        EXPECT_FALSE(h.engine.failure()) << row.name << ": " << h.FailureText();
        ExpectFirstUsableIsIntra(h, row.name);
    }
}

// Where the camera never sends, or answers too late for the budget, connect
// fails when the budget ends, not before and not later, with the kind that
// says what was missing and the request it concerns.
TEST(RtspSession, ConnectsBudgetBoundsEveryWait) {
    const char* const kTcp = "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp";
    const struct {
        const char* name;
        CameraScript script;
        SessionFailureKind kind;
        const char* method;  // the request the failure concerns
        const char* text;
    } rows[] = {
        {"TCP, no RTP ever", Script([&](CameraScript& s) {
             s.url = kTcp;
             s.noRtp = true;
         }),
         SessionFailureKind::NoRtp, "", "no RTP from camera over the RTSP connection (TCP) before connect ran out of time (14 s)"},
        {"UDP, no RTP ever", Script([](CameraScript& s) { s.noRtp = true; }), SessionFailureKind::NoRtp, "",
         "no RTP from camera over the RTSP connection (TCP) before connect ran out of time (14 s)"},
        {"TCP, the first RTP 20 s after PLAY", Script([&](CameraScript& s) {
             s.url = kTcp;
             s.firstRtpAfter = 20000 * kMs;
         }),
         SessionFailureKind::NoRtp, "", nullptr},
        {"SETUP answered 15 s late", Script([](CameraScript& s) {
             s.lateAnswer = std::make_pair(std::string("SETUP"), 15000 * kMs);
         }),
         SessionFailureKind::Timeout, "SETUP", "no response from camera to SETUP before connect ran out of time (14 s)"},
    };
    for (const auto& row : rows) {
        Harness h(row.script);
        const media::Micros start = h.now;
        EXPECT_FALSE(h.Connect(30000 * kMs)) << row.name;
        ASSERT_TRUE(h.engine.failure()) << row.name;
        const media::Failure& failure = *h.engine.failure();
        EXPECT_EQ(row.kind, failure.kind) << row.name << ": " << failure.text;
        EXPECT_EQ(row.method, failure.method) << row.name;
        if (row.text) EXPECT_EQ(row.text, failure.text) << row.name;
        EXPECT_EQ(1, failure.attempt) << row.name;
        EXPECT_GE(h.now - start, Us(h.engine.settings().connectBudget)) << row.name;
        EXPECT_LE(h.now - start, Us(h.engine.settings().connectBudget) + 10 * kMs) << row.name;
    }
}

// A camera that offers a codec we cannot save on the MPEG-4 URL: connect
// fails at DESCRIBE's answer with the refused-scheme code (the interface
// has none of its own for it), and the failure names what was offered, so
// the log tells it apart from a refused URL scheme. No second session: the
// camera said why.
TEST(RtspSession, ACodecWeCannotSaveFailsAtDescribeNamingWhatWasOffered) {
    for (const char* url : {"axrtpu://127.77.0.1:8554/mpeg4/1/media.amp", "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp"}) {
        Harness h(Script([&](CameraScript& s) {
            s.url = url;
            s.h264Only = true;
        }));
        const media::Micros start = h.now;
        EXPECT_FALSE(h.Connect()) << url;
        ASSERT_TRUE(h.engine.failure()) << url;
        const media::Failure& failure = *h.engine.failure();
        EXPECT_EQ(SessionFailureKind::Unsupported, failure.kind) << url;
        EXPECT_EQ(static_cast<std::int32_t>(0x80040207u), media::FailureCode(failure.kind)) << url;
        EXPECT_EQ("unsupported codec: H264 (the camera offers video H264/90000, audio MPEG4-GENERIC/16000; "
                  "MPEG-4 Part 2 video, MP4V-ES, is needed)",
                  failure.text)
            << url;
        EXPECT_EQ("DESCRIBE", failure.method) << url;
        EXPECT_EQ(200, failure.status) << url;
        EXPECT_EQ("video H264/90000, audio MPEG4-GENERIC/16000", h.engine.client().offeredEncodings()) << url;
        EXPECT_EQ(1, h.camera.connections) << url;
        EXPECT_EQ(0, Count(h.camera.methods, "SETUP")) << url;
        EXPECT_LT(h.now - start, 100 * kMs) << url;
    }
}

// Each attempt that ends says why in the log, with its request, and the
// UDP set-up that is left says why before its TEARDOWN goes.
TEST(RtspSession, EveryEndedAttemptAndEveryUdpLeftIsLoggedWithItsReason) {
    {
        Harness h(Script([](CameraScript& s) { s.udpLose = {5}; }));
        ASSERT_TRUE(h.Connect()) << h.FailureText();
        const auto leaving = std::find_if(h.notes.begin(), h.notes.end(),
                                          [](const std::string& n) { return n.rfind("leaving UDP: ", 0) == 0; });
        ASSERT_NE(leaving, h.notes.end());
        EXPECT_EQ("leaving UDP: the first picture over UDP came damaged (loss); TEARDOWN of its set-up, then SETUP interleaved",
                  *leaving);
        EXPECT_EQ(media::TransportHistory::Stage::UdpLeft, h.engine.transportHistory().stage);
        EXPECT_EQ("fell back to TCP (the first picture over UDP came damaged (loss))", h.engine.transportHistory().Summary());
    }
    {
        Harness h(Script([](CameraScript& s) { s.refuseUdp = true; }));
        ASSERT_TRUE(h.Connect()) << h.FailureText();
        EXPECT_EQ(media::TransportHistory::Stage::UdpRefused, h.engine.transportHistory().stage);
        EXPECT_EQ("fell back to TCP (SETUP over UDP answered 461 Unsupported Transport)",
                  h.engine.transportHistory().Summary());
        EXPECT_EQ(0, Count(h.camera.methods, "TEARDOWN")) << "nothing was set up over UDP";
    }
    {
        Harness h(Script([](CameraScript& s) {
            s.closeAfterPackets = 1;
            s.closingConnections = 1;
            s.laterConnectionsSilent = true;
        }));
        EXPECT_FALSE(h.Connect());
        std::vector<std::string> ended;
        for (const std::string& n : h.notes)
            if (n.rfind("connect: ", 0) == 0 || n.rfind("second session ended: ", 0) == 0) ended.push_back(n);
        ASSERT_EQ(2u, ended.size());
        EXPECT_EQ("connect: attempt 1, first picture (0x80040208): connection to the camera lost; a new session, once",
                  ended[0]);
        EXPECT_EQ(0u, ended[1].rfind("second session ended: attempt 2, ", 0)) << ended[1];
        ASSERT_TRUE(h.engine.failure());
        EXPECT_EQ(1, h.engine.failure()->attempt) << "connect ends with the first session's failure";
        EXPECT_EQ("first picture", h.engine.failure()->phase);
    }
}
