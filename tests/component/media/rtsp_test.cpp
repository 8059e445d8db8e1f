// RTSP requests and responses, Session/Transport/Public values, and captured
// DESCRIBE/SETUP exchanges taken through to the control URL of the video track.
#include "component/media/rtsp/Interleaved.h"
#include "component/media/rtsp/Rtsp.h"
#include "component/media/rtsp/Sdp.h"
#include "component/media/http/Url.h"

#include "tests/component/media/SplitFeed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include "tests/component/media/TestData.h"

namespace media {
namespace {

using test::ForEachSplit;

// BuildUdpTransport takes the first port of the pair and adds the next one itself, so 50000 comes
// out as client_port=50000-50001. The whole text is compared, which fixes the header order, the
// line ends and the empty line that closes the request.
TEST(BuildRtspRequest, CSeqFirstThenHeadersInOrder) {
    Result<std::string> r = BuildRtspRequest("SETUP", "rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1", 3,
                                             {{"User-Agent", "LiveViewPlayer"},
                                              {"Transport", BuildUdpTransport(50000)},
                                              {"Session", "9ADF3C2B"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        "SETUP rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: LiveViewPlayer\r\n"
        "Transport: RTP/AVP;unicast;client_port=50000-50001\r\nSession: 9ADF3C2B\r\n\r\n",
        r.value());
    // A line end inside a header value would start a header line of its own, here a second CSeq,
    // so the request is refused rather than built. The next check holds the URL to the same rule.
    EXPECT_TRUE(BuildRtspRequest("DESCRIBE", "rtsp://h/x", 1, {{"Authorization", "Basic a\nCSeq: 9"}}).invalid());
    EXPECT_TRUE(BuildRtspRequest("DESCRIBE", "rtsp://h/x\r\n", 1, {}).invalid());
}

// What one parser made of a whole input. When invalid is set, responses still holds those
// completed before the error, but skippedFrames stays 0 because reading stops before it is filled
// in.
struct ResponsesOutcome {
    std::vector<RtspResponse> responses;
    std::size_t skippedFrames = 0;
    bool invalid = false;
    Invalid error;
};

// Feeds the pieces, taking every response as it completes (pipelined
// responses in one piece included).
ResponsesOutcome ReadResponses(const std::vector<std::string_view>& pieces) {
    ResponsesOutcome out;
    RtspResponseParser parser;
    for (std::string_view piece : pieces) {
        while (true) {
            // Feed stops at the end of the first response it completes, and its value counts the
            // bytes used from this piece alone, not from the whole stream. That is why the piece
            // is shortened by exactly that amount further down.
            Result<std::size_t> r = parser.Feed(piece);
            if (r.invalid()) {
                out.invalid = true;
                out.error = r.error();
                return out;
            }
            // The parser has kept what it needs of this piece, so the next Feed must get the next
            // piece. Passing the same bytes again would put them into the stream twice.
            if (r.incomplete()) break;
            // The finished response is taken out before the parser is fed again, so one parser can
            // serve several responses in a row.
            out.responses.push_back(parser.TakeResponse());
            piece.remove_prefix(r.value());
            if (piece.empty()) break;
        }
    }
    // One parser lives through all the pieces, so this is the total for the stream, whether a
    // frame stood before the first response or between two of them.
    out.skippedFrames = parser.skippedFrames();
    return out;
}

TEST(RtspResponseParser, ResponsesAndInterleavedFramesAtEverySplit) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::pair<int, std::string>> responses;  // status, body
        // Runs parallel to responses: cseqs[i] belongs to responses[i], so both lists need the
        // same length.
        std::vector<std::uint32_t> cseqs;
        std::size_t frames;
    };
    // The frames hold zero bytes, so their strings are built with an explicit length; a plain
    // literal would end at the first zero. In the last case the frames carry 4, 0 and 2 payload
    // bytes, and the last payload is two '$' characters (0x24), which must be passed over by
    // length and not be taken for new frames. In the pipelined case Content-Length 2 covers just
    // "no", leaving the line end after it to be skipped.
    const std::vector<Case> cases = {
        {"options reply", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n",
         {{200, ""}}, {1}, 0},
        {"describe with body", "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 10\r\n\r\nv=0\r\ns=x\r\n", {{200, "v=0\r\ns=x\r\n"}},
         {2}, 0},
        {"pipelined with a stray line end between",
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nContent-Length: 2\r\n\r\nno\r\nRTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n",
         {{401, "no"}, {200, ""}}, {2, 3}, 0},
        {"interleaved frames before and between",
         std::string("$\x00\x00\x04\x80\x60\x00\x01", 8) + "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n" +
             std::string("$\x01\x00\x00$\x00\x00\x02\x24\x24", 10) + "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n",
         {{200, ""}, {200, ""}}, {4, 5}, 3},
    };
    for (const Case& c : cases) {
        ForEachSplit(c.input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            ResponsesOutcome out = ReadResponses(pieces);
            // An ASSERT inside the lambda returns from the lambda only, so a failure at one split
            // does not stop the others from being tried. The text in how tells which split it was.
            ASSERT_FALSE(out.invalid) << c.name << ", " << how << ": " << out.error.what << " at " << out.error.offset;
            ASSERT_EQ(c.responses.size(), out.responses.size()) << c.name << ", " << how;
            for (std::size_t i = 0; i < c.responses.size(); ++i) {
                EXPECT_EQ(c.responses[i].first, out.responses[i].head.status) << c.name << ", " << how;
                EXPECT_EQ(c.responses[i].second, out.responses[i].body) << c.name << ", " << how;
                // A response without a CSeq compares as 0, a number none of the cases expects, so
                // a lost CSeq fails here.
                EXPECT_EQ(c.cseqs[i], out.responses[i].cseq.value_or(0)) << c.name << ", " << how;
            }
            EXPECT_EQ(c.frames, out.skippedFrames) << c.name << ", " << how;
        });
    }
}

// Offsets count from the first byte fed, across pieces and skipped bytes, so they come out the
// same at every split. A broken header is reported at its own line: 5 bytes of frame plus 17 of
// status line give 22. A Content-Length that is too large or not a number is reported at the start
// of the response instead, which is 2 when a stray line end comes first.
TEST(RtspResponseParser, BadOrOversizedResponsesAreInvalid) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t offset;
    };
    const std::vector<Case> cases = {
        {"http where rtsp expected", "HTTP/1.0 200 OK\r\n\r\n", 0},
        {"bad header after a frame", std::string("$\x00\x00\x01\x00", 5) + "RTSP/1.0 200 OK\r\nbroken\r\n\r\n", 22},
        {"body over the limit", "RTSP/1.0 200 OK\r\nContent-Length: 70000\r\n\r\n", 0},
        {"unparsable length", "\r\nRTSP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", 2},
    };
    for (const Case& c : cases) {
        ForEachSplit(c.input, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            ResponsesOutcome out = ReadResponses(pieces);
            ASSERT_TRUE(out.invalid) << c.name << ", " << how;
            EXPECT_EQ(c.offset, out.error.offset) << c.name << ", " << how << ": " << out.error.what;
        });
    }
}

TEST(InterleavedFrame, WholeFrameOrIncomplete) {
    // The literal is in two parts because a hex escape takes every hex digit that follows:
    // "\x03abc" would be read as a single escape. The 11 bytes are 4 of header, 3 of payload and 4
    // that belong to whatever comes next.
    std::string frame("$\x02\x00\x03" "abcREST", 11);
    Result<InterleavedFrame> r = ParseInterleavedFrame(frame);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(2, r.value().channel);
    EXPECT_EQ("abc", r.value().payload);
    // totalBytes is header plus payload, 4 + 3, and so tells the caller where the next item
    // starts. The trailing "REST" is not counted.
    EXPECT_EQ(7u, r.value().totalBytes);
    // Six bytes hold the full header but only two of the three payload bytes. More input could
    // complete that, as it could an empty buffer, so both are incomplete; a first byte other than
    // '$' can never become a frame and is invalid.
    EXPECT_TRUE(ParseInterleavedFrame(frame.substr(0, 6)).incomplete());
    EXPECT_TRUE(ParseInterleavedFrame("").incomplete());
    EXPECT_TRUE(ParseInterleavedFrame("RTSP/1.0").invalid());
}

// A bad timeout does not spoil the header: zero, text or a number too large for 32 bits falls back
// to 60 seconds with timeoutGiven false. A bad id does, whether it is empty or has a space inside.
// Spaces around the parts, the case of the parameter name and quotes around its value make no
// difference.
TEST(SessionHeader, IdAndTimeout) {
    struct Case {
        const char* value;
        const char* id;  // nullptr: Invalid
        unsigned timeout;
        // Tells a timeout of 60 sent by the server from the fallback of 60, which timeoutSeconds
        // alone cannot do.
        bool given;
    };
    const Case cases[] = {
        {"9ADF3C2B;timeout=60", "9ADF3C2B", 60, true},
        {"12345678", "12345678", 60, false},
        {" abc$-_.+ ; Timeout = 30 ", "abc$-_.+", 30, true},
        {"s1;timeout=\"15\"", "s1", 15, true},
        {"s1;timeout=0", "s1", 60, false},
        {"s1;timeout=junk", "s1", 60, false},
        {"s1;timeout=99999999999", "s1", 60, false},
        {"", nullptr, 0, false},
        {"a b;timeout=5", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        Result<SessionHeader> r = ParseSessionHeader(c.value);
        if (!c.id) {
            EXPECT_TRUE(r.invalid()) << c.value;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.value;
        EXPECT_EQ(c.id, r.value().id) << c.value;
        EXPECT_EQ(c.timeout, r.value().timeoutSeconds) << c.value;
        EXPECT_EQ(c.given, r.value().timeoutGiven) << c.value;
    }
}

TEST(TransportHeader, ServerChosenParameters) {
    Result<TransportHeader> r = ParseTransportHeader(
        "RTP/AVP;unicast;client_port=50000-50001;server_port=6970-6971;ssrc=1A2B3C4D;source=127.0.0.1;mode=\"PLAY\"");
    ASSERT_TRUE(r.ok());
    const TransportHeader& t = r.value();
    EXPECT_TRUE(t.udp());
    EXPECT_TRUE(t.unicast);
    // These three are optional, and the lines below dereference them, so the test has to stop here
    // if one is absent.
    ASSERT_TRUE(t.clientPort && t.serverPort && t.ssrc);
    EXPECT_EQ(50000, t.clientPort->first);
    EXPECT_EQ(50001, t.clientPort->last);
    EXPECT_EQ(6970, t.serverPort->first);
    EXPECT_EQ(6971, t.serverPort->last);
    // The ssrc parameter is read as hexadecimal without any prefix.
    EXPECT_EQ(0x1A2B3C4Du, *t.ssrc);
    EXPECT_EQ("127.0.0.1", t.source);
    EXPECT_EQ("PLAY", t.mode);

    // GStreamer's order, a single server port, lower-case hex, a second transport ignored.
    r = ParseTransportHeader("rtp/avp/udp;unicast;client_port=5000-5001;server_port=7000;ssrc=beef;mode=play, RTP/AVP/TCP");
    ASSERT_TRUE(r.ok());
    // The protocol is stored in upper case however the server wrote it, so code that compares it
    // needs just one spelling.
    EXPECT_EQ("RTP/AVP/UDP", r.value().protocol);
    // A single port becomes a range of one, with first and last equal, so callers need no separate
    // case for it.
    EXPECT_EQ(7000, r.value().serverPort->first);
    EXPECT_EQ(7000, r.value().serverPort->last);
    EXPECT_EQ(0xBEEFu, *r.value().ssrc);
    EXPECT_FALSE(ParseTransportHeader("RTP/AVP/TCP;interleaved=0-1").value().udp());

    // The value " ; ,RTP/AVP" is refused although its second transport is good, since only the
    // first one counts. The others break a limit: ports above 65535, a range that runs backwards,
    // an ssrc of nine hex digits where 32 bits hold eight, and one that is not hex.
    for (const char* bad : {"", ";", " ; ,RTP/AVP", "RAW/RAW/UDP;unicast", "RTP/AVP;client_port=70000-70001", "RTP/AVP;server_port=9-8",
                            "RTP/AVP;ssrc=123456789", "RTP/AVP;ssrc=xyz"}) {
        EXPECT_TRUE(ParseTransportHeader(bad).invalid()) << bad;
    }
}

TEST(RtpInfoHeader, StreamsAndTheirStart) {
    struct Entry {
        std::string url;
        // Empty when the server left the parameter out. That differs from 0, which is a valid
        // start and is given in the upper-case entry below, so the two must not be merged.
        std::optional<std::uint16_t> seq;
        std::optional<std::uint32_t> rtptime;
    };
    const struct {
        const char* name;
        const char* value;
        std::vector<Entry> want;
    } cases[] = {
        {"ours", "url=rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1;seq=45102;rtptime=1293745624",
         {{"rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1", 45102, 1293745624u}}},
        {"two streams, spaces", "url=rtsp://h/a/trackID=1;seq=1;rtptime=2 , url=rtsp://h/a/trackID=2;seq=65535",
         {{"rtsp://h/a/trackID=1", 1, 2u}, {"rtsp://h/a/trackID=2", 65535, std::nullopt}}},
        {"GStreamer's", "url=rtsp://127.0.0.1:8554/test/stream=0;seq=25706;rtptime=3351938562",
         {{"rtsp://127.0.0.1:8554/test/stream=0", 25706, 3351938562u}}},
        {"parameters in another order, upper case", "URL=rtsp://h/x;RTPTIME=0;SEQ=0", {{"rtsp://h/x", 0, 0u}}},
        {"comma and semicolon inside the URL", "url=rtsp://h/a,b;c=1/trackID=1;seq=7",
         {{"rtsp://h/a,b;c=1/trackID=1", 7, std::nullopt}}},
        {"ssrc of RFC 7826 skipped", "url=rtsp://h/x;ssrc=DEADBEEF;seq=9", {{"rtsp://h/x", 9, std::nullopt}}},
        {"quoted URL", "url=\"rtsp://h/x\";seq=3", {{"rtsp://h/x", 3, std::nullopt}}},
        {"url only", "url=rtsp://h/x", {{"rtsp://h/x", std::nullopt, std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto parsed = ParseRtpInfo(c.value);
        ASSERT_TRUE(parsed.ok()) << c.name;
        // Stops the test before the loop indexes the parsed list by the expected count.
        ASSERT_EQ(parsed.value().size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(parsed.value()[i].url, c.want[i].url) << c.name;
            EXPECT_EQ(parsed.value()[i].seq, c.want[i].seq) << c.name;
            EXPECT_EQ(parsed.value()[i].rtptime, c.want[i].rtptime) << c.name;
        }
    }
}

TEST(RtpInfoHeader, BadValuesAreInvalidWhereTheyAre) {
    const struct {
        const char* value;
        std::size_t offset;
        const char* what;
    } cases[] = {
        {"", 0, "RTP-Info"},
        {"seq=1;rtptime=2", 0, "RTP-Info url"},
        {"url=rtsp://h/x;seq=65536", 15, "RTP-Info seq"},
        {"url=rtsp://h/x;seq=-1", 15, "RTP-Info seq"},
        {"url=rtsp://h/x;seq=", 15, "RTP-Info seq"},
        {"url=rtsp://h/x;rtptime=4294967296", 15, "RTP-Info rtptime"},
        {"url=rtsp://h/x;seq=1, url=", 21, "RTP-Info url"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseRtpInfo(c.value);
        ASSERT_TRUE(parsed.invalid()) << c.value;
        EXPECT_EQ(parsed.error().offset, c.offset) << c.value;
        EXPECT_EQ(parsed.error().what, c.what) << c.value;
    }
}

TEST(RtpInfoHeader, EntryForTheControlUrl) {
    // The URL each list is searched for. An entry can match it exactly, apart from a trailing
    // slash, as a relative end of it, or by path when the server names itself by another address.
    const std::string control = "rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1";
    const struct {
        const char* name;
        const char* value;
        int want;  // index of the entry, -1 for none
    } cases[] = {
        {"exact, second of two", "url=rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=2;seq=1,"
                                 "url=rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1;seq=2", 1},
        {"trailing slash", "url=rtsp://h/x;seq=1,url=rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1/;seq=2", 1},
        {"relative", "url=trackID=2;seq=1,url=trackID=1;seq=2", 1},
        {"the camera's own address", "url=rtsp://h/x;seq=1,url=rtsp://127.100.100.100/mpeg4/1/media.amp/trackID=1;seq=2", 1},
        {"only one, the aggregate URL", "url=rtsp://127.0.0.1:554/mpeg4/1/media.amp;seq=1", 0},
        {"two, neither ours", "url=rtsp://h/a;seq=1,url=rtsp://h/b;seq=2", -1},
        {"a suffix not at a slash", "url=D=1;seq=1,url=rtsp://h/b;seq=2", -1},
    };
    for (const auto& c : cases) {
        auto parsed = ParseRtpInfo(c.value);
        ASSERT_TRUE(parsed.ok()) << c.name;
        const RtpInfoEntry* found = FindRtpInfo(parsed.value(), control);
        if (c.want < 0)
            EXPECT_EQ(found, nullptr) << c.name;
        else
            EXPECT_EQ(found, &parsed.value()[static_cast<std::size_t>(c.want)]) << c.name;
    }
}

// Several Public headers add up to one list, in the order received and in upper case, so
// "get_parameter" from the second header is found under its usual name.
TEST(PublicHeader, GetParameterOfferedOrNot) {
    Result<ResponseHead> head = ParseResponseHead(
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, TEARDOWN\r\nPublic: play, get_parameter\r\n\r\n",
        Protocol::Rtsp);
    ASSERT_TRUE(head.ok());
    std::vector<std::string> methods = ParsePublicMethods(head.value());
    EXPECT_EQ((std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "TEARDOWN", "PLAY", "GET_PARAMETER"}), methods);
    EXPECT_TRUE(OffersMethod(head.value(), "GET_PARAMETER"));
    Result<ResponseHead> bare = ParseResponseHead("RTSP/1.0 200 OK\r\nPublic: OPTIONS,DESCRIBE\r\n\r\n", Protocol::Rtsp);
    EXPECT_FALSE(OffersMethod(bare.value(), "GET_PARAMETER"));
    // Methods are compared as whole names. "DESCRIBE," does occur in the header text, so a plain
    // text search would wrongly find it.
    EXPECT_FALSE(OffersMethod(bare.value(), "DESCRIBE,"));
}

// --- captured exchanges ---

std::string ReadData(const std::string& name) {
    return testdata::ReadText(name);
}

TEST(RtspRegression, DescribeRepliesGiveTrackAndControlUrlAtEverySplit) {
    struct Case {
        const char* file;
        const char* requestUrl;
        VideoCodec codec;
        // Size of the decoded config. It is 0 both for a codec that has none here and for a config
        // that was left out, and the track is still selected in either case.
        std::size_t configBytes;
        const char* controlUrl;
    };
    const Case cases[] = {
        // Axis-like: Content-Base ending in '/', relative "trackID=1", framerate/x-dimensions/cliprect lines.
        {"rtsp/axis-describe.txt", "rtsp://127.0.0.1:554/mpeg4/1/media.amp", VideoCodec::Mpeg4Part2, 28,
         "rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1"},
        // GStreamer: absolute session control, relative "stream=0", config in lower-case hex.
        {"rtsp/gstreamer-describe.txt", "rtsp://127.0.0.1:8554/test", VideoCodec::Mpeg4Part2, 47,
         "rtsp://127.0.0.1:8554/test/stream=0"},
        // Only Content-Location, bare-LF SDP, static JPEG payload type: recognised, unsupported.
        {"rtsp/jpeg-only-content-location.txt", "rtsp://127.0.0.1:554/live", VideoCodec::Jpeg, 0,
         "rtsp://127.0.0.1:554/live/track1"},
        // An audio m= line without its port (the section is skipped), the SDP ended by a NUL.
        {"rtsp/describe-broken-audio-trailing-nul.txt", "rtsp://127.0.0.1:554/mpeg4/media.amp", VideoCodec::Mpeg4Part2, 28,
         "rtsp://127.0.0.1:554/mpeg4/media.amp/trackID=1"},
        // No v=, a bare a=rtpmap, config= one digit short (left out: the VOL comes in band),
        // Content-Base without its scheme.
        {"rtsp/describe-no-version-damaged-config.txt", "rtsp://127.0.0.1:554/live", VideoCodec::Mpeg4Part2, 0,
         "rtsp://127.0.0.1:554/live/trackID=1"},
        {"rtsp/describe-schemeless-control.txt", "rtsp://127.0.0.1:8554/test", VideoCodec::Mpeg4Part2, 0,
         "rtsp://127.0.0.1:8554/test/stream=0"},
    };
    for (const Case& c : cases) {
        std::string data = ReadData(c.file);
        // Catches an empty recording up front with the file's name, before its contents are fed to
        // the parser.
        ASSERT_FALSE(data.empty()) << c.file;
        ForEachSplit(data, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            ResponsesOutcome out = ReadResponses(pieces);
            ASSERT_FALSE(out.invalid) << c.file << ", " << how << ": " << out.error.what;
            ASSERT_EQ(1u, out.responses.size()) << c.file << ", " << how;
            const RtspResponse& response = out.responses[0];
            EXPECT_EQ(200, response.head.status);
            Result<SdpSession> sdp = ParseSdp(response.body);
            ASSERT_TRUE(sdp.ok()) << c.file << ": " << sdp.error().what << " at " << sdp.error().offset;
            Result<VideoTrack> track = SelectVideoTrack(sdp.value());
            ASSERT_TRUE(track.ok()) << c.file;
            EXPECT_EQ(c.codec, track.value().codec) << c.file;
            EXPECT_EQ(c.configBytes, track.value().config.size()) << c.file;
            // Either header may be absent, in which case Find gives null and an empty view is
            // passed in its place. The request URL comes last, as the base for a reply that
            // carries neither header.
            const std::string* base = response.head.Find("Content-Base");
            const std::string* location = response.head.Find("Content-Location");
            // The arguments are views of strings held in out, so out has to live until the control
            // URL has been resolved.
            std::string_view chosen = ChooseRtspBase(base ? std::string_view(*base) : std::string_view(),
                                                     location ? std::string_view(*location) : std::string_view(),
                                                     c.requestUrl);
            // Joins the base and the track's control value. With the Axis-like reply, a base
            // ending in "media.amp/" and the relative "trackID=1" give "media.amp/trackID=1".
            Result<std::string> control = ResolveControlUrl(chosen, track.value().control);
            ASSERT_TRUE(control.ok()) << c.file;
            EXPECT_EQ(c.controlUrl, control.value()) << c.file << ", " << how;
        });
    }
}

// A frame that arrives ahead of the SETUP reply must be counted and passed over without disturbing
// the headers behind it. Session and Transport are then read from the parsed head, as a client
// would need them for the requests and the media that follow.
TEST(RtspRegression, SetupReplyAfterAnInterleavedFrame) {
    std::string data = ReadData("rtsp/setup-after-interleaved-frame.bin");
    ForEachSplit(data, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
        ResponsesOutcome out = ReadResponses(pieces);
        ASSERT_FALSE(out.invalid) << how << ": " << out.error.what;
        ASSERT_EQ(1u, out.responses.size()) << how;
        EXPECT_EQ(1u, out.skippedFrames) << how;
        const ResponseHead& head = out.responses[0].head;
        Result<SessionHeader> session = ParseSessionHeader(*head.Find("Session"));
        ASSERT_TRUE(session.ok());
        EXPECT_EQ("9ADF3C2B", session.value().id);
        EXPECT_EQ(60u, session.value().timeoutSeconds);
        Result<TransportHeader> transport = ParseTransportHeader(*head.Find("Transport"));
        ASSERT_TRUE(transport.ok());
        EXPECT_EQ(6970, transport.value().serverPort->first);
        EXPECT_EQ(0x1A2B3C4Du, transport.value().ssrc.value_or(0));
    });
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// What the reader gives for a stream: frames as "$<channel>:<payload>",
// responses as their status, the camera's requests as their method.
std::vector<std::string> ReadItems(const std::vector<std::string_view>& pieces, RtspStreamReader& reader) {
    std::vector<std::string> out;
    for (std::string_view piece : pieces) {
        // One failed Feed discards everything gathered so far and gives the single entry
        // "invalid", which no valid stream in these tests produces.
        if (!reader.Feed(piece).ok()) return {"invalid"};
        RtspItem item;
        // One piece can complete several items or none, so the reader is emptied after each piece.
        // Next gives frames, responses and requests from one sequence, which lets the test check
        // their order relative to each other.
        while (reader.Next(item)) {
            switch (item.kind) {
            case RtspItem::Kind::Frame: out.push_back("$" + std::to_string(item.channel) + ":" + item.payload); break;
            case RtspItem::Kind::Response: out.push_back(std::to_string(item.response.head.status)); break;
            case RtspItem::Kind::Request: out.push_back(item.request.method + ":" + item.request.body); break;
            }
        }
    }
    return out;
}

std::string Frame(std::uint8_t channel, const std::string& payload) {
    // The length is two bytes, high byte first: 300 is 0x012C and becomes 0x01 0x2C. A payload
    // must therefore not exceed 65535 bytes, or the length written would no longer match it.
    std::string frame = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                         static_cast<char>(payload.size() & 0xFF)};
    return frame + payload;
}

TEST(RtspStreamReader, FramesRepliesAndRequestsInTheirOrderAtEverySplit) {
    // The body "ok" runs straight into a '$', so only Content-Length shows where the response
    // ends. The empty frame is still an item, the line end before the request is skipped, and the
    // 300-byte payload needs both length bytes.
    const std::string data = Frame(0, "rtp") + "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-Length: 2\r\n\r\nok" + Frame(1, "") +
                             "\r\nGET_PARAMETER rtsp://c/ RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\nabc" +
                             Frame(0, std::string(300, 'x'));
    const std::vector<std::string> expected = {"$0:rtp", "200", "$1:", "GET_PARAMETER:abc", "$0:" + std::string(300, 'x')};
    test::ForEachSplit(data, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
        // A new reader for every split, since it carries unfinished bytes and its frame count from
        // one Feed to the next.
        RtspStreamReader reader;
        EXPECT_EQ(expected, ReadItems(pieces, reader)) << how;
        // Only the interleaved frames are counted; the response and the request are not.
        EXPECT_EQ(3u, reader.frames()) << how;
    });
}

// A byte that starts nothing fails the reader where it stands, for good.
TEST(RtspStreamReader, AByteThatStartsNothingIsInvalidWhereItIs) {
    RtspStreamReader reader;
    // Eight good bytes: 4 of header, 2 of payload and a line end. The bad byte comes first in the
    // second Feed yet is reported at 8, because offsets run over the whole stream.
    ASSERT_TRUE(reader.Feed(Frame(0, "ab") + "\r\n").ok());
    const Result<std::size_t> fed = reader.Feed("\x01junk");
    ASSERT_TRUE(fed.invalid());
    EXPECT_EQ(8u, fed.error().offset);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(8u, reader.error().offset);
    EXPECT_EQ("start of an RTSP message or interleaved frame", reader.error().what);
    // Even a well-formed frame is refused now. Once the reader has lost its place it cannot tell
    // where a message starts, so a caller needs a new reader to go on.
    EXPECT_TRUE(reader.Feed(Frame(0, "cd")).invalid()) << "sticky";
    RtspItem item;
    ASSERT_TRUE(reader.Next(item)) << "what came before it is still there";
    EXPECT_EQ("ab", item.payload);
}

// A read of many frames moves only what is left of it after the last whole
// one, once: the work is linear in the bytes, whatever the frame count
// (each frame erased from the front made it quadratic). Counted, not timed.
TEST(RtspStreamReader, AReadOfManyFramesMovesItsRemainderOnce) {
    // Five of the frame's eight bytes: the 4-byte header and one byte of payload, so the read ends
    // in the middle of a frame.
    const std::string partial = Frame(0, "tail").substr(0, 5);
    // The two counts are 64 times apart but must give the same number of bytes moved. Erasing each
    // 4-byte frame from the front would already move over two million bytes at 1024 frames.
    for (std::size_t frames : {1024u, 65536u}) {
        std::string read;
        for (std::size_t i = 0; i < frames; ++i) read += Frame(0, "");
        read += partial;
        RtspStreamReader reader;
        ASSERT_TRUE(reader.Feed(read).ok());
        // Next has not been called, so frames are split off and counted during Feed itself, not
        // when they are taken out.
        EXPECT_EQ(frames, reader.frames());
        EXPECT_EQ(partial.size(), reader.bytesMoved()) << frames << " frames";
        // The missing three bytes complete the frame and leave nothing over, so the count of moved
        // bytes stays at the 5 from the first read.
        ASSERT_TRUE(reader.Feed(Frame(0, "tail").substr(5)).ok());
        EXPECT_EQ(frames + 1, reader.frames());
        EXPECT_EQ(partial.size(), reader.bytesMoved()) << "a read that ends on a frame's end moves nothing";
    }
}

}  // namespace
}  // namespace media
