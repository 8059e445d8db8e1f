// The media type buffer of connect: round trips, the documented layout, and
// a strict reader that refuses every damaged or foreign buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/media/common/MediaType.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using media::MediaCodec;
using media::MediaTypeDescription;

MediaTypeDescription Mpeg4()
{
    MediaTypeDescription d;
    d.codec = MediaCodec::Mpeg4Part2;
    d.width = 176;
    d.height = 144;
    d.rtpPayloadType = 96;
    d.rtpClockRate = 90000;
    d.codecConfig = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0, 0, 0, 1, 0x20};
    d.streamDescription =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nm=video 0 RTP/AVP 96\r\n"
        "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1; config=000001B0\r\n";
    d.url = "axrtpu://127.0.0.1:554/mpeg4/1/media.amp";
    return d;
}

MediaTypeDescription Mjpeg()
{
    MediaTypeDescription d;
    d.codec = MediaCodec::Mjpeg;
    d.width = 640;
    d.height = 480;
    d.streamDescription = "multipart/x-mixed-replace; boundary=myboundary";
    d.url = "axmphttp://127.0.0.1/mjpg/1/video.mjpg";
    return d;
}

void ExpectSame(const MediaTypeDescription& a, const MediaTypeDescription& b)
{
    EXPECT_EQ(a.codec, b.codec);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.rtpPayloadType, b.rtpPayloadType);
    EXPECT_EQ(a.rtpClockRate, b.rtpClockRate);
    EXPECT_EQ(a.codecConfig, b.codecConfig);
    EXPECT_EQ(a.streamDescription, b.streamDescription);
    EXPECT_EQ(a.url, b.url);
}

TEST(MediaType, RoundTripBothCodecs)
{
    for (const MediaTypeDescription& d : {Mpeg4(), Mjpeg()}) {
        const auto written = media::WriteMediaType(d);
        ASSERT_TRUE(written.ok()) << written.error().what;
        const auto read = media::ReadMediaType(written.value().data(), written.value().size());
        ASSERT_TRUE(read.ok()) << read.error().what;
        ExpectSame(read.value(), d);
    }
}

TEST(MediaType, LayoutAsDocumented)
{
    const MediaTypeDescription d = Mjpeg();
    const Bytes b = media::WriteMediaType(d).value();
    const std::size_t total = 28 + 4 + 0 + 4 + d.streamDescription.size() + 4 + d.url.size();
    ASSERT_EQ(b.size(), total);
    const Bytes head = {
        'L', 'V', 'M', 'T', 1, 0, 1, 0,   // magic, version 1, codec 1 (MJPEG)
        0x80, 2, 0, 0, 0xE0, 1, 0, 0,     // width 640, height 480
        0, 0, 0, 0, 0, 0, 0, 0,           // payload type and clock rate: none for MJPEG
        static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8), 0, 0,
        0, 0, 0, 0,                       // codec configuration: empty
        static_cast<std::uint8_t>(d.streamDescription.size()), 0, 0, 0,
    };
    EXPECT_EQ(Bytes(b.begin(), b.begin() + head.size()), head);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 36 + d.streamDescription.size()), d.streamDescription);
    const std::size_t urlAt = 36 + d.streamDescription.size();
    EXPECT_EQ(b[urlAt], d.url.size());
    EXPECT_EQ(std::string(b.begin() + urlAt + 4, b.end()), d.url);

    const Bytes m = media::WriteMediaType(Mpeg4()).value();
    EXPECT_EQ(m[6], 2);                               // codec 2: MPEG-4 Part 2
    EXPECT_EQ(Bytes(m.begin() + 16, m.begin() + 24), (Bytes{96, 0, 0, 0, 0x90, 0x5F, 0x01, 0}));
}

TEST(MediaType, WriterRefusesCredentialsAndBadFields)
{
    struct {
        const char* name;
        void (*edit)(MediaTypeDescription&);
    } const cases[] = {
        {"user and password in the URL", [](MediaTypeDescription& d) { d.url = "axrtpu://root:pass@127.0.0.1:554/m"; }},
        {"user alone in the URL", [](MediaTypeDescription& d) { d.url = "axrtpu://root@127.0.0.1/m"; }},
        {"empty user info", [](MediaTypeDescription& d) { d.url = "axrtpu://@127.0.0.1/m"; }},
        {"empty URL", [](MediaTypeDescription& d) { d.url.clear(); }},
        {"width zero", [](MediaTypeDescription& d) { d.width = 0; }},
        {"height over 65535", [](MediaTypeDescription& d) { d.height = 65536; }},
        {"payload type 128", [](MediaTypeDescription& d) { d.rtpPayloadType = 128; }},
        {"clock rate zero for RTP", [](MediaTypeDescription& d) { d.rtpClockRate = 0; }},
        {"no configuration for MPEG-4", [](MediaTypeDescription& d) { d.codecConfig.clear(); }},
        {"MJPEG with a payload type", [](MediaTypeDescription& d) { d.codec = MediaCodec::Mjpeg; d.codecConfig.clear(); d.rtpClockRate = 0; }},
        {"unknown codec", [](MediaTypeDescription& d) { d.codec = static_cast<MediaCodec>(3); }},
        {"configuration over its limit", [](MediaTypeDescription& d) { d.codecConfig.resize(media::kMaxCodecConfigBytes + 1); }},
        {"description over its limit", [](MediaTypeDescription& d) { d.streamDescription.resize(media::kMaxStreamDescriptionBytes + 1, 'x'); }},
        {"URL over its limit", [](MediaTypeDescription& d) { d.url.resize(media::kMaxMediaUrlBytes + 1, 'x'); }},
    };
    for (const auto& c : cases) {
        MediaTypeDescription d = Mpeg4();
        c.edit(d);
        EXPECT_TRUE(media::WriteMediaType(d).invalid()) << c.name;
    }
    // '@' outside the authority is no user information.
    for (const char* url : {"axrtpu://127.0.0.1:554/a@b", "axmphttp://127.0.0.1/x?who=a@b", "axrtpu://h/#@"}) {
        MediaTypeDescription d = Mpeg4();
        d.url = url;
        EXPECT_TRUE(media::WriteMediaType(d).ok()) << url;
    }
    // At their limits exactly, all parts fit.
    MediaTypeDescription big = Mpeg4();
    big.codecConfig.resize(media::kMaxCodecConfigBytes, 1);
    big.streamDescription.resize(media::kMaxStreamDescriptionBytes, 'v');
    big.url.resize(media::kMaxMediaUrlBytes, 'u');
    const auto written = media::WriteMediaType(big);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(media::ReadMediaType(written.value().data(), written.value().size()).ok());
}

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(MediaType, ReaderRefusesDamagedBuffers)
{
    const Bytes good = media::WriteMediaType(Mpeg4()).value();
    const std::size_t configLength = 28;
    const std::size_t descriptionLength = 32 + Mpeg4().codecConfig.size();
    const std::size_t urlLength = descriptionLength + 4 + Mpeg4().streamDescription.size();
    struct {
        const char* name;
        void (*edit)(Bytes&, std::size_t, std::size_t, std::size_t);
        std::size_t offset;
    } const cases[] = {
        {"magic", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[3] = 'X'; }, 0},
        {"version 2", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[4] = 2; }, 4},
        {"codec 0", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[6] = 0; }, 6},
        {"width 0", [](Bytes& b, std::size_t, std::size_t, std::size_t) { PutLe32(b, 8, 0); }, 8},
        {"height 70000", [](Bytes& b, std::size_t, std::size_t, std::size_t) { PutLe32(b, 12, 70000); }, 12},
        {"payload type 200", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[16] = 200; }, 16},
        {"clock rate 0", [](Bytes& b, std::size_t, std::size_t, std::size_t) { PutLe32(b, 20, 0); }, 20},
        {"total length off by one", [](Bytes& b, std::size_t, std::size_t, std::size_t) { b[24] += 1; }, 24},
        {"trailing byte", [](Bytes& b, std::size_t, std::size_t, std::size_t) {
             b.push_back(0); PutLe32(b, 24, static_cast<std::uint32_t>(b.size())); }, 0},
        {"configuration length past the end", [](Bytes& b, std::size_t c, std::size_t, std::size_t) {
             PutLe32(b, c, 100000); }, configLength},
        {"configuration length over its limit", [](Bytes& b, std::size_t c, std::size_t, std::size_t) {
             PutLe32(b, c, 0xFFFFFFFF); }, configLength},
        {"description length one too long", [](Bytes& b, std::size_t, std::size_t d, std::size_t) {
             b[d] += 1; }, 0},
        {"URL length one too short", [](Bytes& b, std::size_t, std::size_t, std::size_t u) {
             b[u] -= 1; }, 0},
        {"URL with credentials", [](Bytes& b, std::size_t, std::size_t, std::size_t u) {
             const std::string bad = "axrtpu://a:b@127.0.0.1:554/mpeg4/1/media.ampXX";
             std::copy(bad.begin(), bad.begin() + (b.size() - u - 4), b.begin() + u + 4); }, 0},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        c.edit(b, configLength, descriptionLength, urlLength);
        const auto r = media::ReadMediaType(b.data(), b.size());
        ASSERT_TRUE(r.invalid()) << c.name;
        if (c.offset != 0 || std::string(c.name) == "magic")
            EXPECT_EQ(r.error().offset, c.offset) << c.name << ": " << r.error().what;
    }
    // Every shorter buffer (with the total length fixed up or not) is refused.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_TRUE(media::ReadMediaType(good.data(), n).invalid()) << n;
        if (n >= 28) {
            Bytes cut(good.begin(), good.begin() + n);
            PutLe32(cut, 24, static_cast<std::uint32_t>(n));
            EXPECT_TRUE(media::ReadMediaType(cut.data(), cut.size()).invalid()) << n;
        }
    }
}

}  // namespace
