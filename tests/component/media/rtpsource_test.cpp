// Which RTP datagrams a unicast session takes: source= (RFC 2326 §12.39),
// the announced SSRC, and the lock on the first matching packet.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "component/media/RtpSource.h"

namespace {

using media::IpAddress;
using media::RtpSourceFilter;
using media::SocketAddress;

IpAddress Ip(const char* text) { return media::ParseIpAddress(text).value(); }
SocketAddress From(const char* ip, std::uint16_t port) { return {Ip(ip), port}; }

struct Datagram {
    const char* ip;
    std::uint16_t port;
    std::uint32_t ssrc;
    bool taken;
};

struct FilterCase {
    const char* name;
    const char* source;  // source= or nullptr
    std::optional<std::uint32_t> ssrc;
    std::vector<Datagram> datagrams;
    std::uint64_t droppedAddress, droppedSsrc, ssrcChanges;
};

TEST(RtpSourceFilter, TakesOnlyTheCamerasStream) {
    const FilterCase cases[] = {
        {"a wildcard-bound server sends from another address",
         nullptr, 0x1234u,
         {{"127.0.0.1", 5000, 0x1234, true}, {"127.0.0.1", 5000, 0x1234, true}},
         0, 0, 0},
        {"an unannounced stream before the announced one is ignored, and after the lock too",
         nullptr, 0x1234u,
         {{"127.0.0.9", 6000, 0x9999, false}, {"127.0.0.1", 5000, 0x1234, true},
          {"127.0.0.9", 6000, 0x9999, false}, {"127.0.0.9", 6000, 0x1234, false}},
         2, 1, 0},
        {"without ssrc= the first packet fixes the source",
         nullptr, std::nullopt,
         {{"127.0.0.9", 6000, 0x9999, true}, {"127.0.0.1", 5000, 0x1234, false}, {"127.0.0.9", 6001, 0x9999, false}},
         2, 0, 0},
        {"source= excludes every other address",
         "127.77.0.2", std::nullopt,
         {{"127.0.0.1", 5000, 0x1234, false}, {"127.77.0.2", 5000, 0x1234, true}, {"127.0.0.1", 5000, 0x1234, false}},
         2, 0, 0},
        {"source= and ssrc= both hold before the lock",
         "127.77.0.2", 0x1234u,
         {{"127.77.0.2", 5000, 0x4321, false}, {"127.77.0.2", 5000, 0x1234, true}},
         0, 1, 0},
        {"the locked socket may start a new SSRC (RFC 3550 §8.2)",
         nullptr, 0x1234u,
         {{"127.0.0.1", 5000, 0x1234, true}, {"127.0.0.1", 5000, 0x7777, true}, {"127.0.0.1", 5000, 0x7777, true}},
         0, 0, 1},
        {"another port of the locked address is not the camera's stream",
         nullptr, 0x1234u,
         {{"127.0.0.1", 5000, 0x1234, true}, {"127.0.0.1", 5002, 0x1234, false}},
         1, 0, 0},
        {"an IPv6 source= excludes the IPv4 loopback and any other IPv6 address",
         "::1", std::nullopt,
         {{"127.0.0.1", 5000, 0x1234, false}, {"::2", 5000, 0x1234, false}, {"::1", 5000, 0x1234, true},
          {"::1", 5002, 0x1234, false}},
         3, 0, 0},
        {"source= without a zone matches the link-local sender on whichever interface it came in",
         "fe80::1", std::nullopt,
         {{"fe80::2%3", 5000, 0x1234, false}, {"fe80::1%3", 5000, 0x1234, true}, {"fe80::1%4", 5000, 0x1234, false}},
         2, 0, 0},
        {"the same link-local address on another interface is another camera once locked",
         nullptr, 0x1234u,
         {{"fe80::1%3", 5000, 0x1234, true}, {"fe80::1%4", 5000, 0x1234, false}},
         1, 0, 0},
        {"an IPv4 camera locked is not its IPv4-mapped form: the socket layer unmaps before",
         nullptr, 0x1234u,
         {{"127.0.0.1", 5000, 0x1234, true}, {"::ffff:127.0.0.2", 5000, 0x1234, false}},
         1, 0, 0},
    };
    for (const FilterCase& c : cases) {
        RtpSourceFilter filter;
        filter.Configure(c.source ? std::optional<IpAddress>(Ip(c.source)) : std::nullopt, c.ssrc);
        for (std::size_t i = 0; i < c.datagrams.size(); ++i) {
            const Datagram& d = c.datagrams[i];
            EXPECT_EQ(filter.TakeRtp(From(d.ip, d.port), d.ssrc), d.taken) << c.name << ", datagram " << i;
        }
        EXPECT_EQ(filter.Counters().droppedAddress, c.droppedAddress) << c.name;
        EXPECT_EQ(filter.Counters().droppedSsrc, c.droppedSsrc) << c.name;
        EXPECT_EQ(filter.Counters().ssrcChanges, c.ssrcChanges) << c.name;
    }
}

TEST(RtpSourceFilter, RtcpComesFromTheLockedAddressWithTheLockedSsrc) {
    RtpSourceFilter filter;
    filter.Configure(std::nullopt, 0x1234u);
    EXPECT_TRUE(filter.TakeRtcp(Ip("127.0.0.1"), 0x1234)) << "a sender report before the first RTP";
    EXPECT_FALSE(filter.TakeRtcp(Ip("127.0.0.1"), 0x9999)) << "another SSRC's BYE";
    ASSERT_TRUE(filter.TakeRtp(From("127.0.0.1", 5000), 0x1234));
    EXPECT_TRUE(filter.TakeRtcp(Ip("127.0.0.1"), 0x1234));
    EXPECT_FALSE(filter.TakeRtcp(Ip("127.0.0.9"), 0x1234)) << "the right SSRC from another address";

    RtpSourceFilter v6;
    v6.Configure(Ip("::1"), 0x1234u);
    EXPECT_FALSE(v6.TakeRtcp(Ip("127.0.0.1"), 0x1234)) << "the IPv4 loopback is not source=::1";
    EXPECT_TRUE(v6.TakeRtcp(Ip("::1"), 0x1234));

    RtpSourceFilter unannounced;
    unannounced.Configure(std::nullopt, std::nullopt);
    EXPECT_FALSE(unannounced.TakeRtcp(Ip("127.0.0.1"), 0x1234)) << "nothing to judge a BYE by before the lock";
}

// Judge: the camera's own address wins. Each row is one session: its
// SETUP answer (source=, ssrc=), the RTSP peer, datagrams in arrival order
// (ms, sender, SSRC, verdict) and, after the last, a Poll at pollMs.
struct Arrival {
    std::uint64_t ms;
    const char* ip;
    std::uint16_t port;
    std::uint32_t ssrc;
    media::RtpVerdict verdict;
};

struct JudgeCase {
    const char* name;
    const char* source;
    std::optional<std::uint32_t> ssrc;
    const char* peer;
    std::vector<Arrival> arrivals;
    std::uint64_t pollMs;
    std::vector<std::size_t> released;  // arrivals given back by PopReleased, in order
    std::uint64_t taken, droppedAddress, droppedSsrc, ssrcNotAnnounced, otherSenderTaken, cameraTookOver;
    std::size_t maxHeld = 512;
};

TEST(RtpSourceFilter, TheCamerasOwnAddressWins) {
    using V = media::RtpVerdict;
    const char* cam = "127.100.100.100";
    const JudgeCase cases[] = {
        {"the camera's address, SSRC as announced", nullptr, 0x1234u, cam,
         {{0, cam, 5000, 0x1234, V::Take}, {5, cam, 5000, 0x1234, V::Take}}, 300, {}, 2, 0, 0, 0, 0, 0},
        {"ssrc=0 announced, the packets carry another: taken, counted", nullptr, 0u, cam,
         {{0, cam, 5000, 0xABCD, V::Take}, {5, cam, 5000, 0xABCD, V::Take}}, 300, {}, 2, 0, 0, 1, 0, 0},
        {"a stale ssrc= from the address source= names", "127.77.0.2", 0x1111u, cam,
         {{0, "127.77.0.2", 5000, 0x2222, V::Take}}, 300, {}, 1, 0, 0, 1, 0, 0},
        {"a sender elsewhere with the camera's SSRC, 40 ms first, loses", nullptr, 0x1234u, cam,
         {{0, "127.0.0.2", 6000, 0x1234, V::Held}, {20, "127.0.0.2", 6000, 0x1234, V::Held},
          {40, cam, 5000, 0x1234, V::Take}, {45, "127.0.0.2", 6000, 0x1234, V::Drop}},
         300, {}, 1, 3, 0, 0, 0, 0},
        {"the same race without ssrc=", nullptr, std::nullopt, cam,
         {{0, "127.0.0.2", 6000, 0x1234, V::Held}, {40, cam, 5000, 0x1234, V::Take},
          {45, "127.0.0.2", 6000, 0x1234, V::Drop}},
         300, {}, 1, 2, 0, 0, 0, 0},
        {"a wildcard-bound server sends from another local address: taken after the wait, none lost", nullptr,
         0x55u, "127.100.100.103",
         {{0, "127.0.0.1", 7000, 0x55, V::Held}, {10, "127.0.0.1", 7000, 0x55, V::Held},
          {150, "127.0.0.1", 7000, 0x55, V::Held}, {200, "127.0.0.1", 7000, 0x55, V::Held},
          {210, "127.0.0.1", 7000, 0x55, V::Take}},
         300, {0, 1, 2, 3}, 5, 0, 0, 0, 1, 0},
        {"source= names the camera, RTP comes from its other interface", "127.0.0.1", std::nullopt, cam,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {40, "127.0.0.2", 7000, 0x55, V::Held}}, 200, {0, 1}, 2, 0, 0, 0, 1, 0},
        {"two senders elsewhere: the first held is taken", nullptr, std::nullopt, cam,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {5, "127.0.0.3", 7000, 0x66, V::Held},
          {10, "127.0.0.2", 7000, 0x55, V::Held}},
         200, {0, 2}, 2, 1, 0, 0, 1, 0},
        {"another SSRC from elsewhere is never held (a decoy)", nullptr, 0x1234u, cam,
         {{0, "127.0.0.2", 7000, 0x9999, V::Drop}, {10, cam, 5000, 0x1234, V::Take}}, 300, {}, 1, 0, 1, 0, 0, 0},
        {"the camera, late, takes over from another sender", nullptr, std::nullopt, cam,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {250, "127.0.0.2", 7000, 0x55, V::Held},
          {260, "127.0.0.2", 7000, 0x55, V::Take}, {300, cam, 5000, 0x77, V::Take},
          {310, "127.0.0.2", 7000, 0x55, V::Drop}, {320, cam, 5000, 0x77, V::Take}},
         400, {0, 1}, 5, 1, 0, 0, 1, 1},
        {"another port of the camera's address after the lock", nullptr, 0x1234u, cam,
         {{0, cam, 5000, 0x1234, V::Take}, {5, cam, 5002, 0x1234, V::Drop}}, 300, {}, 1, 1, 0, 0, 0, 0},
        {"what is held is bounded", nullptr, std::nullopt, cam,
         {{0, "127.0.0.2", 7000, 0x55, V::Held}, {1, "127.0.0.2", 7000, 0x55, V::Held},
          {2, "127.0.0.2", 7000, 0x55, V::Drop}},
         200, {0, 1}, 2, 1, 0, 0, 1, 0, 2},
        {"IPv6 camera, an IPv4 sender first", nullptr, 0x1234u, "::1",
         {{0, "127.0.0.1", 7000, 0x1234, V::Held}, {3, "::1", 5000, 0x1234, V::Take}}, 300, {}, 1, 1, 0, 0, 0, 0},
    };
    for (const JudgeCase& c : cases) {
        RtpSourceFilter filter;
        media::RtpSourceLimits limits;
        limits.maxHeldDatagrams = c.maxHeld;
        filter.Configure(c.source ? std::optional<IpAddress>(Ip(c.source)) : std::nullopt, c.ssrc, Ip(c.peer), limits);
        std::vector<std::size_t> released;
        auto drain = [&] {
            media::HeldRtp datagram;
            while (filter.PopReleased(datagram)) released.push_back(datagram.bytes.at(0));
        };
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const Arrival& a = c.arrivals[i];
            const std::uint8_t bytes[1] = {static_cast<std::uint8_t>(i)};
            EXPECT_EQ(filter.Judge(From(a.ip, a.port), a.ssrc, bytes, 1, a.ms * 1000), a.verdict)
                << c.name << ", datagram " << i;
            drain();
        }
        filter.Poll(c.pollMs * 1000);
        drain();
        EXPECT_EQ(released, c.released) << c.name;
        const media::RtpSourceCounters& n = filter.Counters();
        EXPECT_EQ(n.taken, c.taken) << c.name;
        EXPECT_EQ(n.droppedAddress, c.droppedAddress) << c.name;
        EXPECT_EQ(n.droppedSsrc, c.droppedSsrc) << c.name;
        EXPECT_EQ(n.ssrcNotAnnounced, c.ssrcNotAnnounced) << c.name;
        EXPECT_EQ(n.otherSenderTaken, c.otherSenderTaken) << c.name;
        EXPECT_EQ(n.cameraTookOver, c.cameraTookOver) << c.name;
    }
}

TEST(RtpSourceFilter, TheWaitForTheCameraIsADeadline) {
    RtpSourceFilter filter;
    filter.Configure(std::nullopt, std::nullopt, Ip("127.100.100.100"));
    EXPECT_EQ(filter.NextDeadline(), std::nullopt);
    const std::uint8_t bytes[1] = {0};
    ASSERT_EQ(filter.Judge(From("127.0.0.1", 7000), 0x55, bytes, 1, 1000000), media::RtpVerdict::Held);
    const std::uint64_t due = 1000000 + media::RtpSourceLimits().otherSenderWaitUs;
    EXPECT_EQ(filter.NextDeadline(), due);
    filter.Poll(due - 1);
    EXPECT_FALSE(filter.LockedOnOther());
    filter.Poll(due);
    EXPECT_TRUE(filter.LockedOnOther());
    EXPECT_EQ(filter.NextDeadline(), std::nullopt);
    EXPECT_EQ(filter.LockedSource(), From("127.0.0.1", 7000));
    EXPECT_EQ(filter.LockedSsrc(), 0x55u);
}

}  // namespace
