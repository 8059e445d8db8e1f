// Mpeg4Video.h: MPEG-4 Visual (ISO/IEC 14496-2) elementary stream headers.
//   FindStartCode          next 00 00 01 xx in a span
//   ClassifyAccessUnit     intra VOP / other VOP / configuration only
//   ConfigurationBytes     the VOS/VO/VOL headers in front of the first GOV or VOP
//   Mpeg4VolHeader         video_object_layer() up to the picture size
//   ParseVolHeader         one VOL starting at its start code
//   FindAndParseVol        the first VOL anywhere in a span
//   ChoosePictureFormat    config= or the VOL sent with the pictures: which describes them
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/media/common/Result.h"

namespace media {

// Start code values (the byte after 00 00 01), 14496-2 table 6-3.
namespace mpeg4 {
constexpr std::uint8_t kVideoObjectFirst = 0x00;  // 00..1F video_object_start_code
constexpr std::uint8_t kVideoObjectLast = 0x1F;
constexpr std::uint8_t kVolFirst = 0x20;          // 20..2F video_object_layer_start_code
constexpr std::uint8_t kVolLast = 0x2F;
constexpr std::uint8_t kVisualObjectSequence = 0xB0;
constexpr std::uint8_t kVisualObjectSequenceEnd = 0xB1;
constexpr std::uint8_t kUserData = 0xB2;
constexpr std::uint8_t kGroupOfVop = 0xB3;
constexpr std::uint8_t kVisualObject = 0xB5;
constexpr std::uint8_t kVop = 0xB6;
}  // namespace mpeg4

// Offset of the next "00 00 01" at or after 'from'; 'size' when there is none
// (a prefix cut at the end of the span is not reported).
std::size_t FindStartCode(const std::uint8_t* data, std::size_t size, std::size_t from);

enum class Mpeg4AccessUnitKind {
    IntraVop,     // a VOP with vop_coding_type 0 (I)
    OtherVop,     // a P, B or S VOP
    ConfigOnly,   // VOS/VO/VOL/GOV/user data, no VOP
};

struct Mpeg4AccessUnitInfo {
    Mpeg4AccessUnitKind kind = Mpeg4AccessUnitKind::ConfigOnly;
    int vopCodingType = -1;        // 0 I, 1 P, 2 B, 3 S; -1 when there is no VOP
    std::size_t vopOffset = 0;     // offset of the first VOP start code
    bool hasVol = false;
    std::size_t volOffset = 0;     // offset of the first VOL start code
};

// Invalid when the bytes hold no start code at all, or end inside the two
// bits of vop_coding_type after a VOP start code.
Result<Mpeg4AccessUnitInfo> ClassifyAccessUnit(const std::uint8_t* data, std::size_t size);

// Length of the configuration headers at the start of the span: everything up
// to the first GOV or VOP start code (the whole span if there is none).
std::size_t ConfigurationBytes(const std::uint8_t* data, std::size_t size);

enum class Mpeg4VolShape : std::uint8_t {
    Rectangular = 0,
    Binary = 1,
    BinaryOnly = 2,
    Grayscale = 3,
};

struct Mpeg4VolHeader {
    std::uint8_t startCode = 0x20;          // 0x20..0x2F
    bool randomAccessibleVol = false;
    std::uint8_t videoObjectTypeIndication = 0;
    bool isObjectLayerIdentifier = false;
    std::uint8_t verid = 1;                 // video_object_layer_verid, 1 when not signalled
    std::uint8_t priority = 0;
    std::uint8_t aspectRatioInfo = 0;       // 0xF: extended PAR below
    std::uint8_t parWidth = 0;
    std::uint8_t parHeight = 0;
    bool volControlParameters = false;
    std::uint8_t chromaFormat = 0;
    bool lowDelay = false;
    bool vbvParameters = false;
    std::uint32_t bitRate = 0;              // first_half << 15 | latter_half, units of 400 bit/s
    std::uint32_t vbvBufferSize = 0;        // first_half << 3 | latter_half, units of 16384 bit
    std::uint32_t vbvOccupancy = 0;         // first_half << 15 | latter_half, units of 64 bit
    Mpeg4VolShape shape = Mpeg4VolShape::Rectangular;
    std::uint8_t shapeExtension = 0;        // grayscale shape, verid != 1
    std::uint16_t vopTimeIncrementResolution = 0;
    bool fixedVopRate = false;
    std::uint16_t fixedVopTimeIncrement = 0;
    unsigned vopTimeIncrementBits = 0;      // ceil(log2(resolution)), at least 1
    bool hasSize = false;                   // only for rectangular shape
    std::uint16_t width = 0;                // 13 bits
    std::uint16_t height = 0;
};

// data starts at the "00 00 01 2x" of a VOL. Every marker bit is checked, so a
// field read at the wrong position shows up as Invalid at the byte of the
// marker; Incomplete when the span ends before the height's marker. A VOL of
// another shape than rectangular is returned with hasSize false.
Result<Mpeg4VolHeader> ParseVolHeader(const std::uint8_t* data, std::size_t size);

// The first VOL start code anywhere in data, parsed. Incomplete when there is
// none yet (or it is cut), Invalid when it does not parse.
Result<Mpeg4VolHeader> FindAndParseVol(const std::uint8_t* data, std::size_t size);

enum class Mpeg4FormatSource {
    Sdp,     // the SDP's config= (hex-decoded)
    InBand,  // the headers in front of a picture's VOP
};

struct Mpeg4PictureFormat {
    Mpeg4FormatSource source = Mpeg4FormatSource::Sdp;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // For InBand: the configuration headers at the start of the picture
    // (ConfigurationBytes of it), to be taken as the stream's configuration.
    std::size_t inBandConfigBytes = 0;
    // config= named a size and the pictures' own VOL named another.
    bool sdpDisagrees = false;
};

// The size and configuration that describe the pictures the camera sends.
// The VOL in band, sent with the intra VOPs the decoder starts from, is what
// a decoder uses; a config= that names another size (a camera that writes
// its maximum, 8191 x 8191, or a size it no longer encodes) must not decide
// the size reported. So: the in-band VOL where there is one with a size and
// config= has none or names another size; else config='s VOL. `picture` is
// one access unit (null or empty for none yet); only the headers in front of
// its first GOV or VOP count. Incomplete while neither gives a size: wait for
// a picture with a VOL.
Result<Mpeg4PictureFormat> ChoosePictureFormat(const std::uint8_t* sdpConfig, std::size_t sdpConfigSize,
                                               const std::uint8_t* picture, std::size_t pictureSize);

}  // namespace media
