#include "component/media/video/Jpeg.h"

#include "component/media/common/Bytes.h"

#include <cstring>

namespace media {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kTem = 0x01;

bool IsStartOfFrame(std::uint8_t marker)
{
    // C4 (DHT), C8 (JPG, reserved) and CC (DAC) share the range but are no frames.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsStandalone(std::uint8_t marker)
{
    return marker == kTem || (marker >= 0xD0 && marker <= 0xD7);
}

enum class Step { Marker, NeedMore, Broken };

// Reads the marker at pos (skipping fill bytes FF FF, T.81 B.1.1.2).
// On success pos is just past the marker code.
Step ReadMarker(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::uint8_t& marker,
                Invalid& error)
{
    if (pos >= size)
        return Step::NeedMore;
    if (data[pos] != 0xFF) {
        error = Invalid{pos, "JPEG marker (expected FF between segments)"};
        return Step::Broken;
    }
    while (pos < size && data[pos] == 0xFF)
        ++pos;
    if (pos >= size)
        return Step::NeedMore;
    marker = data[pos++];
    if (marker == 0x00) {
        error = Invalid{pos - 1, "JPEG marker (FF 00 outside entropy-coded data)"};
        return Step::Broken;
    }
    return Step::Marker;
}

// The length field of the segment whose marker ends just before pos.
Step ReadLength(const std::uint8_t* data, std::size_t size, std::size_t pos, std::size_t& length, Invalid& error)
{
    if (size - pos < 2)
        return Step::NeedMore;
    length = ReadBe16(data + pos);
    if (length < 2) {
        error = Invalid{pos, "JPEG segment length (less than 2)"};
        return Step::Broken;
    }
    return Step::Marker;
}

// From the first byte after an SOS header, through entropy-coded data, to the
// FF of the next marker that is neither stuffing (FF 00), fill nor RSTn.
bool SkipEntropyCodedData(const std::uint8_t* data, std::size_t size, std::size_t& pos)
{
    for (std::size_t i = pos; i + 1 < size; ++i) {
        // memchr: most of a picture is scan data, and FF is rare in it.
        const void* ff = std::memchr(data + i, 0xFF, size - 1 - i);
        if (!ff)
            return false;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - data);
        const std::uint8_t next = data[i + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
            continue;
        if (next == 0xFF)
            continue;  // fill: the marker starts at a later FF
        pos = i;
        return true;
    }
    return false;
}

}  // namespace

Result<JpegFrameInfo> ParseJpegFrameHeader(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < 2; ++i) {
        if (i == size)
            return Incomplete{};
        if (data[i] != (i == 0 ? 0xFF : kSoi))
            return Invalid{i, "JPEG start of image (FF D8)"};
    }
    std::size_t pos = 2;
    Invalid error;
    for (;;) {
        const std::size_t markerAt = pos;
        std::uint8_t marker = 0;
        Step step = ReadMarker(data, size, pos, marker, error);
        if (step == Step::NeedMore)
            return Incomplete{};
        if (step == Step::Broken)
            return error;
        if (IsStandalone(marker))
            continue;
        if (marker == kSoi)
            return Invalid{markerAt, "JPEG segment (second SOI before the frame header)"};
        if (marker == kEoi)
            return Invalid{markerAt, "JPEG frame header (EOI before any SOF)"};
        if (marker == kSos)
            return Invalid{markerAt, "JPEG frame header (SOS before any SOF)"};
        std::size_t length = 0;
        step = ReadLength(data, size, pos, length, error);
        if (step == Step::NeedMore)
            return Incomplete{};
        if (step == Step::Broken)
            return error;
        if (IsStartOfFrame(marker)) {
            if (length < 8)
                return Invalid{pos, "JPEG frame header length (less than 8)"};
            if (size - pos < length)
                return Incomplete{};
            JpegFrameInfo info;
            info.sofMarker = marker;
            info.sofOffset = markerAt;
            info.precision = data[pos + 2];
            info.height = ReadBe16(data + pos + 3);
            info.width = ReadBe16(data + pos + 5);
            info.components = data[pos + 7];
            if (length < 8 + 3 * std::size_t(info.components))
                return Invalid{pos, "JPEG frame header length (shorter than its components)"};
            if (info.height == 0)
                return Invalid{pos + 3, "JPEG frame height (zero: size deferred to DNL)"};
            if (info.width == 0)
                return Invalid{pos + 5, "JPEG frame width (zero)"};
            if (info.components == 0)
                return Invalid{pos + 7, "JPEG frame components (zero)"};
            return info;
        }
        // APPn (an EXIF thumbnail with its own SOF in APP1), DQT, DHT, COM, ...:
        // skipped whole by length.
        if (size - pos < length)
            return Incomplete{};
        pos += length;
    }
}

namespace {

// From the SOI at data[0] through segments and scans to the end of its EOI.
Result<std::size_t> WalkToEndOfImage(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < 2; ++i) {
        if (i == size)
            return Incomplete{};
        if (data[i] != (i == 0 ? 0xFF : kSoi))
            return Invalid{i, "JPEG start of image (FF D8)"};
    }
    std::size_t pos = 2;
    bool sawFrame = false;
    bool sawScan = false;
    Invalid error;
    for (;;) {
        const std::size_t markerAt = pos;
        std::uint8_t marker = 0;
        Step step = ReadMarker(data, size, pos, marker, error);
        if (step == Step::NeedMore)
            return Incomplete{};
        if (step == Step::Broken)
            return error;
        if (IsStandalone(marker))
            continue;
        if (marker == kSoi)
            return Invalid{markerAt, "JPEG segment (second SOI inside the picture)"};
        if (marker == kEoi) {
            if (!sawScan)
                return Invalid{markerAt, "JPEG end of image (no scan before it)"};
            return pos;
        }
        std::size_t length = 0;
        step = ReadLength(data, size, pos, length, error);
        if (step == Step::NeedMore)
            return Incomplete{};
        if (step == Step::Broken)
            return error;
        if (size - pos < length)
            return Incomplete{};
        if (IsStartOfFrame(marker))
            sawFrame = true;
        pos += length;
        if (marker == kSos) {
            if (!sawFrame)
                return Invalid{markerAt, "JPEG scan (SOS before any SOF)"};
            sawScan = true;
            if (!SkipEntropyCodedData(data, size, pos))
                return Incomplete{};
        }
    }
}

}  // namespace

Result<JpegExtent> FindWholeJpeg(const std::uint8_t* data, std::size_t size)
{
    Result<std::size_t> end = WalkToEndOfImage(data, size);
    if (end.invalid())
        return end.error();
    if (!end.ok())
        return Incomplete{};
    JpegExtent extent;
    extent.length = end.value();
    for (std::size_t i = extent.length; i < size; ++i) {
        if (data[i] != 0)
            return Invalid{i, "JPEG picture (bytes after EOI other than zero padding)"};
    }
    extent.trailingZeros = size - extent.length;
    return extent;
}

Result<JpegPicture> FindJpegPicture(const std::uint8_t* data, std::size_t size)
{
    std::size_t soi = 0;
    while (soi + 1 < size && !(data[soi] == 0xFF && data[soi + 1] == kSoi))
        ++soi;
    if (soi + 1 >= size)
        return Invalid{size, "JPEG start of image (no FF D8)"};
    Result<std::size_t> end = WalkToEndOfImage(data + soi, size - soi);
    if (end.invalid())
        return Invalid{soi + end.error().offset, end.error().what};
    if (!end.ok())
        return Incomplete{};
    return JpegPicture{soi, end.value()};
}

}  // namespace media
