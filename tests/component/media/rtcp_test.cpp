// Receiver reports we send and the sender reports we read (RFC 3550 6.4, A.3, A.8).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/media/rtp/Rtcp.h"
#include "tests/component/media/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using media::ReportBlock;
using media::RtpPacket;
using media::RtpReceptionStats;

Bytes ReadFirstRecord(const std::string& name)
{
    std::vector<Bytes> records = testdata::ReadRecords("rtp/" + name);
    return records.empty() ? Bytes() : records.front();
}

RtpPacket Packet(std::uint16_t seq, std::uint32_t timestamp, std::uint32_t ssrc = 0x11223344)
{
    RtpPacket p;
    p.sequence = seq;
    p.timestamp = timestamp;
    p.ssrc = ssrc;
    return p;
}

TEST(RtcpParse, SenderReportOfARealSender)
{
    // ffmpeg's RTP muxer sent this SR on the RTCP port of the capture.
    const Bytes sr = ReadFirstRecord("mpeg4_176x144.rtcp");
    ASSERT_EQ(sr.size(), 28u);
    const auto r = media::ParseRtcpCompound(sr.data(), sr.size());
    ASSERT_TRUE(r.ok()) << r.error().what;
    ASSERT_TRUE(r.value().hasSenderReport);
    EXPECT_FALSE(r.value().hasBye);
    const media::SenderInfo& info = r.value().senderReport;
    EXPECT_EQ(info.ssrc, 305441741u);
    EXPECT_EQ(info.ntpTimestamp, 0xEECFD35C30A3D70Aull);
    EXPECT_EQ(info.rtpTimestamp, 0x27818A3Bu);
    EXPECT_EQ(info.packetCount, 0u);
    EXPECT_EQ(info.octetCount, 0u);
}

TEST(RtcpParse, CompoundWithSdesAndBye)
{
    const Bytes compound = {
        0x80, 200, 0, 6, 0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11,  // SR
        0x81, 202, 0, 2, 0, 0, 0, 5, 1, 2, 'a', 'b',                                              // SDES
        0x81, 203, 0, 1, 0, 0, 0, 5,                                                              // BYE
    };
    const auto r = media::ParseRtcpCompound(compound.data(), compound.size());
    ASSERT_TRUE(r.ok()) << r.error().what;
    EXPECT_TRUE(r.value().hasSenderReport);
    EXPECT_EQ(r.value().senderReport.ntpTimestamp, 0x0102030405060708ull);
    EXPECT_EQ(r.value().senderReport.rtpTimestamp, 9u);
    EXPECT_EQ(r.value().senderReport.packetCount, 10u);
    EXPECT_EQ(r.value().senderReport.octetCount, 11u);
    EXPECT_TRUE(r.value().hasBye);
    EXPECT_EQ(r.value().byeSsrc, 5u);
}

TEST(RtcpParse, RejectsBrokenCompoundsWithTheirOffset)
{
    struct {
        const char* name;
        Bytes bytes;
        std::size_t offset;
    } const cases[] = {
        {"empty", {}, 0},
        {"header cut", {0x80, 201}, 0},
        {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}, 0},
        {"length past the end", {0x80, 201, 0, 2, 0, 0, 0, 1}, 2},
        {"SR shorter than its sender info", {0x80, 200, 0, 1, 0, 0, 0, 1}, 2},
        {"BYE naming a source it lacks", {0x81, 203, 0, 0}, 2},
        {"second packet cut", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x81}, 8},
    };
    for (const auto& c : cases) {
        const auto r = media::ParseRtcpCompound(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(r.invalid()) << c.name;
        EXPECT_EQ(r.error().offset, c.offset) << c.name << ": " << r.error().what;
    }
}

TEST(RtcpReceiverReport, LayoutOfReportAndCname)
{
    ReportBlock block;
    block.ssrc = 0xA1B2C3D4;
    block.fractionLost = 0x40;
    block.cumulativeLost = -2;
    block.extendedHighestSequence = 0x00010005;
    block.jitter = 0x77;
    block.lastSenderReport = 0x02030405;
    block.delaySinceLastSenderReport = 0x00018000;
    const auto r = media::BuildReceiverReport(0x01020304, &block, "lvp");
    ASSERT_TRUE(r.ok());
    const Bytes expected = {
        0x81, 201, 0, 7, 1, 2, 3, 4,                           // RR, one block, our SSRC
        0xA1, 0xB2, 0xC3, 0xD4, 0x40, 0xFF, 0xFF, 0xFE,        // source, fraction, cumulative (24-bit -2)
        0, 1, 0, 5, 0, 0, 0, 0x77, 2, 3, 4, 5, 0, 1, 0x80, 0,  // highest, jitter, LSR, DLSR
        0x81, 202, 0, 3, 1, 2, 3, 4, 1, 3, 'l', 'v', 'p', 0, 0, 0,  // SDES CNAME, null-terminated, padded
    };
    EXPECT_EQ(r.value(), expected);
}

TEST(RtcpReceiverReport, CnameLengthsPadToWordsAndParseBack)
{
    for (std::size_t length = 1; length <= media::kMaxCnameBytes; ++length) {
        const std::string cname(length, 'c');
        const auto r = media::BuildReceiverReport(7, nullptr, cname);
        ASSERT_TRUE(r.ok()) << length;
        const Bytes& b = r.value();
        EXPECT_EQ(b.size() % 4, 0u) << length;
        EXPECT_EQ(b[0], 0x80) << "RR without blocks";
        // SDES: SSRC, type, length, text and at least one null octet.
        const std::size_t sdes = 8;
        EXPECT_GE(b.size() - sdes, 4 + 4 + 2 + length + 1) << length;
        EXPECT_EQ(b.back(), 0) << length;
        const auto parsed = media::ParseRtcpCompound(b.data(), b.size());
        EXPECT_TRUE(parsed.ok()) << length;
    }
    EXPECT_TRUE(media::BuildReceiverReport(7, nullptr, "").invalid());
    EXPECT_TRUE(media::BuildReceiverReport(7, nullptr, std::string(256, 'c')).invalid());
}

TEST(RtcpReceptionStats, LossFractionAndHighestAcrossTheWrap)
{
    RtpReceptionStats stats;
    // 65530 .. 9 with 65533, 2 and 3 missing: 16 expected, 13 received.
    for (std::uint32_t s = 65530; s < 65536 + 10; ++s) {
        const std::uint16_t seq = static_cast<std::uint16_t>(s);
        if (seq == 65533 || seq == 2 || seq == 3)
            continue;
        stats.OnPacket(Packet(seq, 0), 0);
    }
    ReportBlock block = stats.MakeReportBlock(0);
    EXPECT_EQ(13u, stats.PacketsReceived());
    EXPECT_EQ(block.ssrc, 0x11223344u);
    EXPECT_EQ(block.cumulativeLost, 3);
    EXPECT_EQ(block.fractionLost, 3 * 256 / 16);
    EXPECT_EQ(block.extendedHighestSequence, 0x00010009u);
    EXPECT_EQ(block.lastSenderReport, 0u);
    EXPECT_EQ(block.delaySinceLastSenderReport, 0u);

    // Next interval: no loss, fraction back to 0, cumulative kept.
    for (std::uint16_t seq = 10; seq < 20; ++seq)
        stats.OnPacket(Packet(seq, 0), 0);
    block = stats.MakeReportBlock(0);
    EXPECT_EQ(block.fractionLost, 0);
    EXPECT_EQ(block.cumulativeLost, 3);

    // A duplicate counts as received: the cumulative count goes down (6.4.1).
    stats.OnPacket(Packet(19, 0), 0);
    EXPECT_EQ(stats.MakeReportBlock(0).cumulativeLost, 2);
}

TEST(RtcpReceptionStats, JitterFollowsTransitVariation)
{
    // Constant transit: no jitter. 90 kHz, one packet per 40 ms.
    RtpReceptionStats steady;
    for (std::uint16_t i = 0; i < 50; ++i)
        steady.OnPacket(Packet(i, 1000 + i * 3600u), 5000000 + i * 40000ull);
    EXPECT_EQ(steady.MakeReportBlock(0).jitter, 0u);

    // Every second packet 10 ms late: |D| = 900 units each time, jitter
    // converges to 900 (J += (|D| - J) / 16).
    RtpReceptionStats shaky;
    for (std::uint16_t i = 0; i < 400; ++i)
        shaky.OnPacket(Packet(i, i * 3600u), i * 40000ull + (i % 2 ? 10000 : 0));
    const std::uint32_t jitter = shaky.MakeReportBlock(0).jitter;
    EXPECT_GE(jitter, 880u);
    EXPECT_LE(jitter, 900u);
}

TEST(RtcpReceptionStats, LastSenderReportAndDelay)
{
    RtpReceptionStats stats;
    stats.OnPacket(Packet(1, 0), 0);
    stats.OnSenderReport(0x0001020304050607ull, 2000000);
    const ReportBlock block = stats.MakeReportBlock(3500000);
    EXPECT_EQ(block.lastSenderReport, 0x02030405u);
    EXPECT_EQ(block.delaySinceLastSenderReport, 98304u);  // 1.5 s in 1/65536 s
}

TEST(RtcpReceptionStats, SourceRestartAndSsrcChange)
{
    RtpReceptionStats stats;
    for (std::uint16_t seq = 100; seq < 110; ++seq)
        stats.OnPacket(Packet(seq, 0), 0);
    // One stray packet far away is ignored...
    stats.OnPacket(Packet(30000, 0), 0);
    EXPECT_EQ(stats.MakeReportBlock(0).extendedHighestSequence, 109u);
    // ... two in a row are a restart of the numbering.
    stats.OnPacket(Packet(40000, 0), 0);
    stats.OnPacket(Packet(40001, 0), 0);
    stats.OnPacket(Packet(40002, 0), 0);
    ReportBlock block = stats.MakeReportBlock(0);
    EXPECT_EQ(block.extendedHighestSequence, 40002u);
    EXPECT_EQ(block.cumulativeLost, 0);

    stats.OnPacket(Packet(5, 0, 0x99), 0);
    block = stats.MakeReportBlock(0);
    EXPECT_EQ(block.ssrc, 0x99u);
    EXPECT_EQ(block.extendedHighestSequence, 5u);
    EXPECT_EQ(block.cumulativeLost, 0);
}

}  // namespace
