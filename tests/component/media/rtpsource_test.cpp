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

}  // namespace
