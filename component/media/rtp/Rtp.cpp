#include "component/media/rtp/Rtp.h"

#include "component/media/common/Bytes.h"

namespace media {

namespace {
constexpr std::size_t kFixedHeaderBytes = 12;
}

Result<RtpPacket> ParseRtpPacket(const std::uint8_t* data, std::size_t size)
{
    if (size < kFixedHeaderBytes)
        return Invalid{size, "RTP fixed header (12 bytes)"};
    RtpPacket packet;
    const unsigned version = data[0] >> 6;
    if (version != 2)
        return Invalid{0, "RTP version (must be 2)"};
    const bool padding = (data[0] & 0x20) != 0;
    packet.hasExtension = (data[0] & 0x10) != 0;
    packet.csrcCount = data[0] & 0x0F;
    packet.marker = (data[1] & 0x80) != 0;
    packet.payloadType = data[1] & 0x7F;
    packet.sequence = ReadBe16(data + 2);
    packet.timestamp = ReadBe32(data + 4);
    packet.ssrc = ReadBe32(data + 8);

    std::size_t offset = kFixedHeaderBytes;
    for (unsigned i = 0; i < packet.csrcCount; ++i) {
        if (size - offset < 4)
            return Invalid{offset, "RTP CSRC list"};
        packet.csrc[i] = ReadBe32(data + offset);
        offset += 4;
    }
    if (packet.hasExtension) {
        // RFC 3550 5.3.1: 16-bit profile field, 16-bit length in 32-bit words
        // not counting this 4-byte header.
        if (size - offset < 4)
            return Invalid{offset, "RTP header extension header"};
        packet.extensionProfile = ReadBe16(data + offset);
        const std::size_t extensionBytes = std::size_t(ReadBe16(data + offset + 2)) * 4;
        offset += 4;
        if (size - offset < extensionBytes)
            return Invalid{offset, "RTP header extension body"};
        offset += extensionBytes;
    }
    std::size_t end = size;
    if (padding) {
        // RFC 3550 5.1: the last octet counts the padding, itself included.
        // Zero cannot be (the count byte is padding); more than what follows
        // the header means a broken sender.
        const std::size_t count = data[size - 1];
        if (count == 0)
            return Invalid{size - 1, "RTP padding count (zero)"};
        if (count > size - offset)
            return Invalid{size - 1, "RTP padding count (longer than the payload)"};
        packet.paddingBytes = count;
        end = size - count;
    }
    packet.payload = data + offset;
    packet.payloadSize = end - offset;
    return packet;
}

std::int64_t SequenceExtender::Extend(std::uint16_t seq) const
{
    if (!m_started)
        return std::int64_t(seq) + 65536;
    const std::uint16_t highest16 = static_cast<std::uint16_t>(m_highest & 0xFFFF);
    return m_highest + SequenceDistance(highest16, seq);
}

std::int64_t SequenceExtender::Accept(std::uint16_t seq)
{
    const std::int64_t extended = Extend(seq);
    if (!m_started || extended > m_highest) {
        m_highest = extended;
        m_started = true;
    }
    return extended;
}

}  // namespace media
