// Rtcp.h: the RTCP a receiving client needs (RFC 3550 section 6).
//   RtpReceptionStats     per-source counters: loss, extended highest sequence, jitter, last SR
//   ReportBlock           one reception report block (section 6.4.1)
//   BuildReceiverReport   compound packet RR + SDES CNAME, ready to send
//   ParseRtcpCompound     what the camera sends us: SR sender info, BYE
//
// Times are the caller's monotonic clock in microseconds (nowUs); nothing here
// reads a clock itself, so the whole of it runs under tests and fuzzers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "component/media/common/Bytes.h"
#include "component/media/common/Result.h"
#include "component/media/rtp/Rtp.h"

namespace media {

struct ReportBlock {
    std::uint32_t ssrc = 0;               // the source this block reports on
    std::uint8_t fractionLost = 0;        // since the previous report, in 1/256
    std::int32_t cumulativeLost = 0;      // clamped to the 24-bit signed field
    std::uint32_t extendedHighestSequence = 0;
    std::uint32_t jitter = 0;             // interarrival jitter in RTP timestamp units
    std::uint32_t lastSenderReport = 0;   // LSR: middle 32 bits of the last SR's NTP time, 0 if none
    std::uint32_t delaySinceLastSenderReport = 0;  // DLSR, 1/65536 s, 0 if no SR yet
};

// Reception statistics for one source, after RFC 3550 appendices A.3 and A.8.
// The socket layer calls OnPacket for every RTP packet it accepted from the
// camera (before reordering), OnSenderReport for every SR, and MakeReportBlock
// when its RTCP interval comes round. A jump of the sequence numbers beyond
// 3000 ahead or 100 behind is ignored until the next packet confirms it as a
// restart of the sender's numbering (appendix A.1); another SSRC starts afresh.
class RtpReceptionStats {
public:
    // clockRate: the RTP timestamp clock (90000 for video). Must not be 0.
    explicit RtpReceptionStats(std::uint32_t clockRate = 90000);

    // Forgets everything and starts counting for a new source (SSRC change).
    void Reset(std::uint32_t ssrc);
    void OnPacket(const RtpPacket& packet, std::uint64_t nowUs);
    // ntpTimestamp: the SR's 64-bit NTP time, as ParseRtcpCompound gives it.
    void OnSenderReport(std::uint64_t ntpTimestamp, std::uint64_t nowUs);
    // Builds a block and starts a new interval for "fraction lost".
    ReportBlock MakeReportBlock(std::uint64_t nowUs);

    bool HasSource() const { return m_started; }
    std::uint32_t Ssrc() const { return m_ssrc; }
    std::uint64_t PacketsReceived() const { return m_received; }

private:
    std::uint32_t m_clockRate;
    std::uint32_t m_ssrc = 0;
    bool m_started = false;
    SequenceExtender m_sequence;
    std::int64_t m_baseSequence = 0;
    bool m_haveBadSequence = false;
    std::uint16_t m_badSequence = 0;   // the number that would confirm a restart
    std::uint64_t m_received = 0;
    std::int64_t m_expectedPrior = 0;
    std::uint64_t m_receivedPrior = 0;
    bool m_haveTransit = false;
    std::int64_t m_lastTransit = 0;
    std::uint64_t m_jitterQ4 = 0;   // jitter * 16, as appendix A.8 keeps it
    bool m_haveSenderReport = false;
    std::uint32_t m_lastSenderReport = 0;
    std::uint64_t m_senderReportArrivalUs = 0;
};

// CNAMEs longer than this are refused: the SDES item length is one byte.
constexpr std::size_t kMaxCnameBytes = 255;

// RR (PT 201) with the given blocks (0 or 1 of them here), followed by SDES
// (PT 202) with one chunk carrying our CNAME, padded to 32 bits as the
// compound packet requires. Invalid when the CNAME is empty or too long.
Result<ByteVector> BuildReceiverReport(std::uint32_t ourSsrc, const ReportBlock* block,
                                       const std::string& cname);

struct SenderInfo {
    std::uint32_t ssrc = 0;
    std::uint64_t ntpTimestamp = 0;   // 32.32 fixed point seconds since 1900
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
};

struct RtcpSummary {
    bool hasSenderReport = false;
    SenderInfo senderReport;          // the first SR in the compound packet
    bool hasBye = false;
    std::uint32_t byeSsrc = 0;        // first SSRC named by the BYE
};

// Walks a compound RTCP datagram by its length fields (RFC 3550 section 6.1):
// every packet must have version 2 and fit; unknown packet types are skipped.
// Invalid names the packet and offset that broke.
Result<RtcpSummary> ParseRtcpCompound(const std::uint8_t* data, std::size_t size);

}  // namespace media
