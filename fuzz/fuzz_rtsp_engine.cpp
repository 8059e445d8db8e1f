// A whole RTSP session of the component: a script of replies, datagrams
// with their senders, interleaved frames, time steps and connection events
// drives RtspSessionEngine (the conversation, the HTTP tunnel's handshake,
// reception, connect, start, delivery and TEARDOWN) with no network. The
// limits are small settings here, so that short inputs reach them: the
// samples pending, the depacketiser's window and picture size, the source
// filter's hold, the times.
//
// Input: one byte of set-up (transport, config= or not), then records of an
// op byte and a length byte n:
//   0 the next n bytes on the connection      6 Teardown
//   1 advance the clock by n * 20 ms          7 answer the request in flight with "RTSP/1.0 " and n bytes
//   2 an RTP datagram of n bytes from sender  8 a canned good answer to the request in flight
//     (the byte after n picks it)             9 an interleaved frame, channel n % 4, the next bytes
//   3 the same as RTCP                        10 packet n % 32 of a real stream, from sender (next byte)
//   4 the connection closed                   11 the same packet interleaved on channel 0
//   5 Start
//
// What must always hold: one failure at most, and it stays; a text with
// every failure; nothing sent on a connection that is not open; a deadline
// whenever connect waits; samples only once the size is known; whole samples
// classified as pictures; nothing but the engine's own requests on the wire;
// a second session once at most, and a connect it does not save ends with
// the first session's failure.
#include "component/media/common/Address.h"
#include "component/media/rtsp/Interleaved.h"
#include "component/media/rtsp/RtspSessionEngine.h"
#include "fuzz/StandInProviders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

const char* const kUrls[] = {
    "axrtpu://127.77.0.1:8554/mpeg4/1/media.amp",
    "axrtsp://127.77.0.1:8554/mpeg4/1/media.amp",
    "axrtsphttp://127.77.0.1:8554/mpeg4/1/media.amp",
    "axrtpm://127.77.0.1:8554/mpeg4/1/media.amp",
};

const char kConfig[] =
    "000001B001000001B58913000001000000012000C48D8800CD0584121443000001B24C61766335392E33372E313030";

// Packets of a small MPEG-4 stream: a VOL and intra VOP in three packets,
// then P-VOPs of one packet each (enough to classify, not to decode).
std::string StreamPacket(unsigned index) {
    static const std::string volAndIntra = std::string("\x00\x00\x01\xB0\x01\x00\x00\x01\xB5\x89\x13\x00\x00\x01\x00\x00\x00\x01\x20\x00\xC4\x8D\x88\x00\xCD\x05\x84\x12\x14\x43", 30) +
                                           std::string("\x00\x00\x01\xB6\x10\x60\x00", 7);
    static const std::string predicted("\x00\x00\x01\xB6\x50\xF0\xC2\x18", 8);
    const unsigned picture = index < 3 ? 0 : index - 2;
    std::string packet(12, '\0');
    packet[0] = static_cast<char>(0x80);
    const bool marker = index >= 2;
    packet[1] = static_cast<char>((marker ? 0x80 : 0) | 96);
    const std::uint16_t seq = static_cast<std::uint16_t>(100 + index);
    packet[2] = static_cast<char>(seq >> 8);
    packet[3] = static_cast<char>(seq);
    const std::uint32_t ts = 3600 * picture;
    for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<char>(ts >> (24 - 8 * i));
    packet[8] = 0x12; packet[9] = 0x34; packet[10] = static_cast<char>(0xAB); packet[11] = static_cast<char>(0xCD);
    if (index < 3) packet += volAndIntra.substr(index * 13, 13);
    else packet += predicted;
    return packet;
}

std::string DecodeBase64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t v = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t at = alphabet.find(c);
        if (at == std::string::npos) continue;
        v = v << 6 | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(v >> bits);
        }
    }
    return out;
}

media::SocketAddress Sender(std::uint8_t pick) {
    static const char* const kAddresses[] = {"127.77.0.1", "127.77.0.2", "127.0.0.1", "::1"};
    media::SocketAddress address;
    address.ip = media::ParseIpAddress(kAddresses[pick % 4]).value();
    address.port = static_cast<std::uint16_t>(6970 + (pick >> 2) % 3);
    return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool sdpConfig = data[0] & 4;
    media::RtspSessionSettings settings;
    settings.url = media::ParseMediaUrl(kUrls[data[0] % 4]).value();
    // As the component does it: the engine asks for its UDP pair (BindUdpPair)
    // and is told the port, rather than being handed one in advance.
    settings.clientRtpPort = 0;
    settings.ourSsrc = 0x0BADCAFE;
    settings.tunnelCookie = "0123456789abcdef";
    settings.reception.maxPendingSamples = 4;
    settings.reception.depacketizer.reorderPackets = 4;
    settings.reception.depacketizer.maxPictureBytes = 256;
    settings.reception.depacketizer.maxQueuedPictures = 4;
    settings.reception.noRtpTimeout = 1000 * 1000;
    settings.reception.noPictureTimeout = 1500 * 1000;
    settings.reception.reportInterval = 200 * 1000;
    media::Authorizer authorizer("user", "pass", StandInProviders());
    media::RtspSessionEngine engine(settings, authorizer);
    media::Instant now = media::Instant::FromMicros(1000000);

    media::RtspStreamReader cameraSide;  // what the engine sent, as the camera reads it
    bool tunnelGetSeen = settings.url.kind != media::UrlKind::RtspHttp;  // the tunnel's heads are not RTSP
    bool tunnelPostSeen = tunnelGetSeen;
    std::string lastMethod;
    std::uint32_t lastCseq = 0;
    bool connectionOpen = false;
    bool failureSeen = false;
    std::string failureText;
    int retries = 0;
    std::string firstFailure;  // as the retry's note gives it

    auto drain = [&]() {
        while (std::optional<media::RtspIo> io = engine.NextIo()) {
            switch (io->kind) {
            case media::RtspIo::Kind::OpenConnection:
                connectionOpen = true;
                cameraSide.Reset();
                tunnelGetSeen = tunnelPostSeen = settings.url.kind != media::UrlKind::RtspHttp;
                engine.OnConnectionOpened({media::IpAddress::V4Network(media::ParseIpv4("127.77.0.1").value()),
                                           media::IpAddress::V4Network(media::ParseIpv4("127.0.0.1").value()),
                                           "127.0.0.1:50000"},
                                          now);
                break;
            case media::RtspIo::Kind::OpenPost:
                engine.OnPostOpened(now);
                break;
            case media::RtspIo::Kind::BindUdpPair:
                engine.OnUdpBound(5000, now);
                break;
            case media::RtspIo::Kind::CloseConnection:
                connectionOpen = false;
                break;
            case media::RtspIo::Kind::Note: {
                static const std::string kPrefix = "connect: ", kSuffix = "; a new session, once";
                if (io->bytes.rfind(kPrefix, 0) != 0) break;
                if (++retries > 1 || !engine.retried()) __builtin_trap();
                if (io->bytes.size() < kPrefix.size() + kSuffix.size()) __builtin_trap();
                firstFailure = io->bytes.substr(kPrefix.size(), io->bytes.size() - kPrefix.size() - kSuffix.size());
                break;
            }
            case media::RtspIo::Kind::Send:
                if (io->socket == media::RtspSocket::Connection || io->socket == media::RtspSocket::Post) {
                    if (!connectionOpen) __builtin_trap();
                    std::string requests = io->bytes;
                    if (!tunnelGetSeen || (io->socket == media::RtspSocket::Post && !tunnelPostSeen)) {
                        (io->socket == media::RtspSocket::Post ? tunnelPostSeen : tunnelGetSeen) = true;
                        break;
                    }
                    if (io->socket == media::RtspSocket::Post) requests = DecodeBase64(requests);
                    if (cameraSide.Feed(requests).invalid()) __builtin_trap();  // only well-formed requests
                    media::RtspItem item;
                    while (cameraSide.Next(item)) {
                        if (item.kind != media::RtspItem::Kind::Request) continue;
                        lastMethod = item.request.method;
                        if (item.request.cseq) lastCseq = *item.request.cseq;
                    }
                }
                break;
            default:
                break;
            }
        }
        media::Sample sample;
        while (engine.TakeSample(sample)) {
            if (!engine.receiver().sizeKnown()) __builtin_trap();
            if (sample.bytes.empty() && sample.type != media::kSampleDamaged) __builtin_trap();
        }
        if (engine.failure()) {
            if (engine.failure()->text.empty()) __builtin_trap();
            if (failureSeen && engine.failure()->text != failureText) __builtin_trap();  // the first stays
            failureSeen = true;
            failureText = engine.failure()->text;
            // The retry's note gives the first failure with its context, its text last.
            if (retries && !engine.connectSucceeded() &&
                (firstFailure.size() < failureText.size() ||
                 firstFailure.compare(firstFailure.size() - failureText.size(), failureText.size(), failureText) != 0))
                __builtin_trap();
        }
        if (engine.phase() == media::RtspSessionEngine::Phase::Conversing && !engine.NextDeadline()) __builtin_trap();
    };

    auto cannedAnswer = [&]() -> std::string {
        std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(lastCseq) + "\r\n";
        if (lastMethod == "OPTIONS") return head + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
        if (lastMethod == "DESCRIBE") {
            std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.77.0.1\r\ns=f\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n"
                              "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n";
            if (sdpConfig) sdp += std::string("a=fmtp:96 profile-level-id=1;config=") + kConfig + "\r\n";
            sdp += "a=control:trackID=1\r\n";
            return head + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        }
        if (lastMethod == "SETUP") {
            std::string transport;
            switch (settings.url.kind) {
            case media::UrlKind::RtspTcp:
            case media::UrlKind::RtspHttp: transport = "RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=1234ABCD"; break;
            case media::UrlKind::RtspMulticast: transport = "RTP/AVP;multicast;destination=239.77.0.1;port=5004-5005;ssrc=1234ABCD"; break;
            default: transport = "RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971;ssrc=1234ABCD"; break;
            }
            return head + "Transport: " + transport + "\r\nSession: 1234;timeout=4\r\n\r\n";
        }
        return head + "Session: 1234;timeout=4\r\n\r\n";
    };
    auto frame = [](std::uint8_t channel, std::string_view payload) {
        return std::string("$") + static_cast<char>(channel) + static_cast<char>(payload.size() >> 8) +
               static_cast<char>(payload.size() & 0xFF) + std::string(payload);
    };
    auto onConnection = [&](const std::string& bytes) {
        if (connectionOpen) engine.OnReceived(bytes, now);
    };

    engine.Connect(now);
    drain();
    if (settings.url.kind == media::UrlKind::RtspHttp)
        onConnection("HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");
    drain();
    std::size_t pos = 1;
    while (pos + 2 <= size) {
        const std::uint8_t op = data[pos] % 12;
        const std::size_t n = data[pos + 1];
        pos += 2;
        const std::size_t take = std::min(n, size - pos);
        const std::string_view bytes(reinterpret_cast<const char*>(data) + pos, take);
        switch (op) {
        case 0:
            onConnection(std::string(bytes));
            pos += take;
            break;
        case 1:
            now += media::Duration::Millis(std::int64_t(n) * 20);
            engine.OnTimer(now);
            break;
        case 2:
        case 3: {
            const std::uint8_t pick = pos + take < size ? data[pos + take] : 0;
            engine.OnDatagram(op == 2 ? media::RtspSocket::Rtp : media::RtspSocket::Rtcp,
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), Sender(pick), now);
            pos += take + 1;
            break;
        }
        case 4:
            if (connectionOpen) {
                connectionOpen = false;
                engine.OnConnectionClosed(now);
            }
            break;
        case 5:
            engine.Start(now);
            break;
        case 6:
            engine.Teardown(now);
            break;
        case 7: {
            const std::size_t lineEnd = bytes.find('\n');
            const std::string_view line = bytes.substr(0, lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1);
            std::string reply = "RTSP/1.0 " + std::string(line);
            if (lineEnd == std::string_view::npos) reply += "\r\n";
            reply += "CSeq: " + std::to_string(lastCseq) + "\r\n" + std::string(bytes.substr(line.size()));
            onConnection(reply);
            pos += take;
            break;
        }
        case 8:
            onConnection(cannedAnswer());
            break;
        case 9:
            onConnection(frame(static_cast<std::uint8_t>(n % 4), bytes));
            pos += take;
            break;
        case 10: {
            const std::string packet = StreamPacket(static_cast<unsigned>(n % 32));
            const std::uint8_t pick = pos < size ? data[pos] : 0;
            engine.OnDatagram(media::RtspSocket::Rtp, reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
                              Sender(pick), now);
            pos += 1;
            break;
        }
        case 11:
            onConnection(frame(0, StreamPacket(static_cast<unsigned>(n % 32))));
            break;
        }
        drain();
    }
    return 0;
}
