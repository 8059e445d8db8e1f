// Media URLs, the URLs put on request lines, and RTSP control URL resolution.
#include "component/media/Url.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(ParseMediaUrl, SupportedAndUnsupportedSchemes) {
    struct Case {
        const char* url;
        UrlKind kind;
        const char* host;
        std::uint16_t port;
        const char* path;
        const char* requestUrl;  // "" for unsupported
    };
    const Case cases[] = {
        {"axmphttp://127.0.0.1/mjpg/1/video.mjpg", UrlKind::MjpegHttp, "127.0.0.1", 80, "/mjpg/1/video.mjpg",
         "http://127.0.0.1/mjpg/1/video.mjpg"},
        {"axmphttp://127.0.0.1:8080/mjpg/1/video.mjpg", UrlKind::MjpegHttp, "127.0.0.1", 8080, "/mjpg/1/video.mjpg",
         "http://127.0.0.1:8080/mjpg/1/video.mjpg"},
        {"AXMPHTTP://Camera.Local:80/a?x=1", UrlKind::MjpegHttp, "camera.local", 80, "/a?x=1",
         "http://camera.local/a?x=1"},
        {"axrtpu://127.0.0.1:554/mpeg4/1/media.amp", UrlKind::RtspUdp, "127.0.0.1", 554, "/mpeg4/1/media.amp",
         "rtsp://127.0.0.1:554/mpeg4/1/media.amp"},
        {"axrtpu://127.0.0.1:8554/test", UrlKind::RtspUdp, "127.0.0.1", 8554, "/test", "rtsp://127.0.0.1:8554/test"},
        {"axmphttp://127.0.0.1", UrlKind::MjpegHttp, "127.0.0.1", 80, "/", "http://127.0.0.1/"},
        {"axmphttp://127.0.0.1/a#frag", UrlKind::MjpegHttp, "127.0.0.1", 80, "/a", "http://127.0.0.1/a"},
        {"axrtpm://127.0.0.1/mpeg4/1/media.amp", UrlKind::RtspMulticast, "127.0.0.1", 554, "/mpeg4/1/media.amp",
         "rtsp://127.0.0.1:554/mpeg4/1/media.amp"},
        {"axrtsp://127.0.0.1/mpeg4/1/media.amp", UrlKind::RtspTcp, "127.0.0.1", 554, "/mpeg4/1/media.amp",
         "rtsp://127.0.0.1:554/mpeg4/1/media.amp"},
        {"axrtsphttp://127.0.0.1/mpeg4/1/media.amp", UrlKind::RtspHttp, "127.0.0.1", 80, "/mpeg4/1/media.amp",
         "rtsp://127.0.0.1:80/mpeg4/1/media.amp"},
        {"rtsp://127.0.0.1/x", UrlKind::Unsupported, "127.0.0.1", 554, "/x", ""},
        {"gopher://127.0.0.1/x", UrlKind::Unsupported, "127.0.0.1", 0, "/x", ""},
    };
    for (const Case& c : cases) {
        Result<MediaUrl> r = ParseMediaUrl(c.url);
        ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().what;
        const MediaUrl& url = r.value();
        EXPECT_EQ(c.kind, url.kind) << c.url;
        EXPECT_EQ(c.host, url.host) << c.url;
        EXPECT_EQ(c.port, url.port) << c.url;
        EXPECT_EQ(c.path, url.path) << c.url;
        EXPECT_EQ(c.requestUrl, RequestUrl(url)) << c.url;
        EXPECT_EQ(url.supported(), url.unsupportedReason.empty()) << c.url;
    }
    EXPECT_NE(std::string::npos, ParseMediaUrl("gopher://h/x").value().unsupportedReason.find("gopher"));
}

TEST(ParseMediaUrl, CredentialsInTheUrlAreDroppedUnread) {
    Result<MediaUrl> r = ParseMediaUrl("axmphttp://root:secret@127.0.0.1:81/mjpg/1/video.mjpg");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().hadUserInfo);
    EXPECT_EQ("127.0.0.1", r.value().host);
    EXPECT_EQ("http://127.0.0.1:81/mjpg/1/video.mjpg", RequestUrl(r.value()));
    EXPECT_EQ("127.0.0.1:81", HostHeader(r.value()));
    EXPECT_EQ(std::string::npos, RequestUrl(r.value()).find("secret"));
}

TEST(ParseMediaUrl, MalformedUrlsAreInvalid) {
    struct Case {
        const char* url;
        std::size_t offset;
    };
    const Case cases[] = {
        {"", 0},
        {"127.0.0.1/mjpg", 0},
        {"axmphttp:/127.0.0.1/", 0},
        {"axmphttp:///path", 11},
        {"axmphttp://127.0.0.1:/x", 21},
        {"axmphttp://127.0.0.1:0/x", 21},
        {"axmphttp://127.0.0.1:65536/x", 21},
        {"axmphttp://127.0.0.1:8x/x", 21},
        {"axmphttp://[::1]/x", 11},
        {"axmphttp://host name/x", 15},
        {"axmphttp://127.0.0.1/a b", 22},
        {"axmphttp://127.0.0.1/a\r\nHost: evil", 22},
    };
    for (const Case& c : cases) {
        Result<MediaUrl> r = ParseMediaUrl(c.url);
        ASSERT_TRUE(r.invalid()) << c.url;
        EXPECT_EQ(c.offset, r.error().offset) << c.url << ": " << r.error().what;
    }
}

TEST(RtspBase, ContentBaseThenContentLocationThenRequestUrl) {
    EXPECT_EQ("rtsp://a/base/", ChooseRtspBase(" rtsp://a/base/ ", "rtsp://a/loc", "rtsp://a/req"));
    EXPECT_EQ("rtsp://a/loc", ChooseRtspBase("", "rtsp://a/loc", "rtsp://a/req"));
    EXPECT_EQ("rtsp://a/req", ChooseRtspBase("", "", "rtsp://a/req"));
}

TEST(ResolveControlUrl, AbsoluteRelativeStarAndSlashes) {
    struct Case {
        const char* base;
        const char* control;
        const char* expected;  // nullptr: Invalid
    };
    const Case cases[] = {
        {"rtsp://127.0.0.1:554/mpeg4/1/media.amp/", "trackID=1", "rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1"},
        {"rtsp://127.0.0.1:554/mpeg4/1/media.amp", "trackID=1", "rtsp://127.0.0.1:554/mpeg4/1/media.amp/trackID=1"},
        {"rtsp://127.0.0.1:8554/test/", "stream=0", "rtsp://127.0.0.1:8554/test/stream=0"},
        {"rtsp://127.0.0.1:8554/test/", "rtsp://127.0.0.1:8554/test/stream=0", "rtsp://127.0.0.1:8554/test/stream=0"},
        {"rtsp://127.0.0.1:8554/test/", "RTSP://127.0.0.1:8554/other", "RTSP://127.0.0.1:8554/other"},
        {"rtsp://127.0.0.1:554/live", "*", "rtsp://127.0.0.1:554/live"},
        {"rtsp://127.0.0.1:554/live/", "", "rtsp://127.0.0.1:554/live/"},
        {"rtsp://127.0.0.1:554/live/sub", "/track1", "rtsp://127.0.0.1:554/track1"},
        {"rtsp://127.0.0.1:554", "track1", "rtsp://127.0.0.1:554/track1"},
        {"rtsp://127.0.0.1/live", "http://127.0.0.1/x", nullptr},
        {"not a url", "track1", nullptr},
        {"rtsp://127.0.0.1/live", "track 1", nullptr},
        {"rtsp://127.0.0.1/live", "rtsp://user:pw@127.0.0.1/t", "rtsp://127.0.0.1/t"},
        // Written without "rtsp://" by some cameras: completed, then taken as usual.
        {"127.0.0.1:554/live/", "trackID=1", "rtsp://127.0.0.1:554/live/trackID=1"},
        {"rtsp://127.0.0.1:554/live/", "127.0.0.1:554/live/trackID=1", "rtsp://127.0.0.1:554/live/trackID=1"},
        {"127.0.0.1/live", "127.77.0.9:8554/other", "rtsp://127.77.0.9:8554/other"},
        {"rtsp://127.0.0.1:554/live/", "video/track1", "rtsp://127.0.0.1:554/live/video/track1"},
    };
    for (const Case& c : cases) {
        Result<std::string> r = ResolveControlUrl(c.base, c.control);
        if (!c.expected) {
            EXPECT_TRUE(r.invalid()) << c.base << " + " << c.control;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.base << " + " << c.control << ": " << r.error().what;
        EXPECT_EQ(c.expected, r.value()) << c.base << " + " << c.control;
    }
}

TEST(CompleteSchemelessUrl, AnAuthorityWithoutSchemeGetsTheOperatorsOne) {
    const MediaUrl rtsp = ParseMediaUrl("axrtpu://127.0.0.1:554/live").value();
    const MediaUrl http = ParseMediaUrl("axmphttp://127.0.0.1/mjpg/1/video.mjpg").value();
    struct Case {
        const MediaUrl* operatorUrl;
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {&rtsp, "127.0.0.1:554/live/trackID=1", "rtsp://127.0.0.1:554/live/trackID=1"},
        {&rtsp, "camera-7.local:8554/test", "rtsp://camera-7.local:8554/test"},
        {&rtsp, "127.77.0.9/live", "rtsp://127.77.0.9/live"},
        {&rtsp, "127.0.0.1:554", "rtsp://127.0.0.1:554"},
        {&http, "127.0.0.1:8080/mjpg/2/video.mjpg", "http://127.0.0.1:8080/mjpg/2/video.mjpg"},
        // Not an authority: relative controls and URLs that have a scheme stay as they are.
        {&rtsp, "trackID=1", "trackID=1"},
        {&rtsp, "video/track1", "video/track1"},
        {&rtsp, "stream=0", "stream=0"},
        {&rtsp, "/live/track1", "/live/track1"},
        {&rtsp, "rtsp://127.0.0.1/live", "rtsp://127.0.0.1/live"},
        {&rtsp, "127.0.0/live", "127.0.0/live"},
        {&rtsp, "host:0/live", "host:0/live"},
        {&rtsp, "host:port/live", "host:port/live"},
        {&rtsp, "*", "*"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, CompleteSchemelessUrl(c.url, *c.operatorUrl)) << c.url;
}

TEST(SameHost, ControlUrlOnAnotherHostIsNotTheCamera) {
    MediaUrl camera = ParseMediaUrl("axrtpu://127.0.0.1:8554/test").value();
    EXPECT_TRUE(SameHost(camera, ParseRtspUrl("rtsp://127.0.0.1:8554/test/stream=0").value()));
    EXPECT_FALSE(SameHost(camera, ParseRtspUrl("rtsp://127.0.0.2:8554/test/stream=0").value()));
    EXPECT_FALSE(SameHost(camera, ParseRtspUrl("rtsp://127.0.0.1/test/stream=0").value()));
}

}  // namespace
}  // namespace media
