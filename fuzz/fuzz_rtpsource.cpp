// Which datagrams of a unicast RTP session are taken as the camera's: a
// source= text as a Transport header gives it, an announced ssrc=, then
// datagrams (RTP and RTCP) from a handful of addresses, ports and SSRCs, so
// that the fuzzer meets the camera, a second stream on the camera's address,
// a stray sender with the announced SSRC and the camera's new SSRC alike.
// The camera's address and a stray sender's differ in family (IPv4, IPv6,
// IPv4-mapped IPv6) and in zone (one link-local address on two interfaces)
// as well as in value.
//
// Input: the source= text up to the first '\n' (none when empty), one
// set-up byte, then records of three bytes.
//   set-up, bit 7 clear: the first datagram that fits locks (TakeRtp); the
//     rest (0: none) picks ssrc=
//   set-up, bit 7 set: the camera's address first (Judge), with small limits
//     on what is held back; bits 0-3 pick ssrc= (0: none), bits 4-6 the RTSP
//     peer's address (0: none)
//   record: kind and address   bit 0: RTCP rather than RTP; the rest: 0 the
//                              source= address (or the first of the table
//                              without one), else an entry of the table
//           port and time      bits 0-1: one of four ports; with Judge, bits
//                              2-6: the time since the last datagram, in 10 ms,
//                              bit 7: the timer is late (the datagram is
//                              judged before the expired wait is polled)
//           ssrc and size      bits 0-2: one of eight SSRCs; with Judge, bits
//                              3-7: the datagram's size past 4 bytes
#include "component/media/Address.h"
#include "component/media/RtpSource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* const kAddresses[] = {"127.0.0.1", "127.77.0.1", "127.77.0.2", "0.0.0.0", "255.255.255.255",
                                  "127.0.0.2", "::1", "fe80::1%2", "fe80::1%3", "::ffff:127.77.0.1"};
constexpr unsigned kAddressCount = sizeof(kAddresses) / sizeof(kAddresses[0]);
const std::uint32_t kSsrcs[] = {0x1234, 0x1235, 0, 0xFFFFFFFF, 0x80000000, 0x00001234, 0x12340000, 0xDEADBEEF};
const std::uint16_t kPorts[] = {5000, 5001, 5002, 0};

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

// source= names the camera's address as the camera knows it, without the
// zone of the interface a datagram came in on.
bool FromSource(const std::optional<media::IpAddress>& source, const media::IpAddress& ip) {
    return !source || ip.WithoutZone() == source->WithoutZone();
}

// The first datagram that fits source= and ssrc= locks; after it, only its
// socket.
void FirstFitLocks(const std::optional<media::IpAddress>& source, const std::optional<std::uint32_t>& announced,
                   const std::uint8_t* data, std::size_t size, std::size_t pos) {
    media::RtpSourceFilter filter;
    filter.Configure(source, announced);
    std::uint64_t rtp = 0, taken = 0, changes = 0;
    std::optional<media::SocketAddress> locked;
    std::uint32_t lockedSsrc = 0;
    for (; pos + 3 <= size; pos += 3) {
        const bool rtcp = (data[pos] & 1) != 0;
        const unsigned index = data[pos] >> 1;
        media::SocketAddress from;
        from.ip = index == 0 && source ? *source
                                       : media::ParseIpAddress(kAddresses[(index == 0 ? 0 : index - 1) % kAddressCount]).value();
        from.port = kPorts[data[pos + 1] % 4];
        const std::uint32_t ssrc = kSsrcs[data[pos + 2] % 8];
        if (rtcp) {
            const bool ok = filter.TakeRtcp(from.ip, ssrc);
            // A report or BYE only from the locked address with the locked
            // SSRC; before the lock only with the announced SSRC, from source=.
            const bool allowed = locked ? from.ip == locked->ip && ssrc == lockedSsrc
                                        : announced && ssrc == *announced && FromSource(source, from.ip);
            if (ok != allowed) __builtin_trap();
            continue;
        }
        ++rtp;
        const bool fromCamera = locked ? from == *locked : FromSource(source, from.ip) && (!announced || ssrc == *announced);
        const bool ok = filter.TakeRtp(from, ssrc);
        // Nothing from another sender gets in, and the camera's own stream
        // (a new SSRC on its socket included) is never dropped.
        if (ok != fromCamera) __builtin_trap();
        if (!ok) continue;
        ++taken;
        if (!locked)
            locked = from;
        else if (ssrc != lockedSsrc)
            ++changes;
        lockedSsrc = ssrc;
        if (!filter.Locked() || filter.LockedSource() != *locked || filter.LockedSsrc() != lockedSsrc) __builtin_trap();
    }
    const media::RtpSourceCounters& c = filter.Counters();
    if (c.taken != taken || c.ssrcChanges != changes || c.taken + c.droppedAddress + c.droppedSsrc != rtp) __builtin_trap();
    if (filter.Locked() != locked.has_value()) __builtin_trap();
}

// The camera's address (source=, else the RTSP peer's) first: what it sends
// is taken at once; another sender is held back and taken, with what it
// sent meanwhile, only when the camera's address stayed silent for the wait.
// Every datagram carries its number in its first four bytes, so what comes
// out is matched with what went in.
void CameraAddressFirst(const std::optional<media::IpAddress>& source, const std::optional<std::uint32_t>& announced,
                        const std::optional<media::IpAddress>& rtspPeer, const std::uint8_t* data, std::size_t size,
                        std::size_t pos) {
    media::RtpSourceLimits limits;
    limits.maxHeldDatagrams = 6;  // small, so that both limits are reached
    limits.maxHeldBytes = 120;
    media::RtpSourceFilter filter;
    filter.Configure(source, announced, rtspPeer, limits);
    const std::optional<media::IpAddress> camera = source ? source : rtspPeer;
    auto fromCamera = [&](const media::IpAddress& ip) { return camera && ip.WithoutZone() == camera->WithoutZone(); };

    struct Sent {
        media::SocketAddress from;
        std::uint64_t atUs;
    };
    std::vector<Sent> sent;
    std::uint64_t now = 1000000, delivered = 0, firstHeldUs = 0;
    std::size_t outstanding = 0;  // held and neither released nor known dropped
    bool cameraSent = false, lockedOnCamera = false;
    std::optional<media::SocketAddress> cameraSocket;
    std::uint32_t next = 0;

    auto deliver = [&](const media::SocketAddress& from, const std::uint8_t* bytes, std::size_t length) {
        if (length < 4) __builtin_trap();
        std::uint32_t number = 0;
        std::memcpy(&number, bytes, 4);
        // Only what came in, from where it came, and nothing twice.
        if (number >= sent.size() || sent[number].from != from) __builtin_trap();
        sent[number].from.port = 0xFFFF;  // spent (no table port is 65535)
        // Once the camera's own socket is taken, nothing else gets through.
        if (lockedOnCamera && cameraSocket && from != *cameraSocket) __builtin_trap();
        if (!fromCamera(from.ip)) {
            // Another sender only after the camera's address sent nothing for
            // the whole wait since the first datagram held back.
            if (cameraSent && !filter.LockedOnOther()) __builtin_trap();
            if (now < firstHeldUs + limits.otherSenderWaitUs) __builtin_trap();
        }
        ++delivered;
    };
    auto drain = [&]() {
        media::HeldRtp released;
        while (filter.PopReleased(released)) deliver(released.from, released.bytes.data(), released.bytes.size());
        if (filter.Locked()) outstanding = 0;
        // A deadline exactly while something waits to be judged.
        if (filter.NextDeadline().has_value() != (!filter.Locked() && outstanding > 0)) __builtin_trap();
    };

    for (; pos + 3 <= size; pos += 3) {
        const bool rtcp = (data[pos] & 1) != 0;
        const unsigned index = data[pos] >> 1;
        media::SocketAddress from;
        from.ip = index == 0 && source ? *source
                                       : media::ParseIpAddress(kAddresses[(index == 0 ? 0 : index - 1) % kAddressCount]).value();
        from.port = kPorts[data[pos + 1] % 4];
        const std::uint32_t ssrc = kSsrcs[data[pos + 2] % 8];
        now += ((data[pos + 1] >> 2) & 0x1F) * 10 * 1000;
        const bool timerLate = (data[pos + 1] & 0x80) != 0;
        if (const std::optional<std::uint64_t> deadline = timerLate ? std::nullopt : filter.NextDeadline()) {
            if (now >= *deadline) {
                filter.Poll(now);
                // The wait is over: the sender held back longest is taken.
                if (!filter.Locked() || !filter.LockedOnOther()) __builtin_trap();
                drain();
            }
        }
        if (rtcp) {
            filter.TakeRtcp(from.ip, ssrc);
            continue;
        }
        std::uint8_t bytes[4 + 31] = {};
        const std::size_t length = 4 + (data[pos + 2] >> 3);
        const std::uint32_t number = next++;
        std::memcpy(bytes, &number, 4);
        sent.push_back({from, now});
        const bool wasLocked = filter.Locked();
        const media::RtpVerdict verdict = filter.Judge(from, ssrc, bytes, length, now);
        if (verdict == media::RtpVerdict::Held && !filter.Locked()) {
            if (outstanding == 0) firstHeldUs = now;
            ++outstanding;
        }
        media::HeldRtp released;
        bool queued = false;
        while (filter.PopReleased(released)) {
            std::uint32_t n = 0;
            std::memcpy(&n, released.bytes.data(), 4);
            if (n == number) queued = true;
            deliver(released.from, released.bytes.data(), released.bytes.size());
        }
        // What the wait released comes out before the camera's datagram that
        // came in after it.
        if (fromCamera(from.ip)) cameraSent = true;
        if (verdict == media::RtpVerdict::Take) {
            if (fromCamera(from.ip) && (!wasLocked || !filter.LockedOnOther())) {
                lockedOnCamera = true;
                cameraSocket = filter.LockedSource();
            }
            deliver(from, bytes, length);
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
    if ((setup & 0x80) == 0) {
        const std::optional<std::uint32_t> announced =
            setup == 0 ? std::nullopt : std::optional<std::uint32_t>(kSsrcs[(setup - 1) % 8]);
        FirstFitLocks(source, announced, data, size, pos);
        return 0;
    }
    const unsigned ssrcPick = setup & 0x0F, peerPick = (setup >> 4) & 7;
    const std::optional<std::uint32_t> announced =
        ssrcPick == 0 ? std::nullopt : std::optional<std::uint32_t>(kSsrcs[(ssrcPick - 1) % 8]);
    const std::optional<media::IpAddress> rtspPeer =
        peerPick == 0 ? std::nullopt
                      : std::optional<media::IpAddress>(media::ParseIpAddress(kAddresses[peerPick - 1]).value());
    CameraAddressFirst(source, announced, rtspPeer, data, size, pos);
    return 0;
}
