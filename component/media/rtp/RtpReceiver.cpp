#include "component/media/rtp/RtpReceiver.h"

#include "component/media/common/Clock.h"
#include "component/media/rtp/Rtp.h"

#include <algorithm>
#include <utility>

namespace media {

RtpReceiver::RtpReceiver(RtpReceiverSettings settings)
    : m_settings(settings), m_pending(settings.maxPendingSamples ? settings.maxPendingSamples : 1) {
    if (m_settings.pollInterval == 0) m_settings.pollInterval = 1;
    if (m_settings.maxPendingSamples == 0) m_settings.maxPendingSamples = 1;
}

void RtpReceiver::SetTrack(int payloadType, std::uint32_t clockRate, const ByteVector& config, std::string_view encoding) {
    m_codec = CreateRtpVideoCodec(encoding, config, m_settings.depacketizer);
    m_payloadType = m_codec ? payloadType : -1;
    m_clockRate = clockRate ? clockRate : 90000;
    m_stats = RtpReceptionStats(m_clockRate);
}

const ByteVector& RtpReceiver::config() const {
    static const ByteVector kNone;
    return m_codec ? m_codec->config() : kNone;
}

void RtpReceiver::FillMediaType(MediaTypeDescription& description) const {
    if (m_codec) m_codec->FillMediaType(description);
    description.rtpPayloadType = static_cast<std::uint32_t>(m_payloadType < 0 ? 0 : m_payloadType);
    description.rtpClockRate = m_clockRate;
}

void RtpReceiver::SetPath(const ReceptionPath& path, Micros now) {
    m_path = path;
    m_havePath = true;
    m_lastReport = now;
    if (path.interleaved) DropSource();
    else m_source.Configure(RtpCamera{path.source, path.rtspPeer, path.serverRtpPort, path.serverRtcpPort, path.ssrc});
    m_playAnswered = !path.playPending;
}

void RtpReceiver::DropSource() {
    // What UDP brought is gone with it: the next set-up starts its pictures
    // and its verdict afresh.
    if (m_codec) m_codec->Reset();
    m_playAnswered = true;
    m_beforePlay.clear();
    m_wholePicture = false;
    m_firstPictureSeen = false;
    m_firstPictureDamaged = false;
    m_sourceDropsUnlocked = 0;
    m_bye = false;  // the camera's BYE ended that set-up, not the next one
    m_source.DropHeld();
    m_droppedSources += m_source.Counters();
    m_source = RtpSourceFilter();
}

Micros RtpReceiver::HoldFor(const RtpReceiverSettings& settings, std::optional<Micros> largestRoundTrip) {
    const Micros bound = settings.depacketizer.maxHoldUs;
    if (!largestRoundTrip) return bound;
    const Micros wanted = 2 * *largestRoundTrip + settings.holdMargin;
    return std::clamp(wanted, std::min(settings.holdFloor, bound), bound);
}

void RtpReceiver::SetPathFigures(std::optional<Micros> largestRoundTrip) {
    m_settings.depacketizer.holdUs = HoldFor(m_settings, largestRoundTrip);
    if (m_codec) m_codec->SetHold(m_settings.depacketizer.holdUs);
}

void RtpReceiver::OnPlay(const RtpStart& start, Micros now) {
    m_playAnswered = true;
    if (start.seq && m_codec) m_codec->ExpectFirstSequence(*start.seq);
    ReleaseBeforePlay(now);
    // What the source rules held from another address: judged now, on
    // RTP-Info's numbers where the answer gave them.
    if (m_path.interleaved) return;
    m_source.OnPlay(start, m_clockRate, now);
    TakeReleased(now);
}

// In sequence order from the lowest held (by distance, so across the wrap):
// without RTP-Info, the first packet pushed starts the stream, and one that
// overtook its predecessor would make the first picture look joined in its
// middle.
void RtpReceiver::ReleaseBeforePlay(Micros now) {
    std::vector<RtpPacket> packets;
    for (const ByteVector& bytes : m_beforePlay) {
        auto packet = ParseRtpPacket(bytes.data(), bytes.size());
        if (packet.ok()) packets.push_back(packet.value());
    }
    if (!packets.empty()) {
        const std::uint16_t base = packets.front().sequence;
        std::stable_sort(packets.begin(), packets.end(), [base](const RtpPacket& a, const RtpPacket& b) {
            return SequenceDistance(base, a.sequence) < SequenceDistance(base, b.sequence);
        });
    }
    for (const RtpPacket& packet : packets) Accept(packet, now);
    // The packets point into these bytes: they go only now.
    m_beforePlay.clear();
}

RtpPacketFate RtpReceiver::AcceptOrHold(const RtpPacket& packet, const std::uint8_t* data, std::size_t size, Micros now) {
    if (m_playAnswered) return Accept(packet, now);
    // Bounded as the depacketiser's window: a server that streams long
    // before answering has its oldest packets taken as they are.
    if (m_beforePlay.size() >= m_settings.depacketizer.reorderPackets) {
        ReleaseBeforePlay(now);
        return Accept(packet, now);
    }
    m_beforePlay.emplace_back(data, data + size);
    m_anyRtp = true;
    m_lastRtp = now;
    return RtpPacketFate::Taken;
}

bool RtpReceiver::udpFailing() const {
    if (m_firstPictureDamaged) return true;
    return m_sourceDropsUnlocked >= 3 && !m_source.Locked() && !m_source.Holding();
}

bool RtpReceiver::TookHeldRtp() {
    const bool took = m_tookHeld;
    m_tookHeld = false;
    return took;
}

RtpPacketFate RtpReceiver::OnRtp(const std::uint8_t* data, std::size_t size, const SocketAddress& from, Micros now) {
    return TakeRtp(data, size, &from, now);
}

void RtpReceiver::OnRtcp(const std::uint8_t* data, std::size_t size, const SocketAddress& from, Micros now) {
    TakeRtcp(data, size, &from, now);
}

RtpPacketFate RtpReceiver::OnInterleaved(std::uint8_t channel, std::string_view payload, Micros now) {
    ++m_frames;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    if (channel == m_path.rtpChannel) return TakeRtp(bytes, payload.size(), nullptr, now);
    if (channel == m_path.rtcpChannel) TakeRtcp(bytes, payload.size(), nullptr, now);
    return RtpPacketFate::OtherChannel;
}

// `from` is null for an interleaved frame: the RTSP connection is the camera.
RtpPacketFate RtpReceiver::TakeRtp(const std::uint8_t* data, std::size_t size, const SocketAddress* from, Micros now) {
    auto packet = ParseRtpPacket(data, size);
    if (!packet.ok()) return RtpPacketFate::NotRtp;
    if (packet.value().payloadType != m_payloadType) {
        ++m_wrongPayloadType;
        return RtpPacketFate::WrongPayloadType;
    }
    if (!from) return AcceptOrHold(packet.value(), data, size, now);
    const std::uint64_t tookOver = m_source.Counters().cameraTookOver;
    const RtpHeaderIds ids{packet.value().ssrc, packet.value().sequence, packet.value().timestamp};
    const RtpVerdict verdict = m_source.Judge(*from, ids, data, size, now);
    // The camera's own address (or a proven sender) after another's packets
    // were taken: its numbering is not theirs.
    if (m_source.Counters().cameraTookOver != tookOver && m_codec) m_codec->Reset();
    TakeReleased(now);
    switch (verdict) {
    case RtpVerdict::Drop:
        if (!m_source.Locked()) ++m_sourceDropsUnlocked;
        return RtpPacketFate::DroppedBySource;
    case RtpVerdict::Held:
        return RtpPacketFate::HeldBack;
    case RtpVerdict::Take:
        break;
    }
    return AcceptOrHold(packet.value(), data, size, now);
}

// What another address sent while the camera's own was silent, in its
// order, once the source rules have taken that address.
void RtpReceiver::TakeReleased(Micros now) {
    HeldRtp held;
    while (m_source.PopReleased(held)) {
        auto packet = ParseRtpPacket(held.bytes.data(), held.bytes.size());
        if (!packet.ok()) continue;
        AcceptOrHold(packet.value(), held.bytes.data(), held.bytes.size(), now);
        m_tookHeld = true;
    }
}

RtpPacketFate RtpReceiver::Accept(const RtpPacket& packet, Micros now) {
    if (!m_stats.HasSource() || m_stats.Ssrc() != packet.ssrc) m_stats.Reset(packet.ssrc);
    m_stats.OnPacket(packet, now);
    if (m_codec) m_codec->Push(packet, now);
    m_anyRtp = true;
    m_lastRtp = now;
    // A packet held for a missing predecessor waits at most the depacketiser's
    // hold time after the last arrival.
    m_pollUntil = now + m_settings.depacketizer.maxHoldUs;
    if (!m_lastPoll) m_lastPoll = now;
    TakePictures(now);
    return RtpPacketFate::Taken;
}

void RtpReceiver::TakeRtcp(const std::uint8_t* data, std::size_t size, const SocketAddress* from, Micros now) {
    auto report = ParseRtcpCompound(data, size);
    if (!report.ok()) return;
    const std::uint32_t sender = report.value().hasSenderReport ? report.value().senderReport.ssrc : report.value().byeSsrc;
    if (from && !m_source.TakeRtcp(*from, sender)) return;
    if (report.value().hasSenderReport) m_stats.OnSenderReport(report.value().senderReport.ntpTimestamp, now);
    if (report.value().hasBye && (!m_stats.HasSource() || report.value().byeSsrc == m_stats.Ssrc())) m_bye = true;
    if (m_bye && m_started) SetFailure(ReceptionFailureKind::SessionEnded, "camera ended the session (RTCP BYE)");
}

void RtpReceiver::Start(Micros now) {
    m_started = true;
    m_lastRtp = std::max(m_lastRtp, now);
    m_lastPicture = now;
    CheckDelivery(now);
}

void RtpReceiver::OnTimer(Micros now) {
    if (m_source.NextDeadline() && now >= *m_source.NextDeadline()) {
        m_source.Poll(now);
        TakeReleased(now);
    }
    if (PollDue() && now >= m_lastPoll + m_settings.pollInterval) {
        m_lastPoll = now;
        if (m_codec) m_codec->Poll(now);
        TakePictures(now);
        if (now > m_pollUntil) m_pollUntil = 0;
    }
    CheckDelivery(now);
}

void RtpReceiver::CheckDelivery(Micros now) {
    if (!m_started) return;
    if (m_bye) SetFailure(ReceptionFailureKind::SessionEnded, "camera ended the session (RTCP BYE)");
    // A start time from another thread may lie behind the last packet's.
    if (now > m_lastRtp && now - m_lastRtp > m_settings.noRtpTimeout)
        SetFailure(ReceptionFailureKind::NoRtp, m_anyRtp
                                                    ? "RTP from camera stopped arriving for " + DurationText(m_settings.noRtpTimeout)
                                                    : "no RTP from camera for " + DurationText(m_settings.noRtpTimeout));
    if (now > m_lastPicture && now - m_lastPicture > m_settings.noPictureTimeout)
        SetFailure(ReceptionFailureKind::NoPicture, "no whole picture from camera for " + DurationText(m_settings.noPictureTimeout));
}

void RtpReceiver::SetFailure(ReceptionFailureKind kind, std::string text) {
    if (!m_failure) m_failure = ReceptionFailure{kind, std::move(text)};
}

// Times follow the RTP clock from the first picture handed out; a new
// source continues where the old one stopped.
void RtpReceiver::StampTime(std::uint32_t ssrc, std::uint32_t timestamp, Sample& sample) {
    if (!m_haveTimestamp) {
        m_haveTimestamp = true;
    } else if (ssrc == m_lastSsrc) {
        m_elapsedTicks += static_cast<std::int32_t>(timestamp - m_lastTimestamp);
        if (m_elapsedTicks < 0) m_elapsedTicks = 0;
    }
    m_lastTimestamp = timestamp;
    m_lastSsrc = ssrc;
    sample.start100ns = static_cast<std::uint64_t>(m_elapsedTicks) * 10000000ull / m_clockRate;
    sample.stop100ns = sample.start100ns;
}

// Each picture becomes a sample here, whole: the codec gives its type (and
// whether it decodes alone) with its bytes, and this adds its time. From
// here on it is only queued, dropped or delivered.
void RtpReceiver::TakePictures(Micros now) {
    if (!m_codec) return;
    CodecPicture picture;
    while (m_codec->PopPicture(picture)) {
        ++m_pictures.pictures;
        const PictureKind kind = m_codec->Classify(picture);
        if (!m_firstPictureSeen && kind != PictureKind::ConfigOnly) {
            m_firstPictureSeen = true;
            m_firstPictureDamaged = kind == PictureKind::Damaged;
        }
        if (kind == PictureKind::Damaged ? !m_codec->sizeKnown() : !m_codec->LearnFormat(picture)) {
            ++m_pictures.beforeSize;
            continue;
        }
        const bool whole = kind == PictureKind::Key || kind == PictureKind::Predicted;
        if (whole) m_wholePicture = true;
        const std::uint32_t ssrc = picture.ssrc, timestamp = picture.rtpTimestamp;
        Sample sample = m_codec->MakeSample(std::move(picture), kind);
        StampTime(ssrc, timestamp, sample);
        if (kind == PictureKind::Damaged) ++m_pictures.damaged;
        else if (kind == PictureKind::ConfigOnly) ++m_pictures.configOnly;
        else if (IsUsableSample(sample)) ++m_pictures.usable;
        else ++m_pictures.withoutReference;
        if (whole) m_lastPicture = now;
        m_pending.Push(std::move(sample));
    }
}

bool RtpReceiver::TakeSample(Sample& out) { return m_pending.Pop(out); }

std::optional<ByteVector> RtpReceiver::TakeReport(Micros now) {
    if (!m_stats.HasSource() || !m_havePath || !m_path.canReport) return std::nullopt;
    if (now < m_lastReport + m_settings.reportInterval) return std::nullopt;
    m_lastReport = now;
    const ReportBlock block = m_stats.MakeReportBlock(now);
    auto packet = BuildReceiverReport(m_path.ourSsrc, &block, m_path.cname);
    if (!packet.ok()) return std::nullopt;
    return std::move(packet.value());
}

Micros RtpReceiver::NextDeadline() const {
    Micros next = 0;
    auto consider = [&next](Micros at) {
        if (at && (!next || at < next)) next = at;
    };
    if (PollDue()) consider(m_lastPoll + m_settings.pollInterval);
    if (auto held = m_source.NextDeadline()) consider(std::max<Micros>(*held, 1));
    if (m_stats.HasSource() && m_havePath && m_path.canReport) consider(m_lastReport + m_settings.reportInterval);
    if (m_started && !m_failure) {
        consider(m_lastRtp + m_settings.noRtpTimeout + 1);
        consider(m_lastPicture + m_settings.noPictureTimeout + 1);
    }
    return next;
}

ReceptionCounters RtpReceiver::counters() const {
    ReceptionCounters counters;
    counters.source = m_droppedSources;
    counters.source += m_source.Counters();
    counters.wrongPayloadType = m_wrongPayloadType;
    counters.frames = m_frames;
    counters.pendingDropped = m_pending.dropped();
    counters.pendingUnreferenced = m_pending.unreferenced();
    counters.pictures = m_pictures.pictures;
    counters.usable = m_pictures.usable;
    counters.damaged = m_pictures.damaged;
    counters.withoutReference = m_pictures.withoutReference;
    counters.configOnly = m_pictures.configOnly;
    counters.beforeSize = m_pictures.beforeSize;
    if (m_codec) {
        const DepacketizerCounters stream = m_codec->Stats();
        counters.packets = stream.packets;
        counters.sequenceGaps = stream.lost;
        counters.reordered = stream.reordered;
        counters.duplicates = stream.duplicates;
        counters.late = stream.late;
        counters.depacketizerOverflow = m_codec->Overflowed();
    }
    return counters;
}

}  // namespace media
