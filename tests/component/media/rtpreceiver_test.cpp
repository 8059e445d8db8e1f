// The reception engine fed a real stream (ffmpeg's packetiser, 176x144, 8
// pictures in 32 packets) as datagrams from a sender or as interleaved
// frames, with the time passed in: which packets count, the samples and
// their times, the size, the receiver reports, the delivery timeouts and BYE.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "component/media/common/Bytes.h"
#include "component/media/video/Mpeg4RtpCodec.h"
#include "component/media/video/Mpeg4Video.h"
#include "component/media/rtp/Rtcp.h"
#include "component/media/rtp/RtpReceiver.h"
#include "component/media/rtp/RtpSource.h"
#include "component/media/common/SamplePacer.h"
#include "tests/component/media/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using media::Micros;
using media::RtpReceiver;
using media::RtpPacketFate;

constexpr Micros kMs = 1000;
const std::uint32_t kCamera = *media::ParseIpv4("127.0.0.1");
const std::uint32_t kOther = *media::ParseIpv4("127.0.0.9");
const media::SocketAddress kCameraRtp{media::IpAddress::V4Network(kCamera), 50000};
const media::SocketAddress kCameraRtcp{media::IpAddress::V4Network(kCamera), 50001};

std::vector<Bytes> Stream() { return testdata::ReadRecords("rtp/mpeg4_176x144.rtp"); }

Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The stream's own config=, as its SDP gives it.
Bytes Config() {
    return Hex("000001B001000001B58913000001000000012000C48D8800CD0584121443000001B24C61766335392E33372E313030");
}

media::ReceptionPath UdpPath() {
    media::ReceptionPath path;
    path.canReport = true;
    path.rtspPeer = media::IpAddress::V4Network(kCamera);  // the camera's own address
    path.serverRtpPort = kCameraRtp.port;                  // and its sockets
    path.serverRtcpPort = kCameraRtcp.port;
    path.ourSsrc = 0x11223344;
    path.cname = "test@127.0.0.1";
    return path;
}

std::vector<media::Sample> Drain(RtpReceiver& receiver) {
    std::vector<media::Sample> out;
    media::Sample sample;
    while (receiver.TakeSample(sample)) out.push_back(sample);
    return out;
}

// Every datagram of the stream from `from`, 10 ms apart from `start`.
std::vector<media::Sample> FeedAll(RtpReceiver& receiver, const media::SocketAddress& from, Micros start = 0) {
    Micros now = start;
    for (const Bytes& d : Stream()) {
        receiver.OnRtp(d.data(), d.size(), from, now);
        now += 10 * kMs;
    }
    return Drain(receiver);
}

Bytes Bye(std::uint32_t ssrc) {
    Bytes bye = {0x81, 203, 0, 1};
    media::AppendBe32(bye, ssrc);
    return bye;
}

}  // namespace

TEST(RtpReceiver, TheStreamComesOutAsClassifiedSamplesOnTheCamerasClock) {
    RtpReceiver receiver;
    receiver.SetTrack(96, 90000, Config());
    receiver.SetPath(UdpPath(), 0);
    ASSERT_TRUE(receiver.sizeKnown());
    EXPECT_EQ(176, receiver.width());
    EXPECT_EQ(144, receiver.height());
    const std::vector<media::Sample> samples = FeedAll(receiver, kCameraRtp);
    // Two groups of an intra VOP (with its VOL) and three P-VOPs.
    const long types[] = {media::kSampleIntraVop, media::kSampleOtherVop, media::kSampleOtherVop, media::kSampleOtherVop};
    ASSERT_EQ(8u, samples.size());
    EXPECT_EQ(media::kFlagKeyPicture | media::kFlagDiscontinuity, samples[0].flags);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(types[i % 4], samples[i].type) << i;
        // 3600 ticks of 90 kHz a picture: 40 ms.
        EXPECT_EQ(i * 400000u, samples[i].start100ns) << i;
    }
}

TEST(RtpReceiver, WhichPacketsCount) {
    const Bytes first = Stream().front();
    struct Row {
        const char* name;
        int trackPayloadType;
        bool interleaved;
        std::uint8_t channel;
        media::SocketAddress from;
        Bytes bytes;
        RtpPacketFate expected;
    } rows[] = {
        {"the camera's packet", 96, false, 0, kCameraRtp, first, RtpPacketFate::Taken},
        {"another payload type", 97, false, 0, kCameraRtp, first, RtpPacketFate::WrongPayloadType},
        {"not RTP", 96, false, 0, kCameraRtp, Bytes{0x00, 0x01, 0x02}, RtpPacketFate::NotRtp},
        {"interleaved on the RTP channel", 96, true, 4, {}, first, RtpPacketFate::Taken},
        {"interleaved on another track's channel", 96, true, 8, {}, first, RtpPacketFate::OtherChannel},
    };
    for (const Row& row : rows) {
        RtpReceiver receiver;
        receiver.SetTrack(row.trackPayloadType, 90000, Config());
        media::ReceptionPath path = UdpPath();
        path.interleaved = row.interleaved;
        path.rtpChannel = 4;
        path.rtcpChannel = 5;
        receiver.SetPath(path, 0);
        const RtpPacketFate verdict =
            row.interleaved
                ? receiver.OnInterleaved(row.channel, std::string_view(reinterpret_cast<const char*>(row.bytes.data()),
                                                                       row.bytes.size()),
                                         0)
                : receiver.OnRtp(row.bytes.data(), row.bytes.size(), row.from, 0);
        EXPECT_EQ(row.expected, verdict) << row.name;
    }
}

// source= names the camera's address: what comes from there is taken at
// once; another address waits, and loses to the camera once it sends.
TEST(RtpReceiver, SourceEqualsNamesTheAddressThatWins) {
    RtpReceiver receiver;
    receiver.SetTrack(96, 90000, Config());
    media::ReceptionPath path = UdpPath();
    path.source = media::IpAddress::V4Network(kCamera);
    receiver.SetPath(path, 0);
    // 5 packets from elsewhere, 10 ms apart: held, nothing out yet.
    std::vector<Bytes> stream = Stream();
    const media::SocketAddress other{media::IpAddress::V4Network(kOther), 50000};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(RtpPacketFate::HeldBack, receiver.OnRtp(stream[i].data(), stream[i].size(), other, i * 10 * kMs));
    EXPECT_FALSE(receiver.anyRtp());
    // The camera's own: taken, and the held ones dropped.
    EXPECT_EQ(8u, FeedAll(receiver, kCameraRtp, 50 * kMs).size());
    EXPECT_EQ(5u, receiver.counters().source.droppedAddress);
    EXPECT_EQ(5u, receiver.counters().source.overruled);
    EXPECT_EQ(RtpPacketFate::DroppedBySource, receiver.OnRtp(stream[5].data(), stream[5].size(), other, 400 * kMs));
    // Torn down for TCP: the counts stay, the filter goes.
    receiver.DropSource();
    EXPECT_EQ(6u, receiver.counters().source.droppedAddress);
    EXPECT_EQ(32u, receiver.counters().source.taken);
}

// The camera's address sends nothing (a camera on a second interface, or
// behind NAT): another address is taken, its first picture with it, and the
// conversation learns it has RTP: after the wait, or at once where PLAY's
// RTP-Info names the stream's first packet.
TEST(RtpReceiver, AnotherAddressIsTakenWhereTheCamerasSendsNothing) {
    const Bytes first = Stream().front();
    const media::RtpStart start{media::ReadBe16(first.data() + 2), media::ReadBe32(first.data() + 4)};
    const struct {
        const char* name;
        media::RtpStart start;
        RtpPacketFate firstFate;
        std::uint64_t proven;
    } rows[] = {
        // 32 packets 10 ms apart: the wait (200 ms) ends inside them.
        {"no RTP-Info: after the wait", {}, RtpPacketFate::HeldBack, 0},
        {"RTP-Info's numbers: at once", start, RtpPacketFate::Taken, 1},
    };
    for (const auto& row : rows) {
        RtpReceiver receiver;
        receiver.SetTrack(96, 90000, Config());
        receiver.SetPath(UdpPath(), 0);
        receiver.OnPlay(row.start, 0);
        const media::SocketAddress other{media::IpAddress::V4Network(kOther), 50000};
        EXPECT_EQ(row.firstFate, receiver.OnRtp(first.data(), first.size(), other, 0)) << row.name;
        const std::vector<Bytes> stream = Stream();
        for (std::size_t i = 1; i < stream.size(); ++i) receiver.OnRtp(stream[i].data(), stream[i].size(), other, i * 10 * kMs);
        const std::vector<media::Sample> samples = Drain(receiver);
        EXPECT_EQ(8u, samples.size()) << row.name;
        ASSERT_FALSE(samples.empty()) << row.name;
        EXPECT_EQ(media::kSampleIntraVop, samples[0].type) << row.name;
        EXPECT_EQ(row.proven == 0, receiver.TookHeldRtp()) << row.name;
        EXPECT_FALSE(receiver.TookHeldRtp()) << row.name << ": once";
        EXPECT_EQ(1u, receiver.counters().source.otherSenderTaken) << row.name;
        EXPECT_EQ(row.proven, receiver.counters().source.otherSenderProven) << row.name;
    }
}

// ssrc= says one thing, the camera's packets another (cameras write 0 or a
// stale value): from the camera's address they count.
TEST(RtpReceiver, TheCamerasPacketsCountWhateverSsrcSetupAnnounced) {
    for (std::uint32_t announced : {0u, 0x12345678u}) {
        RtpReceiver receiver;
        receiver.SetTrack(96, 90000, Config());
        media::ReceptionPath path = UdpPath();
        path.ssrc = announced;
        receiver.SetPath(path, 0);
        EXPECT_EQ(8u, FeedAll(receiver, kCameraRtp).size()) << announced;
        EXPECT_EQ(1u, receiver.counters().source.ssrcNotAnnounced) << announced;
        EXPECT_FALSE(receiver.udpFailing());
    }
}

TEST(RtpReceiver, WithoutConfigTheFirstVolGivesSizeAndConfig) {
    std::vector<Bytes> stream = Stream();
    RtpReceiver receiver;
    receiver.SetTrack(96, 90000, {});
    receiver.SetPath(UdpPath(), 0);
    EXPECT_FALSE(receiver.sizeKnown());
    // Joined after the first intra VOP: its P-VOPs cannot be decoded, nothing
    // comes until the next intra VOP and its VOL.
    Micros now = 0;
    for (std::size_t i = 13; i < 16; ++i) receiver.OnRtp(stream[i].data(), stream[i].size(), kCameraRtp, now += kMs);
    receiver.OnTimer(now + 500 * kMs);
    EXPECT_TRUE(Drain(receiver).empty());
    EXPECT_FALSE(receiver.sizeKnown());
    now += 500 * kMs;
    for (std::size_t i = 16; i < stream.size(); ++i) receiver.OnRtp(stream[i].data(), stream[i].size(), kCameraRtp, now += kMs);
    const std::vector<media::Sample> samples = Drain(receiver);
    ASSERT_EQ(4u, samples.size());
    EXPECT_EQ(media::kSampleIntraVop, samples[0].type);
    ASSERT_TRUE(receiver.sizeKnown());
    EXPECT_EQ(176, receiver.width());
    EXPECT_EQ(144, receiver.height());

    RtpReceiver fresh;
    fresh.SetTrack(96, 90000, {});
    fresh.SetPath(UdpPath(), 0);
    EXPECT_EQ(8u, FeedAll(fresh, kCameraRtp).size());
    // The headers before the first VOP, as sent: the SDP's config= is the same.
    const Bytes config = fresh.config();
    ASSERT_GE(config.size(), 4u);
    EXPECT_EQ(0xB0, config[3]);
    EXPECT_EQ(Config(), config);
}

// config= naming another size than the VOL sent with the pictures (here
// the headers of a 1280 x 720 stream): the pictures' own VOL decides, and
// the configuration is the one sent with them.
TEST(RtpReceiver, ThePicturesOwnVolDecidesTheSize) {
    const Bytes hd = testdata::ReadBytes("mpeg4/color_1280x720.m4v");
    const Bytes hdConfig(hd.begin(), hd.begin() + static_cast<std::ptrdiff_t>(media::ConfigurationBytes(hd.data(), hd.size())));
    RtpReceiver receiver;
    receiver.SetTrack(96, 90000, hdConfig);
    receiver.SetPath(UdpPath(), 0);
    EXPECT_EQ(1280, receiver.width()) << "before any picture, config= is all there is";
    EXPECT_EQ(8u, FeedAll(receiver, kCameraRtp).size());
    EXPECT_EQ(176, receiver.width());
    EXPECT_EQ(144, receiver.height());
    EXPECT_TRUE(receiver.sdpSizeDisagreed());
    EXPECT_EQ(Config(), receiver.config()) << "the headers in front of the first VOP, as sent";
}

// Twice the handshake's largest round trip and a margin, within a floor and
// the bound the depacketiser's limits set; no figures: the bound.
TEST(RtpReceiver, TheHoldComesFromTheHandshakesRoundTrips) {
    media::RtpReceiverSettings settings;
    media::RtpReceiverSettings tight;
    tight.depacketizer.maxHoldUs = 20 * kMs;  // below the floor: the bound wins
    struct {
        const media::RtpReceiverSettings& settings;
        std::optional<Micros> largestRoundTrip;
        Micros hold;
    } const cases[] = {
        {settings, std::nullopt, 150 * kMs},
        {settings, 0, 30 * kMs},
        {settings, 4 * kMs, 30 * kMs},
        {settings, 10 * kMs, 40 * kMs},
        {settings, 50 * kMs, 120 * kMs},
        {settings, 65 * kMs, 150 * kMs},
        {settings, 2000 * kMs, 150 * kMs},
        {tight, 1 * kMs, 20 * kMs},
        {tight, std::nullopt, 20 * kMs},
    };
    for (const auto& c : cases) {
        const std::string name = c.largestRoundTrip ? std::to_string(*c.largestRoundTrip) + " us" : "none";
        EXPECT_EQ(c.hold, RtpReceiver::HoldFor(c.settings, c.largestRoundTrip)) << name;
        // Set before the track or after, the codec holds as long.
        RtpReceiver before(c.settings), after(c.settings);
        before.SetPathFigures(c.largestRoundTrip);
        before.SetTrack(96, 90000, Config());
        after.SetTrack(96, 90000, Config());
        after.SetPathFigures(c.largestRoundTrip);
        EXPECT_EQ(c.hold, before.hold()) << name;
        EXPECT_EQ(c.hold, after.hold()) << name;
    }
}

// A packet lost in the first picture: its gap is given up when the packet
// after it has waited the hold in force, and then the first picture's
// damage says UDP is failing; on a quiet handshake that is a fifth of the
// bound's wait.
TEST(RtpReceiver, AGapIsGivenUpOnByTheTimerAndTheDeadlineSaysWhen) {
    const std::vector<Bytes> stream = Stream();
    struct {
        const char* name;
        std::optional<Micros> largestRoundTrip;
        Micros hold;
    } const cases[] = {
        {"no figures", std::nullopt, media::Mpeg4Depacketizer::kMaxHoldUs},
        {"a 2 ms handshake", 2 * kMs, 30 * kMs},
        {"a 40 ms handshake", 40 * kMs, 100 * kMs},
    };
    for (const auto& c : cases) {
        RtpReceiver receiver;
        receiver.SetTrack(96, 90000, Config());
        receiver.SetPath(UdpPath(), 0);
        receiver.SetPathFigures(c.largestRoundTrip);
        // The last packet of the intra VOP (its marker) never comes: the next
        // picture's packet waits for it.
        for (std::size_t i = 0; i < 14; ++i)
            if (i != 12) receiver.OnRtp(stream[i].data(), stream[i].size(), kCameraRtp, i * kMs);
        EXPECT_TRUE(Drain(receiver).empty()) << c.name;
        EXPECT_FALSE(receiver.udpFailing()) << c.name;
        const Micros next = receiver.NextDeadline();
        ASSERT_NE(0u, next) << c.name;
        EXPECT_LE(next, 13 * kMs + receiver.settings().pollInterval) << c.name;
        Micros now = 13 * kMs;
        std::vector<media::Sample> samples;
        for (int i = 0; i < 20 && samples.empty(); ++i) {
            now = std::max(now, receiver.NextDeadline());
            receiver.OnTimer(now);
            samples = Drain(receiver);
        }
        ASSERT_EQ(2u, samples.size()) << c.name;
        EXPECT_EQ(media::kSampleDamaged, samples[0].type) << c.name;
        EXPECT_EQ(media::kSampleDamaged, samples[1].type) << c.name << ": the P-VOP after it has no reference";
        EXPECT_EQ(1u, receiver.counters().damaged) << c.name;
        EXPECT_EQ(1u, receiver.counters().withoutReference) << c.name;
        EXPECT_EQ(1u, receiver.counters().sequenceGaps) << c.name;
        EXPECT_TRUE(receiver.udpFailing()) << c.name;
        EXPECT_GE(now, 13 * kMs + c.hold) << c.name;
        EXPECT_LE(now, 13 * kMs + c.hold + receiver.settings().pollInterval) << c.name;
        // Over TCP after that, the hold stays what the path showed.
        receiver.DropSource();
        EXPECT_EQ(c.hold, receiver.hold()) << c.name;
    }
}

TEST(RtpReceiver, ReportsAreDueAtTheIntervalWhereThereIsSomewhereToSendThem) {
    struct Row { const char* name; bool canReport; bool any; } rows[] = {
        {"UDP with the camera's RTCP port", true, true},
        {"nowhere to send", false, false},
    };
    for (const Row& row : rows) {
        media::RtpReceiverSettings settings;
        settings.reportInterval = 300 * kMs;
        RtpReceiver receiver(settings);
        receiver.SetTrack(96, 90000, Config());
        media::ReceptionPath path = UdpPath();
        path.canReport = row.canReport;
        receiver.SetPath(path, 0);
        EXPECT_FALSE(receiver.TakeReport(0)) << row.name;  // no source yet
        FeedAll(receiver, kCameraRtp);
        EXPECT_FALSE(receiver.TakeReport(299 * kMs)) << row.name;
        const auto report = receiver.TakeReport(300 * kMs);
        ASSERT_EQ(row.any, report.has_value()) << row.name;
        if (!report) continue;
        auto parsed = media::ParseRtcpCompound(report->data(), report->size());
        EXPECT_TRUE(parsed.ok()) << row.name;
        EXPECT_FALSE(receiver.TakeReport(400 * kMs)) << row.name;
        receiver.OnTimer(500 * kMs);  // the depacketiser holds nothing any more
        EXPECT_EQ(600 * kMs, receiver.NextDeadline()) << row.name;
    }
}

TEST(RtpReceiver, DeliveryFailsOnTheTimesInForce) {
    struct Row {
        const char* name;
        bool anyRtp;
        bool pictureless;  // RTP keeps coming, but never a whole picture
        bool bye;
        media::ReceptionFailureKind kind;
        const char* text;
    } rows[] = {
        {"no RTP at all", false, false, false, media::ReceptionFailureKind::NoRtp, "no RTP from camera for 2 s"},
        {"RTP stopped", true, false, false, media::ReceptionFailureKind::NoRtp, "RTP from camera stopped arriving for 2 s"},
        {"RTP without pictures", true, true, false, media::ReceptionFailureKind::NoPicture,
         "no whole picture from camera for 3 s"},
        {"BYE", true, false, true, media::ReceptionFailureKind::SessionEnded, "camera ended the session (RTCP BYE)"},
    };
    std::vector<Bytes> stream = Stream();
    for (const Row& row : rows) {
        media::RtpReceiverSettings settings;
        settings.noRtpTimeout = 2000 * kMs;
        settings.noPictureTimeout = 3000 * kMs;
        RtpReceiver receiver(settings);
        receiver.SetTrack(96, 90000, Config());
        receiver.SetPath(UdpPath(), 0);
        if (row.anyRtp) FeedAll(receiver, kCameraRtp);
        receiver.Start(1000 * kMs);
        Micros now = 1000 * kMs;
        if (row.bye) {
            const std::uint32_t ssrc = media::ReadBe32(stream[0].data() + 8);
            const Bytes bye = Bye(ssrc);
            receiver.OnRtcp(bye.data(), bye.size(), kCameraRtcp, now);
        }
        // Pictureless: the middle of an intra VOP again and again, never finished.
        for (int i = 0; row.pictureless && i < 40; ++i) {
            Bytes packet = stream[1];
            packet[2] = static_cast<std::uint8_t>(i >> 8);
            packet[3] = static_cast<std::uint8_t>(i);
            packet[1] &= 0x7F;
            receiver.OnRtp(packet.data(), packet.size(), kCameraRtp, now += 100 * kMs);
        }
        for (int i = 0; i < 100 && !receiver.failure(); ++i) {
            ASSERT_NE(0u, receiver.NextDeadline()) << row.name;
            now = std::max(now, receiver.NextDeadline());
            receiver.OnTimer(now);
        }
        ASSERT_TRUE(receiver.failure()) << row.name;
        EXPECT_EQ(row.kind, receiver.failure()->kind) << row.name;
        EXPECT_EQ(row.text, receiver.failure()->text) << row.name;
    }
}

// Start's time comes from the caller's thread: packets taken meanwhile may
// be later than it.
TEST(RtpReceiver, AStartBehindTheLastPacketIsNoTimeout) {
    RtpReceiver receiver;
    receiver.SetTrack(96, 90000, Config());
    receiver.SetPath(UdpPath(), 0);
    FeedAll(receiver, kCameraRtp, 1000 * kMs);
    receiver.Start(900 * kMs);
    receiver.OnTimer(1000 * kMs);
    EXPECT_FALSE(receiver.failure()) << receiver.failure()->text;
}

TEST(RtpReceiver, ByeBeforeDeliveryFailsItWhenItStarts) {
    std::vector<Bytes> stream = Stream();
    RtpReceiver receiver;
    receiver.SetTrack(96, 90000, Config());
    receiver.SetPath(UdpPath(), 0);
    FeedAll(receiver, kCameraRtp);
    const Bytes bye = Bye(media::ReadBe32(stream[0].data() + 8));
    receiver.OnRtcp(bye.data(), bye.size(), {media::IpAddress::V4Network(kOther), 50001}, 0);
    EXPECT_FALSE(receiver.byeReceived()) << "another address ended the camera's session";
    receiver.OnRtcp(bye.data(), bye.size(), kCameraRtcp, 0);
    EXPECT_FALSE(receiver.failure());
    receiver.Start(kMs);
    ASSERT_TRUE(receiver.failure());
    EXPECT_EQ(media::ReceptionFailureKind::SessionEnded, receiver.failure()->kind);
}

media::Sample MakeSample(long type, long flags = 0) {
    media::Sample s;
    s.type = type;
    s.flags = flags | (type == media::kSampleIntraVop ? media::kFlagKeyPicture : 0);
    return s;
}

// The codec decides what decodes alone, once, as it makes the sample.
TEST(Mpeg4RtpCodec, PredictedPicturesWithoutReferenceAreDamaged) {
    using K = media::PictureKind;
    struct In {
        K kind;
        bool discontinuity;
    };
    const struct Row {
        const char* name;
        std::vector<In> in;
        std::vector<long> types;
    } rows[] = {
        {"P before any intra VOP", {{K::Predicted, true}, {K::Key, false}, {K::Predicted, false}},
         {media::kSampleDamaged, media::kSampleIntraVop, media::kSampleOtherVop}},
        {"a break drops the reference", {{K::Key, true}, {K::Predicted, true}, {K::Key, false}},
         {media::kSampleIntraVop, media::kSampleDamaged, media::kSampleIntraVop}},
        {"damage drops the reference", {{K::Key, true}, {K::Damaged, false}, {K::Predicted, false}},
         {media::kSampleIntraVop, media::kSampleDamaged, media::kSampleDamaged}},
        {"configuration alone keeps it", {{K::Key, true}, {K::ConfigOnly, false}, {K::Predicted, false}},
         {media::kSampleIntraVop, media::kSampleConfigOnly, media::kSampleOtherVop}},
    };
    for (const Row& row : rows) {
        media::Mpeg4RtpCodec codec(Config(), {});
        std::vector<long> types;
        for (const In& in : row.in) {
            media::CodecPicture picture;
            picture.bytes = {1, 2, 3};
            picture.discontinuity = in.discontinuity;
            const media::Sample sample = codec.MakeSample(std::move(picture), in.kind);
            types.push_back(sample.type);
            EXPECT_EQ((Bytes{1, 2, 3}), sample.bytes) << row.name << ": the bytes as they came";
            EXPECT_EQ(in.kind == K::Key, (sample.flags & media::kFlagKeyPicture) != 0) << row.name;
            EXPECT_EQ(in.discontinuity, (sample.flags & media::kFlagDiscontinuity) != 0) << row.name;
        }
        EXPECT_EQ(row.types, types) << row.name;
    }
}

// The queue knows no codec: a drop marks the next sample, and what is usable
// behind it is damaged until a key picture.
TEST(SampleQueue, OverflowIsABreakUntilTheNextKeyPicture) {
    using media::kFlagDiscontinuity;
    using media::kSampleDamaged;
    using media::kSampleIntraVop;
    using media::kSampleOtherVop;
    struct Row {
        const char* name;
        std::size_t capacity;
        std::vector<media::Sample> in;
        std::vector<long> types;
        std::vector<long> breaks;  // the discontinuity flag of each out
        std::uint64_t dropped, unreferenced;
    } rows[] = {
        {"nothing dropped: as pushed", 8,
         {MakeSample(kSampleOtherVop), MakeSample(kSampleIntraVop), MakeSample(kSampleDamaged)},
         {kSampleOtherVop, kSampleIntraVop, kSampleDamaged}, {0, 0, 0}, 0, 0},
        {"the intra VOP dropped by overflow", 2,
         {MakeSample(kSampleIntraVop), MakeSample(kSampleOtherVop), MakeSample(kSampleOtherVop)},
         {kSampleDamaged, kSampleDamaged}, {kFlagDiscontinuity, 0}, 1, 2},
        {"after the drop, until a key picture comes in", 1,
         {MakeSample(kSampleIntraVop), MakeSample(kSampleOtherVop), MakeSample(kSampleOtherVop),
          MakeSample(kSampleIntraVop)},
         {kSampleIntraVop}, {kFlagDiscontinuity}, 3, 2},
        {"a key picture queued behind the drop ends it", 3,
         {MakeSample(kSampleOtherVop), MakeSample(kSampleOtherVop), MakeSample(kSampleIntraVop),
          MakeSample(kSampleOtherVop)},
         {kSampleDamaged, kSampleIntraVop, kSampleOtherVop}, {kFlagDiscontinuity, 0, 0}, 1, 1},
    };
    for (Row& row : rows) {
        media::SampleQueue queue(row.capacity);
        for (media::Sample& s : row.in) queue.Push(std::move(s));
        std::vector<media::Sample> out;
        queue.TakeAll(out);
        std::vector<long> types, breaks;
        for (const media::Sample& s : out) {
            types.push_back(s.type);
            breaks.push_back(s.flags & kFlagDiscontinuity);
        }
        EXPECT_EQ(row.types, types) << row.name;
        EXPECT_EQ(row.breaks, breaks) << row.name;
        EXPECT_EQ(row.dropped, queue.dropped()) << row.name;
        EXPECT_EQ(row.unreferenced, queue.unreferenced()) << row.name;
        EXPECT_TRUE(queue.empty()) << row.name;
        EXPECT_EQ(0u, queue.size()) << row.name;
    }
}

// The bytes decided on are the bytes written: a whole intra VOP, then a whole
// P-VOP, and only then is a sample taken, through the delivery queue and the
// pacer as the session hands it on. The first out is the intra VOP, its
// bytes exactly the payloads that made it, whatever was finished after it.
TEST(RtpReceiver, TheSampleTakenIsTheOneDecidedOn) {
    const std::vector<Bytes> stream = Stream();
    // The stream's first picture ends at the first marker; the second at the next.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < stream.size() && ends.size() < 2; ++i)
        if (stream[i][1] & 0x80) ends.push_back(i);
    ASSERT_EQ(2u, ends.size());
    Bytes intra, predicted;
    for (std::size_t i = 0; i <= ends[1]; ++i) {
        auto packet = media::ParseRtpPacket(stream[i].data(), stream[i].size());
        ASSERT_TRUE(packet.ok());
        Bytes& into = i <= ends[0] ? intra : predicted;
        into.insert(into.end(), packet.value().payload, packet.value().payload + packet.value().payloadSize);
    }
    for (bool withConfig : {true, false}) {
        RtpReceiver receiver;
        receiver.SetTrack(96, 90000, withConfig ? Config() : Bytes{});
        receiver.SetPath(UdpPath(), 0);
        for (std::size_t i = 0; i <= ends[1]; ++i) receiver.OnRtp(stream[i].data(), stream[i].size(), kCameraRtp, i * kMs);
        ASSERT_TRUE(receiver.wholePicture());
        media::SampleQueue delivery;
        media::Sample sample;
        while (receiver.TakeSample(sample)) delivery.Push(std::move(sample));
        std::vector<media::Sample> arrived;
        delivery.TakeAll(arrived);
        media::SamplePacer<media::Sample> pacer(media::kFlagDiscontinuity);
        for (media::Sample& s : arrived) {
            const bool key = (s.flags & media::kFlagKeyPicture) != 0;
            pacer.Push(std::move(s), key, 100 * kMs);
        }
        media::Sample first;
        ASSERT_TRUE(pacer.PopDue(100 * kMs, first));
        EXPECT_EQ(media::kSampleIntraVop, first.type) << withConfig;
        EXPECT_EQ(intra, first.bytes) << withConfig;
        media::Sample second;
        EXPECT_FALSE(pacer.PopDue(100 * kMs, second)) << "the P-VOP waits for its picture time";
        ASSERT_TRUE(pacer.PopDue(140 * kMs, second));
        EXPECT_EQ(media::kSampleOtherVop, second.type);
        EXPECT_EQ(predicted, second.bytes);
        EXPECT_EQ(0x00, second.bytes[0]);
        EXPECT_EQ(0xB6, second.bytes[3]);
    }
}

// The figures the log prints add up: every finished picture is counted once
// by what became of it, and every packet missing from the sequence is a gap.
TEST(RtpReceiver, TheCountersAddUp) {
    const std::vector<Bytes> stream = Stream();
    for (bool withConfig : {true, false}) {
        media::RtpReceiverSettings settings;
        settings.maxPendingSamples = 3;
        RtpReceiver receiver(settings);
        receiver.SetTrack(96, 90000, withConfig ? Config() : Bytes{});
        receiver.SetPath(UdpPath(), 0);
        // Every seventh packet lost (not the last: a loss shows by what follows
        // it), and nobody takes the samples.
        std::uint64_t lost = 0;
        Micros now = 0;
        for (std::size_t i = 0; i < stream.size(); ++i, now += kMs) {
            if (i % 7 == 3 && i + 1 < stream.size()) {
                ++lost;
                continue;
            }
            receiver.OnRtp(stream[i].data(), stream[i].size(), kCameraRtp, now);
        }
        for (int i = 0; i < 20; ++i) receiver.OnTimer(now += 20 * kMs);
        const media::ReceptionCounters c = receiver.counters();
        EXPECT_EQ(lost, c.sequenceGaps) << withConfig;
        EXPECT_EQ(stream.size() - lost, c.packets) << withConfig;
        EXPECT_EQ(c.pictures, c.usable + c.damaged + c.withoutReference + c.configOnly + c.beforeSize) << withConfig;
        // Without config= a damaged picture before the first whole VOL has no size.
        EXPECT_GT(withConfig ? c.damaged : c.beforeSize, 0u) << withConfig;
        const std::vector<media::Sample> samples = Drain(receiver);
        EXPECT_EQ(c.pictures - c.beforeSize - c.pendingDropped, samples.size()) << withConfig;
        if (withConfig) EXPECT_GT(c.pendingDropped, 0u);
        EXPECT_EQ(c.source.judged, c.source.taken) << withConfig;
    }
}

// The codec is chosen once from the SDP's encoding; an encoding none takes
// means no packet is the track's.
TEST(RtpReceiver, TheCodecComesFromTheEncodingAndFillsTheMediaType) {
    RtpReceiver mpeg4;
    mpeg4.SetTrack(96, 90000, Config(), "mp4v-es");
    mpeg4.SetPath(UdpPath(), 0);
    media::MediaTypeDescription description;
    mpeg4.FillMediaType(description);
    EXPECT_EQ(media::MediaCodec::Mpeg4Part2, description.codec);
    EXPECT_EQ(176u, description.width);
    EXPECT_EQ(144u, description.height);
    EXPECT_EQ(96u, description.rtpPayloadType);
    EXPECT_EQ(90000u, description.rtpClockRate);
    EXPECT_EQ(Config(), description.codecConfig);
    EXPECT_EQ(90000u, mpeg4.clockRate());

    RtpReceiver other;
    other.SetTrack(96, 90000, Config(), "H264");
    other.SetPath(UdpPath(), 0);
    EXPECT_FALSE(other.sizeKnown());
    EXPECT_TRUE(other.config().empty());
    const Bytes first = Stream().front();
    EXPECT_EQ(RtpPacketFate::WrongPayloadType, other.OnRtp(first.data(), first.size(), kCameraRtp, 0));
    EXPECT_FALSE(other.source().Locked());

    // Configuration headers alone are no picture.
    media::Mpeg4RtpCodec codec(Bytes{}, {});
    media::CodecPicture alone;
    alone.bytes = Config();
    EXPECT_EQ(media::PictureKind::ConfigOnly, codec.Classify(alone));
    alone.damaged = true;
    EXPECT_EQ(media::PictureKind::Damaged, codec.Classify(alone));
}
