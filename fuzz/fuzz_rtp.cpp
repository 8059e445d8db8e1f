// RTP header and RTCP compound parsing, plus the reception statistics fed
// whatever parses, so their arithmetic sees hostile numbers too.
#include <cstddef>
#include <cstdint>

#include "component/media/rtp/Rtcp.h"
#include "component/media/rtp/Rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto packet = media::ParseRtpPacket(data, size);
    if (packet.ok()) {
        const media::RtpPacket& p = packet.value();
        // The payload must lie inside the datagram.
        if (p.payload < data || p.payload + p.payloadSize > data + size)
            __builtin_trap();
        media::RtpReceptionStats stats;
        stats.OnPacket(p, 0);
        stats.OnPacket(p, p.timestamp);
        media::ReportBlock block = stats.MakeReportBlock(1000000);
        (void)media::BuildReceiverReport(p.ssrc, &block, "fuzz");
    }
    const auto rtcp = media::ParseRtcpCompound(data, size);
    if (rtcp.ok() && rtcp.value().hasSenderReport) {
        media::RtpReceptionStats stats;
        stats.OnSenderReport(rtcp.value().senderReport.ntpTimestamp, 5);
        (void)stats.MakeReportBlock(rtcp.value().senderReport.rtpTimestamp);
    }
    return 0;
}
