// Jpeg.h: the few facts we need from a JPEG picture (ITU-T T.81 annex B).
//   JpegFrameInfo          picture size and kind from the frame header (SOFn)
//   ParseJpegFrameHeader   walks marker segments from SOI by their lengths to the SOF
//   JpegExtent             where a whole picture ends
//   FindWholeJpeg          SOI ... scans ... EOI, with trailing zero padding allowed
//   JpegPicture / FindJpegPicture  the picture inside bytes that carry more than it
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/media/common/Result.h"

namespace media {

struct JpegFrameInfo {
    std::uint8_t sofMarker = 0xC0;   // C0..CF without C4, C8, CC: C0 baseline, C2 progressive, ...
    std::uint8_t precision = 8;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t components = 0;
    std::size_t sofOffset = 0;       // offset of the FF of the SOF marker
};

// The frame header of the main picture. Segments are skipped by their length,
// so the SOF of an EXIF (APP1) or JFXX (APP0) thumbnail is never taken; fill
// bytes FF FF and standalone markers (TEM, RSTn) are passed over; reaching SOS
// or EOI before any SOF is Invalid. Incomplete when the span ends before the
// SOF is whole (a picture still arriving). A frame height of 0 (to be given
// by a DNL segment later) is Invalid: no camera stream we take does that.
Result<JpegFrameInfo> ParseJpegFrameHeader(const std::uint8_t* data, std::size_t size);

struct JpegExtent {
    std::size_t length = 0;          // up to and including the EOI marker
    std::size_t trailingZeros = 0;   // zero bytes after EOI up to the end of the span
};

// Checks that data is one whole picture: SOI, segments, one or more scans
// (entropy-coded data walked over FF 00 stuffing and RSTn), EOI, then nothing
// but zero padding (some cameras pad each multipart part). Incomplete when the
// EOI is missing (a truncated picture), Invalid for anything else after EOI or
// a damaged segment structure.
Result<JpegExtent> FindWholeJpeg(const std::uint8_t* data, std::size_t size);

struct JpegPicture {
    std::size_t offset = 0;  // of the FF of its SOI
    std::size_t length = 0;  // SOI up to and including EOI
};

// The picture in bytes a camera sent around it: from the first SOI, walked
// as FindWholeJpeg walks it, to its own EOI. What comes before the SOI (a
// CRLF) and after the EOI (fill bytes, padding, the next part's line end)
// is not picture, whatever a Content-Length said. Incomplete when the walk
// reaches the end before an EOI (a picture cut short), Invalid when there is
// no SOI or the segment structure is damaged.
Result<JpegPicture> FindJpegPicture(const std::uint8_t* data, std::size_t size);

}  // namespace media
