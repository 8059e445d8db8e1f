// MPEG-4 Visual over RTP back into access units (RFC 3016 3), fed the packets
// of a real stream (ffmpeg's packetiser, 8 pictures in 32 packets, sequence
// numbers wrapping from 65535 to 0 inside the first I-VOP) in the orders a
// network can produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/media/video/Mpeg4Depacketizer.h"
#include "component/media/video/Mpeg4Video.h"
#include "component/media/rtp/Rtp.h"
#include "component/media/rtp/RtpReceiver.h"
#include "tests/component/media/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using media::Mpeg4Depacketizer;
using media::Mpeg4Picture;
using media::RtpPacket;
using media::RtpReceiver;

constexpr std::uint32_t kSsrc = 305441741;

struct Datagram {
    Bytes bytes;
    RtpPacket packet;  // payload points into bytes
};

std::vector<Datagram> LoadStream()
{
    std::vector<Datagram> out;
    for (Bytes& record : testdata::ReadRecords("rtp/mpeg4_176x144.rtp"))
        out.push_back({std::move(record), {}});
    for (Datagram& d : out)
        d.packet = media::ParseRtpPacket(d.bytes.data(), d.bytes.size()).value();
    return out;
}

// The access units as sent: payloads of one timestamp, concatenated.
std::vector<Bytes> ExpectedPictures(const std::vector<Datagram>& stream)
{
    std::vector<Bytes> pictures;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (i == 0 || stream[i].packet.timestamp != stream[i - 1].packet.timestamp)
            pictures.emplace_back();
        pictures.back().insert(pictures.back().end(), stream[i].packet.payload,
                               stream[i].packet.payload + stream[i].packet.payloadSize);
    }
    return pictures;
}

// Feeds packets in the given order (indices into the stream), 5 ms apart,
// then flushes; returns every picture.
std::vector<Mpeg4Picture> Feed(Mpeg4Depacketizer& d, const std::vector<Datagram>& stream,
                               const std::vector<std::size_t>& order, bool flush = true)
{
    std::vector<Mpeg4Picture> out;
    std::uint64_t now = 1000000;
    Mpeg4Picture p;
    for (std::size_t i : order) {
        d.Push(stream[i].packet, now);
        now += 5000;
        while (d.PopPicture(p))
            out.push_back(p);
    }
    if (flush)
        d.Flush();
    while (d.PopPicture(p))
        out.push_back(p);
    return out;
}

std::vector<std::size_t> InOrder(std::size_t n)
{
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

std::vector<std::size_t> Without(std::vector<std::size_t> v, std::initializer_list<std::size_t> drop)
{
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](std::size_t i) { return std::find(drop.begin(), drop.end(), i) != drop.end(); }),
            v.end());
    return v;
}

// What a picture should look like: index into ExpectedPictures and the flags.
struct Outcome {
    std::size_t picture;
    bool damaged;
    bool discontinuity;
};

class Mpeg4DepacketizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = LoadStream();
        ASSERT_EQ(stream.size(), 32u);
        expected = ExpectedPictures(stream);
        ASSERT_EQ(expected.size(), 8u);
    }

    void ExpectOutcomes(const char* name, const std::vector<Mpeg4Picture>& got, const std::vector<Outcome>& want)
    {
        ASSERT_EQ(got.size(), want.size()) << name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].damaged, want[i].damaged) << name << ": picture " << i;
            EXPECT_EQ(got[i].discontinuity, want[i].discontinuity) << name << ": picture " << i;
            EXPECT_EQ(got[i].ssrc, kSsrc) << name;
            if (!want[i].damaged)
                EXPECT_EQ(got[i].bytes, expected[want[i].picture]) << name << ": picture " << i;
        }
    }

    std::vector<Datagram> stream;
    std::vector<Bytes> expected;
};

TEST_F(Mpeg4DepacketizerTest, InOrderGivesEveryPictureAsSent)
{
    Mpeg4Depacketizer d;
    const auto got = Feed(d, stream, InOrder(stream.size()), false);
    ASSERT_EQ(got.size(), expected.size());
    const media::Mpeg4AccessUnitKind kinds[] = {
        media::Mpeg4AccessUnitKind::IntraVop, media::Mpeg4AccessUnitKind::OtherVop,
        media::Mpeg4AccessUnitKind::OtherVop, media::Mpeg4AccessUnitKind::OtherVop,
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, expected[i]) << i;
        EXPECT_FALSE(got[i].damaged) << i;
        EXPECT_EQ(got[i].discontinuity, i == 0) << i;
        EXPECT_EQ(got[i].rtpTimestamp, stream[0].packet.timestamp + 3600 * i) << i;
        const auto kind = media::ClassifyAccessUnit(got[i].bytes.data(), got[i].bytes.size());
        ASSERT_TRUE(kind.ok());
        EXPECT_EQ(kind.value().kind, kinds[i % 4]) << i;
    }
    // The I-VOPs carry the configuration headers in front, as the camera sent them.
    EXPECT_EQ(Bytes(got[0].bytes.begin(), got[0].bytes.begin() + 4), (Bytes{0, 0, 1, 0xB0}));
    EXPECT_EQ(d.Stats().lost, 0u);
    EXPECT_EQ(d.Stats().packets, 32u);
}

TEST_F(Mpeg4DepacketizerTest, ReorderingAndDuplicationInsideTheWindow)
{
    const std::vector<Outcome> clean = {{0, false, true}, {1, false, false}, {2, false, false},
                                        {3, false, false}, {4, false, false}, {5, false, false},
                                        {6, false, false}, {7, false, false}};
    struct {
        const char* name;
        std::vector<std::size_t> order;
    } const cases[] = {
        {"neighbours swapped across the wrap", {0, 1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 11, 12, 13, 14, 15,
                                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"marker packet before the rest", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 13, 15,
                                           28, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 31, 30}},
        {"seven behind", {0, 7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15,
                          23, 16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"every packet twice", {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11,
                                12, 12, 13, 13, 14, 14, 15, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                25, 26, 27, 28, 29, 30, 31}},
        {"old duplicates later", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3, 12, 9,
                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 20}},
        {"duplicate of a held packet", {0, 2, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                        16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
    };
    for (const auto& c : cases) {
        Mpeg4Depacketizer d;
        ExpectOutcomes(c.name, Feed(d, stream, c.order), clean);
        EXPECT_EQ(d.Stats().lost, 0u) << c.name;
        EXPECT_EQ(d.Stats().late, 0u) << c.name;
        EXPECT_EQ(d.Stats().duplicates, c.order.size() - 32) << c.name;
    }
}

TEST_F(Mpeg4DepacketizerTest, LossMarksWhatItTouches)
{
    const auto all = InOrder(stream.size());
    struct {
        const char* name;
        std::vector<std::size_t> order;
        std::vector<Outcome> want;
        std::uint64_t lost;
    } const cases[] = {
        {"middle of the I-VOP (after the wrap)", Without(all, {9}),
         {{0, true, true}, {1, false, true}, {2, false, false}, {3, false, false},
          {4, false, false}, {5, false, false}, {6, false, false}, {7, false, false}}, 1},
        {"marker packet of the I-VOP", Without(all, {12}),
         {{0, true, true}, {1, false, true}, {2, false, false}, {3, false, false},
          {4, false, false}, {5, false, false}, {6, false, false}, {7, false, false}}, 1},
        {"a whole P-VOP", Without(all, {14}),
         {{0, false, true}, {1, false, false}, {3, false, true},
          {4, false, false}, {5, false, false}, {6, false, false}, {7, false, false}}, 1},
        {"first packet of the second I-VOP", Without(all, {16}),
         {{0, false, true}, {1, false, false}, {2, false, false}, {3, false, false},
          {4, true, true}, {5, false, true}, {6, false, false}, {7, false, false}}, 1},
        {"the last P-VOP and its marker", Without(all, {31}),
         {{0, false, true}, {1, false, false}, {2, false, false}, {3, false, false},
          {4, false, false}, {5, false, false}, {6, false, false}}, 0},
        {"stream joined inside the I-VOP", std::vector<std::size_t>(all.begin() + 5, all.end()),
         {{0, true, true}, {1, false, true}, {2, false, false}, {3, false, false},
          {4, false, false}, {5, false, false}, {6, false, false}, {7, false, false}}, 0},
        {"a run across two pictures", Without(all, {11, 12, 13, 14}),
         {{0, true, true}, {3, false, true},
          {4, false, false}, {5, false, false}, {6, false, false}, {7, false, false}}, 4},
    };
    for (const auto& c : cases) {
        Mpeg4Depacketizer d;
        ExpectOutcomes(c.name, Feed(d, stream, c.order), c.want);
        EXPECT_EQ(d.Stats().lost, c.lost) << c.name;
    }
}

TEST_F(Mpeg4DepacketizerTest, GapGivenUpAfterTheHoldTimeAndLatePacketDropped)
{
    Mpeg4Depacketizer d;
    std::uint64_t now = 0;
    Mpeg4Picture p;
    // Packet 13 (a whole P-VOP) missing; 14 waits for it.
    for (std::size_t i = 0; i <= 12; ++i)
        d.Push(stream[i].packet, now);
    ASSERT_TRUE(d.PopPicture(p));
    d.Push(stream[14].packet, now);
    d.Poll(now + Mpeg4Depacketizer::kMaxHoldUs - 1);
    EXPECT_FALSE(d.PopPicture(p)) << "released before its hold time";
    d.Poll(now + Mpeg4Depacketizer::kMaxHoldUs);
    ASSERT_TRUE(d.PopPicture(p));
    EXPECT_EQ(p.bytes, expected[2]);
    EXPECT_TRUE(p.discontinuity);
    EXPECT_FALSE(p.damaged);
    EXPECT_EQ(d.Stats().lost, 1u);
    // 13 arrives after all: too late, dropped.
    d.Push(stream[13].packet, now + 200000);
    EXPECT_FALSE(d.PopPicture(p));
    EXPECT_EQ(d.Stats().late, 1u);
}

TEST_F(Mpeg4DepacketizerTest, WindowFullGivesUpTheGap)
{
    media::Mpeg4DepacketizerLimits limits;
    limits.reorderPackets = 8;
    Mpeg4Depacketizer d(limits);
    Mpeg4Picture p;
    // Packet 13 (a whole P-VOP) lost; all at one instant, so only the window
    // can give the gap up: it holds 8 packets and lets go at the ninth.
    for (std::size_t i = 0; i <= 12; ++i)
        d.Push(stream[i].packet, 0);
    ASSERT_TRUE(d.PopPicture(p));
    const std::size_t window = limits.reorderPackets;
    for (std::size_t i = 14; i < 14 + window; ++i)
        d.Push(stream[i].packet, 0);
    EXPECT_FALSE(d.PopPicture(p));
    EXPECT_EQ(d.Stats().lost, 0u);
    d.Push(stream[14 + window].packet, 0);
    ASSERT_TRUE(d.PopPicture(p));
    EXPECT_EQ(p.bytes, expected[2]);
    EXPECT_TRUE(p.discontinuity);
    EXPECT_FALSE(p.damaged);
    EXPECT_EQ(d.Stats().lost, 1u);
}

// Where the first packets of a PLAY go when the path reorders them: PLAY's
// RTP-Info names the first sequence number (RFC 2326 12.33), so a packet
// that overtook it waits for it instead of making it late.
TEST_F(Mpeg4DepacketizerTest, FirstSequenceFromRtpInfo)
{
    const auto all = InOrder(stream.size());
    std::vector<std::size_t> firstOvertaken = all;
    std::swap(firstOvertaken[0], firstOvertaken[1]);
    std::vector<std::size_t> intraReversed = all;
    std::reverse(intraReversed.begin(), intraReversed.begin() + 13);  // the first I-VOP's 13 packets
    const std::uint16_t first = stream[0].packet.sequence;
    const std::vector<Outcome> clean = {{0, false, true}, {1, false, false}, {2, false, false},
                                        {3, false, false}, {4, false, false}, {5, false, false},
                                        {6, false, false}, {7, false, false}};
    // Without a start, the stream begins at its first arrival: what came
    // before it is late and the I-VOP it belonged to is damaged.
    const std::vector<Outcome> intraLost = {{0, true, true}, {1, false, true}, {2, false, false},
                                            {3, false, false}, {4, false, false}, {5, false, false},
                                            {6, false, false}, {7, false, false}};
    struct {
        const char* name;
        bool rtpInfo;
        std::uint16_t start;
        std::vector<std::size_t> order;
        std::vector<Outcome> want;
        std::uint64_t late, lost, startIgnored;
    } const cases[] = {
        {"first packet overtaken, RTP-Info", true, first, firstOvertaken, clean, 0, 0, 0},
        {"first packet overtaken, no RTP-Info", false, 0, firstOvertaken, intraLost, 1, 0, 0},
        {"whole I-VOP reversed, RTP-Info", true, first, intraReversed, clean, 0, 0, 0},
        {"in order, RTP-Info", true, first, all, clean, 0, 0, 0},
        // Its seq= names a packet never sent: waited for, then given up as lost;
        // the I-VOP after it begins with its start code and stays whole.
        {"RTP-Info one before the first packet", true, static_cast<std::uint16_t>(first - 1), all, clean, 0, 1, 0},
        {"RTP-Info far from the stream (stale)", true, static_cast<std::uint16_t>(first + 5000), firstOvertaken,
         intraLost, 1, 0, 1},
        // Its seq= names the second packet, which arrives first: the first
        // is then late, as without RTP-Info.
        {"RTP-Info names the second packet", true, static_cast<std::uint16_t>(first + 1), firstOvertaken, intraLost, 1,
         0, 0},
    };
    {
        // RTP overtook PLAY's answer: the stream has started, RTP-Info comes
        // too late to change it, and a later source change starts afresh.
        Mpeg4Depacketizer d;
        Mpeg4Picture p;
        d.Push(stream[1].packet, 0);
        d.ExpectFirstSequence(first);
        for (std::size_t i : all)
            if (i != 1)
                d.Push(stream[i].packet, 5000);
        d.Flush();
        std::vector<Mpeg4Picture> got;
        while (d.PopPicture(p))
            got.push_back(p);
        ExpectOutcomes("RTP-Info after the first packet came", got, intraLost);
        EXPECT_EQ(d.Stats().late, 1u);
    }
    for (const auto& c : cases) {
        Mpeg4Depacketizer d;
        if (c.rtpInfo)
            d.ExpectFirstSequence(c.start);
        ExpectOutcomes(c.name, Feed(d, stream, c.order), c.want);
        EXPECT_EQ(d.Stats().late, c.late) << c.name;
        EXPECT_EQ(d.Stats().lost, c.lost) << c.name;
        EXPECT_EQ(d.Stats().startIgnored, c.startIgnored) << c.name;
    }
}

// A path with 50 ms of jitter either way: the I-VOP's 13 packets leave over
// 100 ms, the P-VOPs at 25 a second, each packet delayed by 0..100 ms
// (fixed values; the first packet 100 ms, nine after it overtake it). The
// window and the hold time must cover a whole picture and the spread; the
// limits this depacketiser had before (8 packets, 100 ms) lose the first
// I-VOP on this path, even when the start is known. The hold reception
// derives from the handshake keeps it when the round trips met the jitter,
// and cannot when they were all quiet: that is the bound's reason to stay.
TEST_F(Mpeg4DepacketizerTest, JitteredPathKeepsTheFirstIntraVop)
{
    static const std::uint64_t kDelayMs[32] = {100, 0, 5, 0,  10, 5,  20,  0,  15, 10, 45, 85, 15, 50, 35, 95,
                                               25, 80, 0,  60, 40, 70, 10,  90, 55, 20, 100, 5, 45, 65, 30, 85};
    std::vector<std::pair<std::uint64_t, std::size_t>> arrivals;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // Packet times at the camera: 0..12 the I-VOP over 100 ms, then one
        // picture each 40 ms from 120 ms on, its packets 1 ms apart.
        std::uint64_t sentMs = i <= 12 ? i * 8 : 0;
        if (i > 12) {
            std::size_t picture = 0;
            for (std::size_t j = 13; j <= i; ++j)
                if (stream[j].packet.timestamp != stream[j - 1].packet.timestamp)
                    ++picture;
            sentMs = 120 + 40 * (picture - 1) + (i - 13) % 4;
        }
        arrivals.push_back({(sentMs + kDelayMs[i]) * 1000, i});
    }
    std::stable_sort(arrivals.begin(), arrivals.end());
    const media::RtpReceiverSettings reception;
    const std::size_t window = media::Mpeg4DepacketizerLimits().reorderPackets;
    const std::uint64_t bound = media::Mpeg4DepacketizerLimits().maxHoldUs;
    struct {
        const char* name;
        std::size_t reorderPackets;
        std::uint64_t maxHoldUs;
        std::uint64_t holdUs;
        bool firstWhole;
    } const cases[] = {
        {"default limits", window, bound, 0, true},
        // A 50 ms round trip on this path: 40 ms out and 10 back, say.
        {"hold from a handshake that met the jitter", window, bound, RtpReceiver::HoldFor(reception, 50 * 1000), true},
        {"hold from a handshake of quiet round trips", window, bound, RtpReceiver::HoldFor(reception, 1000), false},
        {"8 packets, 100 ms", 8, 100 * 1000, 0, false},
    };
    for (const auto& c : cases) {
        media::Mpeg4DepacketizerLimits limits;
        limits.reorderPackets = c.reorderPackets;
        limits.maxHoldUs = c.maxHoldUs;
        limits.holdUs = c.holdUs;
        Mpeg4Depacketizer d(limits);
        d.ExpectFirstSequence(stream[0].packet.sequence);
        std::vector<Mpeg4Picture> got;
        Mpeg4Picture p;
        std::uint64_t now = 0;
        for (const auto& arrival : arrivals) {
            now = arrival.first;
            d.Push(stream[arrival.second].packet, now);
            while (d.PopPicture(p))
                got.push_back(p);
        }
        d.Poll(now + limits.maxHoldUs);
        d.Flush();
        while (d.PopPicture(p))
            got.push_back(p);
        ASSERT_FALSE(got.empty()) << c.name;
        const bool firstWhole = !got[0].damaged && got[0].bytes == expected[0];
        EXPECT_EQ(firstWhole, c.firstWhole) << c.name;
        if (c.firstWhole) {
            ASSERT_EQ(got.size(), expected.size()) << c.name;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].bytes, expected[i]) << c.name << ": picture " << i;
            EXPECT_EQ(d.Stats().lost + d.Stats().late, 0u) << c.name;
        }
    }
}

// A hold shorter than the bound (from a quiet handshake) is widened by what
// the stream shows: a packet that comes after one that follows it, or after
// its gap was given up, makes the hold twice its delay, within the bound;
// later gaps then wait that long. Packet 13 is one whole P-VOP, 14 the next.
TEST_F(Mpeg4DepacketizerTest, TheHoldWidensToTheReorderingTheStreamShows)
{
    constexpr std::uint64_t kMs = 1000;
    struct {
        const char* name;
        std::uint64_t lateByUs;  // 13 comes this long after 14; 0: never
        bool pollBefore;         // the hold's end is looked at before 13 comes
        std::uint64_t holdUs;    // in force after it
        bool pictureOneWhole;
    } const cases[] = {
        {"in order", 0, false, 30 * kMs, true},
        {"13 overtaken by 20 ms", 20 * kMs, false, 40 * kMs, true},
        {"13 after its gap was given up, 70 ms late", 70 * kMs, true, 140 * kMs, false},
        {"13 late by more than the bound allows", 400 * kMs, true, 150 * kMs, false},
    };
    for (const auto& c : cases) {
        media::Mpeg4DepacketizerLimits limits;
        limits.holdUs = 30 * kMs;
        Mpeg4Depacketizer d(limits);
        ASSERT_EQ(d.HoldUs(), 30 * kMs);
        std::vector<Mpeg4Picture> got;
        Mpeg4Picture p;
        auto pop = [&] {
            while (d.PopPicture(p))
                got.push_back(p);
        };
        std::uint64_t now = 0;
        for (std::size_t i = 0; i <= 12; ++i)
            d.Push(stream[i].packet, now += kMs);
        if (c.lateByUs) {
            const std::uint64_t sent14 = now += kMs;
            d.Push(stream[14].packet, sent14);
            if (c.pollBefore)
                d.Poll(sent14 + 30 * kMs);
            d.Push(stream[13].packet, now = sent14 + c.lateByUs);
        } else {
            d.Push(stream[13].packet, now += kMs);
            d.Push(stream[14].packet, now += kMs);
        }
        pop();
        EXPECT_EQ(d.HoldUs(), c.holdUs) << c.name;
        ASSERT_GE(got.size(), 2u) << c.name;
        EXPECT_EQ(got[1].bytes == expected[1] && !got[1].damaged, c.pictureOneWhole) << c.name;
        // The next gap (15 missing, 16 waiting) is held as long as is now in force.
        const std::uint64_t lost = d.Stats().lost;
        d.Push(stream[16].packet, now += kMs);
        d.Poll(now + c.holdUs - 1);
        EXPECT_EQ(d.Stats().lost, lost) << c.name << ": given up before the hold in force";
        d.Poll(now + c.holdUs);
        EXPECT_EQ(d.Stats().lost, lost + 1) << c.name;
        // A new set-up keeps what the path showed.
        d.Reset();
        d.SetHold(30 * kMs);
        EXPECT_EQ(d.HoldUs(), c.holdUs) << c.name;
    }
}

TEST_F(Mpeg4DepacketizerTest, SsrcChangeStartsAfresh)
{
    // The camera restarts its encoder: the same stream again under another
    // SSRC and numbering, first cleanly after a picture, then in the middle of one.
    std::vector<Datagram> second = stream;
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i].packet.ssrc = 0xDEADBEEF;
        second[i].packet.sequence = static_cast<std::uint16_t>(20000 + i);
        second[i].packet.timestamp += 777777;
    }
    for (std::size_t cut : {std::size_t(32), std::size_t(5)}) {
        Mpeg4Depacketizer d;
        std::vector<Mpeg4Picture> got = Feed(d, stream, InOrder(cut), false);
        const std::vector<Mpeg4Picture> after = Feed(d, second, InOrder(second.size()), false);
        got.insert(got.end(), after.begin(), after.end());
        const std::size_t before = cut == 32 ? 8 : 1;
        ASSERT_EQ(got.size(), before + 8) << cut;
        EXPECT_EQ(got[before - 1].damaged, cut != 32) << cut;
        EXPECT_EQ(got[before].ssrc, 0xDEADBEEFu);
        EXPECT_TRUE(got[before].discontinuity) << cut;
        EXPECT_FALSE(got[before].damaged) << cut;
        EXPECT_EQ(got[before].bytes, expected[0]) << cut;
        EXPECT_EQ(d.Stats().sourceChanges, 1u);
        EXPECT_EQ(d.Stats().lost, 0u);
    }
}

TEST_F(Mpeg4DepacketizerTest, NumberingJumpIsAResyncNotLoss)
{
    std::vector<Datagram> jumped = stream;
    for (std::size_t i = 16; i < jumped.size(); ++i)
        jumped[i].packet.sequence = static_cast<std::uint16_t>(jumped[i].packet.sequence + 10000);
    Mpeg4Depacketizer d;
    const auto got = Feed(d, jumped, InOrder(jumped.size()));
    ASSERT_EQ(got.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_FALSE(got[i].damaged) << i;
        EXPECT_EQ(got[i].discontinuity, i == 0 || i == 4) << i;
        EXPECT_EQ(got[i].bytes, expected[i]) << i;
    }
    EXPECT_EQ(d.Stats().lost, 0u);
}

TEST(Mpeg4DepacketizerLimits, OversizedPictureIsCutAndDamaged)
{
    Mpeg4Depacketizer d;
    Bytes payload(60000, 0x55);
    payload[0] = 0;
    payload[1] = 0;
    payload[2] = 1;
    payload[3] = 0xB6;
    RtpPacket p;
    p.ssrc = 1;
    p.timestamp = 1000;
    p.payload = payload.data();
    p.payloadSize = payload.size();
    const std::size_t count = Mpeg4Depacketizer::kMaxPictureBytes / payload.size() + 5;
    for (std::size_t i = 0; i < count; ++i) {
        p.sequence = static_cast<std::uint16_t>(i);
        p.marker = i + 1 == count;
        d.Push(p, 0);
    }
    Mpeg4Picture picture;
    ASSERT_TRUE(d.PopPicture(picture));
    EXPECT_TRUE(picture.damaged);
    EXPECT_EQ(picture.bytes.size(), Mpeg4Depacketizer::kMaxPictureBytes);
    EXPECT_EQ(d.Stats().truncated, 1u);
    // The next picture is whole again, after a break.
    p.timestamp = 4600;
    p.sequence = static_cast<std::uint16_t>(count);
    p.marker = true;
    d.Push(p, 0);
    ASSERT_TRUE(d.PopPicture(picture));
    EXPECT_FALSE(picture.damaged);
    EXPECT_TRUE(picture.discontinuity);
    EXPECT_EQ(picture.bytes, payload);
}

TEST(Mpeg4DepacketizerLimits, SmallLimitsHoldTheirBounds)
{
    // Limits of a fuzzer or a test: one queued picture, no packet held, a
    // 3-byte picture. Nothing breaks at the edges.
    media::Mpeg4DepacketizerLimits limits;
    limits.maxQueuedPictures = 1;
    limits.reorderPackets = 0;
    limits.maxPictureBytes = 3;
    Mpeg4Depacketizer d(limits);
    const Bytes payload = {0, 0, 1, 0xB6, 0x50};
    RtpPacket p;
    p.ssrc = 1;
    p.marker = true;
    p.payload = payload.data();
    p.payloadSize = payload.size();
    for (std::uint16_t i : {0, 2, 1, 3}) {
        p.sequence = i;
        p.timestamp = i * 3600u;
        d.Push(p, 0);
    }
    Mpeg4Picture picture;
    ASSERT_TRUE(d.PopPicture(picture));
    EXPECT_EQ(picture.rtpTimestamp, 3 * 3600u);
    EXPECT_TRUE(picture.damaged);
    EXPECT_EQ(picture.bytes.size(), 3u);
    EXPECT_TRUE(picture.discontinuity);
    EXPECT_FALSE(d.PopPicture(picture));
    EXPECT_EQ(d.Stats().late, 1u) << "packet 1 came after 2 was released";
}

TEST(Mpeg4DepacketizerLimits, UnreadPicturesAreBounded)
{
    Mpeg4Depacketizer d;
    const Bytes payload = {0, 0, 1, 0xB6, 0x50};
    RtpPacket p;
    p.ssrc = 1;
    p.marker = true;
    p.payload = payload.data();
    p.payloadSize = payload.size();
    for (std::uint16_t i = 0; i < 40; ++i) {
        p.sequence = i;
        p.timestamp = i * 3600u;
        d.Push(p, 0);
    }
    std::vector<Mpeg4Picture> got;
    Mpeg4Picture picture;
    while (d.PopPicture(picture))
        got.push_back(picture);
    ASSERT_EQ(got.size(), Mpeg4Depacketizer::kMaxQueuedPictures);
    EXPECT_EQ(got.front().rtpTimestamp, (40 - Mpeg4Depacketizer::kMaxQueuedPictures) * 3600u);
    EXPECT_TRUE(got.front().discontinuity);
    EXPECT_FALSE(got[1].discontinuity);
}

}  // namespace
