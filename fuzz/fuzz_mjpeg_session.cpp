// A whole MJPEG-over-HTTP session: a script of replies, pictures, time
// steps and connection events drives MjpegCapture (the HTTP request with its
// challenges and redirects, then reception of the body) with no network.
// The limits are small settings here, so that short inputs reach them: the
// redirect limit, the attempts, the 401 page skipped, the queue of pictures,
// a part's head and body, the times.
//
// Input: one byte of set-up (redirects, attempts, queue, whether there are
// credentials), then records of an op byte and a length byte:
//   0 feed the next n bytes as received      4 answer with "HTTP/1.1 " and the next n bytes
//   1 advance the clock by n * 50 ms          5 answer with canned head n (the table below)
//   2 the connection closed                   6 a part holding a whole picture (n: its size)
//   3 start delivery                          7 a part cut short (n bytes of a picture)
//
// What must always hold: one failure at most and nothing sent after it; no
// Authorization to any host but the one named; a deadline whenever connect
// waits; whole samples run from SOI to EOI and come only once the size is known.
#include "component/media/mjpeg/MjpegCapture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The session's authorizer on providers that need no cryptography: the
// fuzzer meets its decisions, not its hashes.
media::AuthProviders FixedProviders() {
    media::AuthProviders providers;
    providers.hash = [](media::DigestHash kind, std::string_view) {
        return std::string(kind == media::DigestHash::Sha256 ? 64 : 32, '0');
    };
    providers.cnonce = [] { return std::string("0a4f113b"); };
    providers.base64 = [](std::string_view) { return std::string("dXNlcjpwYXNz"); };
    return providers;
}

const char* const kHeads[] = {
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\nContent-Length: 900\r\n\r\n",
    "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n",
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"c\"\r\nContent-Length: 4\r\n\r\npage",
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"n\", qop=\"auth\", stale=true\r\n"
    "Transfer-Encoding: chunked\r\n\r\n4\r\npage\r\n0\r\n\r\n",
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"c\"\r\nContent-Length: 100\r\n\r\n",
    "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.1 301 Moved\r\nLocation: http://127.77.0.2:8081/elsewhere\r\n\r\n",
    "HTTP/1.1 307 Moved\r\nLocation: http://127.77.0.1:8080/back\r\n\r\n",
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n",
};
constexpr std::size_t kHeadCount = sizeof kHeads / sizeof kHeads[0];

std::string Picture(std::size_t scanBytes) {
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00", 13);
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    for (std::size_t i = 0; i < scanBytes; ++i) j += static_cast<char>(i * 7 + 1 == 0xFF ? 0 : i * 7 + 1);
    return j + "\xFF\xD9";
}

std::string Part(const std::string& body) {
    return "--b\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    media::MjpegCaptureConfig config;
    config.http.url = media::ParseMediaUrl("axmphttp://127.77.0.1:8080/mjpg/1/video.mjpg").value();
    config.http.limits.maxRedirects = data[0] & 3;
    config.http.limits.maxAttempts = 1 + ((data[0] >> 2) & 3);
    config.http.maxSkippedBody = 64;
    config.http.phaseTimeout = media::Duration::Millis(500);
    config.reception.noPictureTimeout = media::Duration::Millis(1000);
    config.reception.maxReadyPictures = 1 + ((data[0] >> 4) & 3);
    config.reception.parts.maxPartHeaderBytes = 128;
    config.reception.parts.maxPartBytes = 600;
    config.connectBudget = media::Duration::Millis(1400);
    const bool credentials = (data[0] & 0x40) == 0;
    media::Authorizer authorizer(credentials ? "user" : "", credentials ? "pass" : "", FixedProviders());
    media::MjpegCapture capture(config, authorizer);
    media::Instant now = media::Instant::FromMicros(1000000);
    const std::string named = config.http.url.host;
    std::string host = named;
    int failures = 0;
    bool started = false;

    auto drain = [&]() {
        const std::string out = capture.TakeOutput();
        if (!out.empty() && failures) __builtin_trap();  // nothing after the end
        if (host != named && out.find("Authorization:") != std::string::npos) __builtin_trap();
        while (auto event = capture.NextEvent()) {
            if (event->kind == media::MjpegCaptureEvent::Kind::Failed && ++failures > 1) __builtin_trap();
            if (event->kind == media::MjpegCaptureEvent::Kind::Failed && !capture.failed()) __builtin_trap();
            if (event->kind == media::MjpegCaptureEvent::Kind::Connect) {
                host = event->target.url.host;
                capture.OnConnected(now);
                const std::string request = capture.TakeOutput();
                if (host != named && request.find("Authorization:") != std::string::npos) __builtin_trap();
            }
        }
        while (auto sample = capture.NextSample()) {
            if (!capture.ready()) __builtin_trap();
            if (sample->whole && (sample->bytes.size() < 4 || sample->bytes.compare(0, 2, "\xFF\xD8") != 0 ||
                                  sample->bytes.compare(sample->bytes.size() - 2, 2, "\xFF\xD9") != 0))
                __builtin_trap();
        }
        // Every state before connect is done waits for something with a deadline.
        if (!capture.failed() && !capture.ready() && !capture.NextDeadline()) __builtin_trap();
    };

    capture.Start(now);
    drain();
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t op = data[at] & 7;
        const std::size_t n = data[at + 1];
        at += 2;
        switch (op) {
        case 0: {
            const std::size_t take = std::min(n, size - at);
            capture.OnReceived(std::string_view(reinterpret_cast<const char*>(data + at), take), now);
            at += take;
            break;
        }
        case 1:
            now += media::Duration::Millis(static_cast<std::int64_t>(n) * 50);
            capture.OnTimer(now);
            break;
        case 2: capture.OnConnectionClosed(now); break;
        case 3:
            if (!started && capture.ready()) {
                started = true;
                capture.StartDelivery(now);
            }
            break;
        case 4: {
            const std::size_t take = std::min(n, size - at);
            std::string reply = "HTTP/1.1 ";
            reply.append(reinterpret_cast<const char*>(data + at), take);
            at += take;
            capture.OnReceived(reply, now);
            break;
        }
        case 5: capture.OnReceived(kHeads[n % kHeadCount], now); break;
        case 6: capture.OnReceived(Part(Picture(n)), now); break;
        case 7: capture.OnReceived(Part(Picture(200).substr(0, n)), now); break;
        }
        drain();
        if (capture.failed()) break;
    }
    return 0;
}
