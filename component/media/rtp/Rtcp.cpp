#include "component/media/rtp/Rtcp.h"

#include <cstdlib>

namespace media {

namespace {

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kSourceDescription = 202;
constexpr std::uint8_t kGoodbye = 203;
constexpr std::uint8_t kSdesCname = 1;

// RFC 3550 appendix A.1: a jump this far ahead, or this far back, is a
// restart of the sender's numbering, believed once the next packet follows it.
constexpr int kMaxDropout = 3000;
constexpr int kMaxMisorder = 100;

std::uint64_t ToClockUnits(std::uint64_t us, std::uint32_t clockRate)
{
    // Split so that the product cannot overflow for any plausible uptime.
    return (us / 1000000) * clockRate + (us % 1000000) * clockRate / 1000000;
}

}  // namespace

RtpReceptionStats::RtpReceptionStats(std::uint32_t clockRate) : m_clockRate(clockRate ? clockRate : 90000) {}

void RtpReceptionStats::Reset(std::uint32_t ssrc)
{
    const std::uint32_t clockRate = m_clockRate;
    *this = RtpReceptionStats(clockRate);
    m_ssrc = ssrc;
}

void RtpReceptionStats::OnPacket(const RtpPacket& packet, std::uint64_t nowUs)
{
    if (!m_started || packet.ssrc != m_ssrc) {
        Reset(packet.ssrc);
        m_started = true;
        m_baseSequence = m_sequence.Accept(packet.sequence);
    } else {
        const int distance = SequenceDistance(static_cast<std::uint16_t>(m_sequence.Highest() & 0xFFFF),
                                              packet.sequence);
        if (distance > kMaxDropout || distance < -kMaxMisorder) {
            if (m_haveBadSequence && packet.sequence == m_badSequence) {
                // Two in a row after the jump: the sender restarted its numbering.
                const std::uint32_t ssrc = m_ssrc;
                Reset(ssrc);
                m_started = true;
                m_baseSequence = m_sequence.Accept(static_cast<std::uint16_t>(packet.sequence - 1));
                m_sequence.Accept(packet.sequence);
                m_received = 1;  // the packet before, counted here
            } else {
                m_haveBadSequence = true;
                m_badSequence = static_cast<std::uint16_t>(packet.sequence + 1);
                return;
            }
        } else {
            m_haveBadSequence = false;
            m_sequence.Accept(packet.sequence);
        }
    }
    ++m_received;

    // Interarrival jitter, RFC 3550 appendix A.8, in timestamp units and
    // modulo 2^32 like the timestamps themselves.
    const std::uint32_t arrival = static_cast<std::uint32_t>(ToClockUnits(nowUs, m_clockRate));
    const std::uint32_t transit = arrival - packet.timestamp;
    if (m_haveTransit) {
        const std::int32_t d = static_cast<std::int32_t>(transit - m_lastTransit);
        const std::uint64_t magnitude = d < 0 ? std::uint64_t(-std::int64_t(d)) : std::uint64_t(d);
        m_jitterQ4 = m_jitterQ4 + magnitude - ((m_jitterQ4 + 8) >> 4);
    }
    m_haveTransit = true;
    m_lastTransit = transit;
}

void RtpReceptionStats::OnSenderReport(std::uint64_t ntpTimestamp, std::uint64_t nowUs)
{
    m_haveSenderReport = true;
    m_lastSenderReport = static_cast<std::uint32_t>(ntpTimestamp >> 16);
    m_senderReportArrivalUs = nowUs;
}

ReportBlock RtpReceptionStats::MakeReportBlock(std::uint64_t nowUs)
{
    ReportBlock block;
    block.ssrc = m_ssrc;
    if (m_started) {
        const std::int64_t expected = m_sequence.Highest() - m_baseSequence + 1;
        std::int64_t lost = expected - std::int64_t(m_received);
        // 24-bit signed field (duplicates can make it negative).
        if (lost > 0x7FFFFF)
            lost = 0x7FFFFF;
        if (lost < -0x800000)
            lost = -0x800000;
        block.cumulativeLost = static_cast<std::int32_t>(lost);

        const std::int64_t expectedInterval = expected - m_expectedPrior;
        const std::int64_t receivedInterval = std::int64_t(m_received - m_receivedPrior);
        const std::int64_t lostInterval = expectedInterval - receivedInterval;
        m_expectedPrior = expected;
        m_receivedPrior = m_received;
        if (expectedInterval > 0 && lostInterval > 0)
            block.fractionLost = static_cast<std::uint8_t>((lostInterval << 8) / expectedInterval);

        // The extended highest sequence number: cycles in the upper half. Our
        // extender starts one cycle up (see SequenceExtender), so take it off.
        block.extendedHighestSequence = static_cast<std::uint32_t>(m_sequence.Highest() - 65536);
        block.jitter = static_cast<std::uint32_t>(m_jitterQ4 >> 4);
    }
    if (m_haveSenderReport) {
        block.lastSenderReport = m_lastSenderReport;
        const std::uint64_t delayUs = nowUs > m_senderReportArrivalUs ? nowUs - m_senderReportArrivalUs : 0;
        const std::uint64_t delay = (delayUs / 1000000) * 65536 + (delayUs % 1000000) * 65536 / 1000000;
        block.delaySinceLastSenderReport = delay > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(delay);
    }
    return block;
}

Result<ByteVector> BuildReceiverReport(std::uint32_t ourSsrc, const ReportBlock* block, const std::string& cname)
{
    if (cname.empty())
        return Invalid{0, "RTCP SDES CNAME (empty)"};
    if (cname.size() > kMaxCnameBytes)
        return Invalid{kMaxCnameBytes, "RTCP SDES CNAME (longer than 255 bytes)"};

    ByteVector out;
    const unsigned blocks = block ? 1 : 0;
    out.push_back(static_cast<std::uint8_t>(0x80 | blocks));
    out.push_back(kReceiverReport);
    AppendBe16(out, static_cast<std::uint16_t>(1 + 6 * blocks));  // 32-bit words minus one
    AppendBe32(out, ourSsrc);
    if (block) {
        AppendBe32(out, block->ssrc);
        const std::uint32_t lost24 = static_cast<std::uint32_t>(block->cumulativeLost) & 0xFFFFFF;
        AppendBe32(out, (std::uint32_t(block->fractionLost) << 24) | lost24);
        AppendBe32(out, block->extendedHighestSequence);
        AppendBe32(out, block->jitter);
        AppendBe32(out, block->lastSenderReport);
        AppendBe32(out, block->delaySinceLastSenderReport);
    }

    // SDES with one chunk: SSRC, CNAME item, then the null item(s) that end
    // the chunk and pad it to a 32-bit boundary (RFC 3550 6.5).
    const std::size_t sdesStart = out.size();
    out.push_back(0x81);
    out.push_back(kSourceDescription);
    AppendBe16(out, 0);  // patched below
    AppendBe32(out, ourSsrc);
    out.push_back(kSdesCname);
    out.push_back(static_cast<std::uint8_t>(cname.size()));
    out.insert(out.end(), cname.begin(), cname.end());
    out.push_back(0);
    while ((out.size() - sdesStart) % 4 != 0)
        out.push_back(0);
    const std::size_t words = (out.size() - sdesStart) / 4 - 1;
    out[sdesStart + 2] = static_cast<std::uint8_t>(words >> 8);
    out[sdesStart + 3] = static_cast<std::uint8_t>(words);
    return out;
}

Result<RtcpSummary> ParseRtcpCompound(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return Invalid{0, "RTCP compound packet (empty)"};
    RtcpSummary summary;
    std::size_t offset = 0;
    while (offset < size) {
        if (size - offset < 4)
            return Invalid{offset, "RTCP packet header"};
        const std::uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2)
            return Invalid{offset, "RTCP version (must be 2)"};
        const unsigned count = p[0] & 0x1F;
        const std::uint8_t type = p[1];
        const std::size_t length = (std::size_t(ReadBe16(p + 2)) + 1) * 4;
        if (length > size - offset)
            return Invalid{offset + 2, "RTCP packet length (past the end of the datagram)"};
        if (type == kSenderReport && !summary.hasSenderReport) {
            if (length < 28)
                return Invalid{offset + 2, "RTCP sender report (shorter than its sender info)"};
            summary.hasSenderReport = true;
            summary.senderReport.ssrc = ReadBe32(p + 4);
            summary.senderReport.ntpTimestamp = (std::uint64_t(ReadBe32(p + 8)) << 32) | ReadBe32(p + 12);
            summary.senderReport.rtpTimestamp = ReadBe32(p + 16);
            summary.senderReport.packetCount = ReadBe32(p + 20);
            summary.senderReport.octetCount = ReadBe32(p + 24);
        } else if (type == kGoodbye && !summary.hasBye) {
            summary.hasBye = true;
            if (count > 0) {
                if (length < 8)
                    return Invalid{offset + 2, "RTCP BYE (shorter than its SSRC list)"};
                summary.byeSsrc = ReadBe32(p + 4);
            }
        }
        offset += length;
    }
    return summary;
}

}  // namespace media
