// RTP fixed header parsing and sequence arithmetic (RFC 3550 5.1, A.1).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/media/rtp/Rtp.h"
#include "tests/component/media/TestData.h"

namespace {

using media::ParseRtpPacket;
using media::RtpPacket;
using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> ReadRecords(const std::string& name)
{
    return testdata::ReadRecords("rtp/" + name);
}

// A header with the given first byte, then PT 96 with marker, seq 0x1234,
// ts 0x01020304, SSRC 0xA1B2C3D4, then 'rest'.
Bytes Header(std::uint8_t first, const Bytes& rest)
{
    Bytes b = {first, 0xE0, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(RtpPacket, ParsesPacketsOfARealStream)
{
    const std::vector<Bytes> packets = ReadRecords("mpeg4_176x144.rtp");
    ASSERT_EQ(packets.size(), 32u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto r = ParseRtpPacket(packets[i].data(), packets[i].size());
        ASSERT_TRUE(r.ok()) << "packet " << i << ": " << r.error().what;
        EXPECT_EQ(r.value().payloadType, 96);
        EXPECT_EQ(r.value().ssrc, 305441741u);
        EXPECT_EQ(r.value().sequence, static_cast<std::uint16_t>(65528 + i));
        EXPECT_EQ(r.value().payloadSize, packets[i].size() - 12);
        EXPECT_EQ(r.value().payload, packets[i].data() + 12);
    }
    // The first packet starts the access unit with its VOS header and is not the last.
    const auto first = ParseRtpPacket(packets[0].data(), packets[0].size());
    EXPECT_FALSE(first.value().marker);
    EXPECT_EQ(Bytes(first.value().payload, first.value().payload + 4), (Bytes{0, 0, 1, 0xB0}));
    const auto last = ParseRtpPacket(packets[12].data(), packets[12].size());
    EXPECT_TRUE(last.value().marker);
}

struct HeaderCase {
    const char* name;
    Bytes packet;
    std::size_t payloadOffset;
    std::size_t payloadSize;
    std::size_t padding;
    unsigned csrcCount;
    bool extension;
};

TEST(RtpPacket, HeaderFieldsCsrcExtensionAndPadding)
{
    const HeaderCase cases[] = {
        {"plain", Header(0x80, {9, 9, 9}), 12, 3, 0, 0, false},
        {"empty payload", Header(0x80, {}), 12, 0, 0, 0, false},
        {"two CSRC", Header(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 7}), 20, 1, 0, 2, false},
        {"extension of one word", Header(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7, 7}), 20, 2, 0, 0, true},
        {"empty extension", Header(0x90, {0x10, 0x00, 0, 0, 7}), 16, 1, 0, 0, true},
        {"padding of 3", Header(0xA0, {7, 7, 0, 0, 3}), 12, 2, 3, 0, false},
        {"padding is the whole payload", Header(0xA0, {0, 0, 3}), 12, 0, 3, 0, false},
        {"CSRC, extension and padding", Header(0xB1, {0, 0, 0, 9, 0, 1, 0, 0, 5, 0, 2}), 20, 1, 2, 1, true},
    };
    for (const HeaderCase& c : cases) {
        const auto r = ParseRtpPacket(c.packet.data(), c.packet.size());
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().what;
        const RtpPacket& p = r.value();
        EXPECT_EQ(p.payload - c.packet.data(), std::ptrdiff_t(c.payloadOffset)) << c.name;
        EXPECT_EQ(p.payloadSize, c.payloadSize) << c.name;
        EXPECT_EQ(p.paddingBytes, c.padding) << c.name;
        EXPECT_EQ(p.csrcCount, c.csrcCount) << c.name;
        EXPECT_EQ(p.hasExtension, c.extension) << c.name;
        EXPECT_TRUE(p.marker) << c.name;
        EXPECT_EQ(p.payloadType, 96) << c.name;
        EXPECT_EQ(p.sequence, 0x1234) << c.name;
        EXPECT_EQ(p.timestamp, 0x01020304u) << c.name;
        EXPECT_EQ(p.ssrc, 0xA1B2C3D4u) << c.name;
    }
    const Bytes twoCsrc = Header(0x82, {0, 0, 0, 1, 0, 0, 0, 2});
    const auto r = ParseRtpPacket(twoCsrc.data(), twoCsrc.size());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().csrc[0], 1u);
    EXPECT_EQ(r.value().csrc[1], 2u);
}

struct BrokenCase {
    const char* name;
    Bytes packet;
    std::size_t offset;
};

TEST(RtpPacket, RejectsBrokenHeadersWithTheirOffset)
{
    const BrokenCase cases[] = {
        {"shorter than the fixed header", Bytes{0x80, 0x60, 0, 1}, 4},
        {"version 1", Header(0x40, {1}), 0},
        {"version 0", Header(0x00, {1}), 0},
        {"CSRC list past the end", Header(0x83, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0}), 20},
        {"extension header cut", Header(0x90, {0xBE, 0xDE}), 12},
        {"extension body past the end", Header(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), 16},
        {"padding count zero", Header(0xA0, {1, 2, 0}), 14},
        {"padding longer than the payload", Header(0xA0, {1, 2, 4}), 14},
        {"padding reaching into the extension", Header(0xB0, {0, 0, 0, 1, 0, 0, 0, 9}), 19},
    };
    for (const BrokenCase& c : cases) {
        const auto r = ParseRtpPacket(c.packet.data(), c.packet.size());
        ASSERT_TRUE(r.invalid()) << c.name;
        EXPECT_EQ(r.error().offset, c.offset) << c.name << ": " << r.error().what;
    }
    EXPECT_TRUE(ParseRtpPacket(nullptr, 0).invalid());
}

TEST(RtpSequence, DistanceWrapsAt65536)
{
    struct {
        std::uint16_t from, to;
        int distance;
    } const cases[] = {
        {1, 2, 1}, {2, 1, -1}, {65535, 0, 1}, {0, 65535, -1}, {65530, 5, 11},
        {5, 65530, -11}, {0, 32767, 32767}, {0, 32768, -32768}, {7, 7, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::SequenceDistance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
}

TEST(RtpSequence, ExtenderCountsCyclesAndToleratesReordering)
{
    media::SequenceExtender ext;
    struct {
        std::uint16_t seq;
        std::int64_t extended;
        std::int64_t highest;
    } const steps[] = {
        {65534, 65536 + 65534, 65536 + 65534},
        {65535, 65536 + 65535, 65536 + 65535},
        {0, 2 * 65536, 2 * 65536},
        {65533, 65536 + 65533, 2 * 65536},   // late, from before the wrap
        {2, 2 * 65536 + 2, 2 * 65536 + 2},
        {1, 2 * 65536 + 1, 2 * 65536 + 2},   // reordered
    };
    for (const auto& s : steps) {
        EXPECT_EQ(ext.Accept(s.seq), s.extended) << s.seq;
        EXPECT_EQ(ext.Highest(), s.highest) << s.seq;
    }
    // Many cycles: stepping 1000 at a time keeps counting.
    media::SequenceExtender longRun;
    std::uint16_t seq = 0;
    for (int i = 0; i < 300; ++i, seq = static_cast<std::uint16_t>(seq + 1000))
        longRun.Accept(seq);
    EXPECT_EQ(longRun.Highest(), 65536 + 299 * 1000);
    // A reset starts from the next number as the first.
    EXPECT_TRUE(longRun.Started());
    longRun.Reset();
    EXPECT_FALSE(longRun.Started());
    EXPECT_EQ(longRun.Accept(7), 65536 + 7);
}

}  // namespace
