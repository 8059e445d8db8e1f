// IP address literals as they come in URLs, SDP and Transport headers: what
// parses, to which bytes, and the canonical text written back (RFC 5952).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "component/media/common/Address.h"

namespace {

using media::IpAddress;
using media::ParseIpAddress;
using media::ParseIpv4;
using media::SocketAddress;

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
        {"::1", false, {}},
    };
    for (const Case& c : cases) {
        const std::optional<std::uint32_t> parsed = ParseIpv4(c.text);
        // ASSERT rather than EXPECT, because the code below dereferences parsed and must not run
        // when a row expected to parse came back empty.
        ASSERT_EQ(parsed.has_value(), c.ok) << '"' << c.text << '"';
        if (!c.ok) continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&*parsed);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], c.bytes[i]) << c.text << " byte " << i;
    }
}

TEST(ParseIpAddress, Ipv6TextFormsToTheirBytesAndCanonicalText) {
    struct Case {
        const char* text;
        const char* canonical;  // RFC 5952
        unsigned char bytes[16];
        std::uint32_t zone;
    };
    // Several rows differ in one canonical rule. Of two zero runs of equal length the first is
    // shortened, a single zero group stays "0", hex is lower case, and a dotted tail is written
    // back under ::ffff: but turns into 7f00:1 under plain "::". Byte lists shorter than sixteen
    // are filled with zeros, so {0, 1} is 1::.
    const Case cases[] = {
        {"::1", "::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"::", "::", {}, 0},
        {"0:0:0:0:0:0:0:1", "::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"2001:DB8::0001", "2001:db8::1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, 0},
        {"2001:db8::1:0", "2001:db8::1:0", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0},
        {"1::", "1::", {0, 1}, 0},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, 0},
        {"fe80::1%12", "fe80::1%12", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 12},
        {"::ffff:127.0.0.1", "::ffff:127.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 0},
        {"::127.0.0.1", "::7f00:1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseIpAddress(c.text);
        // The message reads error(), which is evaluated just when the assertion fails; value()
        // below relies on the test having stopped in that case.
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().what << " at " << parsed.error().offset;
        const IpAddress& a = parsed.value();
        EXPECT_TRUE(a.IsV6()) << c.text;
        // The explicit length of 16 makes the strings hold zero bytes too; without it "::1" would
        // end at its first byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.Bytes()), 16),
                  std::string(reinterpret_cast<const char*>(c.bytes), 16))
            << c.text;
        EXPECT_EQ(a.Zone(), c.zone) << c.text;
        EXPECT_EQ(a.Text(), c.canonical) << c.text;
        // Closes the loop from text to address to text to address, so the canonical form may lose
        // neither the bytes, the family nor the zone.
        const auto again = ParseIpAddress(a.Text());
        ASSERT_TRUE(again.ok()) << a.Text();
        EXPECT_EQ(again.value(), a) << "the canonical text reads back as the same address: " << c.text;
    }
}

TEST(ParseIpAddress, RefusesWhatIsNoLiteral) {
    // The group counts sit just past the limits: seven groups without "::" are one short, "::"
    // after eight has nothing left to stand for, and seven groups plus a dotted tail make nine,
    // since the tail fills two. The zone 99999999999 does not fit in 32 bits, and an IPv4 address
    // takes no zone.
    const char* const cases[] = {
        "",
        "camera.local",
        "::1 ",
        " ::1",
        "[::1]",
        ":1",
        "1:",
        "1::2::3",
        ":::",
        "12345::",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8::",
        "::1.2.3",
        "::1.2.3.4.5",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::g",
        "fe80::1%",
        "fe80::1%eth0",  // an interface by name: Unix only
        "fe80::1%99999999999",
        "127.0.0.1%1",
        "::1:80x",
    };
    for (const char* text : cases) EXPECT_FALSE(ParseIpAddress(text).ok()) << '"' << text << '"';
}

TEST(IpAddress, KindsOfAddress) {
    struct Case {
        const char* text;
        bool loopback, linkLocal, multicast, unspecified;
        const char* unmapped;
    };
    // febf::1 and fec0::1 stand on either side of the end of fe80::/10. A mapped IPv4 loopback
    // counts as loopback, and Unmapped() leaves addresses that are not mapped as they were, zone
    // included.
    const Case cases[] = {
        {"127.0.0.1", true, false, false, false, "127.0.0.1"},
        {"127.77.0.2", true, false, false, false, "127.77.0.2"},
        {"::1", true, false, false, false, "::1"},
        {"::ffff:127.0.0.1", true, false, false, false, "127.0.0.1"},
        {"fe80::1%3", false, true, false, false, "fe80::1%3"},
        {"febf::1", false, true, false, false, "febf::1"},
        {"fec0::1", false, false, false, false, "fec0::1"},
        {"ff02::1", false, false, true, false, "ff02::1"},
        {"239.1.2.3", false, false, true, false, "239.1.2.3"},
        {"::", false, false, false, true, "::"},
        {"0.0.0.0", false, false, false, true, "0.0.0.0"},
        {"::2", false, false, false, false, "::2"},
    };
    for (const Case& c : cases) {
        // Takes the value without a check, so new rows must hold text that parses.
        const IpAddress a = ParseIpAddress(c.text).value();
        EXPECT_EQ(a.IsLoopback(), c.loopback) << c.text;
        EXPECT_EQ(a.IsLinkLocal(), c.linkLocal) << c.text;
        EXPECT_EQ(a.IsMulticast(), c.multicast) << c.text;
        EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.text;
        EXPECT_EQ(a.Unmapped().Text(), c.unmapped) << c.text;
    }
}

TEST(IpAddress, EqualityTakesFamilyAndZoneIntoAccount) {
    // The mapped form carries the same four IPv4 bytes, yet it must differ: code that wants the
    // two to match has to call Unmapped() first.
    EXPECT_NE(ParseIpAddress("127.0.0.1").value(), ParseIpAddress("::ffff:127.0.0.1").value());
    EXPECT_NE(ParseIpAddress("0.0.0.0").value(), ParseIpAddress("::").value());
    EXPECT_NE(ParseIpAddress("fe80::1%1").value(), ParseIpAddress("fe80::1%2").value());
    EXPECT_EQ(ParseIpAddress("fe80::1%1").value().WithoutZone(), ParseIpAddress("fe80::1").value());
    // ParseIpv4 and V4Network share network byte order, so no swap belongs between them.
    EXPECT_EQ(IpAddress::V4Network(*ParseIpv4("127.0.0.1")), IpAddress::V4Loopback());
    EXPECT_EQ(IpAddress::V4Loopback().V4NetworkOrder(), *ParseIpv4("127.0.0.1"));
    EXPECT_EQ(ParseIpAddress("::1").value(), IpAddress::V6Loopback());
}

TEST(SocketAddress, TextBracketsIpv6SoThePortIsNoGroup) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((SocketAddress{ParseIpAddress("127.0.0.1").value(), 554}.Text()), "127.0.0.1:554");
    EXPECT_EQ((SocketAddress{ParseIpAddress("::1").value(), 554}.Text()), "[::1]:554");
    EXPECT_EQ((SocketAddress{ParseIpAddress("fe80::1%7").value(), 80}.Text()), "[fe80::1%7]:80");
}

}  // namespace
