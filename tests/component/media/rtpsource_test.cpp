// Which RTP datagrams a unicast session takes: the camera's own address
// (source=, RFC 2326 §12.39, else the RTSP peer's) first, another address
// at once when PLAY's RTP-Info (§12.33) proves it, else after a wait; the
// announced SSRC; the lock on the sender taken.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "component/media/rtp/RtpSource.h"

namespace {

using media::IpAddress;
using media::RtpSourceFilter;
using media::SocketAddress;

// The text may carry a zone after a percent sign, as in fe80::1%3; the link-local rows rely on it
// to tell one interface from another.
IpAddress Ip(const char* text) { return media::ParseIpAddress(text).value(); }
SocketAddress From(const char* ip, std::uint16_t port) { return {Ip(ip), port}; }

// Locks the filter on the camera: one datagram from its own address.
void LockOnCamera(RtpSourceFilter& filter, const SocketAddress& camera, std::uint32_t ssrc) {
    // One payload byte is enough, because the rules judge the sender, the SSRC, the sequence
    // number and the timestamp. Sequence number, timestamp and arrival time are all 0 here, so the
    // lock comes from the address and the SSRC alone and needs no PLAY answer.
    const std::uint8_t bytes[1] = {0};
    // A fatal assertion needs a function that returns void, and when it fails it leaves only this
    // helper: the calling test goes on with a filter that has no lock, so the checks after it may
    // fail too. Look at this failure first.
    ASSERT_EQ(filter.Judge(camera, {ssrc, 0, 0}, bytes, 1, 0), media::RtpVerdict::Take);
}

// Builds what SETUP's answer and the RTSP connection tell the filter. An absent source, ssrc or
// port stays unset, which is a case of its own in the tests and not the same as 0: a row with ssrc
// 0 announces a value, a row with nullopt announces none.
media::RtpCamera Camera(const char* peer, std::optional<std::uint32_t> ssrc, std::optional<std::uint16_t> rtpPort,
                        const char* source = nullptr) {
    media::RtpCamera camera;
    camera.rtspPeer = Ip(peer);
    if (source) camera.source = Ip(source);
    camera.ssrc = ssrc;
    camera.rtpPort = rtpPort;
    // The RTCP port is the one after the RTP port, so 5000 gives 5001. The addition is done in
    // int, hence the cast back. Without an RTP port the RTCP port stays unset as well, and RTCP is
    // then judged by the address and SSRC taken.
    if (rtpPort) camera.rtcpPort = static_cast<std::uint16_t>(*rtpPort + 1);
    return camera;
}

// RTCP ends the session (BYE) and sets the clock (SR): only the camera's
// RTCP port, the address taken and its SSRC.
TEST(RtpSourceFilter, RtcpComesFromTheCamerasRtcpPortWithTheLockedSsrc) {
    // Before any RTP the announced SSRC and the expected RTCP port are the only things to judge
    // by; after the lock the same port and SSRC still have to match. Five of the calls on this
    // filter are refused: the other SSRC, port 6001 before and after the lock, the RTP port 5000
    // and the address 127.0.0.9. The counter must show those five and none of the accepted ones.
    RtpSourceFilter filter;
    filter.Configure(Camera("127.0.0.1", 0x1234u, 5000));
    EXPECT_TRUE(filter.TakeRtcp(From("127.0.0.1", 5001), 0x1234)) << "a sender report before the first RTP";
    EXPECT_FALSE(filter.TakeRtcp(From("127.0.0.1", 5001), 0x9999)) << "another SSRC's BYE";
    EXPECT_FALSE(filter.TakeRtcp(From("127.0.0.1", 6001), 0x1234)) << "a forged BYE from another port, before the lock";
    LockOnCamera(filter, From("127.0.0.1", 5000), 0x1234);
    EXPECT_TRUE(filter.TakeRtcp(From("127.0.0.1", 5001), 0x1234));
    EXPECT_FALSE(filter.TakeRtcp(From("127.0.0.1", 6001), 0x1234)) << "a forged BYE from another port";
    EXPECT_FALSE(filter.TakeRtcp(From("127.0.0.1", 5000), 0x1234)) << "from the RTP port";
    EXPECT_FALSE(filter.TakeRtcp(From("127.0.0.9", 5001), 0x1234)) << "the right SSRC from another address";
    EXPECT_EQ(5u, filter.Counters().rtcpDropped);

    // A fresh filter, so that the lock and counts above have no part in it. The port and the SSRC
    // are right in both calls and only the address family differs, which shows that the two
    // loopback addresses are not treated as equal.
    RtpSourceFilter v6;
    v6.Configure(Camera("::1", 0x1234u, 5000, "::1"));
    EXPECT_FALSE(v6.TakeRtcp(From("127.0.0.1", 5001), 0x1234)) << "the IPv4 loopback is not source=::1";
    EXPECT_TRUE(v6.TakeRtcp(From("::1", 5001), 0x1234));

    RtpSourceFilter unannounced;
    // The port matches here, yet without an announced SSRC and without a lock there is no SSRC to
    // compare with, so the packet is refused instead of being taken on its address alone.
    unannounced.Configure(Camera("127.0.0.1", std::nullopt, 5000));
    EXPECT_FALSE(unannounced.TakeRtcp(From("127.0.0.1", 5001), 0x1234)) << "nothing to judge a BYE by before the lock";

    // Multicast answers name no server_port: the address and SSRC taken decide.
    RtpSourceFilter noPorts;
    noPorts.Configure(std::nullopt, 0x1234u, Ip("127.0.0.1"));
    LockOnCamera(noPorts, From("127.0.0.1", 5000), 0x1234);
    EXPECT_TRUE(noPorts.TakeRtcp(From("127.0.0.1", 40123), 0x1234));
    EXPECT_FALSE(noPorts.TakeRtcp(From("127.0.0.2", 40123), 0x1234));
}

// Each row is one session: its SETUP answer (source=, ssrc=), the RTSP
// peer, when PLAY's answer comes and what RTP-Info it gives, datagrams in
// arrival order (ms, sender, SSRC, verdict, sequence number, timestamp) and,
// after the last, a Poll at pollMs. PLAY's answer is taken in before the
// first datagram at or after its time.
struct Arrival {
    // Milliseconds, multiplied by 1000 for the filter, which counts in microseconds. The rows list
    // their arrivals in rising order, since the test loop feeds them as they stand. The sequence
    // number and timestamp default to 0 for rows in which no RTP-Info is compared with them.
    std::uint64_t ms;
    const char* ip;
    std::uint16_t port;
    std::uint32_t ssrc;
    media::RtpVerdict verdict;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
};

// The time of PLAY's answer and the numbers it gave. An empty start means an answer without
// RTP-Info, which still matters: it starts the wait for the camera.
struct Play {
    std::uint64_t ms;
    media::RtpStart start;
};

// The expected counters, filled by position, so the order here must stay that of the rows. A
// datagram held first and discarded later is counted under address: two held from another sender
// and one dropped after the camera's lock give 3. The field named other counts locks on a sender
// elsewhere, not datagrams, and proven counts those of them that RTP-Info settled.
struct Counts {
    std::uint64_t taken, address, ssrc, changes, notAnnounced, other, proven, tookOver;
};

struct JudgeCase {
    const char* name;
    const char* source;
    std::optional<std::uint32_t> ssrc;
    const char* peer;
    Play play;
    std::vector<Arrival> arrivals;
    // Must not lie before the time of PLAY's answer, or OnPlay would not be called for the row at
    // all. Where a row expects the wait to run out in the Poll, it is at least the answer's time
    // plus 200 ms, as in 300 + 200 = 500.
    std::uint64_t pollMs;
    // The payload of each datagram is its own index in the row, so this list checks both which
    // ones came back and their order.
    std::vector<std::size_t> released;  // arrivals given back by PopReleased, in order
    Counts counts;
    std::size_t maxHeld = 512;
    // Without a value the answer named no server_port, and the camera's address then counts with
    // the announced SSRC from whichever port it sends first.
    std::optional<std::uint16_t> serverPort = 5000;  // server_port= (its RTCP port the next)
};

constexpr std::uint32_t kClock = 90000;
constexpr std::uint16_t kSeq = 40000;
// Both numbers lie in the upper half of their ranges, above 32767 and above 2147483647, so a
// comparison that treated them as plain signed values would show up in the rows.
constexpr std::uint32_t kTime = 3000000000u;
const Play kNoRtpInfo{0, {}};
const Play kRtpInfo{0, {kSeq, kTime}};
// What a forger that does not see the RTSP connection sends: numbers of its own.
constexpr std::uint16_t kForgedSeq = static_cast<std::uint16_t>(kSeq + 32768);
// Half of each number space away, the greatest distance there is once wrapping is counted. The
// sums wrap on purpose: 40000 + 32768 becomes 7232, and 3000000000 + 2147483648 becomes 852516352.
// Neither lies near RTP-Info in either direction, so adding 1, 2 or 3 in later datagrams does not
// bring them close.
constexpr std::uint32_t kForgedTime = kTime + 0x80000000u;

TEST(RtpSourceFilter, TheCamerasOwnAddressWinsAndAProvenSenderIsTakenAtOnce) {
    using V = media::RtpVerdict;
    // An address outside those of the other senders in the rows, so that a sender at 127.0.0.x is
    // elsewhere unless the row names it as peer or source.
    const char* cam = "127.100.100.100";
    // Held does not mean that a datagram is lost or even that it is late. In the row with the
    // wildcard-bound server the wait ends at 200 ms; the datagram arriving then is still answered
    // with Held, and it comes back through PopReleased with the three before it. Only the one at
    // 210 ms gets Take. With two senders elsewhere, the Poll at 200 ms locks on the first held:
    // datagrams 0 and 2 come back, and number 1 counts as a dropped address, which gives 2 taken
    // and 1 dropped.
    const JudgeCase cases[] = {
        {"the camera's address, SSRC as announced", nullptr, 0x1234u, cam, kNoRtpInfo,
         {{0, cam, 5000, 0x1234, V::Take}, {5, cam, 5000, 0x1234, V::Take}}, 300, {}, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"ssrc=0 announced, the packets carry another: taken, counted", nullptr, 0u, cam, kNoRtpInfo,
         {{0, cam, 5000, 0xABCD, V::Take}, {5, cam, 5000, 0xABCD, V::Take}}, 300, {}, {2, 0, 0, 0, 1, 0, 0, 0}},
        {"a stale ssrc= from the address source= names, then the announced one", "127.77.0.2", 0x1234u, cam, kNoRtpInfo,
         {{0, "127.77.0.2", 5000, 0x4321, V::Take}, {5, "127.77.0.2", 5000, 0x1234, V::Take}}, 300, {},
         {2, 0, 0, 1, 1, 0, 0, 0}},
        {"the camera's socket may start a new SSRC (RFC 3550 §8.2)", nullptr, 0x1234u, "127.0.0.1", kNoRtpInfo,
         {{0, "127.0.0.1", 5000, 0x1234, V::Take}, {5, "127.0.0.1", 5000, 0x7777, V::Take},
          {10, "127.0.0.1", 5000, 0x7777, V::Take}},
         300, {}, {3, 0, 0, 1, 0, 0, 0, 0}},
        {"an unannounced stream elsewhere is dropped, before the camera's and after", nullptr, 0x1234u, "127.0.0.1",
         kNoRtpInfo,
         {{0, "127.0.0.9", 6000, 0x9999, V::Drop}, {5, "127.0.0.1", 5000, 0x1234, V::Take},
          {10, "127.0.0.9", 6000, 0x9999, V::Drop}, {15, "127.0.0.9", 6000, 0x1234, V::Drop}},
         300, {}, {1, 2, 1, 0, 0, 0, 0, 0}},
        {"without ssrc= the camera's first packet fixes the port", nullptr, std::nullopt, "127.0.0.9", kNoRtpInfo,
         {{0, "127.0.0.9", 6000, 0x9999, V::Take}, {5, "127.0.0.1", 5000, 0x1234, V::Drop},
          {10, "127.0.0.9", 6001, 0x9999, V::Drop}},
         300, {}, {1, 2, 0, 0, 0, 0, 0, 0}, 512, 6000},
        {"source= wins over the address that sent first", "127.77.0.2", std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.1", 5000, 0x1234, V::Held}, {5, "127.77.0.2", 5000, 0x1234, V::Take},
          {10, "127.0.0.1", 5000, 0x1234, V::Drop}},
         300, {}, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"an IPv6 source= wins over the IPv4 loopback and any other IPv6 address", "::1", std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.1", 5000, 0x1234, V::Held}, {1, "::2", 5000, 0x1234, V::Held}, {2, "::1", 5000, 0x1234, V::Take},
          {3, "::1", 5002, 0x1234, V::Drop}},
         300, {}, {1, 3, 0, 0, 0, 0, 0, 0}},
        {"source= without a zone matches the link-local sender on whichever interface it came in", "fe80::1",
         std::nullopt, cam, kNoRtpInfo,
         {{0, "fe80::2%3", 5000, 0x1234, V::Held}, {1, "fe80::1%3", 5000, 0x1234, V::Take},
          {2, "fe80::1%4", 5000, 0x1234, V::Drop}},
         300, {}, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"the same link-local address on another interface is another socket once locked", nullptr, 0x1234u,
         "fe80::1%3", kNoRtpInfo, {{0, "fe80::1%3", 5000, 0x1234, V::Take}, {1, "fe80::1%4", 5000, 0x1234, V::Drop}},
         300, {}, {1, 1, 0, 0, 0, 0, 0, 0}},
        {"an IPv4 camera locked is not an IPv4-mapped sender: the socket layer unmaps before", nullptr, 0x1234u,
         "127.0.0.1", kNoRtpInfo,
         {{0, "127.0.0.1", 5000, 0x1234, V::Take}, {1, "::ffff:127.0.0.2", 5000, 0x1234, V::Drop}}, 300, {},
         {1, 1, 0, 0, 0, 0, 0, 0}},
        {"a sender elsewhere with the camera's SSRC, 40 ms first, loses", nullptr, 0x1234u, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 6000, 0x1234, V::Held}, {20, "127.0.0.2", 6000, 0x1234, V::Held},
          {40, cam, 5000, 0x1234, V::Take}, {45, "127.0.0.2", 6000, 0x1234, V::Drop}},
         300, {}, {1, 3, 0, 0, 0, 0, 0, 0}},
        {"the same race without ssrc=", nullptr, std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 6000, 0x1234, V::Held}, {40, cam, 5000, 0x1234, V::Take},
          {45, "127.0.0.2", 6000, 0x1234, V::Drop}},
         300, {}, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"the race with RTP-Info: the forger's own numbers prove nothing", nullptr, 0x1234u, cam, kRtpInfo,
         {{0, "127.0.0.2", 6000, 0x1234, V::Held, kForgedSeq, kForgedTime},
          {40, cam, 5000, 0x1234, V::Take, kSeq, kTime},
          {45, "127.0.0.2", 6000, 0x1234, V::Drop, kForgedSeq + 1, kForgedTime}},
         300, {}, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"a wildcard-bound server sends from another local address: taken after the wait, none lost", nullptr,
         0x55u, "127.100.100.103", kNoRtpInfo,
         {{0, "127.0.0.1", 7000, 0x55, V::Held}, {10, "127.0.0.1", 7000, 0x55, V::Held},
          {150, "127.0.0.1", 7000, 0x55, V::Held}, {200, "127.0.0.1", 7000, 0x55, V::Held},
          {210, "127.0.0.1", 7000, 0x55, V::Take}},
         300, {0, 1, 2, 3}, {5, 0, 0, 0, 0, 1, 0, 0}},
        {"the same server with RTP-Info: taken at once", nullptr, 0x55u, "127.100.100.103", kRtpInfo,
         {{0, "127.0.0.1", 7000, 0x55, V::Take, kSeq, kTime}, {10, "127.0.0.1", 7000, 0x55, V::Take, kSeq + 1, kTime}},
         300, {}, {2, 0, 0, 0, 0, 1, 1, 0}},
        {"source= names the camera, RTP comes from its other interface", "127.0.0.1", std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {40, "127.0.0.2", 7000, 0x55, V::Held}}, 200, {0, 1},
         {2, 0, 0, 0, 0, 1, 0, 0}},
        {"two senders elsewhere: the first held is taken", nullptr, std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {5, "127.0.0.3", 7000, 0x66, V::Held},
          {10, "127.0.0.2", 7000, 0x55, V::Held}},
         200, {0, 2}, {2, 1, 0, 0, 0, 1, 0, 0}},
        {"another SSRC from elsewhere is never held (a decoy), RTP-Info's numbers or not", nullptr, 0x1234u, cam,
         kRtpInfo, {{0, "127.0.0.2", 7000, 0x9999, V::Drop, kSeq, kTime}, {10, cam, 5000, 0x1234, V::Take}}, 300, {},
         {1, 0, 1, 0, 0, 0, 0, 0}},
        {"the camera, late, takes over from another sender", nullptr, std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {250, "127.0.0.2", 7000, 0x55, V::Held},
          {260, "127.0.0.2", 7000, 0x55, V::Take}, {300, cam, 5000, 0x77, V::Take},
          {310, "127.0.0.2", 7000, 0x55, V::Drop}, {320, cam, 5000, 0x77, V::Take}},
         400, {0, 1}, {5, 1, 0, 0, 0, 1, 0, 1}},
        {"the camera's own address overrules a proven sender", nullptr, 0x1234u, cam, kRtpInfo,
         {{0, "127.0.0.2", 7000, 0x1234, V::Take, kSeq, kTime}, {5, cam, 5000, 0x1234, V::Take, kSeq, kTime},
          {10, "127.0.0.2", 7000, 0x1234, V::Drop, kSeq + 1, kTime}},
         300, {}, {2, 1, 0, 0, 0, 1, 1, 1}},
        {"while RTP-Info is known an unproven sender is never taken; a proof is", nullptr, 0x1234u, cam, kRtpInfo,
         {{0, "127.0.0.2", 7000, 0x1234, V::Held, kForgedSeq, kForgedTime},
          {210, "127.0.0.2", 7000, 0x1234, V::Held, kForgedSeq + 1, kForgedTime},
          {220, "127.0.0.3", 7000, 0x1234, V::Take, kSeq + 3, kTime},
          {230, "127.0.0.2", 7000, 0x1234, V::Drop, kForgedSeq + 2, kForgedTime}},
         300, {}, {1, 3, 0, 0, 0, 1, 1, 0}},
        {"a forger spraying from SETUP's answer, PLAY answered after 250 ms: the camera's wait runs from the answer",
         nullptr, 0x1234u, cam, {250, {}},
         {{0, "127.0.0.2", 7000, 0x1234, V::Held}, {100, "127.0.0.2", 7000, 0x1234, V::Held},
          {200, "127.0.0.2", 7000, 0x1234, V::Held}, {300, cam, 5000, 0x1234, V::Take},
          {310, "127.0.0.2", 7000, 0x1234, V::Drop}},
         500, {}, {1, 4, 0, 0, 0, 0, 0, 0}},
        {"one that knows the SSRC, the camera's first RTP 300 ms after PLAY: RTP-Info keeps the forger out", nullptr,
         0x1234u, cam, kRtpInfo,
         {{0, "127.0.0.2", 7000, 0x1234, V::Held, kForgedSeq, kForgedTime},
          {100, "127.0.0.2", 7000, 0x1234, V::Held, kForgedSeq + 1, kForgedTime},
          {250, "127.0.0.2", 7000, 0x1234, V::Held, kForgedSeq + 2, kForgedTime}, {300, cam, 5000, 0x1234, V::Take, kSeq, kTime},
          {310, "127.0.0.2", 7000, 0x1234, V::Drop, kForgedSeq + 3, kForgedTime}},
         500, {}, {1, 4, 0, 0, 0, 0, 0, 0}},
        {"the same without RTP-Info: taken after the wait, the camera takes over", nullptr, 0x1234u, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 7000, 0x1234, V::Held}, {250, "127.0.0.2", 7000, 0x1234, V::Held},
          {300, cam, 5000, 0x1234, V::Take}, {310, "127.0.0.2", 7000, 0x1234, V::Drop}},
         500, {0, 1}, {3, 1, 0, 0, 0, 1, 0, 1}},
        {"the camera's address spoofed on another port with another SSRC: dropped, server_port taken", nullptr, 0x1234u,
         cam, kNoRtpInfo,
         {{0, cam, 6000, 0x9999, V::Drop}, {10, cam, 5000, 0x1234, V::Take}, {20, cam, 6000, 0x9999, V::Drop},
          {30, cam, 5000, 0x1234, V::Take}},
         300, {}, {2, 1, 1, 0, 0, 0, 0, 0}},
        {"the camera's address spoofed on another port with the announced SSRC: held, server_port taken", nullptr,
         0x1234u, cam, kRtpInfo,
         {{0, cam, 6000, 0x1234, V::Held, kForgedSeq, kForgedTime}, {10, cam, 5000, 0x1234, V::Take, kSeq, kTime},
          {20, cam, 6000, 0x1234, V::Drop, kForgedSeq + 1, kForgedTime}},
         300, {}, {1, 2, 0, 0, 0, 0, 0, 0}},
        {"a lock on another port of the camera's address yields to server_port", nullptr, 0x1234u, cam, kNoRtpInfo,
         {{0, cam, 6000, 0x1234, V::Held}, {210, cam, 6000, 0x1234, V::Held}, {220, cam, 5000, 0x1234, V::Take},
          {230, cam, 6000, 0x1234, V::Drop}},
         300, {0, 1}, {3, 1, 0, 0, 0, 1, 0, 1}},
        {"without server_port the camera's address counts with the announced SSRC", nullptr, 0x1234u, cam, kNoRtpInfo,
         {{0, cam, 6000, 0x1234, V::Take}, {10, cam, 6000, 0x5555, V::Take}}, 300, {}, {2, 0, 0, 1, 0, 0, 0, 0}, 512,
         std::nullopt},
        {"without server_port another SSRC from the camera's address is held as from elsewhere", nullptr, 0x1234u, cam,
         kNoRtpInfo, {{0, cam, 6000, 0x5555, V::Drop}, {10, cam, 6002, 0x1234, V::Take}}, 300, {},
         {1, 0, 1, 0, 0, 0, 0, 0}, 512, std::nullopt},
        {"before PLAY's answer nothing from elsewhere is taken, however long it waits; then it is judged", nullptr,
         0x1234u, cam, {250, {kSeq, kTime}},
         {{0, "127.0.0.2", 7000, 0x1234, V::Held, kSeq, kTime}, {240, "127.0.0.2", 7000, 0x1234, V::Held, kSeq + 1, kTime},
          {260, "127.0.0.2", 7000, 0x1234, V::Take, kSeq + 2, kTime}},
         300, {0, 1}, {3, 0, 0, 0, 0, 1, 1, 0}},
        {"before PLAY's answer, two senders: the one RTP-Info proves wins over the first", nullptr, 0x1234u, cam,
         {50, {kSeq, kTime}},
         {{0, "127.0.0.2", 7000, 0x1234, V::Held, kForgedSeq, kForgedTime},
          {10, "127.0.0.3", 7000, 0x1234, V::Held, kSeq, kTime}, {60, "127.0.0.3", 7000, 0x1234, V::Take, kSeq + 1, kTime},
          {70, "127.0.0.2", 7000, 0x1234, V::Drop, kForgedSeq + 1, kForgedTime}},
         300, {1}, {2, 2, 0, 0, 0, 1, 1, 0}},
        {"before PLAY's answer without RTP-Info: the wait runs from the answer", nullptr, 0x1234u, cam,
         {300, {}}, {{0, "127.0.0.2", 7000, 0x1234, V::Held}, {250, "127.0.0.2", 7000, 0x1234, V::Held},
                     {499, "127.0.0.2", 7000, 0x1234, V::Held}}, 500, {0, 1, 2},
         {3, 0, 0, 0, 0, 1, 0, 0}},
        {"the camera's own address before PLAY's answer is taken at once", nullptr, 0x1234u, cam, {100, {kSeq, kTime}},
         {{0, "127.0.0.2", 7000, 0x1234, V::Held, kSeq, kTime}, {5, cam, 5000, 0x1234, V::Take, kSeq, kTime}}, 300, {},
         {1, 1, 0, 0, 0, 0, 0, 0}},
        {"a proof behind its sender's held datagrams, past the limit on what is held", nullptr, 0x1234u, cam,
         {50, {kSeq, kTime}},
         {{0, "127.0.0.2", 7000, 0x1234, V::Held, kSeq - 10, kTime}, {10, "127.0.0.2", 7000, 0x1234, V::Drop, kSeq - 9, kTime},
          {60, "127.0.0.2", 7000, 0x1234, V::Held, kSeq, kTime}},
         300, {0, 2}, {2, 1, 0, 0, 0, 1, 1, 0}, 1},
        {"another port of the camera's address after the lock", nullptr, 0x1234u, cam, kNoRtpInfo,
         {{0, cam, 5000, 0x1234, V::Take}, {5, cam, 5002, 0x1234, V::Drop}}, 300, {}, {1, 1, 0, 0, 0, 0, 0, 0}},
        {"what is held is bounded", nullptr, std::nullopt, cam, kNoRtpInfo,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {1, "127.0.0.2", 7000, 0x55, V::Held},
          {2, "127.0.0.2", 7000, 0x55, V::Drop}},
         200, {0, 1}, {2, 1, 0, 0, 0, 1, 0, 0}, 2},
        {"IPv6 camera, an IPv4 sender first", nullptr, 0x1234u, "::1", kNoRtpInfo,
         {{0, "127.0.0.1", 7000, 0x1234, V::Held}, {3, "::1", 5000, 0x1234, V::Take}}, 300, {},
         {1, 1, 0, 0, 0, 0, 0, 0}},
    };
    // Every row starts with a new filter, as a lock or a count left from one session would change
    // the verdicts of the next.
    for (const JudgeCase& c : cases) {
        RtpSourceFilter filter;
        media::RtpSourceLimits limits;
        // Rows set this low to reach the bound. With a limit of 1, the datagram at 0 ms is held
        // and the one at 10 ms dropped. The one at 60 ms carries seq= itself and proves its
        // sender, but is answered with Held, not Take: an older datagram of that sender must come
        // out first. It is kept although the limit is reached, so 0 and 2 are released in order.
        limits.maxHeldDatagrams = c.maxHeld;
        filter.Configure(Camera(c.peer, c.ssrc, c.serverPort, c.source), limits);
        std::vector<std::size_t> released;
        // Runs after each call that can settle on a sender, since what was held is given back only
        // through PopReleased. The first payload byte is the arrival's index, and at() throws if a
        // datagram came back empty.
        auto drain = [&] {
            media::HeldRtp datagram;
            while (filter.PopReleased(datagram)) released.push_back(datagram.bytes.at(0));
        };
        bool played = false;
        // Calls OnPlay at most once, and passes the answer's own time, not that of the datagram
        // that prompted the call. For an answer at 250 ms and the next datagram at 300 ms, the
        // wait must end at 450 ms; passing 300 would move it to 500. An answer at the same time as
        // a datagram comes first, so rows with an answer at 0 have it before their first one.
        auto playBy = [&](std::uint64_t ms) {
            if (played || ms < c.play.ms) return;
            played = true;
            filter.OnPlay(c.play.start, kClock, c.play.ms * 1000);
            drain();
        };
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            playBy(a.ms);
            // The index has to fit in one byte, so a row can tell at most 256 arrivals apart.
            const std::uint8_t bytes[1] = {static_cast<std::uint8_t>(i)};
            EXPECT_EQ(filter.Judge(From(a.ip, a.port), {a.ssrc, a.seq, a.ts}, bytes, 1, a.ms * 1000), a.verdict)
                << c.name << ", datagram " << i;
            drain();
        }
        // For an answer later than the last datagram: in the row with PLAY answered at 100 ms the
        // arrivals end at 5 ms. It has to come before the Poll, which settles nothing on a sender
        // elsewhere until PLAY is answered.
        playBy(c.pollMs);
        filter.Poll(c.pollMs * 1000);
        drain();
        EXPECT_EQ(released, c.released) << c.name;
        const media::RtpSourceCounters& n = filter.Counters();
        EXPECT_EQ(n.taken, c.counts.taken) << c.name;
        EXPECT_EQ(n.droppedAddress, c.counts.address) << c.name;
        EXPECT_EQ(n.droppedSsrc, c.counts.ssrc) << c.name;
        EXPECT_EQ(n.ssrcChanges, c.counts.changes) << c.name;
        EXPECT_EQ(n.ssrcNotAnnounced, c.counts.notAnnounced) << c.name;
        EXPECT_EQ(n.otherSenderTaken, c.counts.other) << c.name;
        EXPECT_EQ(n.otherSenderProven, c.counts.proven) << c.name;
        EXPECT_EQ(n.cameraTookOver, c.counts.tookOver) << c.name;
    }
}

// GStreamer's server at 640 x 480 sends over a thousand datagrams at PLAY,
// from 127.0.0.1 where its RTSP listens elsewhere; on a busy machine all of
// them may be read before PLAY's answer. The default limits hold them, and
// the proof at PLAY gives every one back, in order.
TEST(RtpSourceFilter, ABurstBeforePlaysAnswerIsHeldWhole) {
    RtpSourceFilter filter;
    // No limits are given, so the defaults are under test; the table's own default of 512 would be
    // too small for this burst.
    filter.Configure(std::nullopt, 0x1234u, Ip("127.77.0.100"));
    constexpr std::size_t kBurst = 1100;
    // A payload of realistic size, so that the filter has to keep 1100 times 1400 bytes, about 1.5
    // MB, and not just many small entries.
    const std::vector<std::uint8_t> payload(1400, 0);
    for (std::size_t i = 0; i < kBurst; ++i)
        ASSERT_EQ(media::RtpVerdict::Held,
                  filter.Judge(From("127.0.0.1", 7000), {0x1234u, static_cast<std::uint16_t>(kSeq + i), kTime},
                               payload.data(), payload.size(), i * 10))
            << "datagram " << i;
    // Only the first 64 datagrams lie within the window that proves a sender, and the first one,
    // carrying seq= itself, is enough. The rest come back because they are from the same sender.
    // The last arrived at 10990 us, so the answer at 20 ms follows the whole burst.
    filter.OnPlay({kSeq, kTime}, kClock, 20 * 1000);
    std::size_t released = 0;
    media::HeldRtp datagram;
    while (filter.PopReleased(datagram)) ++released;
    EXPECT_EQ(kBurst, released);
    EXPECT_EQ(0u, filter.Counters().droppedAddress);
}

// How near RTP-Info a datagram from elsewhere must lie to be the camera's:
// one datagram after PLAY's answer, taken at once or held for the wait.
TEST(RtpSourceFilter, TheProofLiesNearRtpInfo) {
    // Signed and 64 bits wide, so that rows can give distances behind rtptime= as negative ticks
    // and step one tick past a limit. At 90000 ticks a second, the limits tested are 900000 ticks
    // ahead and 90000 behind.
    const std::int64_t second = kClock;
    const struct {
        const char* name;
        media::RtpStart start;
        std::uint16_t seq;
        // The wrapping row shows why plain subtraction will not do: from 65530 to 3 is 9 packets
        // ahead, and 0xFFFFFF00 plus 0x200 gives the timestamp 0x100, which is 512 ticks ahead and
        // not far behind.
        std::int64_t ticks;  // from rtptime=
        bool proven;
    } rows[] = {
        {"the first packet", {kSeq, kTime}, kSeq, 0, true},
        {"the last the window allows (the first ones lost)", {kSeq, kTime}, kSeq + 63, 0, true},
        {"one past the window", {kSeq, kTime}, kSeq + 64, 0, false},
        {"one before seq=", {kSeq, kTime}, kSeq - 1, 0, false},
        {"half the sequence space away (a forger's own numbers)", {kSeq, kTime}, kForgedSeq, 0, false},
        {"a burst's picture queued 10 s before PLAY", {kSeq, kTime}, kSeq + 5, 10 * second, true},
        {"further ahead than any burst", {kSeq, kTime}, kSeq + 5, 10 * second + 1, false},
        {"a B-VOP stamped a second before rtptime=", {kSeq, kTime}, kSeq + 1, -second, true},
        {"further behind", {kSeq, kTime}, kSeq + 1, -second - 1, false},
        {"half the clock away (a forger's own timestamps)", {kSeq, kTime}, kSeq, 0x80000000ll, false},
        {"sequence number and timestamp wrap", {65530, 0xFFFFFF00u}, 3, 0x200, true},
        {"seq= without rtptime=: the wait as before", {kSeq, std::nullopt}, kSeq, 0, false},
        {"rtptime= without seq=", {std::nullopt, kTime}, kSeq, 0, false},
    };
    for (const auto& row : rows) {
        RtpSourceFilter filter;
        filter.Configure(std::nullopt, 0x1234u, Ip("127.100.100.100"));
        filter.OnPlay(row.start, kClock, 0);
        // The sum is formed in 64 bits and cut to 32, which wraps as RTP timestamps do. A row
        // without rtptime= uses kTime, so its datagram looks perfect and fails only because
        // RTP-Info was incomplete.
        const std::uint32_t ts = static_cast<std::uint32_t>(row.start.rtptime.value_or(kTime) + row.ticks);
        const std::uint8_t bytes[1] = {0};
        // Arrives 1 ms after PLAY's answer, long before the wait ends, so Take can come only from
        // the proof.
        const media::RtpVerdict verdict = filter.Judge(From("127.0.0.2", 7000), {0x1234, row.seq, ts}, bytes, 1, 1000);
        EXPECT_EQ(verdict, row.proven ? media::RtpVerdict::Take : media::RtpVerdict::Held) << row.name;
        EXPECT_EQ(filter.LockedOnProof(), row.proven) << row.name;
    }
}

TEST(RtpSourceFilter, TheWaitForTheCameraIsADeadlineFromPlaysAnswerOn) {
    RtpSourceFilter filter;
    filter.Configure(Camera("127.100.100.100", std::nullopt, 5000));
    // Nothing is held yet, so there is no time at which the filter would need to be called.
    EXPECT_EQ(filter.NextDeadline(), std::nullopt);
    const std::uint8_t bytes[1] = {0};
    ASSERT_EQ(filter.Judge(From("127.0.0.1", 7000), {0x55, 0, 0}, bytes, 1, 1000000), media::RtpVerdict::Held);
    EXPECT_EQ(filter.NextDeadline(), std::nullopt) << "PLAY not answered: nothing to wait for yet";
    EXPECT_TRUE(filter.Holding());
    filter.Poll(5000000);
    EXPECT_FALSE(filter.Locked()) << "PLAY not answered";
    const std::uint64_t play = 5000000;
    // Taken from the default limits, so the test follows the setting if the wait is changed.
    const std::uint64_t due = play + media::RtpSourceLimits().otherSenderWaitUs;
    filter.OnPlay({}, kClock, play);
    EXPECT_EQ(filter.NextDeadline(), due) << "from the answer, not from the first datagram held";
    // The deadline is inclusive: one microsecond earlier nothing is decided, and at the exact time
    // the sender is taken. A caller that sleeps until NextDeadline and then polls therefore needs
    // no margin.
    filter.Poll(due - 1);
    EXPECT_FALSE(filter.LockedOnOther());
    filter.Poll(due);
    EXPECT_TRUE(filter.LockedOnOther());
    EXPECT_FALSE(filter.LockedOnProof());
    // PopReleased has not been called yet, so Holding tells of datagrams still waiting for a
    // decision, not of released ones still to be fetched.
    EXPECT_FALSE(filter.Holding());
    EXPECT_EQ(filter.NextDeadline(), std::nullopt);
    EXPECT_EQ(filter.LockedSource(), From("127.0.0.1", 7000));
    EXPECT_EQ(filter.LockedSsrc(), 0x55u);

    // With RTP-Info there is no wait to run out.
    RtpSourceFilter proof;
    proof.Configure(Camera("127.100.100.100", std::nullopt, 5000));
    proof.OnPlay({kSeq, kTime}, kClock, play);
    ASSERT_EQ(proof.Judge(From("127.0.0.1", 7000), {0x55, kForgedSeq, kForgedTime}, bytes, 1, play), media::RtpVerdict::Held);
    EXPECT_EQ(proof.NextDeadline(), std::nullopt);
    // A full minute after the answer the sender is still not taken: once RTP-Info is known, time
    // alone decides nothing, and only a proof or the camera's own address can lock the filter.
    proof.Poll(play + 60 * 1000000ull);
    EXPECT_FALSE(proof.Locked());
}

// Whatever the rules decide, every RTP datagram judged is taken, dropped or
// still held: the figures the log prints add up.
TEST(RtpSourceFilter, TheCountersAddUp) {
    RtpSourceFilter filter;
    filter.Configure(Camera("127.100.100.100", 0x1234u, 5000));
    const std::uint8_t bytes[1] = {0};
    std::uint64_t now = 0;
    // Moves the clock on by 10 ms for each datagram and fetches what was released. The verdict is
    // ignored, because only the sums matter here.
    auto judge = [&](const char* ip, std::uint16_t port, std::uint32_t ssrc) {
        filter.Judge(From(ip, port), {ssrc, 0, 0}, bytes, 1, now += 10000);
        media::HeldRtp released;
        while (filter.PopReleased(released)) {
        }
    };
    judge("127.0.0.2", 7000, 0x1234);  // held
    judge("127.0.0.3", 7000, 0x9999);  // another SSRC
    judge("127.0.0.2", 7000, 0x1234);  // held
    filter.OnPlay({}, kClock, now);
    judge("127.0.0.4", 7000, 0x1234);  // held
    const media::RtpSourceCounters& held = filter.Counters();
    // At this point 4 were judged: 3 are held and 1 was dropped for its SSRC. Without HeldCount
    // the sum would fall short while a decision is pending.
    EXPECT_EQ(held.judged, held.taken + held.droppedAddress + held.droppedSsrc + filter.HeldCount());
    EXPECT_EQ(3u, held.held);
    // PLAY was answered at 30 ms and the clock stands at 40 ms. The next datagram arrives at 350
    // ms, well past the end of the wait at 230 ms.
    now += 300000;
    judge("127.0.0.2", 7000, 0x1234);  // the wait is over: taken with what it sent
    judge("127.100.100.100", 5000, 0x1234);  // the camera takes over
    judge("127.0.0.2", 7000, 0x1234);
    const media::RtpSourceCounters& n = filter.Counters();
    EXPECT_EQ(7u, n.judged);
    EXPECT_EQ(0u, filter.HeldCount());
    EXPECT_EQ(n.judged, n.taken + n.droppedAddress + n.droppedSsrc);
}

}  // namespace
