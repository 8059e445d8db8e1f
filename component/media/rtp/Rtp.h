// Rtp.h: the RTP fixed header (RFC 3550 section 5.1) and sequence-number arithmetic.
//   RtpPacket           one parsed datagram; the payload points into the caller's bytes
//   ParseRtpPacket      header, CSRC list, header extension and padding, all bounds-checked
//   SequenceDistance    signed distance between two 16-bit sequence numbers
//   SequenceExtender    16-bit sequence numbers to a monotonic 64-bit count across wraps
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/media/common/Result.h"

namespace media {

struct RtpPacket {
    bool marker = false;
    std::uint8_t payloadType = 0;     // 7 bits
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::uint8_t csrcCount = 0;
    std::uint32_t csrc[15] = {};
    bool hasExtension = false;
    std::uint16_t extensionProfile = 0;  // "defined by profile" field; the extension itself is skipped
    std::size_t paddingBytes = 0;        // stripped from the payload (the count byte included)

    // The payload, with header, extension and padding removed. It points into
    // the buffer given to ParseRtpPacket and is valid as long as that buffer is.
    const std::uint8_t* payload = nullptr;
    std::size_t payloadSize = 0;
};

// One whole UDP datagram. A datagram is never "incomplete": anything short or
// inconsistent is Invalid with the offset of the field that did not fit
// (version other than 2, CSRC list or extension past the end, a padding count
// of zero or larger than what follows the header).
Result<RtpPacket> ParseRtpPacket(const std::uint8_t* data, std::size_t size);

// Signed distance from 'from' to 'to' modulo 2^16: positive when 'to' comes
// later, negative when it is older. Valid for distances up to +-32767.
inline int SequenceDistance(std::uint16_t from, std::uint16_t to)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

// Extends 16-bit sequence numbers across wraps (RFC 3550 appendix A.1 keeps
// a cycle count the same way). The first number seen extends to itself plus
// 2^16, so a packet reordered from before it still gets a positive value.
class SequenceExtender {
public:
    // Extended value of seq, judged against the highest seen so far. Does not
    // advance the highest: call Accept for a packet that was taken.
    std::int64_t Extend(std::uint16_t seq) const;
    // Extends seq and raises the highest when it is newer. Returns the extended value.
    std::int64_t Accept(std::uint16_t seq);
    void Reset() { m_started = false; m_highest = 0; }

    bool Started() const { return m_started; }
    std::int64_t Highest() const { return m_highest; }

private:
    bool m_started = false;
    std::int64_t m_highest = 0;
};

}  // namespace media
