// The whole RTSP session against a model camera, under compound faults.
// The camera answers what RtspSessionEngine sends (OPTIONS to TEARDOWN, the
// HTTP tunnel's GET and POST, 401 challenges, redirects) and once playing
// sends a real MPEG-4 stream (the VOL and an intra VOP, then P-VOPs, in RTP
// as RFC 3016 packs them) over UDP or interleaved; the input only says what
// goes wrong and when, so an input of zeros is a camera that works and a
// session that delivers. A forger sends pictures of its own (tagged bytes)
// to our RTP port once the camera's stream has started.
//
// Input: two bytes of set-up, then one byte per decision as the session
// reaches it (0 once the input is used up: all goes well):
//   set-up 0: bits 0-1 the URL (UDP, TCP, HTTP tunnel, HTTPS tunnel),
//             bits 2-3 the camera's challenge (none, Basic, Digest, Digest
//             calling its nonce stale once), bit 4 config= in the SDP,
//             bit 5 RTP-Info in PLAY's answer, bit 6 ssrc= in SETUP's
//             answer, bit 7 the camera's RTP from another address of it
//   set-up 1: bits 0-1 the forger (none, another address, another port of
//             the camera's address, both), bit 2 it uses the camera's SSRC,
//             bit 3 a redirect's target challenges too
//   the tunnel's GET: 6 late, 7 never answered, 8 closed, 10 401, 11 403,
//             12 the camera's own request behind the head
//   the second session's connection: 3 (of 4) refused
//   a request: 5 answer saying Connection: close, and close, 6 answer late
//             (the next byte * 20 ms; RTP that follows PLAY overtakes it),
//             7 never answer, 8 close instead of answering, 9 answer and
//             close 3 ms later, 10 a 401 whatever came, 11 461 (SETUP),
//             12 a redirect (DESCRIBE; the next byte picks where), 13 a UDP
//             set-up whose datagrams never arrive (SETUP); anything else
//             answers at once
//   a picture: 10 one packet lost, 11 its first two packets swapped, 12 the
//             picture late (overtaken by the next ones), 13 a packet twice
//             (the last four over UDP only), 14 the connection reset inside
//             it, 15 RTCP (next byte: BYE from the camera's RTCP port, BYE
//             from its RTP port, BYE from the forger, BYE with another SSRC,
//             a sender report); anything else whole and in order
//
// What must hold after every step:
//   - an Authorization header only to the camera the caller named, only once
//     it has challenged, never on a plain connection once one was TLS;
//   - no sample carrying the forger's bytes (it can neither be the camera's
//     address nor prove RTP-Info's numbers, and it starts after the camera);
//   - the first usable sample an intra VOP, and every usable sample exactly
//     the bytes of one picture the camera sent;
//   - connect ending (connected or failed) within its budget on this clock,
//     and a deadline whenever it waits;
//   - the source rules' counters adding up: the RTP datagrams the receiver
//     was given are taken, dropped for their address or SSRC, or held;
//   - a session ended by BYE only when a BYE of the camera's stream came.
#include "component/media/common/Address.h"
#include "component/media/rtsp/Interleaved.h"
#include "component/media/rtsp/Rtsp.h"
#include "component/media/common/Sample.h"
#include "component/media/rtsp/RtspSessionEngine.h"
#include "fuzz/StandInProviders.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using media::Duration;
using media::Instant;

void Check(bool ok, const char* what) {
    if (ok) return;
    // A campaign may run past a fault already reported (its seed in
    // fuzz/faults/session_model/): LVP_MODEL_KNOWN names the invariants to
    // leave unchecked, as words of their messages ("counters", "BYE").
    static const std::string known = std::getenv("LVP_MODEL_KNOWN") ? std::getenv("LVP_MODEL_KNOWN") : "";
    for (std::size_t at = 0; at < known.size();) {
        std::size_t end = known.find(',', at);
        if (end == std::string::npos) end = known.size();
        if (end > at && std::string_view(what).find(std::string_view(known).substr(at, end - at)) != std::string_view::npos)
            return;
        at = end + 1;
    }
    std::fprintf(stderr, "session model: %s\n", what);
    std::abort();
}

const char* const kUrls[] = {
    "axrtpu://127.77.0.1:8554/mpeg4/1/media.amp",
    "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp",
    "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp",
    "axrtsphttp://https://127.77.0.1/:8443/mpeg4/1/media.amp",
};
const char kConfigHex[] =
    "000001B001000001B58913000001000000012000C48D8800CD0584121443000001B24C61766335392E33372E313030";
constexpr std::uint32_t kCameraSsrc = 0x1234ABCD;
constexpr std::uint32_t kOtherSsrc = 0x0BADF00D;
constexpr std::uint8_t kForgerTag[] = {0xEE, 'F', 'O', 'R', 'G', 'E', 'D', 0xEE};
constexpr std::size_t kMaxPayload = 60;
constexpr int kPicturesAfterStart = 6;

std::string ConfigBytes() {
    std::string out;
    for (std::size_t i = 0; i + 1 < sizeof kConfigHex; i += 2)
        out += static_cast<char>(std::stoi(std::string(kConfigHex + i, 2), nullptr, 16));
    return out;
}

// Each piece the engine sends on the POST is encoded whole.
std::string DecodeBase64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Check(text.size() % 4 == 0, "a piece of the tunnel's POST body is not whole base64");
    std::string out;
    std::uint32_t v = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const std::size_t at = alphabet.find(c);
        Check(at != std::string::npos, "the tunnel's POST body is not base64");
        v = v << 6 | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(v >> bits);
        }
    }
    return out;
}

media::IpAddress Ip(const char* text) { return media::IpAddress::V4Network(media::ParseIpv4(text).value()); }

struct Faults {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
};

struct Event {
    enum class Kind { Opened, PostOpened, Bytes, Close, Datagram } kind;
    int connection = 0;
    media::RtspSocket socket = media::RtspSocket::Rtp;
    media::SocketAddress from;
    std::string bytes;
    bool camera = false;  // a datagram of the camera's own stream
    Instant deadline;     // Opened, PostOpened: what the engine gave the opening
    bool bye = false;     // the camera's BYE of its stream
    int setup = 0;        // ... of this set-up
};

// One connection the engine opened, as the camera sees it.
struct Connection {
    int id = 0;
    std::string hostPort;
    media::IpAddress peer;
    bool tls = false;
    bool open = true;
    media::RtspStreamReader reader;
    std::string tunnelGet;   // the tunnel's GET head, until whole
    bool tunnelGetDone = false;
    bool postHeadSeen = false;
    bool ready = false;  // open (the tunnel: both of its connections) and told to the engine
    int requests = 0;    // RTSP requests the camera read on it
    // The camera's session on it.
    bool interleaved = false;
    bool udpLost = false;
    bool playing = false;
    std::string setupUrl;
    Instant nextPicture;
    std::uint32_t picture = 0;  // the stream's picture number
    std::uint16_t seq = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t cameraDatagrams = 0;  // of this set-up, given to the engine
    int setups = 0;                     // SETUPs answered with a transport
    std::uint64_t frames = 0;           // interleaved frames the engine sent
};

class Model {
public:
    Model(const std::uint8_t* data, std::size_t size) : m_faults{data, size} {
        const std::uint8_t a = m_faults.Next(), b = m_faults.Next();
        m_url = kUrls[a & 3];
        m_auth = (a >> 2) & 3;
        m_sdpConfig = a & 0x10;
        m_rtpInfo = a & 0x20;
        m_announceSsrc = a & 0x40;
        m_cameraElsewhere = a & 0x80;
        m_forger = b & 3;
        // A camera that sends from another address leaves its own address
        // free: a sender there would be the camera's by the rules.
        if (m_cameraElsewhere && m_forger >= 2) m_forger = 1;
        m_forgerSsrc = b & 4;
        m_targetChallenges = b & 8;
        m_config = ConfigBytes();

        media::RtspSessionSettings settings;
        settings.url = media::ParseMediaUrl(m_url).value();
        settings.ourSsrc = 0x0BADCAFE;
        settings.tunnelCookie = "0123456789abcdef";
        settings.retryTunnelCookie = "fedcba9876543210";
        settings.reception.noRtpTimeout = 1000 * 1000;
        settings.reception.noPictureTimeout = 1500 * 1000;
        settings.reception.reportInterval = 500 * 1000;
        m_named = settings.url.host + ":" + std::to_string(settings.url.port);
        m_settings = settings;
    }

    void Run() {
        media::Authorizer authorizer("user", "pass", StandInProviders());
        media::RtspSessionEngine engine(m_settings, authorizer);
        m_engine = &engine;
        m_now = Instant::FromMicros(1000000);
        m_connectStart = m_now;
        engine.Connect(m_now);
        Drain();
        for (int step = 0; step < 20000 && !engine.done() && !m_abandoned; ++step) {
            if (engine.connected() && !m_started) {
                m_started = true;
                engine.Start(m_now);
                Drain();
            }
            if (m_started && !m_tornDown && m_picturesAfterStart >= kPicturesAfterStart) {
                m_tornDown = true;
                engine.Teardown(m_now);
                Drain();
            }
            std::optional<Instant> next = engine.NextDeadline();
            if (!m_events.empty() && (!next || m_events.begin()->first < *next)) next = m_events.begin()->first;
            if (Connection* c = Playing(); c && (!next || c->nextPicture < *next)) next = c->nextPicture;
            if (!next) {
                Check(engine.connectSucceeded() || engine.done(), "connect waits with nothing due");
                break;
            }
            if (*next > m_now) m_now = *next;
            if (m_now - m_connectStart > Duration::Seconds(60)) break;
            if (Connection* c = Playing(); c && c->nextPicture <= m_now) SendPicture(*c);
            while (!m_events.empty() && m_events.begin()->first <= m_now) {
                Event event = std::move(m_events.begin()->second);
                m_events.erase(m_events.begin());
                Deliver(event);
                Drain();
            }
            if (const std::optional<Instant> due = engine.NextDeadline(); due && *due <= m_now) engine.OnTimer(m_now);
            Drain();
        }
        if (std::getenv("LVP_MODEL_TRACE"))
            std::fprintf(stderr, "model: phase %d, connect %s after %lld ms, %d pictures delivered, failure: %s\n",
                         static_cast<int>(engine.phase()), engine.connectSucceeded() ? "succeeded" : "did not succeed",
                         static_cast<long long>((m_now - m_connectStart).micros() / 1000), m_picturesAfterStart,
                         engine.failure() ? engine.failure()->text.c_str() : "none");
        if (engine.failure() && engine.failure()->kind == media::FailureKind::SessionEnded &&
            engine.failure()->text.find("BYE") != std::string::npos)
            Check(m_cameraBye, "the session ended on a BYE that was not the camera's stream's");
    }

private:
    // --- the engine's side ---

    void Drain() {
        media::RtspSessionEngine& engine = *m_engine;
        static const bool trace = std::getenv("LVP_MODEL_TRACE") != nullptr;
        while (std::optional<media::RtspIo> io = engine.NextIo()) {
            if (trace)
                std::fprintf(stderr, "%8lld ms  phase %d  io %d %s\n",
                             static_cast<long long>((m_now - m_connectStart).micros() / 1000), static_cast<int>(engine.phase()),
                             static_cast<int>(io->kind), io->bytes.substr(0, io->bytes.find('\r')).c_str());
            switch (io->kind) {
            case media::RtspIo::Kind::OpenConnection: {
                CheckLeft();
                if (m_connection) m_connection->open = false;
                auto c = std::make_unique<Connection>();
                c->id = ++m_connectionIds;
                c->hostPort = io->host + ":" + std::to_string(io->port);
                c->peer = Ip(io->host.c_str());
                c->tls = io->tls;
                Check(io->deadline <= m_connectStart + m_settings.connectBudget || m_connectEnded,
                      "a connection of connect may open past its budget");
                c->tunnelGetDone = !Tunnelled();
                // The camera's RTSP session outlives a connection to it: a
                // request held across a new connection goes on with it.
                if (m_connection && m_connection->hostPort == c->hostPort) {
                    c->interleaved = m_connection->interleaved;
                    c->udpLost = m_connection->udpLost;
                    c->setupUrl = m_connection->setupUrl;
                    c->setups = m_connection->setups;
                }
                if (io->tls) m_tlsSeen = true;
                Check(!(m_tlsSeen && !io->tls && Tunnelled()), "a plain tunnel after a TLS one");
                m_connection = std::move(c);
                // The second session's connection may be refused: connect then
                // ends with the first session's failure.
                if (engine.retrying() && m_faults.Next() % 4 == 3) {
                    m_connection->open = false;
                    engine.OnOpenFailed(m_now);
                    break;
                }
                Event opened{Event::Kind::Opened, m_connection->id};
                opened.deadline = io->deadline;
                Schedule(Duration::Millis(1), std::move(opened));
                break;
            }
            case media::RtspIo::Kind::OpenPost:
                Check(m_connection && io->tls == m_connection->tls, "the tunnel's POST over another kind of connection");
                {
                    Event opened{Event::Kind::PostOpened, m_connection->id};
                    opened.deadline = io->deadline;
                    Schedule(Duration::Millis(1), std::move(opened));
                }
                break;
            case media::RtspIo::Kind::BindUdpPair:
                engine.OnUdpBound(5000, m_now);
                break;
            case media::RtspIo::Kind::CloseConnection:
                CheckLeft();
                if (m_connection) m_connection->open = false;
                break;
            case media::RtspIo::Kind::Send:
                if (io->socket == media::RtspSocket::Connection || io->socket == media::RtspSocket::Post) {
                    Check(m_connection && m_connection->open, "bytes sent on a connection that is not open");
                    FromEngine(*m_connection, io->socket, io->bytes);
                }
                break;
            default:
                break;
            }
        }
        if (engine.retried() && !m_retrySeen) {
            m_retrySeen = true;
            m_given = 0;  // the second session's receiver counts from nothing
        }
        // Through the queue the component hands samples to its sink with,
        // whose reference rule marks what cannot be decoded.
        media::Sample sample;
        while (engine.TakeSample(sample)) {
            CheckForged(sample);
            m_queue.Push(std::move(sample));
            ++m_pushed;
        }
        std::vector<media::Sample> out;
        m_queue.TakeAll(out);
        m_handed += out.size();
        Check(m_queue.empty() && m_queue.size() == 0, "the sample queue keeps what was taken");
        Check(m_handed + m_queue.dropped() == m_pushed, "the sample queue's counts do not add up");
        for (const media::Sample& taken : out) CheckSample(taken);
        if (!m_connectEnded && (engine.connectSucceeded() || engine.done())) {
            m_connectEnded = true;
            if (trace)
                std::fprintf(stderr, "connect ended after %lld ms in phase %d: %s\n",
                             static_cast<long long>((m_now - m_connectStart).micros() / 1000), static_cast<int>(engine.phase()),
                             engine.failure() ? engine.failure()->text.c_str() : "connected");
            Check(m_now - m_connectStart <= m_settings.connectBudget, "connect ended past its budget");
        }
        // Opening a connection is the caller's to bound (by the deadline it
        // was given); every other wait of connect is the engine's.
        using P = media::RtspSessionEngine::Phase;
        if (!m_connectEnded && (engine.phase() == P::Conversing || engine.phase() == P::TunnelGet)) {
            const std::optional<Instant> due = engine.NextDeadline();
            Check(due.has_value(), "connect waits without a deadline");
            Check(*due <= m_connectStart + m_settings.connectBudget, "connect waits past its budget");
        }
        CheckCounters();
    }

    // A connection the conversation had is left only once it carried a
    // request (the request it was opened for, at least), or by a failure.
    void CheckLeft() const {
        if (!m_connection || !m_connection->open || !m_connection->ready || m_engine->done()) return;
        Check(m_connection->requests > 0, "the engine left an open connection without a request on it");
    }

    void CheckForged(const media::Sample& sample) const {
        const std::string bytes(sample.bytes.begin(), sample.bytes.end());
        Check(bytes.find(std::string(reinterpret_cast<const char*>(kForgerTag), sizeof kForgerTag)) == std::string::npos,
              "a sample carries the forger's bytes");
    }

    void CheckSample(const media::Sample& sample) {
        const std::string bytes(sample.bytes.begin(), sample.bytes.end());
        if (sample.type != media::kSampleIntraVop && sample.type != media::kSampleOtherVop) return;
        if (!m_usable) {
            m_usable = true;
            Check(sample.type == media::kSampleIntraVop, "the first usable sample is not an intra VOP");
            Check(m_intraPictures.count(bytes) != 0, "the first usable sample is not an intra picture the camera sent");
        }
        Check(m_pictures.count(bytes) != 0, "a usable sample is not a picture the camera sent");
        if (m_started) ++m_picturesAfterStart;
    }

    // Taken + dropped (address, SSRC) + held = what the source rules were given.
    void CheckCounters() {
        const media::RtpReceiver& receiver = m_engine->receiver();
        const media::RtpSourceCounters c = receiver.counters().source;
        const std::uint64_t judged = c.taken + c.droppedAddress + c.droppedSsrc;
        if (receiver.source().Holding()) Check(judged < m_given, "the source counters exceed what was given");
        else Check(judged == m_given, "the source counters do not add up to the datagrams given");
    }

    bool ReceiverJudges() const {
        const media::RtspSessionEngine& engine = *m_engine;
        const auto phase = engine.phase();
        using P = media::RtspSessionEngine::Phase;
        if (phase != P::Conversing && phase != P::Connected && phase != P::Delivering) return false;
        const media::RtspClient* client = engine.clientIfAny();
        if (!client) return false;
        const auto inForce = client->transportInForce();
        return inForce && *inForce != media::RtspTransportKind::Interleaved;
    }

    void Deliver(const Event& event) {
        media::RtspSessionEngine& engine = *m_engine;
        const bool current = m_connection && m_connection->id == event.connection && m_connection->open;
        switch (event.kind) {
        case Event::Kind::Opened:
            if (!current) return;
            // Past its deadline the caller gives up the opening; connect
            // ends with the caller's own error, which the engine does not see.
            if (m_now > event.deadline) return Abandon();
            m_connection->ready = !Tunnelled();
            engine.OnConnectionOpened({m_connection->peer, Ip("127.0.0.1"), "127.0.0.1:50000"}, m_now);
            return;
        case Event::Kind::PostOpened:
            if (!current) return;
            if (m_now > event.deadline) return Abandon();
            m_connection->ready = true;
            engine.OnPostOpened(m_now);
            return;
        case Event::Kind::Bytes:
            if (current) engine.OnReceived(event.bytes, m_now);
            return;
        case Event::Kind::Close:
            if (!current) return;
            m_connection->open = false;
            m_connection->playing = false;
            engine.OnConnectionClosed(m_now);
            return;
        case Event::Kind::Datagram: {
            const bool judged = ReceiverJudges();
            if (judged && event.socket == media::RtspSocket::Rtp) ++m_given;
            // A BYE ends the set-up it came on: the session's only while that is in force.
            if (event.bye && judged && m_connection && event.connection == m_connection->id &&
                event.setup == m_connection->setups)
                m_cameraBye = true;
            // The camera's stream of the set-up in force has been judged: the forger may start.
            if (event.camera && judged && m_connection && event.connection == m_connection->id &&
                event.setup == m_connection->setups)
                ++m_connection->cameraDatagrams;
            engine.OnDatagram(event.socket, reinterpret_cast<const std::uint8_t*>(event.bytes.data()), event.bytes.size(),
                              event.from, m_now);
            return;
        }
        }
    }

    void Abandon() {
        if (m_engine->retrying()) {
            m_engine->OnOpenFailed(m_now);
            return;
        }
        m_abandoned = true;
        if (!m_connectEnded) m_connectEnded = true;
    }

    void Schedule(Duration after, Event event) { m_events.emplace(m_now + after, std::move(event)); }

    // --- the camera ---

    bool Tunnelled() const { return m_settings.url.kind == media::UrlKind::RtspHttp; }

    bool Challenges(const std::string& hostPort) const {
        return hostPort == m_named ? m_auth != 0 : m_targetChallenges;
    }

    void FromEngine(Connection& c, media::RtspSocket socket, const std::string& bytes) {
        std::string rtsp = bytes;
        if (Tunnelled()) {
            if (socket == media::RtspSocket::Connection) {
                Check(!c.tunnelGetDone, "RTSP on the tunnel's GET");
                c.tunnelGet += bytes;
                if (c.tunnelGet.find("\r\n\r\n") == std::string::npos) return;
                c.tunnelGetDone = true;
                Check(c.tunnelGet.find("Authorization") == std::string::npos, "credentials on the tunnel's GET");
                const std::uint8_t op = m_faults.Next() % 16;
                if (op == 8) return Schedule(Duration::Millis(2), {Event::Kind::Close, c.id});
                if (op == 7) return;
                const std::string status = op == 10 ? "401 Unauthorized" : op == 11 ? "403 Forbidden" : "200 OK";
                std::string answer =
                    "HTTP/1.0 " + status + "\r\nContent-Type: application/x-rtsp-tunnelled\r\nCache-Control: no-cache\r\n\r\n";
                // The camera's own request in the same piece as the head (some ask OPTIONS of the client at once).
                if (op == 12) answer += "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
                return Schedule(Duration::Millis(op == 6 ? 20 * m_faults.Next() : 2), {Event::Kind::Bytes, c.id, {}, {}, answer});
            }
            if (!c.postHeadSeen) {
                c.postHeadSeen = true;
                Check(bytes.find("Authorization") == std::string::npos, "credentials on the tunnel's POST head");
                return;
            }
            rtsp = DecodeBase64(bytes);
        }
        Check(!c.reader.Feed(rtsp).invalid() && !c.reader.failed(), "the engine sent something that is not an RTSP request");
        media::RtspItem item;
        while (c.reader.Next(item)) {
            if (item.kind == media::RtspItem::Kind::Request) OnRequest(c, item.request);
            // What goes to the camera interleaved is RTCP (receiver reports) on the channel SETUP gave.
            if (item.kind == media::RtspItem::Kind::Frame) {
                Check(c.interleaved && item.channel == 1, "a frame to the camera outside the interleaved RTCP channel");
                ++c.frames;
            }
        }
        Check(c.reader.frames() == c.frames, "the camera's reader lost count of the frames");
    }

    std::string Head(int status, const char* reason, const media::RtspServerRequest& request) {
        std::string head = "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\n";
        if (request.cseq) head += "CSeq: " + std::to_string(*request.cseq) + "\r\n";
        return head;
    }

    std::string Challenge(const std::string& hostPort, bool stale) const {
        const int kind = hostPort == m_named ? m_auth : (m_auth >= 2 ? 2 : 1);
        if (kind == 1) return "WWW-Authenticate: Basic realm=\"model\"\r\n";
        return std::string("WWW-Authenticate: Digest realm=\"model\", nonce=\"") + (stale ? "n2" : "n1") +
               "\", qop=\"auth\"" + (stale ? ", stale=true" : "") + "\r\n";
    }

    void OnRequest(Connection& c, const media::RtspServerRequest& request) {
        ++c.requests;
        const std::string* authorization = request.Find("Authorization");
        if (authorization) {
            Check(c.hostPort == m_named, "credentials to a host the caller did not name");
            Check(m_challenged.count(c.hostPort) != 0, "credentials before the camera challenged");
            Check(c.tls || !m_tlsSeen, "credentials on a plain connection after TLS");
        }
        std::uint8_t op = m_faults.Next() % 16;
        Duration delay = Duration::Millis(2);
        if (op == 6) delay = Duration::Millis(20 * std::int64_t(m_faults.Next()));
        if (op == 7) return;
        if (op == 8) return Schedule(Duration::Millis(2), {Event::Kind::Close, c.id});
        const std::string& method = request.method;
        std::string reply;
        const bool wantsAuth = Challenges(c.hostPort) && method != "TEARDOWN";
        const bool digestStale = m_auth == 3 && c.hostPort == m_named && authorization && !m_staleSent;
        if ((wantsAuth && !authorization) || op == 10 || (wantsAuth && digestStale)) {
            if (digestStale) m_staleSent = true;
            m_challenged.insert(c.hostPort);
            reply = Head(401, "Unauthorized", request) + Challenge(c.hostPort, digestStale) + "\r\n";
        } else if (method == "OPTIONS") {
            reply = Head(200, "OK", request) + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
        } else if (method == "DESCRIBE" && op == 12) {
            static const char* const kTargets[] = {
                "rtsp://127.77.0.2:8554/mpeg4/1/media.amp", "rtsp://127.77.0.1:8555/mpeg4/1/media.amp",
                "rtsp://127.77.0.1:8554/elsewhere/media.amp", "rtsps://127.77.0.1:322/mpeg4/1/media.amp",
                "https://127.77.0.1/mpeg4/1/media.amp"};
            reply = Head(302, "Found", request) + "Location: " + kTargets[m_faults.Next() % 5] + "\r\n\r\n";
        } else if (method == "DESCRIBE") {
            std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=model\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                              "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n";
            if (m_sdpConfig) sdp += std::string("a=fmtp:96 profile-level-id=1;config=") + kConfigHex + "\r\n";
            sdp += "a=framerate:25\r\na=control:trackID=1\r\n";
            reply = Head(200, "OK", request) + "Content-Base: " + request.uri +
                    "/\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        } else if (method == "SETUP") {
            const std::string* transport = request.Find("Transport");
            const bool interleaved = transport && transport->find("interleaved") != std::string::npos;
            if (op == 11) {
                reply = Head(461, "Unsupported Transport", request) + "\r\n";
            } else {
                c.interleaved = interleaved;
                c.udpLost = !interleaved && op == 13;
                c.setupUrl = request.uri;
                c.cameraDatagrams = 0;
                ++c.setups;
                m_cameraBye = false;  // a BYE before is the last set-up's
                std::string answer = interleaved ? "RTP/AVP/TCP;unicast;interleaved=0-1"
                                                 : "RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971";
                if (m_announceSsrc) answer += ";ssrc=1234ABCD";
                reply = Head(200, "OK", request) + "Transport: " + answer + "\r\nSession: 1234;timeout=60\r\n\r\n";
            }
        } else if (method == "PLAY") {
            // A new random start for each PLAY, as RFC 3550 §5.1 asks of a session.
            c.seq = static_cast<std::uint16_t>(0x4000 + 977 * m_connectionIds);
            c.timestamp = 0x10000000u + 90000u * static_cast<std::uint32_t>(m_connectionIds);
            reply = Head(200, "OK", request) + "Session: 1234\r\nRange: npt=0-\r\n";
            if (m_rtpInfo)
                reply += "RTP-Info: url=" + c.setupUrl + ";seq=" + std::to_string(c.seq) +
                         ";rtptime=" + std::to_string(c.timestamp) + "\r\n";
            reply += "\r\n";
            c.playing = true;
            c.picture = 0;
            c.nextPicture = m_now + Duration::Millis(5);
        } else if (method == "TEARDOWN") {
            c.playing = false;
            reply = Head(200, "OK", request) + "Session: 1234\r\n\r\n";
        } else {
            reply = Head(200, "OK", request) + "Session: 1234\r\n\r\n";
        }
        if (op == 5) reply.insert(reply.find("\r\n") + 2, "Connection: close\r\n");
        // The model's own reply is one whole response to this request, or
        // what the engine makes of it says nothing about the engine.
        media::RtspResponseParser parser;
        const media::Result<std::size_t> fed = parser.Feed(reply);
        Check(fed.ok() && fed.value() == reply.size() && parser.complete() && parser.response().cseq == request.cseq,
              "the model camera's reply is not one whole response");
        Schedule(delay, {Event::Kind::Bytes, c.id, {}, {}, reply});
        if (op == 5) Schedule(delay, {Event::Kind::Close, c.id});
        if (op == 9) Schedule(delay + Duration::Millis(3), {Event::Kind::Close, c.id});
    }

    Connection* Playing() {
        return m_connection && m_connection->open && m_connection->playing ? m_connection.get() : nullptr;
    }

    std::string PictureBytes(std::uint32_t number, bool& intra) const {
        intra = number % 5 == 0;
        std::string bytes = intra ? m_config + std::string("\x00\x00\x01\xB6\x10\x60\x00", 7)
                                  : std::string("\x00\x00\x01\xB6\x50\xF0\xC2\x18", 8);
        const std::size_t filler = 40 + (number * 37) % 90;
        for (std::size_t i = 0; i < filler; ++i) bytes += static_cast<char>(0x20 + (number * 7 + i) % 90);
        return bytes;
    }

    static std::string RtpPacket(bool marker, std::uint16_t seq, std::uint32_t ts, std::uint32_t ssrc,
                                 std::string_view payload) {
        std::string packet(12, '\0');
        packet[0] = static_cast<char>(0x80);
        packet[1] = static_cast<char>((marker ? 0x80 : 0) | 96);
        packet[2] = static_cast<char>(seq >> 8);
        packet[3] = static_cast<char>(seq);
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
        return packet + std::string(payload);
    }

    media::SocketAddress CameraRtp(const Connection& c, std::uint16_t port = 6970) const {
        return {m_cameraElsewhere ? Ip("127.77.0.9") : c.peer, port};
    }

    void SendUdp(const Connection& c, Duration after, media::RtspSocket socket, media::SocketAddress from,
                 std::string bytes, bool camera) {
        if (c.udpLost && camera) return;
        Event event{Event::Kind::Datagram, c.id, socket, from, std::move(bytes), camera && socket == media::RtspSocket::Rtp};
        event.setup = c.setups;
        m_events.emplace(m_now + after, std::move(event));
    }

    void SendPicture(Connection& c) {
        bool intra = false;
        const std::string bytes = PictureBytes(c.picture, intra);
        m_pictures.insert(bytes);
        if (intra) m_intraPictures.insert(bytes);
        std::vector<std::string> packets;
        for (std::size_t at = 0; at < bytes.size(); at += kMaxPayload) {
            const bool last = at + kMaxPayload >= bytes.size();
            packets.push_back(RtpPacket(last, c.seq++, c.timestamp, kCameraSsrc, std::string_view(bytes).substr(at, kMaxPayload)));
        }
        const std::uint8_t fault = m_faults.Next();
        const std::uint8_t op = fault % 16;
        const bool udp = !c.interleaved;
        if (udp && op == 10) packets.erase(packets.begin() + (fault >> 4) % packets.size());
        if (udp && op == 11 && packets.size() > 1) std::swap(packets[0], packets[1]);
        if (udp && op == 13) packets.push_back(packets[(fault >> 4) % packets.size()]);
        const Duration late = udp && op == 12 ? Duration::Millis(15 * ((fault >> 4) + 1)) : Duration::Zero();
        std::size_t count = packets.size();
        if (op == 14) count = packets.size() / 2;
        for (std::size_t i = 0; i < count; ++i) {
            const Duration after = late + Duration::FromMicros(std::int64_t(i) * 500);
            if (udp) {
                SendUdp(c, after, media::RtspSocket::Rtp, CameraRtp(c), packets[i], true);
            } else {
                const std::string& p = packets[i];
                std::string frame = std::string("$") + '\0' + static_cast<char>(p.size() >> 8) +
                                    static_cast<char>(p.size() & 0xFF) + p;
                Schedule(after, {Event::Kind::Bytes, c.id, {}, {}, frame});
            }
        }
        if (op == 14) Schedule(Duration::FromMicros(std::int64_t(count) * 500), {Event::Kind::Close, c.id});
        if (op == 15 && udp) SendRtcp(c, m_faults.Next() % 5);
        // The forger joins once the camera's stream has reached us.
        if (m_forger && udp && c.cameraDatagrams > 0) SendForged(c, intra);
        c.timestamp += 3600;
        ++c.picture;
        c.nextPicture = m_now + Duration::Millis(40);
    }

    void SendRtcp(const Connection& c, int kind) {
        std::string packet;
        auto word = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) packet += static_cast<char>(v >> (24 - 8 * i));
        };
        if (kind == 4) {
            // A sender report: NTP time, RTP time, counts.
            packet += std::string("\x80\xC8\x00\x06", 4);
            word(kCameraSsrc);
            word(0xE0000000u);
            word(0);
            word(c.timestamp);
            word(c.picture * 3);
            word(c.picture * 300);
            SendUdp(c, Duration::Millis(1), media::RtspSocket::Rtcp, CameraRtp(c, 6971), packet, true);
            return;
        }
        // An empty receiver report, then BYE (RFC 3550 §6.6: a compound packet).
        packet += std::string("\x80\xC9\x00\x01", 4);
        word(kind == 3 ? kOtherSsrc : kCameraSsrc);
        packet += std::string("\x81\xCB\x00\x01", 4);
        word(kind == 3 ? kOtherSsrc : kCameraSsrc);
        media::SocketAddress from = CameraRtp(c, 6971);
        if (kind == 1) from = CameraRtp(c, 6970);
        if (kind == 2) from = {Ip("127.77.0.66"), 6971};
        // The camera's address and SSRC: its stream's BYE, from whichever of its ports.
        if (c.udpLost && kind != 2) return;  // the forger's path is its own
        Event event{Event::Kind::Datagram, c.id, media::RtspSocket::Rtcp, from, packet};
        event.bye = kind <= 1;
        event.setup = c.setups;
        Schedule(Duration::Millis(1), std::move(event));
    }

    void SendForged(const Connection& c, bool intra) {
        std::string payload = intra ? std::string("\x00\x00\x01\xB6\x10\x60\x00", 7) : std::string("\x00\x00\x01\xB6\x50\xF0\xC2\x18", 8);
        payload.append(reinterpret_cast<const char*>(kForgerTag), sizeof kForgerTag);
        // Numbers far from the camera's: it cannot read RTP-Info.
        const std::uint16_t seq = static_cast<std::uint16_t>(c.seq + 0x8000);
        const std::uint32_t ts = c.timestamp + 0x80000000u;
        const std::string packet = RtpPacket(true, seq, ts, m_forgerSsrc ? kCameraSsrc : kOtherSsrc, payload);
        if (m_forger & 1) SendUdp(c, Duration::FromMicros(200), media::RtspSocket::Rtp, {Ip("127.77.0.66"), 6970}, packet, false);
        if (m_forger & 2) SendUdp(c, Duration::FromMicros(300), media::RtspSocket::Rtp, CameraRtp(c, 7010), packet, false);
    }

    Faults m_faults;
    const char* m_url;
    int m_auth = 0;
    bool m_sdpConfig = false, m_rtpInfo = false, m_announceSsrc = false, m_cameraElsewhere = false;
    int m_forger = 0;
    bool m_forgerSsrc = false, m_targetChallenges = false;
    std::string m_config;
    media::RtspSessionSettings m_settings;
    std::string m_named;

    media::RtspSessionEngine* m_engine = nullptr;
    Instant m_now;
    Instant m_connectStart;
    std::multimap<Instant, Event> m_events;
    std::unique_ptr<Connection> m_connection;
    int m_connectionIds = 0;

    bool m_tlsSeen = false;
    std::set<std::string> m_challenged;
    bool m_staleSent = false;
    std::set<std::string> m_pictures, m_intraPictures;
    media::SampleQueue m_queue{64};
    std::uint64_t m_pushed = 0, m_handed = 0;
    bool m_usable = false;
    bool m_started = false, m_tornDown = false, m_connectEnded = false, m_retrySeen = false;
    int m_picturesAfterStart = 0;
    std::uint64_t m_given = 0;
    bool m_cameraBye = false;
    bool m_abandoned = false;  // the caller gave up an opening past its deadline
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Model model(data, size);
    model.Run();
    return 0;
}
