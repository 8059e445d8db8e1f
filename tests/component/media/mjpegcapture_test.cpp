// Whole MJPEG-over-HTTP captures without a socket: a scripted camera
// answers each request the session sends, its replies are fed in pieces as
// the time goes on, and the samples, the connect actions and the failure
// come out of media::MjpegCapture. Challenges, redirects, body framings,
// the stream's end, timeouts and oversized parts run in microseconds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component/media/http/Auth.h"
#include "component/media/http/HttpMessage.h"
#include "component/media/mjpeg/MjpegCapture.h"
#include "component/media/mjpeg/Multipart.h"
#include "tests/component/media/SplitFeed.h"
#include "tests/component/media/TestMd5.h"

namespace {

using media::Duration;
using media::FailureKind;
using media::Instant;
using media::MjpegCapture;
using media::MjpegCaptureEvent;
using media::MjpegSample;

constexpr Duration kMs = Duration::Millis(1);
constexpr Duration Ms(std::int64_t n) { return Duration::Millis(n); }
// Where every capture's clock starts.
constexpr Instant kStart = Instant::FromMicros(1000 * 1000);
constexpr char kUrl[] = "axmphttp://127.77.0.1:8080/mjpg/1/video.mjpg";
constexpr char kUser[] = "operator";
constexpr char kPassword[] = "s3cret:pw";

// --- pictures and streams ---

std::string Segment(std::uint8_t marker, const std::string& payload) {
    // A JPEG segment is 0xFF, its marker, a two-byte length with the high byte first, then the
    // payload.
    std::string s = {'\xFF', static_cast<char>(marker)};
    // The length counts its own two bytes but not the marker. A payload of 65 bytes gives 67,
    // written as 00 43.
    const std::size_t length = payload.size() + 2;
    s += static_cast<char>(length >> 8);
    s += static_cast<char>(length & 0xFF);
    return s + payload;
}

// A small baseline JPEG of the given size whose scan bytes depend on `seed`.
std::string MakeJpeg(int seed, int width = 320, int height = 240, std::size_t scanBytes = 200) {
    // The headers take 94 bytes in all: 2 for the start marker, then segments of 69, 13 and 10.
    // Tests that cut a picture at 100, 120 or 150 bytes therefore keep its size and lose most of
    // the scan and the end marker.
    std::string j = "\xFF\xD8";
    // A quantisation table is one identifier byte and 64 entries, hence 65 bytes.
    j += Segment(0xDB, std::string(65, '\x01'));
    // The frame header gives the height before the width, each with its high byte first: 240 is 00
    // F0 and 320 is 01 40. These are the numbers the tests expect back from width() and height().
    std::string sof = {'\x08', static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                       static_cast<char>(width >> 8), static_cast<char>(width & 0xFF), '\x01', '\x01', '\x11', '\x00'};
    j += Segment(0xC0, sof);
    // The explicit length is needed because the literal holds zero bytes. Built from the bare
    // pointer, the string would end after its second byte.
    j += Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    // The generator uses unsigned arithmetic, which wraps, and depends on nothing but the seed. A
    // later MakeJpeg(i) with the same arguments thus gives identical bytes, and the tests compare
    // samples against such a second call.
    unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (std::size_t i = 0; i < scanBytes; ++i) {
        x = x * 1103515245u + 12345u;
        const char b = static_cast<char>((x >> 16) & 0xFF);
        j += b;
        // Inside scan data 0xFF must be followed by a zero byte. Without it a random FF D9 would
        // read as the end of the picture. The stuffing makes the scan somewhat longer than
        // scanBytes, at most twice as long.
        if (b == '\xFF') j += '\0';
    }
    return j + "\xFF\xD9";
}

// Gives one part from its opening delimiter to the line break after the body. The closing
// "--myboundary--" is left to the caller. Without a length the receiver can find the end of the
// body only by meeting the next delimiter.
std::string Part(const std::string& body, bool withLength = true) {
    std::string part = "--myboundary\r\nContent-Type: image/jpeg\r\n";
    // The length covers the body alone, not the line break that follows it.
    if (withLength) part += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return part + "\r\n" + body + "\r\n";
}

// Wraps a body in HTTP chunks. With the default size, 1500 bytes become chunks of 700, 700 and
// 100, headed "2bc", "2bc" and "64".
std::string Chunked(const std::string& body, std::size_t chunk = 700) {
    std::string out;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        // substr stops at the end of the body, so the last chunk may be shorter. An empty body
        // makes no chunk here and yields just the terminator.
        const std::string piece = body.substr(at, chunk);
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    // The zero chunk is exactly five bytes. The framing test cuts five bytes off the end to get a
    // stream without it.
    return out + "0\r\n\r\n";
}

// Ends after a header line, without the blank line that closes a head. Callers can therefore
// append Content-Length or Transfer-Encoding first, and must add the final "\r\n" themselves.
const char kMultipartHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";

// --- the camera's side ---

struct Request {
    std::string method;
    std::string target;
    std::vector<media::Header> headers;
    // Header names compare without regard to case, and the first match wins. The pointer leads
    // into this request's headers, so it must not outlive the request. A null result means the
    // header was not sent, which several tests check for.
    const std::string* Find(std::string_view name) const {
        for (const media::Header& h : headers)
            if (media::EqualsNoCase(h.name, name)) return &h.value;
        return nullptr;
    }
};

struct Connection {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    Instant deadline;  // by when it had to be open
    std::string received;  // bytes not yet read as a request
    // The harness stores a request here before it calls the camera, so a camera that finds size()
    // == 1 is answering the first request of this connection.
    std::vector<Request> requests;

    // Takes one request head off the front of the received bytes. It returns false and leaves the
    // bytes alone while the blank line has not come, so a request may arrive in several pieces. No
    // body is read: bytes after the blank line count as the next request.
    bool NextRequest(Request& request) {
        const std::size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const std::string head = received.substr(0, end);
        // The four extra bytes are the blank line that ends the head.
        received.erase(0, end + 4);
        // The caller reuses one Request in a loop, and the headers below are appended, so the
        // previous request's headers must go first.
        request = Request{};
        std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        // The target lies between the first and the last space. In "GET /a HTTP/1.1" these are at
        // 3 and 6, so the target is the 2 characters from position 4.
        const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        request.method = line.substr(0, sp1);
        request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        // lineEnd stands on the line break before the next header. The head was cut off before its
        // blank line, so the last header has no break after it: next becomes npos, the header runs
        // to the end of the string and the loop stops.
        while (lineEnd != std::string::npos) {
            const std::size_t next = head.find("\r\n", lineEnd + 2);
            const std::string header = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const std::size_t colon = header.find(':');
            request.headers.push_back({header.substr(0, colon), std::string(media::Trim(header.substr(colon + 1)))});
            lineEnd = next;
        }
        return true;
    }
};

struct Reply {
    std::string bytes;
    bool close = false;  // the camera closes the connection after these bytes (and `later`)
    std::string later;   // sent `laterAfter` after `bytes` went (an encoder starting)
    Duration laterAfter;
};

using Camera = std::function<Reply(const Request&, Connection&)>;

// Packs three bytes into 24 bits and writes them as four characters of six bits. Where the input
// ends early the missing characters become "=": "Ma" gives "TWE=", and an empty input gives an
// empty string.
std::string Base64(std::string_view in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast through uint8_t matters because char may be signed. A byte of 0x80 or above
        // would otherwise be sign-extended and overwrite the bits of its neighbours.
        std::uint32_t n = std::uint32_t(std::uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) n |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size()) n |= std::uint8_t(in[i + 2]);
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? k[n & 63] : '=';
    }
    return out;
}

// The algorithm argument is ignored and the result is MD5 for any value. That fits the challenges
// built here, which name no algorithm, and Digest then means MD5. The session and the camera's
// check both compute with this function.
std::string Md5(media::DigestHash, std::string_view bytes) { return media::test::TestMd5Hex(bytes); }

// What a camera checks: Basic as RFC 7617 has it, Digest (MD5, qop=auth)
// recomputed from the Authorization's own parameters and our nonce.
bool Authorized(const Request& request, const std::string& scheme, const std::string& nonce) {
    const std::string* value = request.Find("Authorization");
    if (!value) return false;
    if (scheme == "basic") return *value == "Basic " + Base64(std::string(kUser) + ":" + kPassword);
    // rfind with position 0 tests the prefix only, so "Digest " further along in the value does
    // not count.
    if (value->rfind("Digest ", 0) != 0) return false;
    std::string username, uri, response, cnonce, nc, sentNonce;
    // Quoted values may contain commas, so the list is split outside quotes only. The 7 skips
    // "Digest " with its space.
    for (std::string_view item : media::SplitOutsideQuotes(std::string_view(*value).substr(7), ',')) {
        auto [name, v] = media::ParseParameter(item);
        if (name == "username") username = v;
        if (name == "uri") uri = v;
        if (name == "response") response = v;
        if (name == "cnonce") cnonce = v;
        if (name == "nc") nc = v;
        if (name == "nonce") sentNonce = v;
    }
    // The uri must be the target of this very request and the nonce the one in force now. An
    // answer to an earlier nonce is refused here even if its hash is right for that nonce.
    if (username != kUser || uri != request.target || sentNonce != nonce) return false;
    media::AuthChallenge challenge;
    challenge.scheme = media::AuthScheme::Digest;
    // Realm and qop go into the hash, so they must stay equal to what Challenge() sends. If they
    // differed, a correct answer would be refused.
    challenge.realm = "camera";
    challenge.nonce = nonce;
    challenge.qop = {"auth"};
    media::DigestRequest digest;
    digest.user = kUser;
    digest.password = kPassword;
    digest.method = request.method;
    digest.uri = uri;
    // The nonce count is sent in hexadecimal, so "0000000a" means 10.
    digest.nonceCount = static_cast<std::uint32_t>(std::stoul(nc, nullptr, 16));
    digest.cnonce = cnonce;
    auto expected = media::ComputeDigestResponse(challenge, digest, Md5);
    return expected.ok() && expected.value() == response;
}

// Builds a complete 401 reply. The nonce and stale matter for Digest alone. The close argument
// adds only the header, so a caller whose camera should really close must also set Reply::close.
std::string Challenge(const std::string& scheme, const std::string& nonce, bool stale = false, bool close = false) {
    std::string value = scheme == "basic" ? "Basic realm=\"camera\""
                                          : "Digest realm=\"camera\", nonce=\"" + nonce + "\", qop=\"auth\"" +
                                                (stale ? ", stale=true" : "");
    // The body is the 12 bytes of "Unauthorized", as its Content-Length says. A session that wants
    // to keep the connection has to read past them before the next response begins.
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + value + (close ? "\r\nConnection: close" : "") +
           "\r\nContent-Type: text/html\r\nContent-Length: 12\r\n\r\nUnauthorized";
}

// A camera at 127.77.0.1:8080: challenges with `auth` ("", "basic",
// "digest"), redirects `redirects` times (to `elsewhere` for the last one
// when set), then answers with `stream`.
struct CameraScript {
    std::string auth;
    int redirects = 0;
    std::string elsewhere;        // Location of the last redirect, on another host
    std::string elsewhereAuth;    // the other host's own challenge
    int staleAnswers = 0;         // Digest answers refused as stale before one is taken
    // Sets both the Connection: close header of a 401 and the actual close after it.
    bool closeAfter401 = false;
    // A complete reply with its head, not just a body.
    std::string stream;

    // The counters live behind shared pointers because std::function copies its callable and calls
    // it as const. Copies of one Camera therefore share their progress, while another call of
    // Make() starts from the beginning.
    Camera Make() const {
        auto redirectsLeft = std::make_shared<int>(redirects);
        auto stale = std::make_shared<int>(staleAnswers);
        auto nonce = std::make_shared<int>(0);
        // The lambda works on this copy, so the camera stays usable after the CameraScript it came
        // from has gone or changed.
        CameraScript script = *this;
        return [=](const Request& request, Connection& connection) -> Reply {
            // Both hosts of a redirect test are served by this one function. The host the session
            // connected to decides which of them is speaking.
            const bool named = connection.host == "127.77.0.1";
            const std::string scheme = named ? script.auth : script.elsewhereAuth;
            if (!scheme.empty()) {
                // A camera that calls answers stale (RFC 7616 §3.3) with a new nonce each time.
                if (request.Find("Authorization") && *stale > 0) {
                    // With staleAnswers = 2 the bare request gets nonce0, the first answer gets
                    // nonce1 marked stale, the second gets nonce2 marked stale, and the third is
                    // checked and taken. That makes four requests in all.
                    --*stale;
                    // The number goes up before the challenge is built, so the refusal already
                    // carries the nonce the next answer must use.
                    ++*nonce;
                    return {Challenge(scheme, "nonce" + std::to_string(*nonce), true, script.closeAfter401),
                            script.closeAfter401};
                }
                const std::string current = "nonce" + std::to_string(*nonce);
                // A request without credentials also ends here, which is how the first challenge
                // comes about.
                if (!Authorized(request, scheme, current))
                    return {Challenge(scheme, current, false, script.closeAfter401), script.closeAfter401};
            }
            // This comes after the check above, so a camera with a password demands it at every
            // hop, not only for the stream. The other host never redirects.
            if (named && *redirectsLeft > 0) {
                // The count goes down first, so the last redirect sees 0. Three redirects lead to
                // /mjpg/4, /mjpg/3 and /mjpg/2, and with no other host set the stream is asked for
                // at /mjpg/2/video.mjpg whatever the count.
                --*redirectsLeft;
                const std::string location = *redirectsLeft == 0 && !script.elsewhere.empty()
                                                 ? script.elsewhere
                                                 : "/mjpg/" + std::to_string(*redirectsLeft + 2) + "/video.mjpg";
                return {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n", true};
            }
            // The camera closes after the stream, and this close is what ends a body that has
            // neither a length nor chunks.
            return {script.stream, true};
        };
    }
};

// The session's own authorizer, on providers a test can compute with.
media::AuthProviders TestProviders() {
    media::AuthProviders providers;
    providers.hash = Md5;
    // A fixed client nonce keeps the Digest answers the same from run to run.
    providers.cnonce = [] { return std::string("0a4f113b"); };
    providers.base64 = [](std::string_view bytes) { return Base64(bytes); };
    return providers;
}

// --- the harness ---

struct Capture {
    // A null camera is allowed: requests are then recorded but nobody answers, and the test feeds
    // the session itself. The authorizer already exists when this body runs, since members are
    // initialised before it.
    explicit Capture(Camera cameraIn, media::MjpegCaptureConfig config = Config()) : camera(std::move(cameraIn)) {
        capture = std::make_unique<MjpegCapture>(config, auth);
    }
    static media::MjpegCaptureConfig Config() {
        media::MjpegCaptureConfig config;
        // Only the URL is set, so every other limit and timeout is the library's default. Tests
        // that expect 5 s or 10 s rely on those defaults.
        config.http.url = media::ParseMediaUrl(kUrl).value();
        return config;
    }

    // Runs until the session fails, or nothing is left to feed and no
    // deadline is pending, or `maxFeeds` pieces were fed. Replies go in
    // pieces of `piece` bytes, `step` apart in time.
    void Run(std::size_t maxFeeds = 100000) {
        capture->Start(now);
        std::size_t feeds = 0;
        while (!capture->failed() && feeds < maxFeeds) {
            Drain();
            if (capture->failed()) break;
            if (pending.empty() && later.empty() && closeAfterPending) {
                closeAfterPending = false;
                capture->OnConnectionClosed(now);
                continue;
            }
            const std::optional<Instant> deadline = capture->NextDeadline();
            if (pending.empty() && !later.empty()) {
                if (!laterAt) laterAt = now + laterAfter;
                if (deadline && *deadline < *laterAt) {
                    now = std::max(now, *deadline);
                    capture->OnTimer(now);
                    continue;
                }
                now = *laterAt;
                pending = std::exchange(later, std::string());
                laterAt.reset();
                continue;
            }
            if (!pending.empty() && deadline && *deadline <= now + step) {
                // The camera's next piece comes too late: the deadline first.
                now = std::max(now, *deadline);
                capture->OnTimer(now);
                continue;
            }
            if (!pending.empty()) {
                const std::string bytes = pending.substr(0, piece);
                pending.erase(0, bytes.size());
                now += step;
                capture->OnReceived(bytes, now);
                ++feeds;
                if (pending.empty() && later.empty() && closeAfterPending) {
                    closeAfterPending = false;
                    capture->OnConnectionClosed(now);
                }
                capture->OnTimer(now);
                continue;
            }
            if (!deadline) break;
            now = std::max(now, *deadline);
            capture->OnTimer(now);
        }
        Drain();
        while (auto sample = capture->NextSample()) samples.push_back(std::move(*sample));
    }

    void Drain() {
        for (;;) {
            bool progress = false;
            while (auto event = capture->NextEvent()) {
                progress = true;
                if (event->kind == MjpegCaptureEvent::Kind::Connect) {
                    Connection c;
                    c.host = event->target.url.host;
                    c.port = event->target.url.port;
                    c.tls = event->target.scheme == media::HttpScheme::Https;
                    c.deadline = event->deadline;
                    connections.push_back(c);
                    pending.clear();
                    later.clear();
                    laterAt.reset();
                    closeAfterPending = false;
                    if (refuseConnections) continue;
                    capture->OnConnected(now);
                } else if (event->kind == MjpegCaptureEvent::Kind::AttemptEnded) {
                    ended.push_back(event->ended);
                } else if (event->kind == MjpegCaptureEvent::Kind::Ready) {
                    readyAt = now;
                    if (startOnReady) capture->StartDelivery(now);
                }
            }
            const std::string out = capture->TakeOutput();
            if (!out.empty() && !connections.empty()) {
                progress = true;
                Connection& c = connections.back();
                c.received += out;
                Request request;
                while (c.NextRequest(request)) {
                    c.requests.push_back(request);
                    if (!camera) continue;
                    Reply reply = camera(request, c);
                    pending += reply.bytes;
                    later = reply.later;
                    laterAfter = reply.laterAfter;
                    closeAfterPending = closeAfterPending || reply.close;
                }
            }
            while (auto sample = capture->NextSample()) {
                progress = true;
                samples.push_back(std::move(*sample));
            }
            if (!progress) return;
        }
    }

    std::optional<FailureKind> failure() const {
        return capture->failure() ? std::optional<FailureKind>(capture->failure()->kind) : std::nullopt;
    }
    std::string text() const { return capture->failure() ? capture->failure()->text : std::string(); }
    std::vector<Request> RequestsTo(const std::string& host) const {
        std::vector<Request> all;
        for (const Connection& c : connections)
            if (c.host == host) all.insert(all.end(), c.requests.begin(), c.requests.end());
        return all;
    }
    std::size_t Whole() const {
        std::size_t n = 0;
        for (const MjpegSample& s : samples) n += s.whole;
        return n;
    }

    media::Authorizer auth{kUser, kPassword, TestProviders()};
    Camera camera;
    std::unique_ptr<MjpegCapture> capture;
    Instant now = kStart;
    std::size_t piece = 1 << 20;
    Duration step = Ms(1);
    bool startOnReady = true;
    bool refuseConnections = false;
    std::string pending;
    std::string later;
    Duration laterAfter;
    std::optional<Instant> laterAt;
    bool closeAfterPending = false;
    std::vector<Connection> connections;
    std::vector<media::Failure> ended;  // why each attempt ended, as the session logs it
    std::vector<MjpegSample> samples;
    std::optional<Instant> readyAt;
};

// Gives a complete reply holding MakeJpeg(0), MakeJpeg(1) and so on, which lets a test name the
// expected bytes by index. The head must still lack its blank line, which is added here. Without
// the close delimiter the body has no end of its own.
std::string MultipartStream(int pictures, const char* head = kMultipartHead, bool closeDelimiter = true) {
    std::string body;
    for (int i = 0; i < pictures; ++i) body += Part(MakeJpeg(i));
    if (closeDelimiter) body += "--myboundary--\r\n";
    return std::string(head) + "\r\n" + body;
}

// --- framings and the stream's end ---

TEST(MjpegCapture, EveryBodyFramingDeliversEveryPictureThenTheEndOfTheStream) {
    std::string parts;
    for (int i = 0; i < 4; ++i) parts += Part(MakeJpeg(i));
    const std::string closed = parts + "--myboundary--\r\n";
    struct Row {
        const char* name;
        std::string reply;
        FailureKind end;
    } rows[] = {
        {"until close, close delimiter", std::string(kMultipartHead) + "\r\n" + closed, FailureKind::SessionEnded},
        {"until close, camera closes", std::string(kMultipartHead) + "\r\n" + parts, FailureKind::ConnectionLost},
        {"Content-Length", std::string(kMultipartHead) + "Content-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts,
         FailureKind::SessionEnded},
        {"chunked", std::string(kMultipartHead) + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(parts),
         FailureKind::SessionEnded},
        {"chunked, closed before the last chunk",
         std::string(kMultipartHead) + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(parts).substr(0, Chunked(parts).size() - 5),
         FailureKind::ConnectionLost},
        {"bare JPEGs", "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + MakeJpeg(0) + MakeJpeg(1) + MakeJpeg(2) + MakeJpeg(3),
         FailureKind::ConnectionLost},
    };
    for (const Row& row : rows) {
        CameraScript script;
        script.stream = row.reply;
        Capture capture(script.Make());
        capture.piece = 333;
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        ASSERT_EQ(4u, capture.samples.size()) << row.name;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(capture.samples[i].whole) << row.name << ", sample " << i;
            EXPECT_EQ(MakeJpeg(i), capture.samples[i].bytes) << row.name << ", sample " << i;
            EXPECT_FALSE(capture.samples[i].discontinuity) << row.name << ", sample " << i;
        }
        EXPECT_EQ(320, capture.capture->width()) << row.name;
        EXPECT_EQ(240, capture.capture->height()) << row.name;
    }
}

TEST(MjpegCapture, TheSameCaptureCutAtEveryByteGivesTheSameSamples) {
    const std::string reply = std::string(kMultipartHead) + "Transfer-Encoding: chunked\r\n\r\n" +
                              Chunked(Part(MakeJpeg(1, 176, 144, 40)) + Part(MakeJpeg(2, 176, 144, 40)) + "--myboundary--\r\n", 50);
    media::test::ForEachSplit(reply, [&](const std::vector<std::string_view>& pieces, const std::string& how) {
        CameraScript script;
        Capture capture(nullptr);
        capture.capture->Start(capture.now);
        capture.Drain();
        ASSERT_EQ(1u, capture.connections.size());
        for (std::string_view piece : pieces) {
            capture.now += kMs;
            capture.capture->OnReceived(piece, capture.now);
            capture.Drain();
        }
        EXPECT_EQ(FailureKind::SessionEnded, capture.failure()) << how;
        ASSERT_EQ(2u, capture.samples.size()) << how;
        EXPECT_EQ(MakeJpeg(2, 176, 144, 40), capture.samples[1].bytes) << how;
        EXPECT_EQ(176, capture.capture->width()) << how;
    });
}

TEST(MjpegCapture, SamplesAreTimedFromTheStartOfDelivery) {
    CameraScript script;
    script.stream = MultipartStream(3);
    Capture capture(script.Make());
    capture.piece = Part(MakeJpeg(0)).size();  // about a picture per piece
    capture.step = Ms(40);
    capture.Run();
    ASSERT_TRUE(capture.readyAt.has_value());
    ASSERT_EQ(3u, capture.samples.size());
    EXPECT_EQ(0u, capture.samples[0].start100ns);  // connect read it, before delivery began
    // One picture a piece, 40 ms apart: 400000 units of 100 ns.
    for (std::size_t i = 2; i < capture.samples.size(); ++i)
        EXPECT_EQ(400000u, capture.samples[i].start100ns - capture.samples[i - 1].start100ns) << i;
    EXPECT_GT(capture.samples[1].start100ns, 0u);
}

// --- authentication ---

TEST(MjpegCapture, ChallengesAreAnsweredAndCredentialsGoOnlyAfterOne) {
    struct Row {
        const char* name;
        std::string auth;
        bool closeAfter401;
        int staleAnswers;
        std::size_t connections;
        std::size_t requests;
    } rows[] = {
        {"Basic, same connection", "basic", false, 0, 1, 2},
        {"Basic, camera closes after its 401", "basic", true, 0, 2, 2},
        {"Digest, same connection", "digest", false, 0, 1, 2},
        {"Digest, camera closes after its 401", "digest", true, 0, 2, 2},
        {"Digest, a stale nonce twice", "digest", false, 2, 1, 4},
    };
    for (const Row& row : rows) {
        CameraScript script;
        script.auth = row.auth;
        script.closeAfter401 = row.closeAfter401;
        script.staleAnswers = row.staleAnswers;
        script.stream = MultipartStream(2);
        Capture capture(script.Make());
        capture.Run();
        EXPECT_EQ(FailureKind::SessionEnded, capture.failure()) << row.name << ": " << capture.text();
        EXPECT_EQ(2u, capture.Whole()) << row.name;
        EXPECT_EQ(row.connections, capture.connections.size()) << row.name;
        const std::vector<Request> requests = capture.RequestsTo("127.77.0.1");
        ASSERT_EQ(row.requests, requests.size()) << row.name;
        EXPECT_EQ(nullptr, requests[0].Find("Authorization")) << row.name << ": credentials before any challenge";
        EXPECT_NE(nullptr, requests.back().Find("Authorization")) << row.name;
        EXPECT_EQ("/mjpg/1/video.mjpg", requests.back().target) << row.name;
    }
}

TEST(MjpegCapture, RefusedCredentialsEndConnectAsUnauthorized) {
    struct Row {
        const char* name;
        int staleAnswers;  // -1: a camera that never takes the answer
        int maxAttempts;
        const char* text;
    } rows[] = {
        {"wrong password", -1, 4, "401 Unauthorized: wrong user name or password"},
        // The attempts limit stops a camera that keeps calling answers stale.
        {"stale past the attempts", 5, 4, "401 Unauthorized: the camera still refuses GET after 4 requests"},
        {"stale past a limit of two", 5, 2, "401 Unauthorized: the camera still refuses GET after 2 requests"},
    };
    for (const Row& row : rows) {
        CameraScript script;
        script.auth = "digest";
        script.staleAnswers = std::max(row.staleAnswers, 0);
        script.stream = MultipartStream(1);
        Camera camera = script.Make();
        if (row.staleAnswers < 0)
            camera = [](const Request&, Connection&) -> Reply { return {Challenge("digest", "nonce0"), false}; };
        auto config = Capture::Config();
        config.http.limits.maxAttempts = row.maxAttempts;
        Capture capture(camera, config);
        capture.Run();
        EXPECT_EQ(FailureKind::Unauthorized, capture.failure()) << row.name;
        EXPECT_EQ(0u, capture.text().find(row.text)) << row.name << ": " << capture.text();
        EXPECT_TRUE(capture.samples.empty()) << row.name;
        const std::size_t expected = row.staleAnswers < 0 ? 2 : static_cast<std::size_t>(row.maxAttempts);
        EXPECT_EQ(expected, capture.RequestsTo("127.77.0.1").size()) << row.name;
    }
}

// --- redirects ---

TEST(MjpegCapture, RedirectsAreFollowedUpToTheLimitOverNewConnections) {
    struct Row {
        const char* name;
        int redirects;
        int maxRedirects;
        std::string auth;
        FailureKind end;
        const char* text;
    } rows[] = {
        {"three, the default limit", 3, 3, "digest", FailureKind::SessionEnded, "camera ended the stream"},
        {"two, Basic answered again", 2, 3, "basic", FailureKind::SessionEnded, "camera ended the stream"},
        {"four, one past the limit", 4, 3, "", FailureKind::ServerStatus,
         "camera redirected more than 3 times (last 302 Found)"},
        {"two past a limit of one", 2, 1, "", FailureKind::ServerStatus, "camera redirected more than once (last 302 Found)"},
    };
    for (const Row& row : rows) {
        CameraScript script;
        script.auth = row.auth;
        script.redirects = row.redirects;
        script.stream = MultipartStream(2);
        auto config = Capture::Config();
        config.http.limits.maxRedirects = row.maxRedirects;
        Capture capture(script.Make(), config);
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        EXPECT_EQ(row.text, capture.text()) << row.name;
        const int followed = std::min(row.redirects, row.maxRedirects);
        EXPECT_EQ(static_cast<std::size_t>(followed + 1), capture.connections.size()) << row.name;
        if (row.end == FailureKind::SessionEnded) {
            EXPECT_EQ(2u, capture.Whole()) << row.name;
            EXPECT_EQ("/mjpg/2/video.mjpg", capture.RequestsTo("127.77.0.1").back().target) << row.name;
        }
    }
}

TEST(MjpegCapture, ARedirectToAnotherHostGetsNoCredentials) {
    struct Row {
        const char* name;
        std::string elsewhereAuth;
        FailureKind end;
    } rows[] = {
        {"other host streams", "", FailureKind::SessionEnded},
        {"other host challenges", "basic", FailureKind::Unauthorized},
        {"other host challenges with Digest", "digest", FailureKind::Unauthorized},
    };
    for (const Row& row : rows) {
        CameraScript script;
        script.auth = "digest";
        script.redirects = 1;
        script.elsewhere = "http://127.77.0.2:8081/other/video.mjpg";
        script.elsewhereAuth = row.elsewhereAuth;
        script.stream = MultipartStream(2);
        Capture capture(script.Make());
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        const std::vector<Request> elsewhere = capture.RequestsTo("127.77.0.2");
        ASSERT_EQ(1u, elsewhere.size()) << row.name;
        EXPECT_EQ("/other/video.mjpg", elsewhere[0].target) << row.name;
        EXPECT_EQ(nullptr, elsewhere[0].Find("Authorization")) << row.name;
        EXPECT_EQ("127.77.0.2:8081", *elsewhere[0].Find("Host")) << row.name;
        EXPECT_EQ(8081, capture.connections.back().port) << row.name;
        if (row.end == FailureKind::Unauthorized)
            EXPECT_NE(std::string::npos, capture.text().find("credentials go only to 127.77.0.1:8080")) << row.name << ": "
                                                                                                   << capture.text();
    }
}

TEST(MjpegCapture, RedirectsThatCannotBeFollowedFail) {
    struct Row {
        const char* name;
        std::string reply;
        FailureKind end;
        const char* text;
    } rows[] = {
        {"no Location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", FailureKind::Protocol,
         "camera answered 302 without a Location"},
        {"to https", "HTTP/1.1 301 Moved\r\nLocation: https://127.77.0.1/mjpg/1/video.mjpg\r\n\r\n",
         FailureKind::Unsupported, nullptr},
        {"to ftp", "HTTP/1.1 307 Moved\r\nLocation: ftp://127.77.0.1/x\r\n\r\n", FailureKind::Unsupported, nullptr},
    };
    for (const Row& row : rows) {
        Capture capture([&](const Request&, Connection&) -> Reply { return {row.reply, true}; });
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        if (row.text) EXPECT_EQ(row.text, capture.text()) << row.name;
        EXPECT_EQ(1u, capture.connections.size()) << row.name;
    }
}

// --- statuses, heads and their times ---

TEST(MjpegCapture, AnswersOtherThanTheStreamFailConnect) {
    struct Row {
        const char* name;
        std::string reply;
        bool close;
        FailureKind end;
        const char* text;
    } rows[] = {
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, FailureKind::NotFound, "stream not found (404)"},
        {"503", "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", false, FailureKind::ServerStatus, "camera answered 503 Busy"},
        {"not MJPEG", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>", false, FailureKind::Unsupported,
         "unsupported stream: camera sent text/html, not MJPEG"},
        {"malformed Content-Type", "HTTP/1.1 200 OK\r\nContent-Type: /\r\n\r\n", false, FailureKind::Protocol,
         "camera sent a malformed Content-Type"},
        {"malformed Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", false, FailureKind::Protocol, nullptr},
        {"malformed head", "HTTP/1.1 OK\r\n\r\n", false, FailureKind::Protocol, nullptr},
        {"closed without answering", "", true, FailureKind::ConnectFailed, "camera closed the connection without answering"},
        {"closed in the head", "HTTP/1.1 200 OK\r\nContent-", true, FailureKind::Protocol,
         "camera closed the connection in the middle of its response"},
        {"silent after accepting", "", false, FailureKind::Timeout, "no response from camera within 5 s"},
        {"silent in the head", "HTTP/1.1 200 OK\r\n", false, FailureKind::Timeout,
         "camera sent no complete response head within 5 s"},
        {"silent after the head", std::string(kMultipartHead) + "\r\n", false, FailureKind::Timeout,
         "no whole picture from camera within connect's 14 s"},
        {"stream ends before a picture", std::string(kMultipartHead) + "\r\n--myboundary--\r\n", false,
         FailureKind::StreamData, "camera's stream ended before a whole picture"},
        {"closed before a picture", std::string(kMultipartHead) + "\r\n" + Part("not a picture"), true,
         FailureKind::ConnectionLost, "camera closed the connection before a whole picture"},
        {"malformed chunks", std::string(kMultipartHead) + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         FailureKind::StreamData, nullptr},
    };
    for (const Row& row : rows) {
        Capture capture([&](const Request&, Connection&) -> Reply { return {row.reply, row.close}; });
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        if (row.text) EXPECT_EQ(row.text, capture.text()) << row.name;
        EXPECT_FALSE(capture.readyAt.has_value()) << row.name;
        // Connect is bounded whatever the camera does.
        EXPECT_LE(capture.now - kStart, Ms(14000)) << row.name;
    }
}

TEST(MjpegCapture, FailureTextsFollowTheTimesInForce) {
    auto config = Capture::Config();
    config.http.phaseTimeout = Ms(2500);
    config.connectBudget = Ms(6000);
    config.reception.noPictureTimeout = Ms(250);
    struct Row {
        const char* name;
        std::string reply;
        const char* text;
    } rows[] = {
        {"head", "", "no response from camera within 2.5 s"},
        {"first picture", std::string(kMultipartHead) + "\r\n", "no whole picture from camera within connect's 6 s"},
        {"no picture", std::string(kMultipartHead) + "\r\n" + Part(MakeJpeg(0)), "no picture from camera for 250 ms"},
    };
    for (const Row& row : rows) {
        Capture capture([&](const Request&, Connection&) -> Reply { return {row.reply, false}; }, config);
        capture.Run();
        EXPECT_EQ(row.text, capture.text()) << row.name;
    }
}

TEST(MjpegCapture, ConnectAsAWholeEndsWithinItsBudget) {
    // A camera that redirects to itself after nearly a phase each time: the
    // budget, not the phases, ends connect.
    auto config = Capture::Config();
    config.http.limits.maxRedirects = 100;
    Capture capture([&](const Request&, Connection&) -> Reply {
        return {"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n", true};
    }, config);
    capture.step = Ms(4900);  // each answer comes just inside its phase
    capture.Run();
    EXPECT_EQ(FailureKind::Timeout, capture.failure()) << capture.text();
    EXPECT_LE(capture.now - kStart, Ms(14000));
}

// --- delivery ---

TEST(MjpegCapture, NoWholePictureDuringDeliveryEndsIt) {
    // After the first picture only damaged parts: delivered as such, then
    // no picture for 10 s fails.
    std::string reply = std::string(kMultipartHead) + "\r\n" + Part(MakeJpeg(0));
    for (int i = 0; i < 30; ++i) reply += Part(MakeJpeg(i).substr(0, 100));
    Capture capture([&](const Request&, Connection&) -> Reply { return {reply, false}; });
    capture.piece = Part(MakeJpeg(0).substr(0, 100)).size();
    capture.step = Ms(500);
    capture.Run();
    EXPECT_EQ(FailureKind::NoPicture, capture.failure()) << capture.text();
    EXPECT_EQ("no picture from camera for 10 s", capture.text());
    ASSERT_GE(capture.samples.size(), 2u);
    EXPECT_TRUE(capture.samples[0].whole);
    EXPECT_FALSE(capture.samples[1].whole);
    EXPECT_GE(capture.now, *capture.readyAt + Ms(10000));
}

TEST(MjpegCapture, DamagedPartsBeforeTheSizeAreDroppedAfterItDelivered) {
    // Four parts go in and three samples come out. The garbage carries no size and arrives before
    // one is known, so it leaves no sample, only the mark on the next one. The picture cut at 120
    // bytes arrives with the size known and is delivered as damaged.
    const std::string reply = std::string(kMultipartHead) + "\r\n" + Part("garbage") + Part(MakeJpeg(0)) +
                              Part(MakeJpeg(1).substr(0, 120)) + Part(MakeJpeg(2)) + "--myboundary--\r\n";
    Capture capture([&](const Request&, Connection&) -> Reply { return {reply, false}; });
    capture.Run();
    ASSERT_EQ(3u, capture.samples.size());
    EXPECT_TRUE(capture.samples[0].whole);
    EXPECT_TRUE(capture.samples[0].discontinuity);  // a damaged part came before it
    EXPECT_FALSE(capture.samples[1].whole);
    EXPECT_TRUE(capture.samples[2].whole);
    EXPECT_TRUE(capture.samples[2].discontinuity);
}

TEST(MjpegCapture, OversizedPartsAreDroppedAndTheStreamGoesOn) {
    std::string huge = MakeJpeg(7, 320, 240, media::kMaxPartBytes + 10);
    const std::string reply = std::string(kMultipartHead) + "\r\n" + Part(MakeJpeg(0)) + Part(huge, false) +
                              Part(MakeJpeg(1)) + "--myboundary--\r\n";
    Capture capture([&](const Request&, Connection&) -> Reply { return {reply, false}; });
    capture.piece = 1 << 20;
    capture.Run();
    EXPECT_EQ(FailureKind::SessionEnded, capture.failure()) << capture.text();
    ASSERT_EQ(2u, capture.samples.size());
    EXPECT_EQ(MakeJpeg(1), capture.samples[1].bytes);
    EXPECT_TRUE(capture.samples[1].discontinuity);
    EXPECT_EQ(0u, capture.capture->receiver()->droppedPictures());
}

// The simulated camera's faults as the session meets them, whole.
TEST(MjpegCapture, CameraFaultsEndAsTheyShould) {
    const std::string head = std::string(kMultipartHead) + "\r\n";
    const std::string cut = MakeJpeg(3).substr(0, 150);
    struct Row {
        const char* name;
        std::string reply;
        bool close;
        FailureKind end;
        std::vector<bool> whole;  // the samples delivered before the end
    } rows[] = {
        {"oversized headers", "HTTP/1.1 200 OK\r\nX-Fill: " + std::string(70 * 1024, 'x') + "\r\n\r\n", false,
         FailureKind::Protocol, {}},
        {"drop mid-picture", head + Part(MakeJpeg(0)) + Part(MakeJpeg(1)) + "--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" + cut,
         true, FailureKind::ConnectionLost, {true, true, false}},
        {"truncated picture, stream goes on", head + Part(MakeJpeg(0)) + Part(cut) + Part(MakeJpeg(1)) + "--myboundary--\r\n",
         false, FailureKind::SessionEnded, {true, false, true}},
        {"parts without Content-Length", head + Part(MakeJpeg(0), false) + Part(MakeJpeg(1), false) + "--myboundary--\r\n",
         false, FailureKind::SessionEnded, {true, true}},
    };
    for (const Row& row : rows) {
        Capture capture([&](const Request&, Connection&) -> Reply { return {row.reply, row.close}; });
        capture.piece = 97;
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        ASSERT_EQ(row.whole.size(), capture.samples.size()) << row.name;
        for (std::size_t i = 0; i < row.whole.size(); ++i) EXPECT_EQ(row.whole[i], capture.samples[i].whole) << row.name << ", " << i;
    }
}

TEST(MjpegCapture, PartLimitsAreSettings) {
    // Over a small part limit, with and without Content-Length, and a part
    // head over its own: the part is dropped, the stream goes on (or, for
    // the head, cannot).
    auto config = Capture::Config();
    config.reception.parts.maxPartBytes = 1000;
    config.reception.parts.maxPartHeaderBytes = 200;
    const std::string big = MakeJpeg(9, 320, 240, 1500);
    struct Row {
        const char* name;
        std::string middle;
        FailureKind end;
        std::size_t samples;
    } rows[] = {
        {"with Content-Length", Part(big), FailureKind::SessionEnded, 2},
        {"without", Part(big, false), FailureKind::SessionEnded, 2},
        {"head over its limit", "--myboundary\r\nX-Fill: " + std::string(300, 'x') + "\r\n\r\n", FailureKind::StreamData, 1},
    };
    for (const Row& row : rows) {
        const std::string reply = std::string(kMultipartHead) + "\r\n" + Part(MakeJpeg(0)) + row.middle + Part(MakeJpeg(1)) +
                                  "--myboundary--\r\n";
        Capture capture([&](const Request&, Connection&) -> Reply { return {reply, false}; }, config);
        capture.piece = 100;
        capture.Run();
        EXPECT_EQ(row.end, capture.failure()) << row.name << ": " << capture.text();
        ASSERT_EQ(row.samples, capture.samples.size()) << row.name;
        if (row.samples == 2) {
            EXPECT_EQ(MakeJpeg(1), capture.samples[1].bytes) << row.name;
            EXPECT_TRUE(capture.samples[1].discontinuity) << row.name;
        }
    }
}

TEST(MjpegCapture, ASlowSinkLosesTheOldestPicturesMarked) {
    auto config = Capture::Config();
    config.reception.maxReadyPictures = 3;
    CameraScript script;
    script.stream = MultipartStream(8);
    Capture capture(script.Make(), config);
    capture.capture->Start(capture.now);
    // Nobody takes samples until the stream has ended.
    while (auto event = capture.capture->NextEvent())
        if (event->kind == MjpegCaptureEvent::Kind::Connect) capture.capture->OnConnected(capture.now);
    Connection c;
    c.received = capture.capture->TakeOutput();
    Request request;
    ASSERT_TRUE(c.NextRequest(request));
    capture.capture->OnReceived(capture.camera(request, c).bytes, capture.now);
    std::vector<MjpegSample> samples;
    while (auto sample = capture.capture->NextSample()) samples.push_back(*sample);
    ASSERT_EQ(3u, samples.size());
    EXPECT_EQ(MakeJpeg(5), samples[0].bytes);
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_FALSE(samples[1].discontinuity);
    EXPECT_EQ(5u, capture.capture->receiver()->droppedPictures());
    EXPECT_EQ(FailureKind::SessionEnded, capture.failure());
}

// A burst of damaged parts behind the first picture, all in one read, nobody
// taking samples yet: the damaged parts go first, so what the sink gets
// first is the picture that gave the size.
TEST(MjpegCapture, AFullQueueLosesDamagedPartsBeforePictures) {
    auto config = Capture::Config();
    config.reception.maxReadyPictures = 2;
    const std::string cut = MakeJpeg(9).substr(0, 120);
    const std::string reply = std::string(kMultipartHead) + "\r\n" + Part(MakeJpeg(0)) + Part(cut) + Part(cut) +
                              Part(MakeJpeg(1)) + Part(cut) + "--myboundary--\r\n";
    media::Authorizer auth(kUser, kPassword, TestProviders());
    MjpegCapture session(config, auth);
    session.Start(kStart);
    while (auto event = session.NextEvent())
        if (event->kind == MjpegCaptureEvent::Kind::Connect) session.OnConnected(kStart);
    session.TakeOutput();
    session.OnReceived(reply, kStart + kMs);
    std::vector<MjpegSample> samples;
    while (auto sample = session.NextSample()) samples.push_back(*sample);
    ASSERT_EQ(2u, samples.size());
    EXPECT_TRUE(samples[0].whole);
    EXPECT_EQ(MakeJpeg(0), samples[0].bytes);
    EXPECT_EQ(MakeJpeg(1), samples[1].bytes);
    EXPECT_TRUE(samples[1].discontinuity);
    EXPECT_EQ(3u, session.receiver()->droppedPictures());
}

TEST(MjpegCapture, ThePage401IsReadOverTheSameConnectionWhateverItsFraming) {
    struct Row {
        const char* name;
        std::string page;  // head lines after the status line, and body
        std::size_t connections;
    } rows[] = {
        {"Content-Length", "Content-Length: 5\r\n\r\nhello", 1},
        {"chunked", "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 1},
        {"no body", "Content-Length: 0\r\n\r\n", 1},
        {"until close: a new connection", "\r\nhello", 2},
        {"Connection: close", "Connection: close\r\nContent-Length: 5\r\n\r\nhello", 2},
        {"HTTP/1.0 without keep-alive", "", 2},
        {"over the limit of a page", "Content-Length: 9999999\r\n\r\n", 2},
    };
    for (const Row& row : rows) {
        int asked = 0;
        Capture capture([&](const Request& request, Connection&) -> Reply {
            if (++asked == 1 || !request.Find("Authorization")) {
                const std::string status = std::string(row.name).find("HTTP/1.0") == 0 ? "HTTP/1.0" : "HTTP/1.1";
                const std::string page = std::string(row.name).find("HTTP/1.0") == 0 ? "Content-Length: 0\r\n\r\n" : row.page;
                return {status + " 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n" + page, false};
            }
            return {MultipartStream(1), true};
        });
        capture.Run();
        EXPECT_EQ(FailureKind::SessionEnded, capture.failure()) << row.name << ": " << capture.text();
        EXPECT_EQ(row.connections, capture.connections.size()) << row.name;
        EXPECT_EQ(1u, capture.Whole()) << row.name;
    }
}

TEST(MjpegCapture, A401PageCutShortOrLateGoesOverANewConnection) {
    struct Row {
        const char* name;
        bool close;  // the camera closes in the page; else it goes silent
    } rows[] = {{"closed in the page", true}, {"silent in the page", false}};
    for (const Row& row : rows) {
        Capture capture([&](const Request& request, Connection& connection) -> Reply {
            if (connection.requests.size() == 1 && !request.Find("Authorization"))
                return {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\nContent-Length: 100\r\n\r\nshort",
                        row.close};
            return {MultipartStream(1), true};
        });
        capture.Run();
        EXPECT_EQ(FailureKind::SessionEnded, capture.failure()) << row.name << ": " << capture.text();
        EXPECT_EQ(2u, capture.connections.size()) << row.name;
        EXPECT_EQ(1u, capture.Whole()) << row.name;
        ASSERT_EQ(1u, capture.connections.back().requests.size()) << row.name;
        EXPECT_NE(nullptr, capture.connections.back().requests[0].Find("Authorization")) << row.name;
    }
}

TEST(MjpegCapture, AConnectionThatNeverOpensTimesOut) {
    Capture capture(nullptr);
    capture.refuseConnections = true;
    capture.Run();
    EXPECT_EQ(FailureKind::Timeout, capture.failure());
    EXPECT_EQ("no connection to the camera within 5 s", capture.text());
    EXPECT_EQ(kStart + Ms(5000), capture.now);
}

TEST(MjpegCapture, CredentialsBasicCannotCarryEndConnect) {
    // RFC 7617 §2: a user name with a colon cannot be told from its password.
    media::Authorizer auth("op:erator", kPassword, TestProviders());
    MjpegCapture capture(Capture::Config(), auth);
    capture.Start(kStart);
    capture.OnConnected(kStart);
    capture.TakeOutput();
    capture.OnReceived(Challenge("basic", ""), kStart + kMs);
    ASSERT_TRUE(capture.failed());
    EXPECT_EQ(FailureKind::Unauthorized, capture.failure()->kind);
    EXPECT_NE(std::string::npos, capture.failure()->text.find("colon")) << capture.failure()->text;
    EXPECT_TRUE(capture.TakeOutput().empty()) << "nothing goes out without its credentials";
}

TEST(MjpegCapture, ARequestTheUrlCannotMakeFailsAsABadUrl) {
    auto config = Capture::Config();
    config.http.url.path = "/mjpg/1/video.mjpg\r\nX-Injected: 1";
    Capture capture(nullptr, config);
    capture.Run();
    EXPECT_EQ(FailureKind::BadUrl, capture.failure());
    EXPECT_TRUE(capture.connections.back().received.empty()) << "nothing was sent";
}

TEST(MjpegCapture, TlsTargetsAreRefusedUntilTheSocketsSpeakIt) {
    // Typed as https: nothing is connected at all.
    auto config = Capture::Config();
    config.http.url.tls = true;
    Capture typed(nullptr, config);
    typed.Run();
    EXPECT_EQ(FailureKind::Unsupported, typed.failure()) << typed.text();
    EXPECT_TRUE(typed.connections.empty());
    // A redirect there: the plain connection asked, the TLS one never made.
    Capture redirected([](const Request&, Connection&) -> Reply {
        return {"HTTP/1.1 301 Moved\r\nLocation: https://127.77.0.1/mjpg/1/video.mjpg\r\n\r\n", true};
    });
    redirected.Run();
    EXPECT_EQ(FailureKind::Unsupported, redirected.failure()) << redirected.text();
    EXPECT_EQ(1u, redirected.connections.size());
}

}  // namespace

// --- a second request inside connect ---

namespace {

// A camera that answers its first `breaking` stream requests with `broken`
// (closing after it) and every later one with `stream`.
Camera BreaksFirst(CameraScript script, std::string broken, int breaking = 1) {
    // The inner camera sees every request first, so challenges and redirects run as scripted and
    // are not counted as stream requests.
    Camera inner = script.Make();
    auto streams = std::make_shared<int>(0);
    return [=](const Request& request, Connection& connection) -> Reply {
        Reply reply = inner(request, connection);
        // A stream answer is recognised by its bytes, so script.stream must differ from any
        // challenge or redirect the script can send.
        if (reply.bytes != script.stream) return reply;  // a challenge or a redirect
        // With breaking = 1 the first stream request compares 0 < 1 and gets the broken reply, the
        // second compares 1 < 1 and gets the stream. A negative value breaks every one and leaves
        // the counter alone.
        if (breaking < 0 || (*streams)++ < breaking) return {broken, true};
        return reply;
    };
}

// A valid head, then a part without a length whose picture stops after 150 bytes, so nothing but
// the close tells that it is incomplete.
const std::string kCutInFirst = std::string(kMultipartHead) + "\r\n--myboundary\r\nContent-Type: image/jpeg\r\n\r\n" +
                                MakeJpeg(0).substr(0, 150);

}  // namespace

// The camera closes after its 200 answer, before its first whole picture,
// on the first request only: connect asks again over a new connection, with
// the answer to the challenge at once, and delivers.
TEST(MjpegCapture, AStreamTheCameraClosedBeforeItsFirstPictureIsAskedForAgainOnce) {
    const struct {
        const char* name;
        std::string auth;
        std::string broken;
    } rows[] = {
        {"closed inside the first picture", "", kCutInFirst},
        {"closed right after the head", "", std::string(kMultipartHead) + "\r\n"},
        {"closed inside the first picture, Digest", "digest", kCutInFirst},
        {"closed inside the first picture, Basic", "basic", kCutInFirst},
    };
    for (const auto& row : rows) {
        CameraScript script;
        script.auth = row.auth;
        script.stream = MultipartStream(4);
        Capture capture(BreaksFirst(script, row.broken));
        capture.piece = 97;
        capture.Run();
        EXPECT_TRUE(capture.readyAt.has_value()) << row.name << ": " << capture.text();
        EXPECT_TRUE(capture.capture->retried()) << row.name;
        ASSERT_EQ(2u, capture.connections.size()) << row.name;
        ASSERT_FALSE(capture.connections[1].requests.empty()) << row.name;
        // The new connection carries credentials exactly in the rows where the first one was
        // challenged.
        EXPECT_EQ(!row.auth.empty(), capture.connections[1].requests[0].Find("Authorization") != nullptr) << row.name;
        EXPECT_EQ(4u, capture.Whole()) << row.name;
        // The first sample is the whole picture from the second connection, so the piece received
        // before the break was not delivered.
        EXPECT_EQ(MakeJpeg(0), capture.samples.at(0).bytes) << row.name;
    }
}

// Where a second request cannot help or does not, connect ends as one
// request ends it: the same kind and text, within connect's budget.
TEST(MjpegCapture, WithoutASecondChanceConnectEndsAsOneRequestWould) {
    const std::string stream = MultipartStream(4);
    const struct {
        const char* name;
        Reply first;       // to every request, or to the first `breaking`
        int breaking;      // -1: every request
        std::size_t connections;
    } rows[] = {
        {"closed inside the first picture every time", {kCutInFirst, true}, -1, 2},
        {"closed without answering", {"", true}, -1, 1},
        {"closed in the head", {"HTTP/1.1 200 OK\r\nContent-", true}, -1, 1},
        {"404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false}, -1, 1},
        {"credentials refused (401 to the answer)", {Challenge("basic", "nonce0"), false}, -1, 1},
        {"the stream ended before a picture", {std::string(kMultipartHead) + "\r\n--myboundary--\r\n", true}, -1, 1},
    };
    for (const auto& row : rows) {
        CameraScript script;
        script.stream = stream;
        auto camera = [&] { return BreaksFirst(script, row.first.bytes, row.breaking); };
        auto single = Capture::Config();
        single.retryMinimum = single.connectBudget + kMs;
        Capture once(camera(), single);
        once.Run();
        ASSERT_TRUE(once.capture->failed()) << row.name;

        Capture capture(camera());
        capture.Run();
        EXPECT_EQ(row.connections, capture.connections.size()) << row.name;
        EXPECT_FALSE(capture.readyAt.has_value()) << row.name;
        EXPECT_EQ(once.failure(), capture.failure()) << row.name << ": " << capture.text();
        EXPECT_EQ(once.text(), capture.text()) << row.name;
        EXPECT_LE(capture.now - kStart, Ms(14000)) << row.name;
    }
}

// A close that leaves less than the minimum of connect's budget is final;
// a second request that gets nothing ends with connect's budget all the
// same, with the first request's failure.
TEST(MjpegCapture, TheSecondRequestStaysInsideConnectsBudget) {
    const struct {
        const char* name;
        Duration budget;
        std::size_t connections;
    } rows[] = {
        {"less than the minimum left", Ms(1500), 1},
        {"enough left, the second silent after its head", Ms(3000), 2},
    };
    for (const auto& row : rows) {
        auto config = Capture::Config();
        config.connectBudget = row.budget;
        config.retryMinimum = Ms(2000);
        CameraScript script;
        script.stream = std::string(kMultipartHead) + "\r\n";  // and then nothing, kept open
        Camera silent = script.Make();
        auto streams = std::make_shared<int>(0);
        Capture capture(
            [=](const Request& request, Connection& connection) -> Reply {
                if ((*streams)++ == 0) return {kCutInFirst, true};
                Reply reply = silent(request, connection);
                reply.close = false;
                return reply;
            },
            config);
        const Instant start = capture.now;
        capture.Run();
        EXPECT_EQ(row.connections, capture.connections.size()) << row.name;
        EXPECT_EQ(FailureKind::ConnectionLost, capture.failure()) << row.name << ": " << capture.text();
        EXPECT_EQ("camera closed the connection before a whole picture", capture.text()) << row.name;
        EXPECT_LE(capture.now - start, row.budget + Ms(10)) << row.name;
    }
}

// --- what a session has learned, and connect's one budget ---

namespace {

// A camera whose web server moved to TLS: http://127.77.0.1:8080 redirects
// to https://127.77.0.1:8443, which challenges with `scheme`, accepts the
// answer and closes inside the first picture of its first stream.
Camera MovedToTls(const std::string& scheme) {
    auto streams = std::make_shared<int>(0);
    return [=](const Request& request, Connection& connection) -> Reply {
        if (!connection.tls)
            return {"HTTP/1.1 302 Found\r\nLocation: https://127.77.0.1:8443/mjpg/1/video.mjpg\r\nContent-Length: 0\r\n\r\n",
                    true};
        if (!Authorized(request, scheme, "nonce0")) return {Challenge(scheme, "nonce0"), false};
        if ((*streams)++ == 0) return {kCutInFirst, true};
        return {MultipartStream(4), true};
    };
}

}  // namespace

// The operator types a plain address; the camera sends it to https, where
// it challenges, and closes inside the first picture. The second request
// goes where the first one's redirect led, over TLS, with the answer to the
// challenge heard there; nothing ever carries credentials over plain HTTP.
TEST(MjpegCapture, ARetryAfterARedirectToHttpsStaysOnTlsAndNeverSendsCredentialsInTheClear) {
    for (const std::string scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        auto config = Capture::Config();
        config.http.allowTls = true;
        Capture capture(MovedToTls(scheme), config);
        capture.piece = 97;
        capture.Run();
        EXPECT_TRUE(capture.readyAt.has_value()) << capture.text();
        EXPECT_TRUE(capture.capture->retried());
        for (const Connection& c : capture.connections) {
            if (c.tls) continue;
            for (const Request& request : c.requests)
                EXPECT_EQ(nullptr, request.Find("Authorization")) << "credentials in the clear to port " << c.port;
        }
        EXPECT_EQ(2, capture.capture->attempt());
        EXPECT_FALSE(capture.capture->retrying()) << "connect is done";
        EXPECT_EQ(media::HttpScheme::Https, capture.capture->http().target().scheme);
        EXPECT_TRUE(capture.capture->http().target().serverName.empty()) << "an address is no server name (RFC 6066 §3)";
        EXPECT_TRUE(capture.capture->http().policy().memory().tlsSeen);
        ASSERT_NE(nullptr, capture.capture->contentType());
        EXPECT_EQ(0u, capture.capture->contentType()->find("multipart/x-mixed-replace"));
        ASSERT_EQ(3u, capture.connections.size());
        const Connection& retry = capture.connections.back();
        EXPECT_TRUE(retry.tls);
        EXPECT_EQ(8443, retry.port);
        ASSERT_EQ(1u, retry.requests.size());
        EXPECT_NE(nullptr, retry.requests[0].Find("Authorization")) << "the challenge heard over TLS answered at once";
        EXPECT_EQ(4u, capture.Whole());
        EXPECT_EQ(MakeJpeg(0), capture.samples.at(0).bytes);
    }
}

// A challenge heard over plain HTTP is not answered over TLS, nor one heard
// over TLS over plain HTTP: each connection's own challenge first.
TEST(MjpegCapture, AnAnswerGoesOnlyOverTheConnectionItsChallengeCameOver) {
    auto config = Capture::Config();
    config.http.allowTls = true;
    // Challenges on both: the plain side first, then it redirects to TLS.
    Capture capture(
        [](const Request& request, Connection& connection) -> Reply {
            if (!Authorized(request, "basic", "")) return {Challenge("basic", ""), false};
            if (!connection.tls)
                return {"HTTP/1.1 302 Found\r\nLocation: https://127.77.0.1:8443/mjpg/1/video.mjpg\r\nContent-Length: 0\r\n\r\n",
                        true};
            return {MultipartStream(2), true};
        },
        config);
    capture.Run();
    EXPECT_EQ(FailureKind::SessionEnded, capture.failure()) << capture.text();
    ASSERT_EQ(2u, capture.connections.size());
    ASSERT_EQ(2u, capture.connections[1].requests.size());
    EXPECT_EQ(nullptr, capture.connections[1].requests[0].Find("Authorization"));
    EXPECT_NE(nullptr, capture.connections[1].requests[1].Find("Authorization"));
}

// An MJPEG camera whose first JPEG comes well after its 200 answer (an
// encoder starting) is given what is left of connect's budget for it, not a
// phase of its own; one that never sends it ends connect with the budget.
TEST(MjpegCapture, TheFirstPictureMayTakeWhatIsLeftOfConnectsBudget) {
    const struct {
        const char* name;
        std::int64_t firstPictureMs;  // after the 200 answer; -1: never
    } rows[] = {{"after 6 s", 6000}, {"after 12 s", 12000}, {"never", -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string stream = MultipartStream(3);
        const std::string head = std::string(kMultipartHead) + "\r\n";
        const std::string parts = stream.substr(head.size());
        Capture capture([&](const Request&, Connection&) -> Reply {
            if (row.firstPictureMs < 0) return {head, false};
            return {head, true, parts, Ms(row.firstPictureMs)};
        });
        capture.Run();
        for (const Connection& c : capture.connections) EXPECT_LE(c.deadline, kStart + Ms(14000));
        if (row.firstPictureMs < 0) {
            EXPECT_EQ(FailureKind::Timeout, capture.failure()) << capture.text();
            EXPECT_EQ("no whole picture from camera within connect's 14 s", capture.text());
            EXPECT_EQ(kStart + Ms(14000), capture.now);
            EXPECT_FALSE(capture.readyAt.has_value());
            continue;
        }
        ASSERT_TRUE(capture.readyAt.has_value()) << capture.text();
        EXPECT_GE(*capture.readyAt - kStart, Ms(row.firstPictureMs));
        EXPECT_EQ(3u, capture.Whole());
        EXPECT_EQ(MakeJpeg(0), capture.samples.at(0).bytes);
    }
}

// Every failure says where it happened, to which request, with the status,
// and which attempt; a retry's own end is told too, and connect ends with
// the first's.
TEST(MjpegCapture, FailuresCarryTheirPhaseStatusAndAttempt) {
    const struct {
        const char* name;
        Camera camera;
        media::Failure expected;
        std::vector<int> endedAttempts;
    } rows[] = {
        {"404", [](const Request&, Connection&) -> Reply { return {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false}; },
         {FailureKind::NotFound, "stream not found (404)", "answer to GET", "GET", std::nullopt, 404, 1}, {1}},
        {"silent head", [](const Request&, Connection&) -> Reply { return {"", false}; },
         {FailureKind::Timeout, "no response from camera within 5 s", "answer to GET", "GET", std::nullopt, 0, 1}, {1}},
        {"closed in the first picture twice", [](const Request&, Connection&) -> Reply { return {kCutInFirst, true}; },
         {FailureKind::ConnectionLost, "camera closed the connection before a whole picture", "first picture", "GET",
          std::nullopt, 200, 1},
         {1, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Capture capture(row.camera);
        capture.Run();
        ASSERT_TRUE(capture.capture->failure());
        const media::Failure& failure = *capture.capture->failure();
        EXPECT_EQ(row.expected.kind, failure.kind);
        EXPECT_EQ(row.expected.text, failure.text);
        EXPECT_EQ(row.expected.phase, failure.phase);
        EXPECT_EQ(row.expected.method, failure.method);
        EXPECT_EQ(row.expected.status, failure.status);
        EXPECT_EQ(row.expected.attempt, failure.attempt);
        ASSERT_EQ(row.endedAttempts.size(), capture.ended.size());
        for (std::size_t i = 0; i < capture.ended.size(); ++i) EXPECT_EQ(row.endedAttempts[i], capture.ended[i].attempt);
    }
}

// TLS and its server name are the engine's: a host name is asked for by
// name (SNI), an address never, a plain target has none.
TEST(MjpegCapture, TheServerNameOfEachConnectionIsTheEnginesToGive) {
    const struct {
        const char* url;
        media::HttpScheme scheme;
        const char* serverName;
    } rows[] = {
        {"https://camera.example:8443/mjpg/video.mjpg", media::HttpScheme::Https, "camera.example"},
        {"https://127.77.0.1:8443/mjpg/video.mjpg", media::HttpScheme::Https, ""},
        {"https://[::1]:8443/mjpg/video.mjpg", media::HttpScheme::Https, ""},
        {"http://camera.example/mjpg/video.mjpg", media::HttpScheme::Http, ""},
    };
    for (const auto& row : rows) {
        auto config = Capture::Config();
        config.http.url = media::ParseMediaUrl(row.url).value();
        config.http.allowTls = true;
        media::Authorizer auth(kUser, kPassword, TestProviders());
        MjpegCapture capture(config, auth);
        capture.Start(kStart);
        const std::optional<MjpegCaptureEvent> connect = capture.NextEvent();
        ASSERT_TRUE(connect.has_value()) << row.url;
        ASSERT_EQ(MjpegCaptureEvent::Kind::Connect, connect->kind) << row.url;
        EXPECT_EQ(row.scheme, connect->target.scheme) << row.url;
        EXPECT_EQ(row.serverName, connect->target.serverName) << row.url;
        EXPECT_EQ(kStart + Ms(5000), connect->deadline) << row.url;
    }
}
