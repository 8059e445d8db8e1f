// MPEG-4 Visual headers (ISO/IEC 14496-2 6.2): start codes, access unit
// classification and the VOL up to the picture size. Real streams come from
// ffmpeg (tests/data/mpeg4/generate.sh); the VOL variants no encoder at hand
// writes (VBV parameters, fixed VOP rate, other shapes, the short form
// without identifiers) are built bit by bit below.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/media/common/Bytes.h"
#include "component/media/video/Mpeg4Video.h"
#include "tests/component/media/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using media::Mpeg4AccessUnitKind;
using media::Mpeg4VolHeader;
using media::Mpeg4VolShape;

// Forwards to the shared test data helper. Callers that index into the result first assert that it
// is not empty or check a known byte, so a wrong file shows up there.
Bytes ReadData(const std::string& name)
{
    return testdata::ReadBytes(name);
}

// Takes two hex digits per output byte. The bound `i + 1 < size` means an empty string gives no
// bytes and a lone last digit is dropped; a pair that does not start with a hex digit makes
// std::stoi throw, which fails the test.
Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One stream file and the header values expected from it. The brace initialisers in the table
// below depend on the order of these fields, so a new field belongs at the end or needs every row
// changed.
struct StreamCase {
    const char* file;
    unsigned width, height;
    unsigned objectType, verid;
    // The PAR pair is carried in the header only when aspect is 0xF, the extended form. For other
    // codes the parser is expected to leave both at 0, as in the 12:11 row, where code 2 alone
    // names the ratio.
    unsigned aspect, parWidth, parHeight;
    bool lowDelay;
    // incrementBits follows from resolution: it is the smallest width, at least 1, whose power of
    // two reaches the resolution. 25 needs 5 bits (16 < 25 <= 32) and 30000 needs 15 (16384 <
    // 30000 <= 32768).
    unsigned resolution, incrementBits;
};

TEST(Mpeg4Vol, RealStreamsAtSeveralSizes)
{
    const StreamCase cases[] = {
        {"mpeg4/color_176x144.m4v", 176, 144, 1, 1, 1, 0, 0, true, 25, 5},
        {"mpeg4/color_640x480.m4v", 640, 480, 1, 1, 1, 0, 0, true, 25, 5},
        {"mpeg4/color_1280x720.m4v", 1280, 720, 1, 1, 1, 0, 0, true, 25, 5},
        {"mpeg4/color_642x482.m4v", 642, 482, 1, 1, 1, 0, 0, true, 25, 5},
        {"mpeg4/color_8x8.m4v", 8, 8, 1, 1, 1, 0, 0, true, 25, 5},
        {"mpeg4/ntsc_320x240.m4v", 320, 240, 1, 1, 1, 0, 0, true, 30000, 15},
        {"mpeg4/par_5_3_352x288.m4v", 352, 288, 1, 1, 0xF, 5, 3, true, 25, 5},
        {"mpeg4/par_12_11_352x288.m4v", 352, 288, 1, 1, 2, 0, 0, true, 25, 5},
        // B-VOPs: advanced simple profile, verid 5, low_delay off.
        {"mpeg4/testsrc_ipb_176x144.m4v", 176, 144, 17, 5, 1, 0, 0, false, 25, 5},
    };
    // The file name is streamed into each check because all rows share one test body. The ASSERT
    // lines end the whole test, so rows after a file that is missing or does not parse are not
    // tried.
    for (const StreamCase& c : cases) {
        const Bytes stream = ReadData(c.file);
        ASSERT_FALSE(stream.empty()) << c.file;
        const auto r = media::FindAndParseVol(stream.data(), stream.size());
        // The error text is read only when the result is invalid. A result that is neither ok nor
        // invalid is incomplete and has no error to print.
        ASSERT_TRUE(r.ok()) << c.file << ": " << (r.invalid() ? r.error().what : "incomplete");
        const Mpeg4VolHeader& v = r.value();
        EXPECT_TRUE(v.hasSize) << c.file;
        EXPECT_EQ(v.width, c.width) << c.file;
        EXPECT_EQ(v.height, c.height) << c.file;
        EXPECT_EQ(v.videoObjectTypeIndication, c.objectType) << c.file;
        EXPECT_TRUE(v.isObjectLayerIdentifier) << c.file;
        EXPECT_EQ(v.verid, c.verid) << c.file;
        EXPECT_EQ(v.priority, 1) << c.file;
        EXPECT_EQ(v.aspectRatioInfo, c.aspect) << c.file;
        EXPECT_EQ(v.parWidth, c.parWidth) << c.file;
        EXPECT_EQ(v.parHeight, c.parHeight) << c.file;
        EXPECT_TRUE(v.volControlParameters) << c.file;
        EXPECT_EQ(v.chromaFormat, 1) << c.file;
        EXPECT_EQ(v.lowDelay, c.lowDelay) << c.file;
        EXPECT_FALSE(v.vbvParameters) << c.file;
        EXPECT_EQ(v.shape, Mpeg4VolShape::Rectangular) << c.file;
        EXPECT_EQ(v.vopTimeIncrementResolution, c.resolution) << c.file;
        EXPECT_EQ(v.vopTimeIncrementBits, c.incrementBits) << c.file;
    }
}

TEST(Mpeg4Vol, ConfigFromAnSdp)
{
    // config= of the SDP ffmpeg wrote for tests/data/rtp/mpeg4_176x144.rtp.
    const Bytes config = FromHex(
        "000001B001000001B58913000001000000012000C48D8800CD0584121443000001B24C61766335392E33372E313030");
    const auto r = media::FindAndParseVol(config.data(), config.size());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().width, 176);
    EXPECT_EQ(r.value().height, 144);
    // Nothing but headers and user data is present, with no GOV or VOP start code to stop at, so
    // the configuration runs to the very end of the span.
    EXPECT_EQ(media::ConfigurationBytes(config.data(), config.size()), config.size());
    const auto kind = media::ClassifyAccessUnit(config.data(), config.size());
    ASSERT_TRUE(kind.ok());
    EXPECT_EQ(kind.value().kind, Mpeg4AccessUnitKind::ConfigOnly);
    EXPECT_TRUE(kind.value().hasVol);
    EXPECT_EQ(kind.value().volOffset, 15u);  // after VOS (5 bytes), visual object (6), video object (4)
}

TEST(Mpeg4Vol, EveryCutOfARealVolIsIncomplete)
{
    const Bytes stream = ReadData("mpeg4/color_642x482.m4v");
    // The same offset the SDP test expects: 5 + 6 + 4 bytes of VOS, visual object and video object
    // come before the VOL. The check of the fourth start code byte below guards this constant if
    // the file is ever generated again.
    const std::size_t vol = 15;
    ASSERT_EQ(stream[vol + 3], 0x20);
    // 77 bits from random_accessible_vol to the marker after the height: the
    // header is whole with 10 bytes after the start code.
    const auto whole = media::ParseVolHeader(stream.data() + vol, 14);
    ASSERT_TRUE(whole.ok());
    // Cuts below 4 end inside the start code, the others inside the fields. At n = 13 nine bytes
    // (72 bits) follow the start code and the last fields before the end of the size are still
    // missing. Each cut has to read as incomplete and not invalid, so that a caller knows to wait
    // for more data.
    for (std::size_t n = 0; n < 14; ++n) {
        const auto r = media::ParseVolHeader(stream.data() + vol, n);
        EXPECT_TRUE(r.incomplete()) << n << (r.invalid() ? r.error().what : "");
    }
}

// Writes bit fields MSB first, as the VOL carries them.
class BitWriter {
public:
    // Appends the low `count` bits of value, highest first; bits above `count` are ignored and a
    // count of 0 writes nothing. The count may not exceed 32, the width of value. On a fresh
    // writer Put(3, 5) writes 101 and leaves the byte 0xA0 with m_bit at 3. It returns the writer
    // so that calls can be chained in field order.
    BitWriter& Put(unsigned count, std::uint32_t value)
    {
        for (unsigned i = count; i-- > 0;) {
            // A new byte is opened only when a bit is about to go into it, so a writer that stands
            // on a byte boundary has no empty byte at its end.
            if (m_bit == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> m_bit);
            m_bit = (m_bit + 1) % 8;
        }
        return *this;
    }
    // Counts the bits written so far, which is also the position of the next one. With one byte
    // open and m_bit at 3 this is 8 - 5 = 3; at m_bit 0 the last byte is full and nothing is
    // subtracted.
    std::size_t Bits() const { return m_bytes.size() * 8 - (m_bit ? 8 - m_bit : 0); }
    // Pads the last byte and returns a copy of the bytes. After the bits 101 the padding is 0
    // 1111, giving 0xAF. With seven bits used the zero alone fills the byte, and on a byte
    // boundary nothing is added, so a second call returns the same bytes.
    Bytes Finish()
    {
        // Stuffing as after a header: a zero then ones to the byte boundary.
        if (m_bit != 0) {
            Put(1, 0);
            while (m_bit != 0)
                Put(1, 1);
        }
        return m_bytes;
    }

private:
    Bytes m_bytes;
    // Next free bit in the last byte, counted from the most significant end. 0 means that the next
    // Put opens a new byte.
    unsigned m_bit = 0;
};

// Parameters of a VOL to build; markers[i] false writes a zero into marker i.
struct VolSpec {
    // The defaults equal what the parser is expected to report for fields that are absent: verid
    // 1, priority 0, and zero for the PAR, VBV and increment values. That lets the variant test
    // compare the header with the spec directly, whether or not a field was written.
    bool identifier = false;
    unsigned verid = 1, priority = 0;
    unsigned aspect = 1, parWidth = 0, parHeight = 0;
    bool control = false;
    unsigned chroma = 1;
    bool lowDelay = true;
    bool vbv = false;
    std::uint32_t bitRate = 0, bufferSize = 0, occupancy = 0;
    // Written as two bits; 0 is the rectangular shape, the one that carries a size. shapeExtension
    // reaches the stream only for shape 3 with a verid other than 1.
    unsigned shape = 0, shapeExtension = 0;
    unsigned resolution = 25;
    bool fixed = false;
    unsigned increment = 0;
    unsigned width = 176, height = 144;
    // Markers are counted from 0 in the order they are written, so -1 matches none and every
    // marker is written as 1. The index depends on the other fields: marker 0 is the first VBV
    // marker when vbv is set, and otherwise the one after the shape.
    int zeroMarker = -1;  // index of a marker bit written as 0
};

// Writes the VOL fields in stream order, leaving out the optional ones the spec turns off. If
// markerBits is given, the bit position of each marker, counted from the start code, is appended
// to it. Values are not checked, which lets the tests build headers with forbidden ones such as a
// zero width.
Bytes BuildVol(const VolSpec& s, std::vector<std::size_t>* markerBits = nullptr)
{
    BitWriter w;
    w.Put(32, 0x00000120);
    int marker = 0;
    // The position is taken before the bit is written, so it names the marker itself and not the
    // bit after it. The counter moves on for each marker whether or not positions are collected,
    // which keeps zeroMarker and the indices of markerBits in step.
    auto Marker = [&]() {
        if (markerBits)
            markerBits->push_back(w.Bits());
        w.Put(1, marker++ == s.zeroMarker ? 0 : 1);
    };
    w.Put(1, 0).Put(8, 1).Put(1, s.identifier);
    if (s.identifier)
        w.Put(4, s.verid).Put(3, s.priority);
    w.Put(4, s.aspect);
    if (s.aspect == 0xF)
        w.Put(8, s.parWidth).Put(8, s.parHeight);
    w.Put(1, s.control);
    if (s.control) {
        w.Put(2, s.chroma).Put(1, s.lowDelay).Put(1, s.vbv);
        if (s.vbv) {
            // The VBV values are split so that a marker falls between their halves. 0x2ABCDEF goes
            // out as 0x557 and 0x4DEF, and the parser has to join them as (0x557 << 15) | 0x4DEF.
            w.Put(15, s.bitRate >> 15);
            Marker();
            w.Put(15, s.bitRate & 0x7FFF);
            Marker();
            w.Put(15, s.bufferSize >> 3);
            Marker();
            // The low three bits of the buffer size and the high eleven of the occupancy share one
            // stretch between markers. A size of 9 is written as 1 before the marker and 1 after
            // it, that is 1 * 8 + 1.
            w.Put(3, s.bufferSize & 7).Put(11, s.occupancy >> 15);
            Marker();
            w.Put(15, s.occupancy & 0x7FFF);
            Marker();
        }
    }
    w.Put(2, s.shape);
    // The extension depends on verid as well as shape. A parser that missed it would take these
    // four bits for the marker and the start of the resolution.
    if (s.shape == 3 && s.verid != 1)
        w.Put(4, s.shapeExtension);
    Marker();
    w.Put(16, s.resolution);
    Marker();
    w.Put(1, s.fixed);
    if (s.fixed) {
        // The increment has no fixed width: it uses the smallest number of bits, from 1 to 16,
        // whose power of two reaches the resolution. 16 gives 4 bits, 25 gives 5 and 65535 gives
        // 16. Resolutions 1 and 2 both give 1, as the field is never empty.
        unsigned bits = 1;
        while (bits < 16 && (1u << bits) < s.resolution)
            ++bits;
        w.Put(bits, s.increment);
    }
    // Only a rectangular VOL carries a size, and with it the last three markers. For other shapes
    // the marker count is three lower.
    if (s.shape == 0) {
        Marker();
        w.Put(13, s.width);
        Marker();
        w.Put(13, s.height);
        Marker();
    }
    // interlaced, obmc_disable, ... as a simple-profile encoder would go on.
    w.Put(1, 0).Put(1, 1);
    return w.Finish();
}

TEST(Mpeg4Vol, FieldVariantsBeforeTheSize)
{
    struct Case {
        const char* name;
        VolSpec vol;
    };
    std::vector<Case> cases;
    // Each variant starts from a fresh default VolSpec and changes only what its name says, so
    // nothing leaks from one case to the next. `edit` is a generic parameter because every lambda
    // has its own type.
    auto add = [&](const char* name, auto edit) {
        VolSpec s;
        edit(s);
        cases.push_back({name, s});
    };
    add("short form: no identifier, no control parameters", [](VolSpec&) {});
    add("identifier verid 2 priority 7", [](VolSpec& s) { s.identifier = true; s.verid = 2; s.priority = 7; });
    add("extended PAR 64:45", [](VolSpec& s) { s.aspect = 0xF; s.parWidth = 64; s.parHeight = 45; });
    add("control without VBV", [](VolSpec& s) { s.control = true; s.lowDelay = false; });
    add("VBV parameters", [](VolSpec& s) {
        s.control = true;
        s.vbv = true;
        s.bitRate = 0x2ABCDEF;     // splits 15/15
        s.bufferSize = 0x3FFFF;    // splits 15/3
        s.occupancy = 0x3ABCDEF;   // splits 11/15
    });
    add("fixed rate, resolution 30000 (15 bits)", [](VolSpec& s) { s.resolution = 30000; s.fixed = true; s.increment = 1001; });
    add("fixed rate, resolution 1 (one bit)", [](VolSpec& s) { s.resolution = 1; s.fixed = true; s.increment = 0; });
    add("fixed rate, resolution 2 (one bit)", [](VolSpec& s) { s.resolution = 2; s.fixed = true; s.increment = 1; });
    // The increment 40000 needs all 16 bits, so a width that was one too small would lose its top
    // bit as well as shift the size that follows.
    add("fixed rate, resolution 65535 (16 bits)", [](VolSpec& s) { s.resolution = 65535; s.fixed = true; s.increment = 40000; });
    add("fixed rate, resolution 16 (4 bits)", [](VolSpec& s) { s.resolution = 16; s.fixed = true; s.increment = 15; });
    // 8191 is the largest value a 13-bit field holds, all ones, so a wrong field width or a marker
    // read as part of the size shows in the result.
    add("largest size", [](VolSpec& s) { s.width = 8191; s.height = 8191; });
    add("everything at once", [](VolSpec& s) {
        s.identifier = true; s.verid = 5; s.aspect = 0xF; s.parWidth = 255; s.parHeight = 1;
        s.control = true; s.vbv = true; s.bitRate = 1; s.bufferSize = 9; s.occupancy = 7;
        s.resolution = 1000; s.fixed = true; s.increment = 999; s.width = 1920; s.height = 1080;
    });
    // Each spec goes through BuildVol and back through the parser. The size comes last in the
    // stream, so a wrong width in any earlier field also tends to break the checks on it.
    for (const Case& c : cases) {
        const VolSpec& s = c.vol;
        const Bytes vol = BuildVol(s);
        const auto r = media::ParseVolHeader(vol.data(), vol.size());
        ASSERT_TRUE(r.ok()) << c.name << ": " << (r.invalid() ? r.error().what : "incomplete");
        const Mpeg4VolHeader& v = r.value();
        EXPECT_EQ(v.isObjectLayerIdentifier, s.identifier) << c.name;
        EXPECT_EQ(v.verid, s.verid) << c.name;
        EXPECT_EQ(v.priority, s.priority) << c.name;
        EXPECT_EQ(v.aspectRatioInfo, s.aspect) << c.name;
        EXPECT_EQ(v.parWidth, s.parWidth) << c.name;
        EXPECT_EQ(v.parHeight, s.parHeight) << c.name;
        EXPECT_EQ(v.volControlParameters, s.control) << c.name;
        EXPECT_EQ(v.vbvParameters, s.vbv) << c.name;
        EXPECT_EQ(v.bitRate, s.bitRate) << c.name;
        EXPECT_EQ(v.vbvBufferSize, s.bufferSize) << c.name;
        EXPECT_EQ(v.vbvOccupancy, s.occupancy) << c.name;
        EXPECT_EQ(v.vopTimeIncrementResolution, s.resolution) << c.name;
        EXPECT_EQ(v.fixedVopRate, s.fixed) << c.name;
        EXPECT_EQ(v.fixedVopTimeIncrement, s.increment) << c.name;
        EXPECT_TRUE(v.hasSize) << c.name;
        EXPECT_EQ(v.width, s.width) << c.name;
        EXPECT_EQ(v.height, s.height) << c.name;
    }
}

TEST(Mpeg4Vol, OtherShapesHaveNoSize)
{
    struct {
        unsigned shape, verid;
        Mpeg4VolShape expected;
    } const cases[] = {
        {1, 1, Mpeg4VolShape::Binary},
        {2, 1, Mpeg4VolShape::BinaryOnly},
        {3, 1, Mpeg4VolShape::Grayscale},
        {3, 2, Mpeg4VolShape::Grayscale},  // with video_object_layer_shape_extension
    };
    for (const auto& c : cases) {
        VolSpec s;
        // verid can only be written together with the identifier flag. Without it the parser falls
        // back to verid 1 and would not expect the shape extension.
        s.identifier = c.verid != 1;
        s.verid = c.verid;
        s.shape = c.shape;
        // Set in every row but written only for shape 3 with verid 2, which is why the last check
        // expects 5 there and 0 elsewhere.
        s.shapeExtension = 5;
        // Differs from the default of 25, and it is the first value after the shape fields, so it
        // proves that the parser was aligned again once they were read.
        s.resolution = 30;
        const Bytes vol = BuildVol(s);
        const auto r = media::ParseVolHeader(vol.data(), vol.size());
        ASSERT_TRUE(r.ok()) << c.shape << "/" << c.verid;
        EXPECT_EQ(r.value().shape, c.expected);
        EXPECT_FALSE(r.value().hasSize);
        EXPECT_EQ(r.value().vopTimeIncrementResolution, 30) << "read past the shape extension";
        EXPECT_EQ(r.value().shapeExtension, c.verid != 1 ? 5 : 0);
    }
}

TEST(Mpeg4Vol, EachZeroMarkerIsInvalidAtItsByte)
{
    VolSpec s;
    s.control = true;
    s.vbv = true;
    std::vector<std::size_t> markers;
    // This first build is only for the marker positions. Changing a marker from 1 to 0 moves no
    // other bit, so the same positions hold for every broken variant below.
    BuildVol(s, &markers);
    ASSERT_EQ(markers.size(), 10u);  // five in the VBV parameters, two around the time, three around the size
    for (int i = 0; i < int(markers.size()); ++i) {
        VolSpec broken = s;
        broken.zeroMarker = i;
        const Bytes vol = BuildVol(broken);
        const auto r = media::ParseVolHeader(vol.data(), vol.size());
        ASSERT_TRUE(r.invalid()) << "marker " << i;
        // The error names the byte that holds the marker. For marker 0, 51 bits come before the
        // bit rate and 15 belong to its high half, so it is bit 66 and the offset is 66 / 8 = 8.
        EXPECT_EQ(r.error().offset, markers[i] / 8) << "marker " << i << ": " << r.error().what;
        EXPECT_NE(r.error().what.find("marker"), std::string::npos) << r.error().what;
    }
}

TEST(Mpeg4Vol, ForbiddenValuesAndWrongStartCodes)
{
    struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"resolution zero", [] { VolSpec s; s.resolution = 0; return BuildVol(s); }()},
        {"width zero", [] { VolSpec s; s.width = 0; return BuildVol(s); }()},
        {"height zero", [] { VolSpec s; s.height = 0; return BuildVol(s); }()},
        {"a VOP start code", {0, 0, 1, 0xB6, 0x10, 0, 0, 0}},
        {"a VO start code", {0, 0, 1, 0x00, 0x10, 0, 0, 0}},
        {"no prefix", {0, 1, 1, 0x20, 0x10, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(media::ParseVolHeader(c.bytes.data(), c.bytes.size()).invalid()) << c.name;
    // A VOL cut in its start code is still arriving.
    const Bytes cut = {0, 0, 1};
    // The three bytes match the prefix so far and might still become a VOL, unlike the "no prefix"
    // case above, whose second byte already rules it out.
    EXPECT_TRUE(media::ParseVolHeader(cut.data(), cut.size()).incomplete());
    // No VOL at all, or one whose start code is cut, is not there yet.
    const Bytes vopOnly = {0, 0, 1, 0xB6, 0x10, 0, 0, 1};
    EXPECT_TRUE(media::FindAndParseVol(vopOnly.data(), vopOnly.size()).incomplete());
    // A broken VOL reports the offset within the whole span.
    Bytes prefixed = {0, 0, 1, 0xB0, 1};
    // With the default fields marker 0 follows the shape, at bit 49, so the error lies in byte 6
    // of the VOL alone. Behind the five bytes put in front it has to be reported at 11.
    VolSpec s;
    s.zeroMarker = 0;
    const Bytes vol = BuildVol(s);
    prefixed.insert(prefixed.end(), vol.begin(), vol.end());
    const auto r = media::FindAndParseVol(prefixed.data(), prefixed.size());
    ASSERT_TRUE(r.invalid());
    const auto alone = media::ParseVolHeader(vol.data(), vol.size());
    EXPECT_EQ(r.error().offset, alone.error().offset + 5);
}

// The first access unit of a stream (its headers and first VOP) and the
// headers alone, as a config= would carry them.
struct StreamStart {
    Bytes picture;
    Bytes config;
};

// Walks the start codes to the second VOP and takes everything before it as the first access unit.
// With fewer than two VOPs `picture` stays empty, so callers check for that before they use it.
StreamStart StartOf(const std::string& file)
{
    const Bytes stream = ReadData(file);
    StreamStart start;
    // 0 stands for "no VOP seen yet". This works because headers precede the first VOP in these
    // files, so its offset is never 0.
    std::size_t vop = 0;
    // FindStartCode returns the size when nothing more is found, which ends the loop. Going on
    // from `at + 3` steps over the prefix just found; searching from `at` again would return the
    // same one forever.
    for (std::size_t at = media::FindStartCode(stream.data(), stream.size(), 0); at < stream.size();
         at = media::FindStartCode(stream.data(), stream.size(), at + 3)) {
        if (stream[at + 3] != 0xB6)
            continue;
        if (vop) {
            start.picture.assign(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        vop = at;
    }
    start.config.assign(stream.begin(),
                        stream.begin() + static_cast<std::ptrdiff_t>(media::ConfigurationBytes(stream.data(), stream.size())));
    return start;
}

TEST(Mpeg4Format, ThePicturesOwnVolWinsWhereItDisagrees)
{
    const StreamStart vga = StartOf("mpeg4/color_640x480.m4v");
    const StreamStart hd = StartOf("mpeg4/color_1280x720.m4v");
    ASSERT_FALSE(vga.picture.empty());
    ASSERT_FALSE(hd.config.empty());
    // Used twice: as the point where the headers are cut off to get a picture without a VOL, and
    // as the inBandConfigBytes expected whenever the picture's own headers are chosen.
    const std::size_t vgaHeaders = media::ConfigurationBytes(vga.picture.data(), vga.picture.size());
    // A P-VOP without headers: the second VOP of the stream.
    const Bytes pVop(vga.picture.begin() + static_cast<std::ptrdiff_t>(vgaHeaders), vga.picture.end());
    const Bytes garbage = {0, 0, 1, 0x20, 0xFF, 0xFF};
    const Bytes none;
    // The table holds references, not copies, so the byte vectors above must stay alive and
    // unchanged while it is in use.
    const struct {
        const char* name;
        const Bytes& config;
        const Bytes& picture;
        bool incomplete;
        media::Mpeg4FormatSource source;
        unsigned width, height;
        bool disagrees;
    } cases[] = {
        {"config= and VOL agree", vga.config, vga.picture, false, media::Mpeg4FormatSource::Sdp, 640, 480, false},
        {"config= names another size", hd.config, vga.picture, false, media::Mpeg4FormatSource::InBand, 640, 480, true},
        {"no config=", none, vga.picture, false, media::Mpeg4FormatSource::InBand, 640, 480, false},
        {"config= that does not parse", garbage, vga.picture, false, media::Mpeg4FormatSource::InBand, 640, 480,
         false},
        {"no VOL in band", hd.config, pVop, false, media::Mpeg4FormatSource::Sdp, 1280, 720, false},
        {"no picture yet", hd.config, none, false, media::Mpeg4FormatSource::Sdp, 1280, 720, false},
        {"nothing gives a size", none, pVop, true, media::Mpeg4FormatSource::Sdp, 0, 0, false},
        {"neither parses", garbage, none, true, media::Mpeg4FormatSource::Sdp, 0, 0, false},
    };
    // The rows fix the order of choice. A VOL in the picture decides the size, yet the source
    // stays Sdp when config= gives the same one. config= also serves when the picture has no VOL.
    // sdpDisagrees needs two sizes that differ, so a config= that does not parse does not set it.
    for (const auto& c : cases) {
        const auto r = media::ChoosePictureFormat(c.config.data(), c.config.size(), c.picture.data(), c.picture.size());
        ASSERT_EQ(r.incomplete(), c.incomplete) << c.name;
        // An incomplete result holds no format, so the source and size in those rows are only
        // placeholders and must not be compared.
        if (c.incomplete)
            continue;
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r.value().source, c.source) << c.name;
        EXPECT_EQ(r.value().width, c.width) << c.name;
        EXPECT_EQ(r.value().height, c.height) << c.name;
        EXPECT_EQ(r.value().sdpDisagrees, c.disagrees) << c.name;
        if (c.source == media::Mpeg4FormatSource::InBand)
            EXPECT_EQ(r.value().inBandConfigBytes, vgaHeaders) << c.name;
    }
}

TEST(Mpeg4StartCodes, FindStartCode)
{
    // The result is the offset of the 00 00 01 prefix itself. With an extra leading zero it is
    // therefore 1 and not 0, and a prefix at the end counts even without its value byte. When
    // nothing is found it is the size. In the last row the prefix starts at 3, before `from` = 4,
    // so it is not reported.
    struct {
        Bytes bytes;
        std::size_t from, expected;
    } const cases[] = {
        {{0, 0, 1, 0xB6}, 0, 0},
        {{0, 0, 0, 1, 0xB6}, 0, 1},
        {{0xFF, 0, 0, 1}, 0, 1},
        {{0, 0, 1, 0xB6, 0, 0, 1, 0xB3}, 1, 4},
        {{0, 0, 2, 0, 0, 1}, 0, 3},
        {{0, 0}, 0, 2},
        {{1, 0, 0}, 0, 3},
        {{}, 0, 0},
        {{5, 5, 5, 0, 0, 1}, 4, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::FindStartCode(c.bytes.data(), c.bytes.size(), c.from), c.expected);
}

TEST(Mpeg4AccessUnits, ClassifiesTheVopsOfARealStream)
{
    // testsrc_ipb: VOS/VO/VOL/user data, GOV, then I, P, B VOPs (coded order).
    const Bytes stream = ReadData("mpeg4/testsrc_ipb_176x144.m4v");
    std::vector<std::size_t> vops;
    for (std::size_t at = media::FindStartCode(stream.data(), stream.size(), 0); at < stream.size();
         at = media::FindStartCode(stream.data(), stream.size(), at + 3)) {
        if (stream[at + 3] == 0xB6)
            vops.push_back(at);
    }
    ASSERT_EQ(vops.size(), 6u);
    // The first access unit carries the headers in front of its VOP.
    std::vector<int> types;
    // Starting at 0 rather than at the first VOP puts the leading headers into the first unit.
    // Later units run from one VOP to the next, so any header between two VOPs falls to the
    // earlier unit.
    std::size_t start = 0;
    for (std::size_t i = 0; i < vops.size(); ++i) {
        const std::size_t end = i + 1 < vops.size() ? vops[i + 1] : stream.size();
        const auto r = media::ClassifyAccessUnit(stream.data() + start, end - start);
        ASSERT_TRUE(r.ok()) << i;
        types.push_back(r.value().vopCodingType);
        EXPECT_EQ(r.value().kind, r.value().vopCodingType == 0 ? Mpeg4AccessUnitKind::IntraVop
                                                                : Mpeg4AccessUnitKind::OtherVop);
        // The VOL stands once, in front of the first VOP, so no other unit may claim to have one.
        EXPECT_EQ(r.value().hasVol, i == 0) << i;
        start = end;
    }
    // -g 3 -bf 1: I P B I P B in coded order... as ffmpeg orders them.
    EXPECT_EQ(types[0], 0);
    // Two intra and two B-VOPs among six leave two of another type. Apart from the first VOP, only
    // the counts are checked and not the order.
    EXPECT_EQ(std::count(types.begin(), types.end(), 0), 2);
    EXPECT_EQ(std::count(types.begin(), types.end(), 2), 2) << "two B-VOPs";

    // ConfigurationBytes stops at the GOV, before the first VOP is reached, while
    // ClassifyAccessUnit counts a GOV with the configuration, as the check at the end shows.
    const std::size_t config = media::ConfigurationBytes(stream.data(), stream.size());
    EXPECT_EQ(stream[config + 3], 0xB3) << "configuration ends at the GOV";
    const auto headers = media::ClassifyAccessUnit(stream.data(), config);
    ASSERT_TRUE(headers.ok());
    EXPECT_EQ(headers.value().kind, Mpeg4AccessUnitKind::ConfigOnly);
    // A GOV alone is configuration too.
    const Bytes gov = {0, 0, 1, 0xB3, 0, 0x10, 0x07};
    EXPECT_EQ(media::ClassifyAccessUnit(gov.data(), gov.size()).value().kind, Mpeg4AccessUnitKind::ConfigOnly);
}

TEST(Mpeg4AccessUnits, RejectsBytesWithoutHeaders)
{
    // The offset tells where reading failed: 0 when there is no start code at all, the start of
    // the prefix when its value byte is missing, and one past the end when a VOP stops right where
    // its coding type should follow.
    struct {
        const char* name;
        Bytes bytes;
        std::size_t offset;
    } const cases[] = {
        {"empty", {}, 0},
        {"no start code", {1, 2, 3, 4, 5, 6}, 0},
        {"start code without its value", {9, 0, 0, 1}, 1},
        {"VOP without its coding type", {0, 0, 1, 0xB6}, 4},
    };
    for (const auto& c : cases) {
        const auto r = media::ClassifyAccessUnit(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(r.invalid()) << c.name;
        EXPECT_EQ(r.error().offset, c.offset) << c.name;
    }
    const struct {
        std::uint8_t firstByte;
        int type;
    } codingTypes[] = {{0x00, 0}, {0x40, 1}, {0x80, 2}, {0xC0, 3}};
    // The coding type is the top two bits of the first byte after the VOP start code, so 0x80,
    // binary 10 000000, gives 2. That single byte is enough to classify the unit.
    for (const auto& t : codingTypes) {
        const Bytes vop = {0, 0, 1, 0xB6, t.firstByte};
        EXPECT_EQ(media::ClassifyAccessUnit(vop.data(), vop.size()).value().vopCodingType, t.type);
    }
}

}  // namespace

// The bit reader under the VOL parser: most significant bit first, and a read
// past the end fails and leaves it exhausted, so the parser reports where.
TEST(BitReader, ReadsMsbFirstAndNeverPastTheEnd)
{
    const std::uint8_t data[] = {0xA5, 0x0F};
    media::BitReader bits(data, sizeof data);
    std::uint32_t value = 0;
    ASSERT_TRUE(bits.Read(3, value));
    EXPECT_EQ(0x5u, value);  // 101
    // This read crosses a byte boundary: the five bits left in 0xA5 (00101) come first and the top
    // four of 0x0F (0000) follow, which makes 0x50. Twelve of the sixteen bits are then used, so
    // the reader stands in byte 1 with 4 left.
    ASSERT_TRUE(bits.Read(9, value));
    EXPECT_EQ(0x050u, value);  // 0 0101 0000
    EXPECT_EQ(12u, bits.BitPosition());
    EXPECT_EQ(1u, bits.ByteOffset());
    EXPECT_EQ(4u, bits.BitsLeft());
    EXPECT_FALSE(bits.Read(0, value)) << "no such field";
    EXPECT_EQ(0u, bits.BitsLeft()) << "a failed read exhausts the reader";
    // A new reader is needed for each of the next checks, as a failed read leaves the old one with
    // nothing to give. 33 bits exceed both the 32-bit result and the data.
    media::BitReader again(data, sizeof data);
    EXPECT_FALSE(again.Read(33, value));
    media::BitReader whole(data, sizeof data);
    ASSERT_TRUE(whole.Read(16, value));
    EXPECT_EQ(0xA50Fu, value);
    // Reading exactly to the end succeeds; it is the next bit that fails.
    EXPECT_FALSE(whole.Read(1, value));
    // The fixed-width helpers beside it.
    media::ByteVector out;
    // The four values are packed one after another without padding, at offsets 0, 2, 6 and 8,
    // which the reads below rely on. The little-endian 0x1234 is stored as 34 12, so a helper with
    // the wrong byte order would read back another value.
    media::AppendBe16(out, 0x1234);
    media::AppendBe32(out, 0x56789ABCu);
    media::AppendLe16(out, 0x1234);
    media::AppendLe32(out, 0x56789ABCu);
    EXPECT_EQ(0x1234u, media::ReadBe16(out.data()));
    EXPECT_EQ(0x56789ABCu, media::ReadBe32(out.data() + 2));
    EXPECT_EQ(0x1234u, media::ReadLe16(out.data() + 6));
    EXPECT_EQ(0x56789ABCu, media::ReadLe32(out.data() + 8));
}
