// Which datagrams of a unicast RTP session are taken as the camera's: a
// source= text as a Transport header gives it, an announced ssrc=, the RTSP
// peer, PLAY's answer with or without RTP-Info, then datagrams (RTP and
// RTCP) from a handful of addresses, ports and SSRCs, with sequence numbers
// and timestamps at and around the edges of the proof RTP-Info gives, so
// that the fuzzer meets the camera, a second stream on the camera's address,
// a stray sender with the announced SSRC, a forger with numbers of its own,
// a camera on another address that proves itself and the camera's new SSRC
// alike. The camera's address and a stray sender's differ in family (IPv4,
// IPv6, IPv4-mapped IPv6) and in zone (one link-local address on two
// interfaces) as well as in value.
//
// Input: the source= text up to the first '\n' (none when empty), one
// set-up byte, then records of four bytes.
//   set-up   bits 0-3 pick ssrc= (0: none), bits 4-6 the RTSP peer's
//            address (0: none), bit 7 server_port=5000-5001 named
//   record   byte 0: bit 0 RTCP rather than RTP; the rest: 127 PLAY's
//                    answer, 0 the source= address (or the first of the
//                    table without one), else an entry of the table
//            byte 1: bits 0-1 one of four ports (PLAY: which of seq= and
//                    rtptime= RTP-Info gives), bits 2-6 the time since the
//                    last record, in 10 ms, bit 7 the timer is late (the
//                    datagram is judged before the expired wait is polled)
//            byte 2: bits 0-2 one of eight SSRCs (PLAY: the clock rate),
//                    bits 3-7 the datagram's size past 4 bytes
//            byte 3: bits 0-2 the sequence number, bits 3-5 the timestamp,
//                    each one of eight around RTP-Info's
//
// What Judge may never do, checked against a model kept here: take a
// datagram from another socket than the camera's own (server_port on its
// address; without server_port, its address with ssrc=) with another SSRC
// than ssrc= before it has taken that socket; give back datagrams of anyone
// but the sender it takes, or any twice; take another socket while the
// camera's own sends, or keep one once it does; take another socket before
// PLAY's answer, without a proof while RTP-Info is known, or without a
// proof before the wait from PLAY's answer is over; take RTCP from another
// port than the camera's RTCP port.
#include "component/media/common/Address.h"
#include "component/media/rtp/RtpSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kAddresses[] = {"127.0.0.1", "127.77.0.1", "127.77.0.2", "0.0.0.0", "255.255.255.255",
                                  "127.0.0.2", "::1", "fe80::1%2", "fe80::1%3", "::ffff:127.77.0.1"};
constexpr unsigned kAddressCount = sizeof(kAddresses) / sizeof(kAddresses[0]);
constexpr unsigned kPlayRecord = 127;
const std::uint32_t kSsrcs[] = {0x1234, 0x1235, 0, 0xFFFFFFFF, 0x80000000, 0x00001234, 0x12340000, 0xDEADBEEF};
const std::uint16_t kPorts[] = {5000, 5001, 5002, 0};
const std::uint32_t kClocks[] = {90000, 8000, 0, 1};
// Where the camera's stream starts: near the wrap of both.
constexpr std::uint16_t kStartSeq = 65500;
constexpr std::uint32_t kStartTime = 0xFFFFF000u;

// source= as the session reads it: a literal, or nothing (a name, garbage).
std::optional<media::IpAddress> SourceAddress(std::string_view text) {
    const std::optional<media::IpAddress> parsed = media::LiteralAddress(text);
    // What we parse is what we would write: the text form parses back to it.
    if (parsed) {
        const media::Result<media::IpAddress> again = media::ParseIpAddress(parsed->Text());
        if (!again.ok() || again.value() != *parsed) __builtin_trap();
    }
    return parsed;
}

constexpr std::uint16_t kServerRtpPort = 5000;
constexpr std::uint16_t kServerRtcpPort = 5001;

struct Model {
    media::RtpSourceLimits limits;
    std::optional<media::IpAddress> camera;  // source=, else the RTSP peer
    std::optional<std::uint32_t> announced;
    bool serverPort = false;  // server_port=5000-5001
    bool playAnswered = false;
    std::uint64_t playUs = 0;
    std::optional<media::RtpStart> start;  // both of seq= and rtptime=
    std::uint32_t clock = 90000;

    bool FromCamera(const media::IpAddress& ip) const { return camera && ip.WithoutZone() == camera->WithoutZone(); }
    // The camera's own socket, as the rules say it.
    bool Own(const media::SocketAddress& from, std::uint32_t ssrc) const {
        if (!FromCamera(from.ip)) return false;
        return serverPort ? from.port == kServerRtpPort : announced && ssrc == *announced;
    }
    // A lock that claims to be on the camera's own socket sits there.
    bool OwnSocket(const media::SocketAddress& from) const {
        return FromCamera(from.ip) && (!serverPort || from.port == kServerRtpPort);
    }
    std::int64_t Ticks(std::uint64_t us) const { return static_cast<std::int64_t>(us * (clock ? clock : 90000) / 1000000); }
    // The proof as the rules say it, written apart from the filter's.
    bool Proves(std::uint16_t seq, std::uint32_t ts) const {
        if (!start) return false;
        const int after = (seq - *start->seq + 65536) % 65536;
        if (after >= limits.proofSequenceWindow) return false;
        std::int64_t ticks = static_cast<std::int64_t>(ts) - *start->rtptime;
        if (ticks >= 0x80000000ll) ticks -= 0x100000000ll;
        if (ticks < -0x80000000ll) ticks += 0x100000000ll;
        return ticks >= -Ticks(limits.proofBehindUs) && ticks <= Ticks(limits.proofAheadUs);
    }
    std::uint16_t Seq(unsigned pick) const {
        static const int kOffsets[] = {0, 1, 63, 64, -1, 32768, 100, 5};
        const std::uint16_t base = start ? *start->seq : kStartSeq;
        return static_cast<std::uint16_t>(base + kOffsets[pick % 8]);
    }
    std::uint32_t Timestamp(unsigned pick) const {
        const std::int64_t ahead = Ticks(limits.proofAheadUs), behind = Ticks(limits.proofBehindUs);
        const std::int64_t offsets[] = {0, ahead, ahead + 1, -behind, -behind - 1, 0x80000000ll, 3600, -1};
        const std::uint32_t base = start ? *start->rtptime : kStartTime;
        return static_cast<std::uint32_t>(base + offsets[pick % 8]);
    }
};

struct Sent {
    media::SocketAddress from;
    std::uint32_t ssrc;
    std::uint16_t seq;
    std::uint32_t ts;
    bool proves;             // on RTP-Info in force when it was judged, or at a PLAY's answer while it was held
    bool lockedOnItsSocket;  // the filter had taken its socket when it was judged
    bool held = false;
    bool spent = false;
};

void JudgeSession(const std::optional<media::IpAddress>& source, const std::optional<std::uint32_t>& announced,
                  const std::optional<media::IpAddress>& rtspPeer, bool serverPort, const std::uint8_t* data,
                  std::size_t size, std::size_t pos) {
    Model model;
    model.limits.maxHeldDatagrams = 6;  // small, so that both limits are reached
    model.limits.maxHeldBytes = 120;
    model.camera = source ? source : rtspPeer;
    model.announced = announced;
    model.serverPort = serverPort;
    media::RtpSourceFilter filter;
    media::RtpCamera camera;
    camera.source = source;
    camera.rtspPeer = rtspPeer;
    camera.ssrc = announced;
    if (serverPort) {
        camera.rtpPort = kServerRtpPort;
        camera.rtcpPort = kServerRtcpPort;
    }
    filter.Configure(camera, model.limits);

    std::vector<Sent> sent;
    std::vector<std::uint32_t> held;  // as the model knows them: held while nobody is taken
    std::uint64_t now = 1000000, delivered = 0;
    bool cameraSent = false, cameraHadSent = false;
    std::optional<media::SocketAddress> lockedOn;
    bool lockedOnOther = false, lockedOnProof = false;

    // Every lock, and every change of it, is one the rules allow.
    auto checkLock = [&]() {
        if (!filter.Locked()) {
            if (lockedOn) __builtin_trap();  // a lock is never given up
            return;
        }
        const media::SocketAddress socket = filter.LockedSource();
        const bool other = filter.LockedOnOther(), proof = filter.LockedOnProof();
        if (!other && !model.OwnSocket(socket)) __builtin_trap();
        if (other && model.serverPort && model.OwnSocket(socket)) __builtin_trap();
        // The camera's socket, once taken, stays; while the camera sends,
        // nobody else is.
        if (lockedOn && !lockedOnOther && (other || socket != *lockedOn)) __builtin_trap();
        if (cameraSent && other) __builtin_trap();
        const bool changed = !lockedOn || *lockedOn != socket || lockedOnProof != proof;
        if (changed && other) {
            if (!model.playAnswered) __builtin_trap();
            if (proof) {
                // One of its datagrams proves it; only a sender that waited gives way to it.
                const bool proven = std::any_of(sent.begin(), sent.end(), [&](const Sent& s) {
                    return s.from == socket && s.proves && (!announced || s.ssrc == *announced);
                });
                if (!proven || lockedOn) __builtin_trap();
            } else if (lockedOn || model.start || now < model.playUs + model.limits.otherSenderWaitUs) {
                __builtin_trap();
            }
        }
        lockedOn = socket;
        lockedOnOther = other;
        lockedOnProof = proof;
        held.clear();
    };
    auto deliver = [&](const media::SocketAddress& from, const std::uint8_t* bytes, std::size_t length, bool released) {
        if (length < 4) __builtin_trap();
        std::uint32_t number = 0;
        std::memcpy(&number, bytes, 4);
        // Only what came in, from where it came, and nothing twice.
        if (number >= sent.size() || sent[number].from != from || sent[number].spent) __builtin_trap();
        Sent& s = sent[number];
        s.spent = true;
        // Given back only what was held, and only the sender taken.
        if (released && (!s.held || !filter.Locked() || filter.LockedSource() != from)) __builtin_trap();
        if (!model.Own(from, s.ssrc) && !(s.lockedOnItsSocket && model.OwnSocket(from))) {
            if (announced && s.ssrc != *announced && !s.lockedOnItsSocket) __builtin_trap();
            if (cameraHadSent) __builtin_trap();
        }
        ++delivered;
    };
    auto drain = [&]() {
        media::HeldRtp released;
        while (filter.PopReleased(released)) deliver(released.from, released.bytes.data(), released.bytes.size(), true);
        // A deadline exactly while something waits for the wait, PLAY answered.
        const bool waiting = !filter.Locked() && !held.empty();
        if (filter.Holding() != waiting) __builtin_trap();
        if (filter.NextDeadline().has_value() != (waiting && model.playAnswered && !model.start)) __builtin_trap();
    };
    // Whom the wait takes: the first held on the camera's address, else the first held.
    auto waitedFor = [&]() {
        for (std::uint32_t n : held)
            if (model.FromCamera(sent[n].from.ip)) return sent[n].from;
        return sent[held.front()].from;
    };

    for (; pos + 4 <= size; pos += 4) {
        const bool rtcp = (data[pos] & 1) != 0;
        const unsigned index = data[pos] >> 1;
        now += ((data[pos + 1] >> 2) & 0x1F) * 10 * 1000;
        const bool timerLate = (data[pos + 1] & 0x80) != 0;
        cameraHadSent = cameraSent;
        if (const std::optional<std::uint64_t> deadline = timerLate ? std::nullopt : filter.NextDeadline()) {
            if (now >= *deadline) {
                filter.Poll(now);
                // The wait is over: the sender held back longest is taken.
                if (!filter.Locked() || !filter.LockedOnOther() || filter.LockedOnProof()) __builtin_trap();
                if (filter.LockedSource() != waitedFor()) __builtin_trap();
                checkLock();
                drain();
            }
        }
        if (index == kPlayRecord) {
            const unsigned info = data[pos + 1] & 3;
            media::RtpStart start;
            if (info & 1) start.seq = kStartSeq;
            if (info & 2) start.rtptime = kStartTime;
            model.clock = kClocks[data[pos + 2] % 4];
            model.playAnswered = true;
            model.playUs = now;
            model.start = start.seq && start.rtptime ? std::optional<media::RtpStart>(start) : std::nullopt;
            for (std::uint32_t n : held) sent[n].proves = sent[n].proves || model.Proves(sent[n].seq, sent[n].ts);
            cameraHadSent = cameraSent;
            filter.OnPlay(start, model.clock, now);
            checkLock();
            drain();
            continue;
        }
        media::SocketAddress from;
        from.ip = index == 0 && source ? *source
                                       : media::ParseIpAddress(kAddresses[(index == 0 ? 0 : index - 1) % kAddressCount]).value();
        from.port = kPorts[data[pos + 1] % 4];
        const std::uint32_t ssrc = kSsrcs[data[pos + 2] % 8];
        if (rtcp) {
            const bool ok = filter.TakeRtcp(from, ssrc);
            // A report or BYE only from the camera's RTCP port, the address taken, its SSRC.
            if (ok && model.serverPort && from.port != kServerRtcpPort) __builtin_trap();
            if (ok && filter.Locked() && (from.ip != filter.LockedSource().ip || ssrc != filter.LockedSsrc())) __builtin_trap();
            if (ok && !filter.Locked() && (!model.FromCamera(from.ip) || !announced || ssrc != *announced)) __builtin_trap();
            continue;
        }
        const std::uint16_t seq = model.Seq(data[pos + 3] & 7);
        const std::uint32_t ts = model.Timestamp((data[pos + 3] >> 3) & 7);
        std::uint8_t bytes[4 + 31] = {};
        const std::size_t length = 4 + (data[pos + 2] >> 3);
        const std::uint32_t number = static_cast<std::uint32_t>(sent.size());
        std::memcpy(bytes, &number, 4);
        // Its socket is taken before it is judged where the wait is over
        // (the late timer's Poll inside Judge takes the first held).
        bool lockedOnItsSocket = filter.Locked() && filter.LockedSource() == from;
        const std::optional<std::uint64_t> due = filter.NextDeadline();
        if (due && now >= *due && waitedFor() == from) lockedOnItsSocket = true;
        // Or at once, where the wait ran out with nothing held.
        if (!filter.Locked() && held.empty() && model.playAnswered && !model.start &&
            now >= model.playUs + model.limits.otherSenderWaitUs)
            lockedOnItsSocket = true;
        sent.push_back({from, ssrc, seq, ts, model.playAnswered && model.Proves(seq, ts), lockedOnItsSocket});
        cameraHadSent = cameraSent;
        const media::RtpVerdict verdict = filter.Judge(from, {ssrc, seq, ts}, bytes, length, now);
        if (model.Own(from, ssrc)) cameraSent = true;
        if (verdict == media::RtpVerdict::Held && !filter.Locked()) held.push_back(number);
        sent.back().held = verdict == media::RtpVerdict::Held;
        checkLock();
        media::HeldRtp released;
        bool queued = false;
        while (filter.PopReleased(released)) {
            std::uint32_t n = 0;
            std::memcpy(&n, released.bytes.data(), 4);
            if (n == number) queued = true;
            deliver(released.from, released.bytes.data(), released.bytes.size(), true);
        }
        // What was released comes out before the datagram that came in
        // behind it.
        if (verdict == media::RtpVerdict::Take) {
            deliver(from, bytes, length, false);
        } else if (verdict == media::RtpVerdict::Held && filter.Locked() && !queued) {
            __builtin_trap();  // held behind released ones, so it came out with them
        }
        drain();
    }
    if (filter.Counters().taken != delivered) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd + 1 >= size) {
        SourceAddress(input);
        return 0;
    }
    const std::optional<media::IpAddress> source =
        lineEnd == 0 ? std::nullopt : SourceAddress(input.substr(0, lineEnd));
    std::size_t pos = lineEnd + 1;
    const std::uint8_t setup = data[pos++];
    const unsigned ssrcPick = setup & 0x0F, peerPick = (setup >> 4) & 7;
    const std::optional<std::uint32_t> announced =
        ssrcPick == 0 ? std::nullopt : std::optional<std::uint32_t>(kSsrcs[(ssrcPick - 1) % 8]);
    const std::optional<media::IpAddress> rtspPeer =
        peerPick == 0 ? std::nullopt
                      : std::optional<media::IpAddress>(media::ParseIpAddress(kAddresses[peerPick - 1]).value());
    JudgeSession(source, announced, rtspPeer, (setup & 0x80) != 0, data, size, pos);
    return 0;
}
