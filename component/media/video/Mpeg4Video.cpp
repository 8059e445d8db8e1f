/*
 * Finds start codes in MPEG-4 Visual bytes, sorts access units by their first VOP, parses VOL
 * headers bit by bit and picks the picture size a stream is described by. The span functions all
 * step through FindStartCode, resuming three bytes after each hit. ChoosePictureFormat sits on
 * top: it bounds the picture with ConfigurationBytes, then runs FindAndParseVol, and through it
 * ParseVolHeader, on both sources. Nothing is kept between calls. Incomplete means that more bytes
 * could still give an answer, Invalid that the bytes present are wrong, with the offset counted
 * from the start of the span passed in.
 */
#include "component/media/video/Mpeg4Video.h"

#include "component/media/common/Bytes.h"

namespace media {

namespace {

bool IsVolCode(std::uint8_t code)
{
    return code >= mpeg4::kVolFirst && code <= mpeg4::kVolLast;
}

// Bits of vop_time_increment and fixed_vop_time_increment: enough for
// resolution - 1, and at least one (14496-2 6.3.3).
unsigned TimeIncrementBits(std::uint32_t resolution)
{
    unsigned bits = 1;
    // Values run from 0 to resolution - 1, so the loop stops at the first power of two that
    // reaches the resolution: 25 gives 5 bits (32 >= 25), 32 also gives 5, and 1 keeps the minimum
    // of 1.
    while (bits < 16 && (1u << bits) < resolution)
        ++bits;
    return bits;
}

// Reads a field of the VOL; turns running out of bytes into Incomplete and
// a zero marker bit into Invalid at the marker's byte.
class VolReader {
public:
    VolReader(const std::uint8_t* data, std::size_t size) : m_bits(data, size) {}

    bool Field(unsigned count, std::uint32_t& value, const char* what)
    {
        // A failure is sticky: later reads return false without touching the bits, so the position
        // and name of the first failure survive until Error is called.
        if (m_failed)
            return false;
        const std::size_t at = m_bits.ByteOffset();
        if (!m_bits.Read(count, value)) {
            m_failed = true;
            m_incomplete = true;
            m_at = at;
            m_what = what;
            return false;
        }
        return true;
    }

    bool Flag(bool& flag, const char* what)
    {
        std::uint32_t v = 0;
        if (!Field(1, v, what))
            return false;
        flag = v != 0;
        return true;
    }

    bool Marker(const char* what)
    {
        std::uint32_t v = 0;
        // Taken before the read, since reading the marker may move the reader on to the next byte
        // and the error has to name the byte that held it.
        const std::size_t at = m_bits.ByteOffset();
        if (!Field(1, v, what))
            return false;
        if (v != 1)
            return Fail(at, what);
        return true;
    }

    // Records a value that was read but is not allowed. Clearing m_incomplete makes Error report
    // Invalid, and the constant false lets a caller return the result directly.
    bool Fail(std::size_t at, const char* what)
    {
        m_failed = true;
        m_incomplete = false;
        m_at = at;
        m_what = what;
        return false;
    }

    std::size_t ByteOffset() const { return m_bits.ByteOffset(); }

    // Meaningful only after a read or Fail has returned false. Incomplete carries no position, so
    // m_at and m_what reach the caller only for Invalid.
    template <typename T>
    Result<T> Error() const
    {
        if (m_incomplete)
            return Incomplete{};
        return Invalid{m_at, std::string("MPEG-4 VOL header: ") + m_what};
    }

private:
    BitReader m_bits;
    bool m_failed = false;
    bool m_incomplete = false;
    std::size_t m_at = 0;
    const char* m_what = "";
};

}  // namespace

std::size_t FindStartCode(const std::uint8_t* data, std::size_t size, std::size_t from)
{
    // Written as i + 2 < size because size - 2 would wrap for spans shorter than two bytes; an
    // empty span is never dereferenced.
    for (std::size_t i = from; i + 2 < size; ++i) {
        // A byte above 1 belongs to no prefix, so the search jumps past it: in 00 00 05 00 00 01
        // it goes from 0 straight to 3. A zero there may still begin a prefix, so 00 00 00 01
        // advances by one and matches at 1.
        if (data[i + 2] > 1) {
            i += 2;  // none of the three can start a prefix ending here
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    }
    return size;
}

Result<Mpeg4AccessUnitInfo> ClassifyAccessUnit(const std::uint8_t* data, std::size_t size)
{
    Mpeg4AccessUnitInfo info;
    bool anyStartCode = false;
    for (std::size_t at = FindStartCode(data, size, 0); at < size; at = FindStartCode(data, size, at + 3)) {
        // A prefix with no value byte after it makes the whole unit Invalid, even if a VOL was
        // found earlier; FindAndParseVol treats the same cut as Incomplete.
        if (at + 3 >= size)
            return Invalid{at, "MPEG-4 start code value"};
        anyStartCode = true;
        const std::uint8_t code = data[at + 3];
        // Only the first VOL is recorded, and one placed after the first VOP is not seen because
        // the scan returns at that VOP.
        if (IsVolCode(code) && !info.hasVol) {
            info.hasVol = true;
            info.volOffset = at;
        } else if (code == mpeg4::kVop) {
            if (at + 4 >= size)
                return Invalid{at + 4, "MPEG-4 vop_coding_type"};
            info.vopOffset = at;
            // vop_coding_type is the top two bits of the byte after the start code: 0x10 gives 0
            // (intra), 0x56 gives 1 (predicted).
            info.vopCodingType = data[at + 4] >> 6;
            info.kind = info.vopCodingType == 0 ? Mpeg4AccessUnitKind::IntraVop : Mpeg4AccessUnitKind::OtherVop;
            return info;
        }
    }
    if (!anyStartCode)
        return Invalid{0, "MPEG-4 start code (none in the access unit)"};
    return info;
}

std::size_t ConfigurationBytes(const std::uint8_t* data, std::size_t size)
{
    // The condition ends the loop both when no start code is left and when a prefix is cut at the
    // end; either way the whole span counts as configuration. A span that begins with a VOP gives
    // 0.
    for (std::size_t at = FindStartCode(data, size, 0); at + 3 < size; at = FindStartCode(data, size, at + 3)) {
        const std::uint8_t code = data[at + 3];
        if (code == mpeg4::kGroupOfVop || code == mpeg4::kVop)
            return at;
    }
    return size;
}

Result<Mpeg4VolHeader> ParseVolHeader(const std::uint8_t* data, std::size_t size)
{
    // The start code itself: a cut prefix is still arriving, anything else is wrong.
    static const std::uint8_t kPrefix[3] = {0, 0, 1};
    // The length is tested before each byte is read, so 00 00 alone is Incomplete while 00 00 02
    // is Invalid at 2. Passing the loop proves size >= 4, which keeps size - 4 below from
    // wrapping.
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == size)
            return Incomplete{};
        if (i < 3 ? data[i] != kPrefix[i] : !IsVolCode(data[i]))
            return Invalid{i, "MPEG-4 VOL start code (00 00 01 20..2F)"};
    }

    Mpeg4VolHeader vol;
    vol.startCode = data[3];
    VolReader r(data + 4, size - 4);
    std::uint32_t v = 0;
    // The reader counts from the byte after the start code, so Invalid offsets are moved by 4 to
    // count from data: a bad marker in reader byte 5 is reported at 9.
    auto error = [&]() {
        Result<Mpeg4VolHeader> e = r.Error<Mpeg4VolHeader>();
        if (e.invalid())
            return Result<Mpeg4VolHeader>(Invalid{e.error().offset + 4, e.error().what});
        return e;
    };

    // From here the reads must follow bitstream order exactly. Each optional group is read only
    // when its flag is set, since one field too many or too few shifts everything after it,
    // including the size.
    if (!r.Flag(vol.randomAccessibleVol, "random_accessible_vol") ||
        !r.Field(8, v, "video_object_type_indication"))
        return error();
    vol.videoObjectTypeIndication = static_cast<std::uint8_t>(v);

    if (!r.Flag(vol.isObjectLayerIdentifier, "is_object_layer_identifier"))
        return error();
    if (vol.isObjectLayerIdentifier) {
        if (!r.Field(4, v, "video_object_layer_verid"))
            return error();
        vol.verid = static_cast<std::uint8_t>(v);
        if (!r.Field(3, v, "video_object_layer_priority"))
            return error();
        vol.priority = static_cast<std::uint8_t>(v);
    }

    if (!r.Field(4, v, "aspect_ratio_info"))
        return error();
    vol.aspectRatioInfo = static_cast<std::uint8_t>(v);
    if (vol.aspectRatioInfo == 0xF) {
        if (!r.Field(8, v, "par_width"))
            return error();
        vol.parWidth = static_cast<std::uint8_t>(v);
        if (!r.Field(8, v, "par_height"))
            return error();
        vol.parHeight = static_cast<std::uint8_t>(v);
    }

    if (!r.Flag(vol.volControlParameters, "vol_control_parameters"))
        return error();
    if (vol.volControlParameters) {
        if (!r.Field(2, v, "chroma_format"))
            return error();
        vol.chromaFormat = static_cast<std::uint8_t>(v);
        if (!r.Flag(vol.lowDelay, "low_delay") || !r.Flag(vol.vbvParameters, "vbv_parameters"))
            return error();
        if (vol.vbvParameters) {
            std::uint32_t first = 0, latter = 0;
            if (!r.Field(15, first, "first_half_bit_rate") || !r.Marker("marker after first_half_bit_rate") ||
                !r.Field(15, latter, "latter_half_bit_rate") || !r.Marker("marker after latter_half_bit_rate"))
                return error();
            // The marker between the halves is checked and left out of the value: halves 1 and 5
            // give 32768 + 5 = 32773. The three joined values take 30, 18 and 26 bits, so each
            // fits in 32.
            vol.bitRate = (first << 15) | latter;
            if (!r.Field(15, first, "first_half_vbv_buffer_size") ||
                !r.Marker("marker after first_half_vbv_buffer_size") ||
                !r.Field(3, latter, "latter_half_vbv_buffer_size"))
                return error();
            vol.vbvBufferSize = (first << 3) | latter;
            if (!r.Field(11, first, "first_half_vbv_occupancy") ||
                !r.Marker("marker after first_half_vbv_occupancy") ||
                !r.Field(15, latter, "latter_half_vbv_occupancy") ||
                !r.Marker("marker after latter_half_vbv_occupancy"))
                return error();
            vol.vbvOccupancy = (first << 15) | latter;
        }
    }

    if (!r.Field(2, v, "video_object_layer_shape"))
        return error();
    vol.shape = static_cast<Mpeg4VolShape>(v);
    // verid stays 1 when the stream does not signal it, and then the four extension bits are not
    // read.
    if (vol.shape == Mpeg4VolShape::Grayscale && vol.verid != 1) {
        if (!r.Field(4, v, "video_object_layer_shape_extension"))
            return error();
        vol.shapeExtension = static_cast<std::uint8_t>(v);
    }

    if (!r.Marker("marker before vop_time_increment_resolution"))
        return error();
    const std::size_t resolutionAt = r.ByteOffset();
    if (!r.Field(16, v, "vop_time_increment_resolution"))
        return error();
    if (v == 0) {
        r.Fail(resolutionAt, "vop_time_increment_resolution (zero)");
        return error();
    }
    vol.vopTimeIncrementResolution = static_cast<std::uint16_t>(v);
    // Must be set before fixed_vop_time_increment is read, because it is that field's width. Zero
    // was refused above, so the resolution is at least 1 here.
    vol.vopTimeIncrementBits = TimeIncrementBits(v);
    if (!r.Marker("marker after vop_time_increment_resolution") || !r.Flag(vol.fixedVopRate, "fixed_vop_rate"))
        return error();
    if (vol.fixedVopRate) {
        if (!r.Field(vol.vopTimeIncrementBits, v, "fixed_vop_time_increment"))
            return error();
        vol.fixedVopTimeIncrement = static_cast<std::uint16_t>(v);
    }

    if (vol.shape != Mpeg4VolShape::Rectangular)
        return vol;  // no size in the header; the caller reports the shape

    if (!r.Marker("marker before video_object_layer_width"))
        return error();
    const std::size_t widthAt = r.ByteOffset();
    if (!r.Field(13, v, "video_object_layer_width"))
        return error();
    vol.width = static_cast<std::uint16_t>(v);
    if (!r.Marker("marker after video_object_layer_width"))
        return error();
    const std::size_t heightAt = r.ByteOffset();
    if (!r.Field(13, v, "video_object_layer_height"))
        return error();
    vol.height = static_cast<std::uint16_t>(v);
    if (!r.Marker("marker after video_object_layer_height"))
        return error();
    // The zero checks wait until the last marker has been read, so a cut header gives Incomplete
    // and a misplaced field shows up as a marker error first. hasSize therefore implies that both
    // dimensions are between 1 and 8191.
    if (vol.width == 0) {
        r.Fail(widthAt, "video_object_layer_width (zero)");
        return error();
    }
    if (vol.height == 0) {
        r.Fail(heightAt, "video_object_layer_height (zero)");
        return error();
    }
    vol.hasSize = true;
    return vol;
}

Result<Mpeg4VolHeader> FindAndParseVol(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t at = FindStartCode(data, size, 0); at < size; at = FindStartCode(data, size, at + 3)) {
        if (at + 3 >= size)
            return Incomplete{};
        if (!IsVolCode(data[at + 3]))
            continue;
        // The first VOL settles the result; a later one is not tried if this one fails. Its
        // offsets are moved by at, so an error at 9 in a VOL starting at 20 is reported at 29.
        Result<Mpeg4VolHeader> vol = ParseVolHeader(data + at, size - at);
        if (vol.invalid())
            return Invalid{vol.error().offset + at, vol.error().what};
        return vol;
    }
    return Incomplete{};
}

Result<Mpeg4PictureFormat> ChoosePictureFormat(const std::uint8_t* sdpConfig, std::size_t sdpConfigSize,
                                               const std::uint8_t* picture, std::size_t pictureSize)
{
    // Starting from Incomplete makes an absent config= look like one without a size. Parse errors
    // on either side also count only as no size and are not passed on.
    Result<Mpeg4VolHeader> sdpVol = Incomplete{};
    if (sdpConfig && sdpConfigSize)
        sdpVol = FindAndParseVol(sdpConfig, sdpConfigSize);
    const bool sdpSized = sdpVol.ok() && sdpVol.value().hasSize;

    std::size_t headers = 0;
    Result<Mpeg4VolHeader> inBandVol = Incomplete{};
    if (picture && pictureSize) {
        headers = ConfigurationBytes(picture, pictureSize);
        // Searching only the first headers bytes keeps a VOL behind the first GOV or VOP from
        // deciding the size.
        inBandVol = FindAndParseVol(picture, headers);
    }
    const bool inBandSized = inBandVol.ok() && inBandVol.value().hasSize;

    Mpeg4PictureFormat format;
    if (inBandSized) {
        const Mpeg4VolHeader& vol = inBandVol.value();
        // With config= at 8191 x 8191 and an in-band 640 x 480, the in-band VOL wins and
        // sdpDisagrees is set. Without a sized config= it wins too, but nothing disagrees. Equal
        // sizes fall through to config=, even if other VOL fields differ.
        const bool same = sdpSized && sdpVol.value().width == vol.width && sdpVol.value().height == vol.height;
        if (!same) {
            format.source = Mpeg4FormatSource::InBand;
            format.width = vol.width;
            format.height = vol.height;
            format.inBandConfigBytes = headers;
            format.sdpDisagrees = sdpSized;
            return format;
        }
    }
    // Equal sizes imply a sized config=, so this is reached without one only when the picture gave
    // no size either.
    if (!sdpSized)
        return Incomplete{};
    format.source = Mpeg4FormatSource::Sdp;
    format.width = sdpVol.value().width;
    format.height = sdpVol.value().height;
    return format;
}

}  // namespace media
