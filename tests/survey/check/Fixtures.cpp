#include "tests/survey/check/Fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "component/media/common/MediaType.h"
#include "component/media/video/Mpeg4Video.h"

namespace survey::fixtures {

namespace {

const std::uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string Written(const media::MediaTypeDescription& d)
{
    media::Result<media::ByteVector> bytes = media::WriteMediaType(d);
    if (!bytes.ok())
        throw std::runtime_error("WriteMediaType: " + bytes.error().what);
    return std::string(bytes.value().begin(), bytes.value().end());
}

// The SDP as the simulated camera answers DESCRIBE (docs/camera.md).
std::string CameraSdp(const std::string& config)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : config) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0xF];
    }
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session streamed by lvp-camera\r\nc=IN IP4 0.0.0.0\r\n"
           "t=0 0\r\na=control:*\r\na=range:npt=0-\r\nm=video 0 RTP/AVP 96\r\nb=AS:2000\r\n"
           "a=framerate:25\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1;config=" +
           hex + "\r\na=control:trackID=1\r\n";
}

}  // namespace

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Mpeg4Stream SplitMpeg4(const std::string& stream, int width, int height)
{
    Mpeg4Stream out;
    out.width = width;
    out.height = height;
    const std::uint8_t* data = Bytes(stream);
    const std::size_t size = stream.size();
    // Access units end where the headers of the next picture (or its VOP) begin.
    std::vector<std::size_t> vops;
    std::size_t gov = std::string::npos;
    for (std::size_t at = media::FindStartCode(data, size, 0); at + 3 < size;
         at = media::FindStartCode(data, size, at + 3)) {
        if (data[at + 3] == media::mpeg4::kVop)
            vops.push_back(at);
        else if (data[at + 3] == media::mpeg4::kGroupOfVop && gov == std::string::npos)
            gov = at;
    }
    if (vops.size() < 2)
        throw std::runtime_error("stream with fewer than two VOPs");
    const std::size_t firstEnd = media::FindStartCode(data, size, vops[0] + 3);
    const std::size_t secondEnd = media::FindStartCode(data, size, vops[1] + 3);
    out.config = stream.substr(0, media::ConfigurationBytes(data, size));
    out.intraWithVol = stream.substr(0, firstEnd);
    const std::size_t noVolFrom = gov < vops[0] ? gov : vops[0];
    out.intraWithoutVol = stream.substr(noVolFrom, firstEnd - noVolFrom);
    out.pVop = stream.substr(firstEnd, secondEnd - firstEnd);
    return out;
}

Mpeg4Stream LoadMpeg4(const std::string& media, const std::string& size)
{
    const std::size_t x = size.find('x');
    return SplitMpeg4(ReadFileBytes(media + "/" + size + "/r25-g25.m4v"), std::stoi(size.substr(0, x)),
                      std::stoi(size.substr(x + 1)));
}

std::string LoadJpeg(const std::string& media, const std::string& size, int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "%03d.jpg", index);
    return ReadFileBytes(media + "/" + size + "/jpeg/" + name);
}

std::string MjpegMediaType(int width, int height)
{
    media::MediaTypeDescription d;
    d.codec = media::MediaCodec::Mjpeg;
    d.width = static_cast<std::uint32_t>(width);
    d.height = static_cast<std::uint32_t>(height);
    d.streamDescription = "multipart/x-mixed-replace; boundary=myboundary";
    d.url = "axmphttp://127.0.0.1/mjpg/1/video.mjpg";
    return Written(d);
}

std::string Mpeg4MediaType(int width, int height, const std::string& config)
{
    media::MediaTypeDescription d;
    d.codec = media::MediaCodec::Mpeg4Part2;
    d.width = static_cast<std::uint32_t>(width);
    d.height = static_cast<std::uint32_t>(height);
    d.rtpPayloadType = 96;
    d.rtpClockRate = 90000;
    d.codecConfig.assign(config.begin(), config.end());
    d.streamDescription = CameraSdp(config);
    d.url = "axrtpu://127.0.0.1:554/mpeg4/1/media.amp";
    return Written(d);
}

std::string PairName(const std::string& camera, int width, int height, int streamType, bool mediaType)
{
    return camera + "_" + std::to_string(width) + std::to_string(height) + (mediaType ? "_MT" : "_") +
           std::to_string(streamType) + ".bin";
}

std::vector<PairCase> PairCases(const std::string& media, const std::string& testData)
{
    const std::string jpeg = LoadJpeg(media, "176x144", 1);
    const Mpeg4Stream small = LoadMpeg4(media, "176x144");
    const Mpeg4Stream wide = LoadMpeg4(media, "1280x720");
    const Mpeg4Stream other = LoadMpeg4(media, "320x240");
    const Mpeg4Stream advanced = SplitMpeg4(ReadFileBytes(testData + "/mpeg4/testsrc_ipb_176x144.m4v"), 176, 144);

    const std::string mjpegType = MjpegMediaType(176, 144);
    const std::string mpeg4Type = Mpeg4MediaType(176, 144, small.config);
    auto mjpeg = [&](const std::string& camera, int w, int h, int type) {
        return PairFiles{mjpegType, jpeg, PairName(camera, w, h, type, true), PairName(camera, w, h, type, false)};
    };
    auto mpeg4 = [&](const std::string& mt, const std::string& sample, const std::string& camera, int w, int h) {
        return PairFiles{mt, sample, PairName(camera, w, h, 1, true), PairName(camera, w, h, 1, false)};
    };

    std::vector<PairCase> cases;
    cases.push_back({"MJPEG", mjpeg("214", 176, 144, 0), true, ""});
    cases.push_back({"MPEG-4 with its VOL", mpeg4(mpeg4Type, small.intraWithVol, "215", 176, 144), true, ""});
    cases.push_back({"MPEG-4, VOL only in the description", mpeg4(mpeg4Type, small.intraWithoutVol, "216", 176, 144),
                     true, ""});
    // 1280 and 720 run together as 1280720, which 12807 x 20 would give too.
    cases.push_back({"MPEG-4 1280x720",
                     mpeg4(Mpeg4MediaType(1280, 720, wide.config), wide.intraWithVol, "217", 1280, 720), true, ""});
    cases.push_back({"MPEG-4 Advanced Simple",
                     mpeg4(Mpeg4MediaType(176, 144, advanced.config), advanced.intraWithVol, "218", 176, 144), true,
                     ""});

    PairFiles truncated = mjpeg("301", 176, 144, 0);
    truncated.sample.resize(truncated.sample.size() - 200);
    cases.push_back({"truncated JPEG", truncated, false, "обрезан"});
    cases.push_back({"P-VOP sample", mpeg4(mpeg4Type, small.pVop, "302", 176, 144), false, "P-VOP"});
    cases.push_back({"wrong size in the name", mjpeg("303", 320, 240, 0), false, "размер «320240»"});
    PairFiles version = mjpeg("304", 176, 144, 0);
    version.mediaType[4] = 2;
    cases.push_back({"unknown version", version, false, "версии 2"});
    cases.push_back({"another codec than the digit", mjpeg("305", 176, 144, 1), false,
                     "тип потока 1 (MPEG4), а описание — от кодека MJPEG"});
    cases.push_back({"JPEG in an MPEG-4 pair", mpeg4(mpeg4Type, jpeg, "306", 176, 144), false,
                     "картинка JPEG, а не поток MPEG-4"});
    cases.push_back({"configuration of another size",
                     mpeg4(Mpeg4MediaType(176, 144, other.config), small.intraWithoutVol, "307", 176, 144), false,
                     "VOL в конфигурации описания называет 320×240"});
    PairFiles cut = mjpeg("308", 176, 144, 0);
    cut.mediaType.resize(cut.mediaType.size() - 10);
    cases.push_back({"description cut short", cut, false, "не совпадает с размером файла"});
    // The writer refuses user information, so it is put in afterwards, as a
    // hand-edited or foreign file would carry it.
    media::MediaTypeDescription withUser;
    withUser.codec = media::MediaCodec::Mjpeg;
    withUser.width = 176;
    withUser.height = 144;
    withUser.url = "axmphttp://root:secret_127.0.0.1/mjpg/1/video.mjpg";
    std::string userType = Written(withUser);
    userType[userType.find("secret_") + 6] = '@';
    cases.push_back({"credentials in the URL", PairFiles{userType, jpeg, PairName("309", 176, 144, 0, true),
                                                         PairName("309", 176, 144, 0, false)},
                     false, "имя пользователя или пароль"});
    PairFiles disagree = mjpeg("310", 176, 144, 0);
    disagree.sampleName = PairName("311", 176, 144, 0, false);
    cases.push_back({"names of two cameras", disagree, false, "расходятся"});
    PairFiles misnamed = mjpeg("312", 176, 144, 0);
    misnamed.mediaTypeName = "312-176144-MT0.bin";
    cases.push_back({"name off the pattern", misnamed, false, "не по образцу"});
    PairFiles alone = mjpeg("313", 176, 144, 0);
    alone.sampleName.clear();
    cases.push_back({"missing pair", alone, false, "нет пары"});
    return cases;
}

}  // namespace survey::fixtures
