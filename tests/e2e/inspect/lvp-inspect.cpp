// Reads the two files a capture writes and says what they hold, so the
// end-to-end tests and scripts can check them with the same strict readers
// the component is built on.
//
//   lvp-inspect mediatype FILE   codec=MJPEG|MPEG4 width=W height=H url=URL
//   lvp-inspect sample FILE      jpeg WxH | mpeg4 intra|other [WxH when a VOL is present]
//
// Exit code 0 when the file is whole and valid, 1 when not (the reason is
// printed), 2 for a bad command line.
#include "component/media/video/Jpeg.h"
#include "component/media/common/MediaType.h"
#include "component/media/video/Mpeg4Video.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool ReadFile(const char* path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int Report(const media::Invalid& error, const char* what) {
    std::printf("invalid %s at byte %zu: %s\n", what, error.offset, error.what.c_str());
    return 1;
}

int InspectMediaType(const std::vector<std::uint8_t>& bytes) {
    auto parsed = media::ReadMediaType(bytes.data(), bytes.size());
    if (!parsed.ok()) return Report(parsed.invalid() ? parsed.error() : media::Invalid{bytes.size(), "truncated"}, "media type");
    const auto& d = parsed.value();
    std::printf("codec=%s width=%u height=%u pt=%u clock=%u config=%zu url=%s\n",
                d.codec == media::MediaCodec::Mjpeg ? "MJPEG" : "MPEG4", d.width, d.height, d.rtpPayloadType,
                d.rtpClockRate, d.codecConfig.size(), d.url.c_str());
    return 0;
}

int InspectSample(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        auto whole = media::FindWholeJpeg(bytes.data(), bytes.size());
        if (!whole.ok()) return Report(whole.invalid() ? whole.error() : media::Invalid{bytes.size(), "no end marker"}, "JPEG");
        auto frame = media::ParseJpegFrameHeader(bytes.data(), bytes.size());
        if (!frame.ok()) return Report(frame.invalid() ? frame.error() : media::Invalid{bytes.size(), "no frame header"}, "JPEG");
        std::printf("jpeg %ux%u\n", frame.value().width, frame.value().height);
        return 0;
    }
    auto unit = media::ClassifyAccessUnit(bytes.data(), bytes.size());
    if (!unit.ok()) return Report(unit.invalid() ? unit.error() : media::Invalid{bytes.size(), "truncated"}, "MPEG-4 sample");
    if (unit.value().kind == media::Mpeg4AccessUnitKind::ConfigOnly) {
        std::printf("invalid MPEG-4 sample: configuration headers without a VOP\n");
        return 1;
    }
    std::printf("mpeg4 %s", unit.value().kind == media::Mpeg4AccessUnitKind::IntraVop ? "intra" : "other");
    if (unit.value().hasVol) {
        auto vol = media::FindAndParseVol(bytes.data(), bytes.size());
        if (vol.ok()) std::printf(" %ux%u", static_cast<unsigned>(vol.value().width), static_cast<unsigned>(vol.value().height));
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "mediatype") != 0 && std::strcmp(argv[1], "sample") != 0)) {
        std::fprintf(stderr, "usage: lvp-inspect mediatype|sample FILE\n");
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadFile(argv[2], bytes)) {
        std::printf("cannot read %s\n", argv[2]);
        return 1;
    }
    return std::strcmp(argv[1], "mediatype") == 0 ? InspectMediaType(bytes) : InspectSample(bytes);
}
