// MPEG-4 Visual start codes, access unit classification and the VOL.
#include <cstddef>
#include <cstdint>

#include "component/media/video/Mpeg4Video.h"

// Gives the same bytes to each parser separately, so a rejection by one does not keep the others
// from running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto kind = media::ClassifyAccessUnit(data, size);
    // The byte after the four at vopOffset must exist: with size 10, offset 5 passes and 6 traps.
    if (kind.ok() && kind.value().vopCodingType >= 0 && kind.value().vopOffset + 4 >= size)
        __builtin_trap();
    // An error offset equal to size is allowed, as input can fail at its end.
    if (kind.invalid() && kind.error().offset > size)
        __builtin_trap();
    const std::size_t config = media::ConfigurationBytes(data, size);
    if (config > size)
        __builtin_trap();
    const auto vol = media::FindAndParseVol(data, size);
    if (vol.ok() && vol.value().hasSize && (vol.value().width == 0 || vol.value().height == 0))
        __builtin_trap();
    if (vol.invalid() && vol.error().offset > size)
        __builtin_trap();
    (void)media::ParseVolHeader(data, size);
    return 0;
}
