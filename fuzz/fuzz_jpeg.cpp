// JPEG frame header and whole-picture check.
#include <cstddef>
#include <cstdint>

#include "component/media/Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto frame = media::ParseJpegFrameHeader(data, size);
    if (frame.ok() && (frame.value().width == 0 || frame.value().height == 0 || frame.value().sofOffset >= size))
        __builtin_trap();
    if (frame.invalid() && frame.error().offset > size)
        __builtin_trap();
    const auto whole = media::FindWholeJpeg(data, size);
    if (whole.ok() && whole.value().length + whole.value().trailingZeros != size)
        __builtin_trap();
    return 0;
}
