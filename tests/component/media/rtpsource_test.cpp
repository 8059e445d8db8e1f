// Which RTP datagrams a unicast session takes: source= (RFC 2326 §12.39),
// the announced SSRC, and the lock on the first matching packet.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "component/media/RtpSource.h"

namespace {

using media::ParseIpv4;
using media::RtpSourceFilter;

std::uint32_t Ip(const char* text) { return *ParseIpv4(text); }

TEST(ParseIpv4, DottedQuadsOnly) {
    struct Case {
        const char* text;
        bool ok;
        unsigned char bytes[4];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"127.77.0.254", true, {127, 77, 0, 254}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"", false, {}},
        {"127.0.0", false, {}},
        {"127.0.0.1.", false, {}},
        {"127.0.0.256", false, {}},
        {"127.0.0.0001", false, {}},
        {"camera.local", false, {}},
        {"127.0.0.1 ", false, {}},
        {"-1.0.0.1", false, {}},
    };
    for (const Case& c : cases) {
        const std::optional<std::uint32_t> parsed = ParseIpv4(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << '"' << c.text << '"';
        if (!c.ok) continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&*parsed);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], c.bytes[i]) << c.text << " byte " << i;
    }
}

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
    };
    for (const FilterCase& c : cases) {
        RtpSourceFilter filter;
        filter.Configure(c.source ? ParseIpv4(c.source) : std::nullopt, c.ssrc);
        for (std::size_t i = 0; i < c.datagrams.size(); ++i) {
            const Datagram& d = c.datagrams[i];
            EXPECT_EQ(filter.TakeRtp(Ip(d.ip), d.port, d.ssrc), d.taken) << c.name << ", datagram " << i;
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
    ASSERT_TRUE(filter.TakeRtp(Ip("127.0.0.1"), 5000, 0x1234));
    EXPECT_TRUE(filter.TakeRtcp(Ip("127.0.0.1"), 0x1234));
    EXPECT_FALSE(filter.TakeRtcp(Ip("127.0.0.9"), 0x1234)) << "the right SSRC from another address";

    RtpSourceFilter unannounced;
    unannounced.Configure(std::nullopt, std::nullopt);
    EXPECT_FALSE(unannounced.TakeRtcp(Ip("127.0.0.1"), 0x1234)) << "nothing to judge a BYE by before the lock";
}

}  // namespace
