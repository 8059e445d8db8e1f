// The RTSP session's reply handling as a whole: a script of replies, frames,
// time steps and connection events drives RtspClient through its states
// (challenges, SETUP over UDP then TCP, PLAY, keep-alives, TEARDOWN), with
// no network. The script answers whatever request is in flight with the
// right CSeq when asked to, so the fuzzer reaches the states behind it.
//
// The authorizer is the component's own, with stand-in providers; the set-up
// byte picks the transport, the attempts limit and whether credentials were
// given, so refusals are reached as well as answers.
//
// Input: one byte of set-up, then records of an op byte and a length byte:
//   0 feed the next n bytes as received       4 Teardown
//   1 advance the clock by n * 50 ms          5 send n bytes interleaved
//   2 video RTP arrived                       6 answer the request in flight:
//   3 the connection closed                     "RTSP/1.0 " + next n bytes, after
//                                                the status line our CSeq header
#include "component/media/rtsp/Interleaved.h"
#include "component/media/rtsp/RtspClient.h"
#include "fuzz/StandInProviders.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Frames are counted, not kept: the reception is another target's.
class CountingSink : public media::RtspFrameSink {
public:
    void OnInterleavedFrame(std::uint8_t, std::string_view payload, media::Instant) override {
        if (payload.size() > 0xFFFF) __builtin_trap();  // a frame's length is 16 bits
        ++frames;
    }
    std::uint64_t frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    media::RtspClientConfig config;
    static const media::RtspTransportMode kModes[] = {media::RtspTransportMode::UdpThenTcp,
                                                      media::RtspTransportMode::Tcp,
                                                      media::RtspTransportMode::Multicast};
    config.mode = kModes[data[0] % 3];
    config.url = media::ParseMediaUrl("axrtpu://127.77.0.1:8554/mpeg4/1/media.amp").value();
    config.userAgent = "fuzz";
    config.clientRtpPort = 5000;
    media::Instant now = media::Instant::FromMicros(1000000);
    config.connect = media::Budget(now, media::Duration::Seconds(14));
    config.limits.maxAttempts = 1 + (data[0] >> 2) % 4;
    const bool credentials = (data[0] & 0x40) == 0;
    media::Authorizer authorizer(credentials ? "user" : "", credentials ? "pass" : "", StandInProviders());
    CountingSink sink;
    media::RtspClient client(config, authorizer, &sink);
    media::RtspStreamReader cameraSide;  // what the client sent, as the camera reads it
    std::uint32_t lastCseq = 0;
    int failures = 0;
    bool closedSeen = false;
    std::string firstError;  // the failure is sticky: it never changes

    auto drain = [&]() {
        const std::string out = client.TakeOutput();
        if (!out.empty() && client.closed() && closedSeen) __builtin_trap();  // nothing after the end
        if (cameraSide.Feed(out).invalid()) __builtin_trap();  // we only ever send well-formed requests
        media::RtspItem item;
        while (cameraSide.Next(item))
            if (item.kind == media::RtspItem::Kind::Request && item.request.cseq) lastCseq = *item.request.cseq;
        while (auto event = client.NextEvent()) {
            if (event->kind == media::RtspEvent::Kind::Failed && ++failures > 1) __builtin_trap();
            if (event->kind == media::RtspEvent::Kind::Reconnect) {
                client.OnConnected(now);
                cameraSide.Reset();
            }
        }
        if (client.failed() != (client.error() != nullptr)) __builtin_trap();
        if (const media::Failure* error = client.error()) {
            if (error->text.empty()) __builtin_trap();
            if (firstError.empty()) firstError = error->text;
            if (error->text != firstError) __builtin_trap();
        }
        if (client.closed()) closedSeen = true;
        const std::optional<media::Instant> next = client.NextDeadline();
        if (!client.closed() && !next && !client.streaming() && failures == 0) {
            // Every state before streaming waits for something with a deadline.
            __builtin_trap();
        }
    };

    client.Start(now);
    drain();
    std::size_t pos = 1;
    while (pos + 2 <= size) {
        const std::uint8_t op = data[pos] % 7;
        const std::size_t n = data[pos + 1];
        pos += 2;
        const std::size_t take = std::min(n, size - pos);
        const std::string_view bytes(reinterpret_cast<const char*>(data) + pos, take);
        switch (op) {
        case 0:
            client.OnReceived(bytes, now);
            pos += take;
            break;
        case 1:
            now += media::Duration::Millis(std::int64_t(n) * 50);
            client.OnTimer(now);
            break;
        case 2:
            client.OnVideoRtp(now);
            break;
        case 3:
            client.OnConnectionClosed(now);
            break;
        case 4:
            client.Teardown(now);
            break;
        case 5:
            client.SendInterleaved(static_cast<std::uint8_t>(n % 4), bytes);
            pos += take;
            break;
        case 6: {
            // Status line first, then our CSeq, then the rest as scripted.
            const std::size_t lineEnd = bytes.find('\n');
            const std::string_view line = bytes.substr(0, lineEnd == std::string_view::npos ? bytes.size() : lineEnd + 1);
            std::string reply = "RTSP/1.0 " + std::string(line);
            if (lineEnd == std::string_view::npos) reply += "\r\n";
            reply += "CSeq: " + std::to_string(lastCseq) + "\r\n";
            reply += std::string(bytes.substr(line.size()));
            client.OnReceived(reply, now);
            pos += take;
            break;
        }
        }
        drain();
    }
    return 0;
}
