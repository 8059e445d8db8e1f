// Media URLs, the URLs put on request lines, and RTSP control URL resolution.
#include "component/media/http/Url.h"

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
        {"axmphttp://[::1/x", 11},
        {"axmphttp://[127.0.0.1]/x", 12},
        {"rtsp://::1/x", 7},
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

// The media URL as the client composes it from the IP field: MJPEG
// "axmphttp://" FIELD "/mjpg/1/video.mjpg", MPEG4 "axrtpu://" FIELD ":" PORT
// "/mpeg4/1/media.amp". docs/component.md has the same table for operators.
std::string MjpegUrl(const std::string& field) { return "axmphttp://" + field + "/mjpg/1/video.mjpg"; }
std::string Mpeg4Url(const std::string& field, int port) {
    return "axrtpu://" + field + ":" + std::to_string(port) + "/mpeg4/1/media.amp";
}

struct TypedCase {
    const char* field;
    int port;  // the dialog's port field; 0: MJPEG
    const char* host;
    std::uint16_t expectedPort;
    bool tls;
    const char* requestUrl;
    const char* hostHeader;
};

TEST(ParseMediaUrl, TheIpFieldAsOperatorsTypeIt) {
    const TypedCase cases[] = {
        {"127.0.0.1", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {" 127.0.0.1 ", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"\t127.0.0.1\xC2\xA0", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"127.0.0.1:8080", 0, "127.0.0.1", 8080, false, "http://127.0.0.1:8080/mjpg/1/video.mjpg", "127.0.0.1:8080"},
        {"127.0.0.1/", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"http://127.0.0.1/", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"HTTP://Camera.Local/", 0, "camera.local", 80, false, "http://camera.local/mjpg/1/video.mjpg", "camera.local"},
        {" http://127.0.0.1/ ", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"http://127.0.0.1", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"http://127.0.0.1:8080/", 0, "127.0.0.1", 8080, false, "http://127.0.0.1:8080/mjpg/1/video.mjpg", "127.0.0.1:8080"},
        {"https://127.0.0.1/", 0, "127.0.0.1", 443, true, "https://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"https://127.0.0.1:8443/", 0, "127.0.0.1", 8443, true, "https://127.0.0.1:8443/mjpg/1/video.mjpg", "127.0.0.1:8443"},
        {"http://root:pass@127.0.0.1/", 0, "127.0.0.1", 80, false, "http://127.0.0.1/mjpg/1/video.mjpg", "127.0.0.1"},
        {"[::1]", 0, "::1", 80, false, "http://[::1]/mjpg/1/video.mjpg", "[::1]"},
        {"::1", 0, "::1", 80, false, "http://[::1]/mjpg/1/video.mjpg", "[::1]"},
        {" ::1 ", 0, "::1", 80, false, "http://[::1]/mjpg/1/video.mjpg", "[::1]"},
        {"[::1]:8080", 0, "::1", 8080, false, "http://[::1]:8080/mjpg/1/video.mjpg", "[::1]:8080"},
        {"::1:8080", 0, "::1:8080", 80, false, "http://[::1:8080]/mjpg/1/video.mjpg", "[::1:8080]"},
        {"0:0:0:0:0:0:0:1", 0, "::1", 80, false, "http://[::1]/mjpg/1/video.mjpg", "[::1]"},
        {"fe80::1%12", 0, "fe80::1%12", 80, false, "http://[fe80::1]/mjpg/1/video.mjpg", "[fe80::1]"},
        {"[fe80::1%12]", 0, "fe80::1%12", 80, false, "http://[fe80::1]/mjpg/1/video.mjpg", "[fe80::1]"},
        {"[fe80::1%2512]", 0, "fe80::1%12", 80, false, "http://[fe80::1]/mjpg/1/video.mjpg", "[fe80::1]"},
        {"http://[::1]/", 0, "::1", 80, false, "http://[::1]/mjpg/1/video.mjpg", "[::1]"},
        {"https://[::1]:8443/", 0, "::1", 8443, true, "https://[::1]:8443/mjpg/1/video.mjpg", "[::1]:8443"},

        {"127.0.0.1", 554, "127.0.0.1", 554, false, "rtsp://127.0.0.1:554/mpeg4/1/media.amp", "127.0.0.1"},
        {" 127.0.0.1 ", 554, "127.0.0.1", 554, false, "rtsp://127.0.0.1:554/mpeg4/1/media.amp", "127.0.0.1"},
        {"127.0.0.1:8080", 8554, "127.0.0.1", 8554, false, "rtsp://127.0.0.1:8554/mpeg4/1/media.amp", "127.0.0.1:8554"},
        {"127.0.0.1/", 554, "127.0.0.1", 554, false, "rtsp://127.0.0.1:554/mpeg4/1/media.amp", "127.0.0.1"},
        {"http://127.0.0.1/", 554, "127.0.0.1", 554, false, "rtsp://127.0.0.1:554/mpeg4/1/media.amp", "127.0.0.1"},
        {" http://127.0.0.1/ ", 554, "127.0.0.1", 554, false, "rtsp://127.0.0.1:554/mpeg4/1/media.amp", "127.0.0.1"},
        {"https://127.0.0.1:8443/", 554, "127.0.0.1", 554, false, "rtsp://127.0.0.1:554/mpeg4/1/media.amp", "127.0.0.1"},
        {"camera-7:8080", 554, "camera-7", 554, false, "rtsp://camera-7:554/mpeg4/1/media.amp", "camera-7"},
        {"[::1]", 8554, "::1", 8554, false, "rtsp://[::1]:8554/mpeg4/1/media.amp", "[::1]:8554"},
        {"[::1]:8080", 8554, "::1", 8554, false, "rtsp://[::1]:8554/mpeg4/1/media.amp", "[::1]:8554"},
        {"::1", 8554, "::1", 8554, false, "rtsp://[::1]:8554/mpeg4/1/media.amp", "[::1]:8554"},
        {" ::1 ", 8554, "::1", 8554, false, "rtsp://[::1]:8554/mpeg4/1/media.amp", "[::1]:8554"},
        {" ::1:2 ", 8554, "::1:2", 8554, false, "rtsp://[::1:2]:8554/mpeg4/1/media.amp", "[::1:2]:8554"},
        {"2001:db8::7", 554, "2001:db8::7", 554, false, "rtsp://[2001:db8::7]:554/mpeg4/1/media.amp", "[2001:db8::7]"},
        {"1:2:3:4:5:6:7:8", 554, "1:2:3:4:5:6:7:8", 554, false, "rtsp://[1:2:3:4:5:6:7:8]:554/mpeg4/1/media.amp",
         "[1:2:3:4:5:6:7:8]"},
        {"fe80::1%12", 554, "fe80::1%12", 554, false, "rtsp://[fe80::1]:554/mpeg4/1/media.amp", "[fe80::1]"},
        {"http://[::1]/", 554, "::1", 554, false, "rtsp://[::1]:554/mpeg4/1/media.amp", "[::1]"},
    };
    for (const TypedCase& c : cases) {
        const std::string text = c.port ? Mpeg4Url(c.field, c.port) : MjpegUrl(c.field);
        Result<MediaUrl> r = ParseMediaUrl(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error().what << " at " << r.error().offset;
        const MediaUrl& url = r.value();
        EXPECT_EQ(c.port ? UrlKind::RtspUdp : UrlKind::MjpegHttp, url.kind) << text;
        EXPECT_EQ(c.host, url.host) << text;
        EXPECT_EQ(c.expectedPort, url.port) << text;
        EXPECT_EQ(c.tls, url.tls) << text;
        EXPECT_EQ(c.port ? "/mpeg4/1/media.amp" : "/mjpg/1/video.mjpg", url.path) << text;
        EXPECT_EQ(c.requestUrl, RequestUrl(url)) << text;
        EXPECT_EQ(c.hostHeader, HostHeader(url)) << text;
        EXPECT_EQ(std::string::npos, RequestUrl(url).find("pass")) << text;
        // The URL the media type buffer carries reads back as the same camera.
        const std::string written = MediaUrlText(url);
        Result<MediaUrl> again = ParseMediaUrl(written);
        ASSERT_TRUE(again.ok()) << written;
        EXPECT_EQ(url.host, again.value().host) << written;
        EXPECT_EQ(url.port, again.value().port) << written;
        EXPECT_EQ(url.tls, again.value().tls) << written;
        EXPECT_EQ(url.path, again.value().path) << written;
        EXPECT_EQ(std::string::npos, written.find_first_of(" \t@")) << written;
    }
    EXPECT_EQ("axmphttp://https://[fe80::1%2512]:8443/mjpg/1/video.mjpg",
              MediaUrlText(ParseMediaUrl(MjpegUrl(" https://[fe80::1%12]:8443/ ")).value()));
    EXPECT_EQ("axrtpu://[::1]:554/mpeg4/1/media.amp", MediaUrlText(ParseMediaUrl(Mpeg4Url("http://[::1]:8080/", 554)).value()));
}

TEST(ParseMediaUrl, FieldsThatNameNoCameraAreRefusedWithWhatIsWrong) {
    struct Case {
        const char* field;
        int port;
        const char* what;  // a part of the reason
    };
    const Case cases[] = {
        {"", 0, "URL host"},
        {"   ", 0, "URL host"},
        {"rtsp://127.0.0.1/", 0, "rtsp://"},
        {"ftp://127.0.0.1/", 554, "ftp://"},
        {"127.0.0.1:8080:9090", 0, "URL port"},
        {"127.0.0.1 :8080", 0, "apart from the address"},
        {"host name", 0, "a blank inside"},
        {"127.0.0.1 8080", 554, "a blank inside"},
        {"[::1", 0, "no ']'"},
        {"[127.0.0.1]", 0, "IPv4 address in brackets"},
        {"fe80::1%eth0", 0, "interface number"},
        {"::1::2", 554, "IPv6"},
        {"http://", 0, "URL host"},
        {"http://127.0.0.1/view/index.html", 554, "pasted URL with a path"},
        {"127.0.0.1:0", 0, "URL port"},
    };
    for (const Case& c : cases) {
        const std::string text = c.port ? Mpeg4Url(c.field, c.port) : MjpegUrl(c.field);
        Result<MediaUrl> r = ParseMediaUrl(text);
        ASSERT_TRUE(r.invalid()) << text;
        EXPECT_NE(std::string::npos, r.error().what.find(c.what)) << text << ": " << r.error().what;
    }
}

TEST(ParseRtspUrl, CameraUrlsTakeIpv6OnlyInBrackets) {
    struct Case {
        const char* url;
        const char* host;  // nullptr: Invalid
        std::uint16_t port;
        const char* requestUrl;
    };
    const Case cases[] = {
        {"rtsp://[::1]:8554/test/stream=0", "::1", 8554, "rtsp://[::1]:8554/test/stream=0"},
        {"rtsp://[::1]/test", "::1", 554, "rtsp://[::1]/test"},
        {"rtsp://[FE80::1%2512]/test", "fe80::1%12", 554, "rtsp://[fe80::1]/test"},
        {"rtsp://::1/test", nullptr, 0, nullptr},
        {"rtsp://[::1]x/test", nullptr, 0, nullptr},
        {"rtsp://[::1]:1:2/test", nullptr, 0, nullptr},
        {"rtsp:// 127.0.0.1/test", nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        Result<MediaUrl> r = ParseRtspUrl(c.url);
        if (!c.host) {
            EXPECT_TRUE(r.invalid()) << c.url;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().what;
        EXPECT_EQ(c.host, r.value().host) << c.url;
        EXPECT_EQ(c.port, r.value().port) << c.url;
        EXPECT_EQ(c.requestUrl, RequestUrl(r.value())) << c.url;
    }
    EXPECT_EQ("rtsp://[::1]:8554/test/stream=0", ResolveControlUrl("rtsp://[::1]:8554/test/", "stream=0").value());
    EXPECT_EQ("rtsp://[::1]:8554/test/stream=0", ResolveControlUrl("[::1]:8554/test/", "stream=0").value());
}

TEST(Redirect, ToHttpsAndNeverBack) {
    const MediaUrl plain = ParseMediaUrl(MjpegUrl("127.0.0.1")).value();
    const MediaUrl secure = ParseMediaUrl(MjpegUrl("https://127.0.0.1/")).value();
    const MediaUrl linkLocal = ParseMediaUrl(MjpegUrl("fe80::1%12")).value();
    struct Case {
        const char* name;
        const MediaUrl* from;
        const char* location;
        const char* next;  // nullptr: Invalid
        bool tls;
        bool sameCamera;   // credentials go there
    };
    const Case cases[] = {
        {"the camera moves to https", &plain, "https://127.0.0.1/mjpg/1/video.mjpg",
         "https://127.0.0.1/mjpg/1/video.mjpg", true, true},
        {"to https on another port", &plain, "https://127.0.0.1:8443/mjpg/1/video.mjpg",
         "https://127.0.0.1:8443/mjpg/1/video.mjpg", true, true},
        {"to https on another host", &plain, "https://127.77.0.2/mjpg/1/video.mjpg",
         "https://127.77.0.2/mjpg/1/video.mjpg", true, false},
        {"a relative Location stays on TLS", &secure, "/other.mjpg", "https://127.0.0.1/other.mjpg", true, true},
        {"a network-path Location stays on TLS", &secure, "//127.0.0.1:8443/x", "https://127.0.0.1:8443/x", true, false},
        {"never from https back to http", &secure, "http://127.0.0.1/mjpg/1/video.mjpg", nullptr, false, false},
        {"never back, even to another host", &secure, "http://127.77.0.2/", nullptr, false, false},
        {"a relative Location keeps the zone", &linkLocal, "/x", "http://[fe80::1]/x", false, true},
        {"the camera's IPv6 URL is the same camera on our interface", &linkLocal, "http://[fe80::1]/x",
         "http://[fe80::1]/x", false, true},
        {"an IPv6 Location elsewhere", &plain, "http://[::1]/x", "http://[::1]/x", false, false},
    };
    for (const Case& c : cases) {
        Result<MediaUrl> next = ResolveRedirect(*c.from, c.location);
        if (!c.next) {
            EXPECT_TRUE(next.invalid()) << c.name;
            continue;
        }
        ASSERT_TRUE(next.ok()) << c.name << ": " << next.error().what;
        EXPECT_EQ(c.next, RequestUrl(next.value())) << c.name;
        EXPECT_EQ(UrlKind::MjpegHttp, next.value().kind) << c.name;
        EXPECT_EQ(c.tls, next.value().tls) << c.name;
        EXPECT_EQ(c.sameCamera, SameHost(next.value(), *c.from)) << c.name;
    }
    EXPECT_EQ("fe80::1%12", ResolveRedirect(linkLocal, "/x").value().host);
}

TEST(SameHost, ZonesAndTls) {
    const MediaUrl three = ParseMediaUrl(MjpegUrl("fe80::1%3")).value();
    const MediaUrl four = ParseMediaUrl(MjpegUrl("fe80::1%4")).value();
    const MediaUrl none = ParseRtspUrl("http://[fe80::1]/mjpg/1/video.mjpg").value();
    EXPECT_FALSE(SameHost(three, four)) << "one link-local address on two interfaces is two cameras";
    EXPECT_TRUE(SameHost(three, none));
    EXPECT_TRUE(SameHost(ParseMediaUrl(MjpegUrl("::1")).value(), ParseMediaUrl(MjpegUrl("[0::1]")).value()));
    EXPECT_FALSE(SameHost(ParseMediaUrl(MjpegUrl("127.0.0.1")).value(), ParseMediaUrl(MjpegUrl("127.0.0.1:81")).value()))
        << "another plain port is not the camera's web server";
}

}  // namespace
}  // namespace media
