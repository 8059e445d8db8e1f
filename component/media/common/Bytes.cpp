/*
 * Takes bit fields out of a byte span one bit at a time.
 */
#include "component/media/common/Bytes.h"

namespace media {

bool BitReader::Read(unsigned count, std::uint32_t& value)
{
    // A refused read leaves value untouched and moves to the end, so every later read fails too.
    if (count == 0 || count > 32 || count > BitsLeft()) {
        m_position = m_bits;
        return false;
    }
    std::uint32_t result = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t byte = m_data[m_position / 8];
        const unsigned bit = (byte >> (7 - (m_position % 8))) & 1u;
        result = (result << 1) | bit;
        ++m_position;
    }
    value = result;
    return true;
}

}  // namespace media
