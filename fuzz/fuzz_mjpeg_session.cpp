// A whole MJPEG-over-HTTP session against a model camera: MjpegCapture (the
// HTTP request with its policy and authorizer, then reception of the body)
// with no network, under compound faults: closes and resets in every phase,
// redirects (to https, to another host, back), challenges (Basic, Digest,
// stale), late and missing answers, connections that never open, and the
// retry inside connect. The limits are small settings, so that short inputs
// reach them.
//
// Input: one byte of set-up (redirects, attempts, queue, whether there are
// credentials), then records of an op byte and an argument byte:
//   0 the connection asked for opens         8 a part holding a whole picture (arg: its size)
//   1 it cannot be opened                    9 a part cut short (a picture without its end)
//   2 answer 200 (arg: framing, type)       10 the connection closes (or is reset)
//   3 answer 401 Basic (arg: page, close)   11 time passes: arg * 50 ms
//   4 answer 401 Digest (arg: stale, nonce) 12 start delivery
//   5 answer a redirect (arg: where)        13 the next arg bytes as received
//   6 answer another status (arg: which)    14 answer with "HTTP/1.1 " and the next arg bytes
//   7 answer nothing, keep the connection   15 the camera's own end of the body
//
// After every step the model checks what must always hold:
//   - credentials only in answer to a challenge the model sent over the same
//     connection (host, port, TLS), of the host named, and never over a
//     plain connection once one was TLS;
//   - the first sample is a whole JPEG, and its bytes are the first whole
//     picture the camera sent on the stream that made connect ready; every
//     later whole sample is a picture the camera sent, byte for byte;
//   - connect ends within its budget: every connection's deadline and every
//     wait before Ready inside it, and once it is spent, Ready or failed;
//   - one failure at most, and nothing sent after it.
#include "component/media/common/Base64.h"
#include "component/media/mjpeg/MjpegCapture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

constexpr char kNamedHost[] = "127.77.0.1";

// A broken invariant names itself before the crash, so that a reproducer
// says which one.
void Violated(const char* what) {
    std::fprintf(stderr, "fuzz_mjpeg_session: %s\n", what);
    __builtin_trap();
}

// The session's authorizer on providers that need no cryptography: the
// fuzzer meets its decisions, not its hashes.
media::AuthProviders FixedProviders() {
    media::AuthProviders providers;
    providers.hash = [](media::DigestHash kind, std::string_view) {
        return std::string(kind == media::DigestHash::Sha256 ? 64 : 32, '0');
    };
    providers.cnonce = [] { return std::string("0a4f113b"); };
    providers.base64 = [](std::string_view bytes) { return media::EncodeBase64(bytes); };
    return providers;
}

// Pictures told apart by their size and scan bytes.
std::string Picture(std::size_t scanBytes, int seed) {
    std::string j = "\xFF\xD8";
    j += std::string("\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00", 13);
    j += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    for (std::size_t i = 0; i < scanBytes; ++i) {
        const unsigned char b = static_cast<unsigned char>(i * 7 + seed * 13 + 1);
        j += static_cast<char>(b == 0xFF ? 0 : b);
    }
    return j + "\xFF\xD9";
}

struct Origin {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    bool operator<(const Origin& o) const { return std::tie(host, port, tls) < std::tie(o.host, o.port, o.tls); }
};

// One connection of the model camera: what it has been asked, and how its
// stream's body is framed once it answered 200.
struct Connection {
    Origin origin;
    bool open = false;
    std::string received;  // bytes not yet read as a request
    int unanswered = 0;    // requests waiting for an answer
    bool streaming = false;
    bool chunked = false;
    bool multipart = true;
    bool raw = false;  // the input's own bytes went into its stream: its pictures are not the model's
    std::vector<std::string> pictures;  // whole pictures sent on its stream, in order
};

class Model {
public:
    Model(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    void Run();

private:
    void Drain();
    void CheckRequests();
    void Answer(const std::string& bytes);
    void SendBody(const std::string& bytes);
    void SendPart(const std::string& body);
    std::string Take(std::size_t n);

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 1;
    media::Instant m_now = media::Instant::FromMicros(1000000);
    std::optional<media::MjpegCapture> m_capture;
    std::optional<media::Authorizer> m_authorizer;
    std::vector<Connection> m_connections;
    std::optional<media::MjpegCaptureEvent> m_pendingConnect;
    std::set<Origin> m_challenged;  // where the model camera sent a challenge
    std::set<std::string> m_sentPictures;
    bool m_tlsSeen = false;
    bool m_raw = false;  // any stream had the input's own bytes
    bool m_credentials = false;
    bool m_ready = false;
    bool m_started = false;
    bool m_firstSampleSeen = false;
    std::size_t m_readyConnection = 0;
    int m_failures = 0;
    int m_seed = 0;
};

std::string Model::Take(std::size_t n) {
    const std::size_t take = std::min(n, m_size - m_at);
    std::string bytes(reinterpret_cast<const char*>(m_data + m_at), take);
    m_at += take;
    return bytes;
}

// What the capture sends on the current connection: every request checked
// against where credentials may go.
void Model::CheckRequests() {
    const std::string out = m_capture->TakeOutput();
    if (out.empty()) return;
    if (m_failures) Violated("nothing after the end");
    if (m_connections.empty() || !m_connections.back().open) Violated("nothing before a connection");
    Connection& c = m_connections.back();
    c.received += out;
    for (;;) {
        const std::size_t end = c.received.find("\r\n\r\n");
        if (end == std::string::npos) break;
        const std::string head = c.received.substr(0, end);
        c.received.erase(0, end + 4);
        ++c.unanswered;
        if (head.find("\r\nAuthorization:") == std::string::npos) continue;
        if (!m_credentials) Violated("an Authorization without credentials");
        if (c.origin.host != kNamedHost) Violated("only to the host named");
        if (!m_challenged.count(c.origin)) Violated("only in answer to its own challenge");
        if (!c.origin.tls && m_tlsSeen) Violated("never in the clear after TLS");
    }
}

void Model::Drain() {
    for (int round = 0; round < 64; ++round) {
        bool progress = false;
        while (auto event = m_capture->NextEvent()) {
            progress = true;
            switch (event->kind) {
            case media::MjpegCaptureEvent::Kind::Connect:
                if (!m_ready && event->deadline > m_capture->budget().end()) Violated("a connection allowed past connect's budget");
                for (Connection& c : m_connections) c.open = false;
                m_pendingConnect = event;
                break;
            case media::MjpegCaptureEvent::Kind::Ready:
                if (m_ready || m_now > m_capture->budget().end()) Violated("Ready twice, or after the budget");
                if (!m_capture->ready()) Violated("Ready without the size");
                m_ready = true;
                m_readyConnection = m_connections.size() - 1;
                break;
            case media::MjpegCaptureEvent::Kind::Failed:
                if (++m_failures > 1 || !m_capture->failed()) Violated("a second failure, or one failed() does not tell");
                break;
            case media::MjpegCaptureEvent::Kind::AttemptEnded:
                if (event->ended.attempt < 1 || event->ended.attempt > 2) Violated("an attempt that is neither the first nor the retry");
                break;
            }
        }
        CheckRequests();
        while (auto picture = m_capture->NextSample()) {
            progress = true;
            if (!m_ready) Violated("a sample before Ready");
            const media::Sample sample = media::AsSample(*picture);
            const std::string bytes(sample.bytes.begin(), sample.bytes.end());
            if (!m_firstSampleSeen) {
                m_firstSampleSeen = true;
                // The first sample is the first whole picture of the stream that made connect ready.
                const Connection& c = m_connections.at(m_readyConnection);
                if (!picture->whole || sample.type != media::kSampleJpeg) Violated("the first sample is not a whole JPEG");
                if (!c.raw && (c.pictures.empty() || bytes != c.pictures.front())) Violated("the first sample is not the first picture of the stream that made connect ready");
            }
            if (picture->whole && !m_raw && !m_sentPictures.count(bytes)) Violated("a whole sample that is no picture the camera sent");
        }
        if (!progress) break;
    }
    // Connect waits for nothing past its budget, and ends when it is spent.
    if (!m_ready && !m_capture->failed()) {
        const std::optional<media::Instant> next = m_capture->NextDeadline();
        if (!next || *next > m_capture->budget().end()) Violated("connect waits without a deadline, or past its budget");
        if (m_now >= m_capture->budget().end()) Violated("connect still going once its budget is spent");
    }
}

void Model::Answer(const std::string& bytes) {
    if (m_connections.empty()) return;
    Connection& c = m_connections.back();
    if (!c.open || c.unanswered == 0 || c.streaming) return;
    --c.unanswered;
    m_capture->OnReceived(bytes, m_now);
}

void Model::SendBody(const std::string& bytes) {
    Connection& c = m_connections.back();
    if (!c.chunked) {
        m_capture->OnReceived(bytes, m_now);
        return;
    }
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    m_capture->OnReceived(std::string(size) + bytes + "\r\n", m_now);
}

void Model::SendPart(const std::string& body) {
    Connection& c = m_connections.back();
    if (!c.multipart) SendBody(body);
    else SendBody("--b\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                  "\r\n");
}

void Model::Run() {
    if (m_size < 1) return;
    media::MjpegCaptureConfig config;
    config.http.url = media::ParseMediaUrl("axmphttp://127.77.0.1:8080/mjpg/1/video.mjpg").value();
    config.http.limits.maxRedirects = m_data[0] & 3;
    config.http.limits.maxAttempts = 1 + ((m_data[0] >> 2) & 3);
    config.http.maxSkippedBody = 64;
    config.http.phaseTimeout = media::Duration::Millis(500);
    config.http.allowTls = true;
    config.reception.noPictureTimeout = media::Duration::Millis(1000);
    config.reception.maxReadyPictures = 1 + ((m_data[0] >> 4) & 3);
    config.reception.parts.maxPartHeaderBytes = 128;
    config.reception.parts.maxPartBytes = 600;
    config.connectBudget = media::Duration::Millis(1400);
    config.retryMinimum = media::Duration::Millis(200);
    m_credentials = (m_data[0] & 0x40) == 0;
    m_authorizer.emplace(m_credentials ? "user" : "", m_credentials ? "pass" : "", FixedProviders());
    m_capture.emplace(config, *m_authorizer);

    m_capture->Start(m_now);
    Drain();
    while (m_at + 2 <= m_size && !m_capture->failed()) {
        const std::uint8_t op = m_data[m_at] & 15;
        const std::uint8_t arg = m_data[m_at + 1];
        m_at += 2;
        Connection* current = m_connections.empty() ? nullptr : &m_connections.back();
        const bool live = current && current->open;
        switch (op) {
        case 0:
        case 1:
            if (!m_pendingConnect) break;
            if (op == 0) {
                Connection c;
                c.origin = Origin{m_pendingConnect->target.url.host, m_pendingConnect->target.url.port,
                                  m_pendingConnect->target.scheme == media::HttpScheme::Https};
                c.open = true;
                if (c.origin.tls) m_tlsSeen = true;
                m_connections.push_back(c);
                m_pendingConnect.reset();
                m_capture->OnConnected(m_now);
            } else {
                m_pendingConnect.reset();
                media::Failure why;
                why.kind = arg & 1 ? media::FailureKind::Timeout : media::FailureKind::ConnectFailed;
                why.text = "the model refused the connection";
                m_capture->OnConnectFailed(why, m_now);
            }
            break;
        case 2: {
            if (!live || current->unanswered == 0 || current->streaming) break;
            current->chunked = arg & 1;
            current->multipart = (arg & 6) != 6;
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
            head += current->multipart ? "multipart/x-mixed-replace; boundary=b" : "image/jpeg";
            if ((arg & 6) == 4) head = "HTTP/1.1 200 OK\r\nContent-Type: text/html";
            if (current->chunked) head += "\r\nTransfer-Encoding: chunked";
            head += "\r\n\r\n";
            Answer(head);
            current->streaming = m_capture->http().inBody();
            break;
        }
        case 3:
        case 4: {
            if (!live || current->unanswered == 0 || current->streaming) break;
            m_challenged.insert(current->origin);
            std::string challenge =
                op == 3 ? "Basic realm=\"c\""
                        : "Digest realm=\"c\", nonce=\"n" + std::to_string(arg >> 4) + "\", qop=\"auth\"" +
                              ((arg & 1) ? ", stale=true" : "");
            std::string page;
            switch ((arg >> 1) & 3) {
            case 0: page = "Content-Length: 4\r\n\r\npage"; break;
            case 1: page = "Transfer-Encoding: chunked\r\n\r\n4\r\npage\r\n0\r\n\r\n"; break;
            case 2: page = "Connection: close\r\nContent-Length: 0\r\n\r\n"; break;
            case 3: page = "Content-Length: 100\r\n\r\nshort"; break;  // more than the page limit: skipped by a new connection
            }
            Answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge + "\r\n" + page);
            break;
        }
        case 5: {
            static const char* const kLocations[] = {
                "/next",
                "https://127.77.0.1:8443/mjpg/1/video.mjpg",
                "https://127.77.0.1/secure",
                "http://127.77.0.2:8081/elsewhere",
                "http://127.77.0.1:8080/back",
                "https://127.77.0.2/elsewhere",
                "ftp://127.77.0.1/x",
                "http://127.77.0.1:8443/plain-again",
            };
            Answer(std::string("HTTP/1.1 30") + "1237"[arg & 3] + " Moved\r\nLocation: " + kLocations[(arg >> 2) & 7] +
                   "\r\nContent-Length: 0\r\n\r\n");
            break;
        }
        case 6: {
            static const char* const kStatuses[] = {
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n",
                "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
                "HTTP/1.1 200 OK\r\nContent-Type: /\r\n\r\n",
                "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n",
                "HTTP/1.1 OK\r\n\r\n",
                "HTTP/1.1 200 OK\r\nContent-",
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n",
            };
            Answer(kStatuses[arg & 7]);
            break;
        }
        case 7: break;  // the camera says nothing yet
        case 8:
        case 9: {
            if (!live || !current->streaming) break;
            const std::string picture = Picture(arg, ++m_seed);
            if (op == 8) {
                current->pictures.push_back(picture);
                m_sentPictures.insert(picture);
                SendPart(picture);
            } else {
                SendPart(picture.substr(0, picture.size() / 2));
            }
            break;
        }
        case 10:
            if (!live) break;
            current->open = false;
            if (arg & 1) {
                // The camera's bytes so far, then the reset: half a part.
                if (current->streaming) SendBody("--b\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8\xFF");
            }
            m_capture->OnConnectionClosed(m_now);
            break;
        case 11:
            m_now += media::Duration::Millis(static_cast<std::int64_t>(arg) * 50);
            m_capture->OnTimer(m_now);
            break;
        case 12:
            if (!m_started && m_ready) {
                m_started = true;
                m_capture->StartDelivery(m_now);
            }
            break;
        case 13:
        case 14:
            if (!live) break;
            current->raw = m_raw = true;
            m_capture->OnReceived((op == 14 ? "HTTP/1.1 " : "") + Take(arg), m_now);
            break;
        case 15:
            if (!live || !current->streaming) break;
            if (current->chunked) m_capture->OnReceived("0\r\n\r\n", m_now);
            else if (current->multipart) m_capture->OnReceived("--b--\r\n", m_now);
            break;
        }
        Drain();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Model model(data, size);
    model.Run();
    return 0;
}
