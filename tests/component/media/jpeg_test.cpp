// JPEG frame header and picture extent (ITU-T T.81 annex B) over real
// pictures (ffmpeg, ImageMagick, exiftool: tests/data/mpeg4/generate.sh) and
// variants of them with segments inserted where a camera might put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "component/media/video/Jpeg.h"
#include "tests/component/media/TestData.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadJpeg(const std::string& name)
{
    return testdata::ReadBytes("jpeg/" + name);
}

std::size_t Find(const Bytes& b, const Bytes& pattern, std::size_t from = 0)
{
    const auto it = std::search(b.begin() + from, b.end(), pattern.begin(), pattern.end());
    return it == b.end() ? b.size() : std::size_t(it - b.begin());
}

// The picture with 'segment' inserted right after SOI.
Bytes WithAfterSoi(const Bytes& jpeg, const Bytes& segment)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(JpegFrameHeader, RealPictures)
{
    struct {
        const char* file;
        std::uint8_t sof;
        unsigned width, height, components;
    } const cases[] = {
        {"baseline_160x120.jpg", 0xC0, 160, 120, 3},
        {"progressive_200x150.jpg", 0xC2, 200, 150, 3},
        {"exif_thumb_321x241.jpg", 0xC0, 321, 241, 1},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = ReadJpeg(c.file);
        ASSERT_FALSE(jpeg.empty()) << c.file;
        const auto r = media::ParseJpegFrameHeader(jpeg.data(), jpeg.size());
        ASSERT_TRUE(r.ok()) << c.file << ": " << (r.invalid() ? r.error().what : "incomplete");
        EXPECT_EQ(r.value().sofMarker, c.sof) << c.file;
        EXPECT_EQ(r.value().width, c.width) << c.file;
        EXPECT_EQ(r.value().height, c.height) << c.file;
        EXPECT_EQ(r.value().components, c.components) << c.file;
        EXPECT_EQ(r.value().precision, 8) << c.file;
        const auto whole = media::FindWholeJpeg(jpeg.data(), jpeg.size());
        ASSERT_TRUE(whole.ok()) << c.file << ": " << (whole.invalid() ? whole.error().what : "incomplete");
        EXPECT_EQ(whole.value().length, jpeg.size()) << c.file;
        EXPECT_EQ(whole.value().trailingZeros, 0u) << c.file;
    }
}

TEST(JpegFrameHeader, ThumbnailInExifIsNotTaken)
{
    // exiftool put a 16x12 JPEG into APP1: a scan for the first FF C0 finds
    // the thumbnail's frame header, 16 by 12.
    const Bytes jpeg = ReadJpeg("exif_thumb_321x241.jpg");
    const std::size_t app1 = Find(jpeg, {0xFF, 0xE1});
    const std::size_t firstSof = Find(jpeg, {0xFF, 0xC0});
    ASSERT_LT(app1, firstSof);
    ASSERT_LT(firstSof, app1 + 4 + ((jpeg[app1 + 2] << 8) | jpeg[app1 + 3])) << "first SOF lies inside APP1";
    EXPECT_EQ((jpeg[firstSof + 5] << 8) | jpeg[firstSof + 6], 12);
    const auto r = media::ParseJpegFrameHeader(jpeg.data(), jpeg.size());
    ASSERT_TRUE(r.ok());
    EXPECT_GT(r.value().sofOffset, firstSof);
    EXPECT_EQ(r.value().width, 321);
}

TEST(JpegFrameHeader, EveryFrameKindAndNoneOfTheLookAlikes)
{
    const Bytes jpeg = ReadJpeg("baseline_160x120.jpg");
    const std::size_t sof = Find(jpeg, {0xFF, 0xC0});
    ASSERT_EQ(media::ParseJpegFrameHeader(jpeg.data(), jpeg.size()).value().sofOffset, sof);
    for (unsigned marker = 0xC0; marker <= 0xCF; ++marker) {
        if (marker == 0xC4 || marker == 0xC8 || marker == 0xCC)
            continue;
        Bytes variant = jpeg;
        variant[sof + 1] = static_cast<std::uint8_t>(marker);
        const auto r = media::ParseJpegFrameHeader(variant.data(), variant.size());
        ASSERT_TRUE(r.ok()) << std::hex << marker;
        EXPECT_EQ(r.value().sofMarker, marker);
        EXPECT_EQ(r.value().width, 160);
    }
    // DHT, JPG and DAC segments that look like SOFs, placed before the real
    // one with bytes that would read as a 1x1 frame: all skipped.
    for (std::uint8_t marker : {0xC4, 0xC8, 0xCC}) {
        const Bytes variant = WithAfterSoi(jpeg, {0xFF, marker, 0, 8, 8, 0, 1, 0, 1, 1});
        const auto r = media::ParseJpegFrameHeader(variant.data(), variant.size());
        ASSERT_TRUE(r.ok()) << std::hex << int(marker);
        EXPECT_EQ(r.value().width, 160) << std::hex << int(marker);
        EXPECT_TRUE(media::FindWholeJpeg(variant.data(), variant.size()).ok());
    }
}

TEST(JpegFrameHeader, FillBytesStandaloneMarkersAndSkippedSegments)
{
    const Bytes jpeg = ReadJpeg("baseline_160x120.jpg");
    struct {
        const char* name;
        Bytes inserted;
    } const cases[] = {
        {"fill bytes before a marker", {0xFF, 0xFF, 0xFF}},
        {"TEM", {0xFF, 0x01}},
        {"RST0 and RST7", {0xFF, 0xD0, 0xFF, 0xD7}},
        {"COM", {0xFF, 0xFE, 0, 5, 'a', 'b', 'c'}},
        {"APP0 of zero payload", {0xFF, 0xE0, 0, 2}},
        {"APP15 holding FF C0", {0xFF, 0xEF, 0, 10, 0xFF, 0xC0, 0, 8, 8, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        // The inserted bytes come before the FF of the next marker, so fill
        // bytes land as FF FF FF FF xx.
        Bytes variant(jpeg.begin(), jpeg.begin() + 2);
        variant.insert(variant.end(), c.inserted.begin(), c.inserted.end());
        variant.insert(variant.end(), jpeg.begin() + 2, jpeg.end());
        const auto r = media::ParseJpegFrameHeader(variant.data(), variant.size());
        ASSERT_TRUE(r.ok()) << c.name << ": " << (r.invalid() ? r.error().what : "incomplete");
        EXPECT_EQ(r.value().width, 160) << c.name;
        EXPECT_EQ(r.value().height, 120) << c.name;
        EXPECT_TRUE(media::FindWholeJpeg(variant.data(), variant.size()).ok()) << c.name;
    }
}

TEST(JpegFrameHeader, EveryCutBeforeTheFrameHeaderIsIncomplete)
{
    for (const char* file : {"baseline_160x120.jpg", "exif_thumb_321x241.jpg"}) {
        const Bytes jpeg = ReadJpeg(file);
        const auto full = media::ParseJpegFrameHeader(jpeg.data(), jpeg.size());
        ASSERT_TRUE(full.ok());
        const std::size_t sofEnd = full.value().sofOffset + 2 + 8 + 3 * full.value().components;
        for (std::size_t n = 0; n < jpeg.size(); ++n) {
            const auto r = media::ParseJpegFrameHeader(jpeg.data(), n);
            if (n < sofEnd)
                EXPECT_TRUE(r.incomplete()) << file << " cut at " << n;
            else
                EXPECT_TRUE(r.ok()) << file << " cut at " << n;
        }
    }
}

TEST(JpegFrameHeader, BrokenStructureIsInvalidAtItsByte)
{
    const Bytes jpeg = ReadJpeg("baseline_160x120.jpg");
    const std::size_t sof = Find(jpeg, {0xFF, 0xC0});
    struct {
        const char* name;
        Bytes bytes;
        std::size_t offset;
    } cases[] = {
        {"no SOI", {0xFF, 0xD9, 0xFF, 0xD8}, 1},
        {"not a JPEG", {'G', 'I', 'F'}, 0},
        {"garbage between segments", WithAfterSoi(jpeg, {0x00}), 2},
        {"segment length 1", WithAfterSoi(jpeg, {0xFF, 0xE0, 0, 1}), 4},
        {"SOS before SOF", {0xFF, 0xD8, 0xFF, 0xDA, 0, 2}, 2},
        {"EOI before SOF", {0xFF, 0xD8, 0xFF, 0xD9}, 2},
        {"second SOI", {0xFF, 0xD8, 0xFF, 0xD8}, 2},
        {"FF 00 between segments", {0xFF, 0xD8, 0xFF, 0x00}, 3},
        {"frame length under 8", {0xFF, 0xD8, 0xFF, 0xC0, 0, 7, 8, 0, 1, 0, 1, 1}, 4},
        {"frame shorter than its components", {0xFF, 0xD8, 0xFF, 0xC0, 0, 8, 8, 0, 1, 0, 1, 1}, 4},
        {"height zero (DNL)", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 1, 1, 1, 0x11, 0}, 7},
        {"width zero", {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 0, 1, 1, 0x11, 0}, 9},
    };
    (void)sof;
    for (const auto& c : cases) {
        const auto r = media::ParseJpegFrameHeader(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(r.invalid()) << c.name;
        EXPECT_EQ(r.error().offset, c.offset) << c.name << ": " << r.error().what;
    }
}

TEST(JpegWholePicture, EndMarkerPaddingAndTruncation)
{
    for (const char* file : {"baseline_160x120.jpg", "progressive_200x150.jpg", "exif_thumb_321x241.jpg"}) {
        const Bytes jpeg = ReadJpeg(file);
        // Every cut is a picture still arriving (or cut off): never whole.
        for (std::size_t n = 0; n < jpeg.size(); ++n)
            EXPECT_TRUE(media::FindWholeJpeg(jpeg.data(), n).incomplete()) << file << " cut at " << n;

        Bytes padded = jpeg;
        padded.insert(padded.end(), 7, 0);
        const auto r = media::FindWholeJpeg(padded.data(), padded.size());
        ASSERT_TRUE(r.ok()) << file;
        EXPECT_EQ(r.value().length, jpeg.size());
        EXPECT_EQ(r.value().trailingZeros, 7u);

        Bytes garbage = padded;
        garbage.push_back(0x0D);
        const auto g = media::FindWholeJpeg(garbage.data(), garbage.size());
        ASSERT_TRUE(g.invalid()) << file;
        EXPECT_EQ(g.error().offset, padded.size());

        // Two pictures back to back are not one.
        Bytes twice = jpeg;
        twice.insert(twice.end(), jpeg.begin(), jpeg.end());
        EXPECT_TRUE(media::FindWholeJpeg(twice.data(), twice.size()).invalid()) << file;
    }
    // EOI with no scan before it is no picture.
    const Bytes headerOnly = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0, 0xFF, 0xD9};
    EXPECT_TRUE(media::FindWholeJpeg(headerOnly.data(), headerOnly.size()).invalid());
}

TEST(JpegWholePicture, EntropyDataWithStuffingAndRestartMarkers)
{
    // A minimal hand-laid structure: SOF, SOS, entropy bytes holding FF 00,
    // RST0, fill before EOI.
    const Bytes jpeg = {
        0xFF, 0xD8,
        0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0,
        0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0,
        0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9,
    };
    const auto r = media::FindWholeJpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(r.ok()) << (r.invalid() ? r.error().what : "incomplete");
    EXPECT_EQ(r.value().length, jpeg.size());
}

}  // namespace
