// Bytes.h: small helpers shared by the binary parsers.
//   ReadBe16 / ReadBe32 / ReadLe16 / ReadLe32   fixed-width reads (caller has checked the bounds)
//   AppendBe16 / AppendBe32 / AppendLe16 / AppendLe32   writes onto a byte vector
//   BitReader   MSB-first bit reader over a span that never reads past its end
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

using ByteVector = std::vector<std::uint8_t>;

inline std::uint16_t ReadBe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t ReadBe32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline std::uint16_t ReadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline void AppendBe16(ByteVector& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline void AppendBe32(ByteVector& out, std::uint32_t v)
{
    AppendBe16(out, static_cast<std::uint16_t>(v >> 16));
    AppendBe16(out, static_cast<std::uint16_t>(v));
}

inline void AppendLe16(ByteVector& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void AppendLe32(ByteVector& out, std::uint32_t v)
{
    AppendLe16(out, static_cast<std::uint16_t>(v));
    AppendLe16(out, static_cast<std::uint16_t>(v >> 16));
}

// Reads bit fields most significant bit first, as ISO/IEC 14496-2 writes them.
// A read past the end fails and leaves the reader exhausted; the parser built on
// it turns that failure into Invalid{offset, field} with ByteOffset().
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_bits(size * 8) {}

    // Reads 1..32 bits into value. False if fewer bits remain.
    bool Read(unsigned count, std::uint32_t& value);

    std::size_t BitPosition() const { return m_position; }
    std::size_t ByteOffset() const { return m_position / 8; }
    std::size_t BitsLeft() const { return m_bits - m_position; }

private:
    const std::uint8_t* m_data;
    std::size_t m_bits;
    std::size_t m_position = 0;
};

}  // namespace media
