// Session descriptions: the fields the RTSP session needs, the choice of
// the video track, config= decoding, and what is refused.
#include "component/media/rtsp/Sdp.h"

#include <gtest/gtest.h>

namespace media {
namespace {

// Feeds session descriptions as literal text through ParseSdp and checks the resulting SdpSession,
// then hands that session to SelectVideoTrack or OfferedEncodings. The two stages fail
// differently: ParseSdp turns down only input over a size or count limit and records unreadable
// lines in `skipped`, while a session with no video section fails later, in SelectVideoTrack. Most
// tests are tables whose rows carry a name that is printed on failure. The tests share no mutable
// state, only this constant description, which has an audio section ahead of the video one, so
// taking the first section would pick the wrong track.
const char kAxisLikeSdp[] =
    "v=0\r\n"
    "o=- 1188340656180883 1 IN IP4 127.0.0.1\r\n"
    "s=Media Presentation\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:50000\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "a=range:npt=0.000000-\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "a=rtpmap:97 mpeg4-generic/16000/1\r\n"
    "a=control:trackID=2\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "b=AS:50000\r\n"
    "a=framerate:30.0\r\n"
    "a=control:trackID=1\r\n"
    "a=rtpmap:96 MP4V-ES/90000\r\n"
    "a=fmtp:96 profile-level-id=245; config=000001B0F5000001B50900000100000001200086C40FA28A021E0A2F\r\n"
    "a=mpeg4-esid:201\r\n"
    "a=x-dimensions:640,480\r\n"
    "a=cliprect:0,0,480,640\r\n"
    "a=recvonly\r\n";

// The same kinds of line occur at session level and inside sections, so this checks that each
// value lands at its own level: lines before the first m= belong to the session, later ones to the
// m= section above them.
TEST(ParseSdp, SessionAndMediaFields) {
    Result<SdpSession> r = ParseSdp(kAxisLikeSdp);
    ASSERT_TRUE(r.ok()) << r.error().what << " at " << r.error().offset;
    const SdpSession& s = r.value();
    EXPECT_EQ(0, s.version);
    EXPECT_EQ("Media Presentation", s.name);
    EXPECT_EQ("IN IP4 0.0.0.0", s.connection);
    EXPECT_EQ("*", s.control);
    ASSERT_EQ(2u, s.media.size());
    const SdpMedia& video = s.media[1];
    EXPECT_EQ("video", video.media);
    EXPECT_EQ("RTP/AVP", video.proto);
    EXPECT_EQ(std::vector<int>{96}, video.payloadTypes);
    EXPECT_EQ("IN IP4 127.0.0.1", video.connection);
    EXPECT_EQ(std::vector<std::string>{"AS:50000"}, video.bandwidth);
    EXPECT_EQ("trackID=1", video.control);
    // RtpMap returns a pointer that is null for a payload type without a mapping, so this has to
    // be an ASSERT: the lines below dereference it.
    ASSERT_NE(nullptr, video.RtpMap(96));
    EXPECT_EQ("MP4V-ES", video.RtpMap(96)->encoding);
    EXPECT_EQ(90000u, video.RtpMap(96)->clockRate);
    ASSERT_NE(nullptr, video.Attribute("x-dimensions"));
    EXPECT_EQ("640,480", *video.Attribute("x-dimensions"));
    // a=recvonly has no colon and no value. It still has to be found, so a non-null pointer means
    // present, not that there is text to read.
    ASSERT_NE(nullptr, video.Attribute("recvonly"));
    // The optional third part of an rtpmap: "mpeg4-generic/16000/1" splits into encoding, clock
    // rate 16000 and parameters "1".
    EXPECT_EQ("1", s.media[0].RtpMap(97)->parameters);
}

// A camera on IPv6 describes itself with IN IP6 (RFC 4566 §5.2, §5.7), as
// GStreamer's server on ::1 does: the video track is found all the same.
TEST(ParseSdp, AnIpv6CameraIsDescribedWithInIp6) {
    // The addresses themselves contain colons, "::" and "::1", which must come through whole in
    // both the session's connection and the section's.
    const char sdp[] =
        "v=0\r\n"
        "o=- 1188340656180883 1 IN IP6 ::1\r\n"
        "s=Session streamed by GStreamer\r\n"
        "c=IN IP6 ::\r\n"
        "t=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\n"
        "c=IN IP6 ::1\r\n"
        "a=rtpmap:96 MP4V-ES/90000\r\n"
        "a=control:stream=0\r\n";
    Result<SdpSession> r = ParseSdp(sdp);
    ASSERT_TRUE(r.ok()) << r.error().what;
    EXPECT_EQ("IN IP6 ::", r.value().connection);
    ASSERT_EQ(1u, r.value().media.size());
    EXPECT_EQ("IN IP6 ::1", r.value().media[0].connection);
    Result<VideoTrack> track = SelectVideoTrack(r.value());
    ASSERT_TRUE(track.ok());
    EXPECT_EQ("stream=0", track.value().control);
}

TEST(SelectVideoTrack, Mpeg4PreferredJpegRecognisedOtherwiseFirstVideo) {
    Result<VideoTrack> axis = SelectVideoTrack(ParseSdp(kAxisLikeSdp).value());
    ASSERT_TRUE(axis.ok());
    EXPECT_EQ(1u, axis.value().mediaIndex);
    EXPECT_EQ(96, axis.value().payloadType);
    EXPECT_TRUE(axis.value().supported());
    EXPECT_EQ("245", axis.value().profileLevelId);
    // The 56 hex digits of config= above, two to a byte, give these 28 bytes. The comparison
    // covers content and length, so a decoder that stops early or adds a byte fails.
    const std::vector<std::uint8_t> config = {0x00, 0x00, 0x01, 0xB0, 0xF5, 0x00, 0x00, 0x01, 0xB5, 0x09,
                                              0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x86,
                                              0xC4, 0x0F, 0xA2, 0x8A, 0x02, 0x1E, 0x0A, 0x2F};
    EXPECT_EQ(config, axis.value().config);

    // One description and the track expected from it. The encoding is compared as the camera
    // spelled it, so "mp4v-es" stays lower case although it is matched as MPEG-4.
    struct Case {
        const char* name;
        std::string sdp;
        VideoCodec codec;  // ignored when invalid
        int payloadType;   // -1: Invalid
        std::string encoding;
        bool hasConfig;
    };
    // Rows 2 and 3 fix the order of preference: MPEG-4 wins over an earlier JPEG section and over
    // an earlier H264 format in the same m= line. H264 alone is still returned, as Other, rather
    // than failing. The oversized config has 2 * kMaxSdpConfigBytes + 2 digits, which is one byte
    // too many but an even count of valid hex, so only the limit can be what rejects it.
    const std::vector<Case> cases = {
        {"static JPEG payload type", "v=0\nm=video 0 RTP/AVP 26\n", VideoCodec::Jpeg, 26, "JPEG", false},
        {"JPEG before MP4V-ES in the file still loses",
         "v=0\nm=video 0 RTP/AVP 26\nm=video 0 RTP/AVP 98\na=rtpmap:98 mp4v-es/90000\n", VideoCodec::Mpeg4Part2, 98,
         "mp4v-es", false},
        {"several formats in one m=", "v=0\nm=video 0 RTP/AVP 96 97\na=rtpmap:96 H264/90000\na=rtpmap:97 MP4V-ES/90000\n"
         "a=fmtp:97 config=000001b0\n", VideoCodec::Mpeg4Part2, 97, "MP4V-ES", true},
        {"H.264 only", "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n", VideoCodec::Other, 96, "H264", false},
        {"audio only", "v=0\nm=audio 0 RTP/AVP 0\n", VideoCodec::Other, -1, "", false},
        // A damaged config= is left out: the VOL then comes in band.
        {"config with odd digits", "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 MP4V-ES/90000\na=fmtp:96 config=000001b\n",
         VideoCodec::Mpeg4Part2, 96, "MP4V-ES", false},
        {"config not hex", "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 MP4V-ES/90000\na=fmtp:96 config=00zz\n",
         VideoCodec::Mpeg4Part2, 96, "MP4V-ES", false},
        {"config over the limit",
         "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 MP4V-ES/90000\na=fmtp:96 config=" + std::string(2 * kMaxSdpConfigBytes + 2, 'a') +
             "\n",
         VideoCodec::Mpeg4Part2, 96, "MP4V-ES", false},
    };
    for (const Case& c : cases) {
        Result<SdpSession> sdp = ParseSdp(c.sdp);
        ASSERT_TRUE(sdp.ok()) << c.name << ": " << sdp.error().what;
        Result<VideoTrack> track = SelectVideoTrack(sdp.value());
        // With no video section there is no track, so the row ends here: the checks below read
        // value(), which an invalid result does not have.
        if (c.payloadType < 0) {
            EXPECT_TRUE(track.invalid()) << c.name;
            continue;
        }
        ASSERT_TRUE(track.ok()) << c.name << ": " << track.error().what;
        EXPECT_EQ(c.codec, track.value().codec) << c.name;
        EXPECT_EQ(c.payloadType, track.value().payloadType) << c.name;
        EXPECT_EQ(c.encoding, track.value().encoding) << c.name;
        // Only presence is compared. For instance, config=000001b0 must leave a non-empty vector,
        // while the odd-length 000001b must leave an empty one and not a partly decoded prefix.
        EXPECT_EQ(c.hasConfig, !track.value().config.empty()) << c.name;
    }
}

// a=framerate (RFC 4566 6) of the video section, else of the session; what
// does not read as a rate above zero is none.
TEST(SelectVideoTrack, TheFrameRateOfTheSectionOrTheSession) {
    // A rate of 0 stands for "none given", so rejected values and a missing attribute look the
    // same to the caller. The last row shows that there is an upper bound too: 100000 reads as a
    // number but still yields 0.
    const struct {
        const char* name;
        const char* session;  // session-level lines
        const char* media;    // the video section's own
        double rate;
    } cases[] = {
        {"the section's", "", "a=framerate:25\n", 25},
        {"a fraction", "", "a=framerate:29.97\n", 29.97},
        {"spaces around it", "", "a=framerate: 12.5 \n", 12.5},
        {"the session's", "a=framerate:15\n", "", 15},
        {"the section's wins", "a=framerate:15\n", "a=framerate:30\n", 30},
        {"none", "", "", 0},
        {"zero", "", "a=framerate:0\n", 0},
        {"negative", "", "a=framerate:-5\n", 0},
        {"not a number", "", "a=framerate:fast\n", 0},
        {"absurd", "", "a=framerate:100000\n", 0},
    };
    for (const auto& c : cases) {
        // Position decides the level: c.session goes ahead of the m= line and so belongs to the
        // session, c.media follows it and belongs to the section. Starting from a std::string
        // makes each + a concatenation, since two char pointers cannot be added.
        const std::string sdp = std::string("v=0\n") + c.session + "m=video 0 RTP/AVP 96\na=rtpmap:96 MP4V-ES/90000\n" + c.media;
        Result<VideoTrack> track = SelectVideoTrack(ParseSdp(sdp).value());
        ASSERT_TRUE(track.ok()) << c.name;
        EXPECT_NEAR(c.rate, track.value().frameRate, 1e-9) << c.name;
    }
}

// What cameras get wrong in an SDP is skipped, line by line or a whole
// broken media section, and the video track is still found.
TEST(ParseSdp, LinesAndSectionsThatDoNotParseAreSkipped) {
    // A complete video section that must survive whatever is put before or after it. Its size also
    // serves to compute offsets in the table below.
    const std::string video = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n";
    struct Case {
        const char* name;
        std::string sdp;
        std::vector<std::size_t> skipped;  // offsets of the lines left out
        std::size_t media;                 // sections kept
    };
    const std::vector<Case> cases = {
        {"no v=", "s=x\r\n" + video, {}, 1},
        {"bad v=", "v=zero\r\n" + video, {0}, 1},
        {"line of another shape", "v=0\r\nthis is html\r\n" + video, {5}, 1},
        {"upper-case type", "v=0\r\nM=video 0 RTP/AVP 96\r\n" + video, {5}, 1},
        {"trailing NUL, alone and at a line's end", "v=0\r\n" + video + "a=recvonly\0\r\n" + std::string(1, '\0'), {}, 1},
        {"broken audio m= line takes its section along", "v=0\r\nm=audio RTP/AVP\r\na=rtpmap:97 x\r\na=control:trackID=2\r\n" + video,
         {5, 22, 37}, 1},
        {"bad m= port", "v=0\r\nm=audio x RTP/AVP 0\r\na=control:a\r\n" + video, {5, 26}, 1},
        {"bare a=rtpmap", "v=0\r\n" + video + "a=rtpmap\r\n", {5 + video.size()}, 1},
        {"rtpmap without rate", "v=0\r\n" + video + "a=rtpmap:97 MP4V-ES\r\n", {5 + video.size()}, 1},
        {"rtpmap payload type over 127", "v=0\r\n" + video + "a=rtpmap:300 MP4V-ES/90000\r\n", {5 + video.size()}, 1},
        {"fmtp without a payload type", "v=0\r\n" + video + "a=fmtp:config=00\r\n", {5 + video.size()}, 1},
        {"line over the limit", "v=0\r\na=" + std::string(kMaxSdpLineBytes, 'x') + "\r\n" + video, {5}, 1},
    };
    for (const Case& c : cases) {
        Result<SdpSession> r = ParseSdp(c.sdp);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().what;
        std::vector<std::size_t> skipped;
        // Reduces the skipped entries to their offsets, so the rows depend on which lines were
        // left out and in what order, not on the wording of the reasons.
        for (const Invalid& line : r.value().skipped) skipped.push_back(line.offset);
        EXPECT_EQ(c.skipped, skipped) << c.name;
        ASSERT_EQ(c.media, r.value().media.size()) << c.name;
        Result<VideoTrack> track = SelectVideoTrack(r.value());
        ASSERT_TRUE(track.ok()) << c.name;
        EXPECT_EQ(96, track.value().payloadType) << c.name;
        EXPECT_EQ("trackID=1", track.value().control) << c.name << ": a broken section's control is not the video's";
        EXPECT_TRUE(track.value().supported()) << c.name;
    }
}

TEST(ParseSdp, OnlyLimitsAreRefused) {
    // The text is five bytes over the limit because of "v=0\r\n". The offset reported is the limit
    // itself, the first byte that no longer fits, and not the end of the input.
    Result<SdpSession> big = ParseSdp("v=0\r\n" + std::string(kMaxSdpBytes, 'x'));
    ASSERT_TRUE(big.invalid());
    EXPECT_EQ(kMaxSdpBytes, big.error().offset);
    std::string many = "v=0\n";
    // The <= makes kMaxSdpMedia + 1 sections, one too many. Each is well formed, so the count
    // alone causes the refusal.
    for (std::size_t i = 0; i <= kMaxSdpMedia; ++i) many += "m=video 0 RTP/AVP 96\n";
    EXPECT_TRUE(ParseSdp(many).invalid());
    // Not an SDP at all: nothing to refuse line by line, and no video track in it.
    Result<SdpSession> html = ParseSdp("<html><body>Unauthorized</body></html>\r\n");
    ASSERT_TRUE(html.ok());
    EXPECT_TRUE(SelectVideoTrack(html.value()).invalid());
}

// What a refusal names: every format of every section, with its medium,
// so the log says what the camera offered instead of what we need.
TEST(OfferedEncodings, EveryFormatWithItsMediumInTheSdpsOrder) {
    // A format with an rtpmap shows as encoding and clock rate, without the trailing parameters:
    // "mpeg4-generic/16000/1" becomes "mpeg4-generic/16000". One without an rtpmap shows by
    // number, even 26, which SelectVideoTrack does recognise as JPEG.
    const struct {
        const char* name;
        std::string sdp;
        const char* offered;
    } rows[] = {
        {"Axis-like: audio, then MPEG-4 video", kAxisLikeSdp, "audio mpeg4-generic/16000, video MP4V-ES/90000"},
        {"H.264 only", "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", "video H264/90000"},
        {"a static payload type without rtpmap",
         "v=0\r\nm=video 0 RTP/AVP 26 96\r\na=rtpmap:96 H265/90000\r\n", "video payload type 26, video H265/90000"},
        {"no media at all", "v=0\r\ns=-\r\n", "nothing"},
    };
    for (const auto& row : rows) {
        Result<SdpSession> sdp = ParseSdp(row.sdp);
        ASSERT_TRUE(sdp.ok()) << row.name;
        EXPECT_EQ(row.offered, OfferedEncodings(sdp.value())) << row.name;
    }
}

// The semicolon separates parameters except inside quotes: sprop-x must yield a;b, with the quotes
// removed. The space before the second semicolon may not end up in the config value.
TEST(FmtpParameter, CaseInsensitiveNamesAndSpaces) {
    const char fmtp[] = "profile-level-id=1;CONFIG=000001b0 ; sprop-x=\"a;b\"";
    // The "-" fallback turns a parameter that was not found into an ordinary mismatch, where
    // dereferencing an empty optional would be undefined behaviour.
    EXPECT_EQ("000001b0", FmtpParameter(fmtp, "config").value_or("-"));
    EXPECT_EQ("1", FmtpParameter(fmtp, "Profile-Level-Id").value_or("-"));
    EXPECT_EQ("a;b", FmtpParameter(fmtp, "sprop-x").value_or("-"));
    EXPECT_FALSE(FmtpParameter(fmtp, "missing").has_value());
}

}  // namespace
}  // namespace media
