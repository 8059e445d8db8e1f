// JPEG frame header, whole-picture check and the picture inside surrounding bytes.
#include <cstddef>
#include <cstdint>

#include "component/media/video/Jpeg.h"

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
    const auto picture = media::FindJpegPicture(data, size);
    if (picture.ok() && (picture.value().offset + picture.value().length > size || picture.value().length < 4 ||
                         data[picture.value().offset + picture.value().length - 1] != 0xD9))
        __builtin_trap();
    if (whole.ok() && !(picture.ok() && picture.value().offset == 0 && picture.value().length == whole.value().length))
        __builtin_trap();  // a whole picture is found the same way with nothing around it
    return 0;
}
