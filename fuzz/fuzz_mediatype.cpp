// The media type reader; whatever it accepts must write back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/media/common/MediaType.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto read = media::ReadMediaType(data, size);
    if (!read.ok())
        return 0;
    const auto written = media::WriteMediaType(read.value());
    if (!written.ok() || written.value().size() != size || std::memcmp(written.value().data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
