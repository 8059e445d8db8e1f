// Which datagrams of a unicast RTP session are taken as the camera's: a
// source= text as a Transport header gives it, an announced ssrc=, then
// datagrams (RTP and RTCP) from a handful of addresses, ports and SSRCs, so
// that the fuzzer meets the camera, a second stream on the camera's address,
// a stray sender with the announced SSRC and the camera's new SSRC alike.
// The camera's address and a stray sender's differ in family (IPv4, IPv6,
// IPv4-mapped IPv6) and in zone (one link-local address on two interfaces)
// as well as in value.
//
// Input: the source= text up to the first '\n' (none when empty), one byte
// for ssrc= (0: none), then records of three bytes:
//   kind and address   bit 0: RTCP rather than RTP; the rest: 0 the source=
//                      address (or the first of the table without one),
//                      else an entry of the address table
//   port               one of four
//   ssrc               one of eight
#include "component/media/Address.h"
#include "component/media/RtpSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    const std::uint8_t ssrcByte = data[pos++];
    const std::optional<std::uint32_t> announced =
        ssrcByte == 0 ? std::nullopt : std::optional<std::uint32_t>(kSsrcs[(ssrcByte - 1) % 8]);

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
    return 0;
}
