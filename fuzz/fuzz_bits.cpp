// BitReader against a model: the data as a plain list of bits and a
// position. The input is a count n, n operation bytes, then the data; each
// operation reads 1..32 bits (or 0 and 33 and more, which must fail): any
// count, a short one, or one bit. What must hold: every value is the model's
// bits, MSB first; a read past the end fails and leaves the reader
// exhausted, its position at the end and nothing left.
#include "component/media/common/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t ops = data[0] < size - 1 ? data[0] : size - 1;
    const std::uint8_t* script = data + 1;
    const std::uint8_t* bytes = script + ops;
    const std::size_t length = size - 1 - ops;
    std::vector<bool> bits;
    for (std::size_t i = 0; i < length; ++i)
        for (int b = 7; b >= 0; --b) bits.push_back((bytes[i] >> b) & 1);
    media::BitReader reader(bytes, length);
    std::size_t position = 0;
    for (std::size_t i = 0; i < ops; ++i) {
        const unsigned kind = script[i] >> 6, count = script[i] & 63;
        const std::size_t left = bits.size() - position;
        bool ok = false;
        {
            std::uint32_t value = 0xDEADBEEF;
            const unsigned n = kind == 0 ? count : kind == 1 ? count & 7 : kind == 2 ? 1 : count & 31;
            ok = reader.Read(n, value);
            const bool expected = n >= 1 && n <= 32 && n <= left;
            if (ok != expected) __builtin_trap();
            if (ok) {
                std::uint32_t model = 0;
                for (unsigned k = 0; k < n; ++k) model = model << 1 | bits[position + k];
                if (value != model) __builtin_trap();
                position += n;
            }
        }
        if (!ok) position = bits.size();
        if (reader.BitPosition() != position || reader.ByteOffset() != position / 8 ||
            reader.BitsLeft() != bits.size() - position)
            __builtin_trap();
    }
    return 0;
}
