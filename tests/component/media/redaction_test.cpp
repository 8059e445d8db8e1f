// The diagnostic log's redaction: every secret a camera conversation carries
// leaves the head, what tells what happened stays.
#include "component/media/http/Redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using media::RedactHead;
using media::RedactUrl;

struct UrlCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(RedactUrl, TakesUserInformationOutOfEveryUrl) {
    const UrlCase cases[] = {
        {"no user", "rtsp://cam:554/mpeg4/1/media.amp", "rtsp://cam:554/mpeg4/1/media.amp"},
        {"user and password", "axrtpu://root:mvqz@cam:80/mpeg4/1/media.amp", "axrtpu://cam:80/mpeg4/1/media.amp"},
        {"user only", "http://root@cam/mjpg/1/video.mjpg", "http://cam/mjpg/1/video.mjpg"},
        {"@ in the password", "rtsp://root:p@ss@cam/x", "rtsp://cam/x"},
        {"@ after the authority stays", "http://cam/a@b?c=d@e", "http://cam/a@b?c=d@e"},
        {"no path", "rtsp://u:p@cam", "rtsp://cam"},
        {"two URLs on a line", "Location: rtsp://a:b@one/x, rtsp://c:d@two/y", "Location: rtsp://one/x, rtsp://two/y"},
        {"a start line", "DESCRIBE rtsp://root:pw@cam/media.amp RTSP/1.0", "DESCRIBE rtsp://cam/media.amp RTSP/1.0"},
        {"no URL at all", "CSeq: 3", "CSeq: 3"},
    };
    for (const UrlCase& c : cases) EXPECT_EQ(c.expected, RedactUrl(c.input)) << c.name;
}

struct HeadCase {
    const char* name;
    std::string input;
    std::string expected;
    std::vector<std::string> secrets;  // none of these may be left
};

TEST(RedactHead, KeepsTheConversationAndLeavesNoSecret) {
    const HeadCase cases[] = {
        {"plain request stays",
         "OPTIONS rtsp://cam/media.amp RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: x\r\n\r\n",
         "OPTIONS rtsp://cam/media.amp RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: x\r\n", {}},
        {"Digest answer: only the scheme",
         "DESCRIBE rtsp://cam/m RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Digest username=\"operator\", realm=\"cam\", "
         "nonce=\"5f1e0c\", uri=\"rtsp://cam/m\", response=\"0a4f113b\", cnonce=\"c0ffee\", nc=00000001, qop=auth\r\n",
         "DESCRIBE rtsp://cam/m RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Digest <redacted>\r\n",
         {"operator", "5f1e0c", "0a4f113b", "c0ffee"}},
        {"Basic answer",
         "GET /mjpg/1/video.mjpg HTTP/1.1\r\nHost: cam\r\nauthorization:  Basic b3BlcmF0b3I6czNjcmV0OnB3\r\n",
         "GET /mjpg/1/video.mjpg HTTP/1.1\r\nHost: cam\r\nauthorization: Basic <redacted>\r\n",
         {"b3BlcmF0b3I6czNjcmV0OnB3"}},
        {"a credential without scheme", "GET / HTTP/1.1\r\nAuthorization: c2VjcmV0\r\n",
         "GET / HTTP/1.1\r\nAuthorization: <redacted>\r\n", {"c2VjcmV0"}},
        {"proxy answer", "GET / HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n",
         "GET / HTTP/1.1\r\nProxy-Authorization: Basic <redacted>\r\n", {"dTpw"}},
        {"challenge: realm, qop, algorithm and stale stay; nonce and opaque go",
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"AXIS_00408C\", "
         "nonce=\"0009a1b2c3\", opaque=\"77aa\", stale=TRUE, qop=\"auth\", algorithm=MD5\r\n",
         "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"AXIS_00408C\", nonce=<redacted>, "
         "opaque=<redacted>, stale=TRUE, qop=\"auth\", algorithm=MD5\r\n",
         {"0009a1b2c3", "77aa"}},
        {"two challenges in one header, a comma inside quotes",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a, b\", Digest realm=\"c\", nonce=\"n,1\"\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a, b\", Digest realm=\"c\", nonce=<redacted>\r\n",
         {"n,1"}},
        {"the nonce first after the scheme",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"abc\", realm=\"r\"\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=<redacted>, realm=\"r\"\r\n", {"abc"}},
        {"a token68 challenge",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate YIIBhgYGKwYBBQUCoIIBejCCAXagMDAu==\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate <redacted>\r\n", {"YIIBhgYGKwYBBQUCoIIBejCCAXagMDAu"}},
        {"an unknown parameter goes with its name",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", x-token=\"t0k3n\"\r\n",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", <redacted>\r\n", {"t0k3n", "x-token"}},
        {"Authentication-Info",
         "RTSP/1.0 200 OK\r\nAuthentication-Info: nextnonce=\"ff01\", qop=auth, rspauth=\"9b8c\", cnonce=\"11\", nc=00000001\r\n",
         "RTSP/1.0 200 OK\r\nAuthentication-Info: nextnonce=<redacted>, qop=auth, rspauth=<redacted>, cnonce=<redacted>, "
         "nc=<redacted>\r\n",
         {"ff01", "9b8c"}},
        {"a folded Authorization header",
         "GET / HTTP/1.1\r\nAuthorization: Digest username=\"u\",\r\n  response=\"deadbeef\"\r\nHost: cam\r\n",
         "GET / HTTP/1.1\r\nAuthorization: Digest <redacted>\r\n <redacted>\r\nHost: cam\r\n", {"deadbeef"}},
        {"cookies and the tunnel's session cookie",
         "GET /m HTTP/1.0\r\nx-sessioncookie: 3f2a9c01\r\nCookie: sid=a1b2\r\n",
         "GET /m HTTP/1.0\r\nx-sessioncookie: <redacted>\r\nCookie: <redacted>\r\n", {"3f2a9c01", "a1b2"}},
        {"Set-Cookie", "HTTP/1.1 200 OK\r\nSet-Cookie: session=9z; HttpOnly\r\n",
         "HTTP/1.1 200 OK\r\nSet-Cookie: <redacted>\r\n", {"9z"}},
        {"user information in Content-Base and Location",
         "RTSP/1.0 200 OK\r\nContent-Base: rtsp://root:mvqz@cam/m/\r\nLocation: rtsp://root:mvqz@other/m\r\n",
         "RTSP/1.0 200 OK\r\nContent-Base: rtsp://cam/m/\r\nLocation: rtsp://other/m\r\n", {"mvqz"}},
        {"LF only, no empty line", "HTTP/1.0 200 OK\nContent-Type: multipart/x-mixed-replace; boundary=b",
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n", {}},
        {"Transport and Session stay",
         "RTSP/1.0 200 OK\r\nSession: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971\r\n",
         "RTSP/1.0 200 OK\r\nSession: 12345678;timeout=60\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;"
         "server_port=6970-6971\r\n", {}},
    };
    for (const HeadCase& c : cases) {
        const std::string redacted = RedactHead(c.input);
        EXPECT_EQ(c.expected, redacted) << c.name;
        for (const std::string& secret : c.secrets) {
            EXPECT_EQ(std::string::npos, redacted.find(secret)) << c.name << ": " << secret << " left in " << redacted;
        }
    }
}

}  // namespace
