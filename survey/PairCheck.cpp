/*
 * Judges one pair, a media-type description and a sample, from bytes already in memory, and
 * collects what is wrong as Russian sentences in PairFacts. CheckPair reads the description first,
 * because the file names and the sample are then compared with its size and codec. The sample goes
 * to the JPEG or the MPEG-4 check according to the description's codec, or to the type in a name
 * when the description was refused. The steps share one PairFacts: a zero width or codec there
 * means not known, and comparisons with it are skipped. A finding seldom ends the whole check, so
 * one pair can list several problems.
 */
#include "survey/PairCheck.h"

#include <cstring>

#include "component/media/common/Bytes.h"
#include "component/media/common/MediaType.h"
#include "component/media/video/Jpeg.h"
#include "component/media/video/Mpeg4Video.h"

namespace survey {

namespace {

using media::MediaCodec;

// These digits differ from the codec numbers inside the description, where MJPEG is 1 and MPEG-4
// is 2. CheckName translates between the two.
constexpr int kStreamMjpeg = 0;  // the stream type digit in the names
constexpr int kStreamMpeg4 = 1;

// Comparisons with values such as 0xFF need unsigned bytes: where char is signed, that byte would
// read as -1.
const std::uint8_t* Bytes(std::string_view s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string Quoted(std::string_view s)
{
    return "«" + std::string(s) + "»";
}

std::string Size(int width, int height)
{
    return std::to_string(width) + "×" + std::to_string(height);
}

// Shows the low eight bits only: 0x3A gives 3 from the upper half and A from the lower.
std::string Hex2(unsigned value)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += kDigits[(value >> 4) & 0xF];
    text += kDigits[value & 0xF];
    return text;
}

bool AllDigits(std::string_view s)
{
    // An empty part is no number. This refuses a name such as 1__0.bin, whose size part is empty.
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// printf's %d: digits with an optional minus sign.
bool DecimalInteger(std::string_view s)
{
    // At most one sign is dropped: "-5" passes, while "--5" fails on the second sign and "-" on
    // the empty rest.
    if (!s.empty() && s[0] == '-')
        s.remove_prefix(1);
    return AllDigits(s);
}

// Why ReadMediaType refused the buffer, in the order it checks, in words an
// operator's developer can act on. The reader stays the authority on what is
// refused; this only names the field.
std::string DescribeRefusal(const std::uint8_t* data, std::size_t size, const media::Invalid& error)
{
    using media::ReadLe16;
    using media::ReadLe32;
    // Comes first because the reads at offsets 6 to 27 below rely on a complete header.
    if (size < media::kMediaTypeFixedBytes)
        return "файл описания короче заголовка: " + std::to_string(size) + " из 28 байт";
    const std::uint16_t codec = ReadLe16(data + 6);
    if (codec != 1 && codec != 2)
        return "в описании неизвестный кодек " + std::to_string(codec) + " (1 — MJPEG, 2 — MPEG-4)";
    // The header states the length of the whole file, so a file cut short or with bytes added is
    // noticed before its parts are walked.
    if (ReadLe32(data + 24) != size)
        return "длина в заголовке описания (" + std::to_string(ReadLe32(data + 24)) +
               ") не совпадает с размером файла (" + std::to_string(size) + "): файл обрезан или дописан";

    struct Part {
        const char* name;
        std::size_t limit;
    };
    static const Part kParts[] = {
        {"конфигурация кодека", media::kMaxCodecConfigBytes},
        {"описание потока", media::kMaxStreamDescriptionBytes},
        {"URL", media::kMaxMediaUrlBytes},
    };
    // Behind the header come three parts, each a four-byte length and then that many bytes. With a
    // configuration of 10 bytes the length is at 28, the content at 32 to 41 and the next part's
    // length at 42.
    std::size_t at = media::kMediaTypeFixedBytes;
    std::size_t partLength[3] = {};
    std::size_t partAt[3] = {};
    for (int i = 0; i < 3; ++i) {
        const std::string part = "часть описания " + Quoted(kParts[i].name);
        // `at` never passes `size`, so the subtraction cannot wrap: the size was checked against
        // the header above, and each step forward is checked below.
        if (size - at < 4)
            return part + " отсутствует: файл кончается на байте " + std::to_string(size);
        const std::uint32_t length = ReadLe32(data + at);
        if (length > kParts[i].limit)
            return part + " длиннее допустимого (" + std::to_string(length) + ", предел " +
                   std::to_string(kParts[i].limit) + ")";
        // Four bytes are known to remain, so the right side cannot wrap. Compared this way, a huge
        // length cannot overflow a sum either.
        if (length > size - at - 4)
            return part + " выходит за конец файла (смещение " + std::to_string(at) + ")";
        // Kept for the checks after the loop: index 0 is the codec configuration, index 2 the URL.
        partAt[i] = at + 4;
        partLength[i] = length;
        at += 4 + length;
    }
    // The three parts must end exactly where the file does.
    if (at != size)
        return "после URL в описании лишние байты (со смещения " + std::to_string(at) + ")";

    const std::uint32_t width = ReadLe32(data + 8), height = ReadLe32(data + 12);
    if (width == 0 || width > 65535)
        return "ширина кадра в описании — " + std::to_string(width) + ", а должна быть от 1 до 65535";
    if (height == 0 || height > 65535)
        return "высота кадра в описании — " + std::to_string(height) + ", а должна быть от 1 до 65535";
    const std::uint32_t payloadType = ReadLe32(data + 16), clockRate = ReadLe32(data + 20);
    // The first part's length is judged by codec: MJPEG must have no configuration, and MPEG-4
    // must have one.
    if (codec == 1) {
        if (payloadType != 0 || clockRate != 0 || partLength[0] != 0)
            return "в описании MJPEG есть поля RTP или конфигурация кодека, которых у MJPEG не бывает";
    } else {
        // An RTP payload type has seven bits, hence 127.
        if (payloadType > 127)
            return "тип нагрузки RTP в описании — " + std::to_string(payloadType) + ", а бывает от 0 до 127";
        if (clockRate == 0 || clockRate > 1000000)
            return "частота RTP в описании — " + std::to_string(clockRate) + " Гц, а бывает от 1 до 1000000";
        if (partLength[0] == 0)
            return "в описании MPEG-4 нет конфигурации кодека (VOS, VOL)";
    }
    const std::string url(reinterpret_cast<const char*>(data + partAt[2]), partLength[2]);
    if (url.empty())
        return "URL в описании пуст";
    if (media::UrlHasUserInfo(url))
        return "URL в описании содержит имя пользователя или пароль (такой файл нельзя пересылать)";
    // Reached when none of the tests above explains the refusal. The reader's own words and offset
    // are passed on, so the operator gets an answer in any case.
    return "описание не читается: " + error.what + " (смещение " + std::to_string(error.offset) + ")";
}

// The description: version first, so that a newer file says so rather than
// failing on a field it may have moved.
bool ReadDescription(std::string_view bytes, PairFacts& facts, media::MediaTypeDescription& out)
{
    const std::uint8_t* data = Bytes(bytes);
    if (bytes.empty()) {
        facts.problems.push_back("файл описания пуст");
        return false;
    }
    // The size test stands first so that memcmp never reads past a shorter file.
    if (bytes.size() < 4 || std::memcmp(data, media::kMediaTypeMagic, 4) != 0) {
        facts.problems.push_back("файл описания не начинается с подписи LVMT: это не описание типа медиа");
        return false;
    }
    // The version is in bytes 4 and 5, so six bytes are needed before it can be read.
    if (bytes.size() < 6) {
        facts.problems.push_back("файл описания короче заголовка: " + std::to_string(bytes.size()) + " из 28 байт");
        return false;
    }
    const std::uint16_t version = media::ReadLe16(data + 4);
    // Stored before the comparison, so that the facts name the version even when it is refused.
    facts.version = version;
    if (version != media::kMediaTypeVersion) {
        facts.problems.push_back("описание версии " + std::to_string(version) +
                                 ", а эта программа знает только версию " +
                                 std::to_string(media::kMediaTypeVersion) + ": его поля не проверены");
        // The size and codec stay unknown after this. CheckPair then goes by the names and still
        // looks at the sample.
        return false;
    }
    media::Result<media::MediaTypeDescription> read = media::ReadMediaType(data, bytes.size());
    if (!read.ok()) {
        facts.problems.push_back(DescribeRefusal(data, bytes.size(), read.error()));
        return false;
    }
    out = std::move(read.value());
    // Filled only after a successful read, so the later checks never compare with half-read
    // values.
    facts.codec = static_cast<int>(out.codec);
    facts.width = static_cast<int>(out.width);
    facts.height = static_cast<int>(out.height);
    facts.url = out.url;
    return true;
}

// One name against the pattern and against the description (size, stream
// type). `sizeAndType` off: the other file's name already said the same.
void CheckName(std::string_view name, const PairFileName& parsed, bool expectMediaType, bool sizeAndType,
               const PairFacts& facts, std::vector<std::string>& problems)
{
    // Nothing can be compared when the name did not parse, since its parts were not filled in.
    if (!parsed.valid) {
        problems.push_back("имя " + Quoted(name) + " не по образцу " +
                           (expectMediaType ? "<камера>_<ширина><высота>_MT<тип>.bin"
                                            : "<камера>_<ширина><высота>_<тип>.bin"));
        return;
    }
    // No return here: a name with the wrong role still has a size and a type worth checking.
    if (parsed.mediaType != expectMediaType)
        problems.push_back(expectMediaType ? "файл описания назван как снимок: " + Quoted(name)
                                           : "файл снимка назван как описание: " + Quoted(name));
    if (!sizeAndType)
        return;
    // Names carry width and height without a separator, so the comparison is between joined
    // digits: 640×480 must read 640480. The digits are not split back, because the border between
    // the two numbers cannot be known.
    if (facts.width > 0 && facts.height > 0) {
        const std::string expected = std::to_string(facts.width) + std::to_string(facts.height);
        if (parsed.sizeDigits != expected)
            problems.push_back("в имени " + Quoted(name) + " размер " + Quoted(parsed.sizeDigits) +
                               ", а в описании " + Size(facts.width, facts.height) + " (в имени было бы " +
                               Quoted(expected) + ")");
    }
    // An unknown type gets this one message. Comparing it with the codec as well would report the
    // same digit twice.
    if (parsed.streamType != kStreamMjpeg && parsed.streamType != kStreamMpeg4) {
        problems.push_back("в имени " + Quoted(name) + " неизвестный тип потока " +
                           std::to_string(parsed.streamType) + " (0 — MJPEG, 1 — MPEG4)");
    } else if (facts.codec != 0) {
        // Maps the description's codec to the digit used in names, so MJPEG expects 0 and MPEG-4
        // expects 1.
        const int expected = facts.codec == static_cast<int>(MediaCodec::Mjpeg) ? kStreamMjpeg : kStreamMpeg4;
        if (parsed.streamType != expected)
            problems.push_back("в имени " + Quoted(name) + " тип потока " + std::to_string(parsed.streamType) +
                               (parsed.streamType == kStreamMjpeg ? " (MJPEG)" : " (MPEG4)") +
                               ", а описание — от кодека " +
                               (facts.codec == static_cast<int>(MediaCodec::Mjpeg) ? "MJPEG" : "MPEG-4"));
    }
}

void CheckJpegSample(std::string_view sample, PairFacts& facts)
{
    const std::uint8_t* data = Bytes(sample);
    const std::size_t size = sample.size();
    // 00 00 01 is the prefix of an MPEG-4 start code. Testing for it first gives the operator the
    // likely cause, a stream of the other type, rather than a missing SOI.
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) {
        facts.problems.push_back("снимок — поток MPEG-4, а не картинка JPEG");
        return;
    }
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) {
        facts.problems.push_back("снимок не JPEG: в начале нет маркера SOI (FF D8)");
        return;
    }
    // Damage found here does not end the check. The frame header may still be readable and give
    // the picture's size.
    media::Result<media::JpegExtent> whole = media::FindWholeJpeg(data, size);
    if (whole.incomplete())
        facts.problems.push_back("снимок JPEG обрезан: нет маркера конца EOI (FF D9)");
    else if (whole.invalid())
        facts.problems.push_back("снимок JPEG повреждён (смещение " + std::to_string(whole.error().offset) + ")");

    media::Result<media::JpegFrameInfo> frame = media::ParseJpegFrameHeader(data, size);
    if (!frame.ok()) {
        facts.problems.push_back("в снимке JPEG нет заголовка кадра (SOF)");
        return;
    }
    // Set even for a truncated picture; CheckFolder takes a width above zero as leave to show the
    // sample in the page.
    facts.jpegWidth = frame.value().width;
    facts.jpegHeight = frame.value().height;
    // With no size from the description there is nothing to contradict, so no problem is added.
    const bool sizeMatches = facts.width == 0 || (facts.jpegWidth == facts.width && facts.jpegHeight == facts.height);
    if (!sizeMatches)
        facts.problems.push_back("снимок JPEG — " + Size(facts.jpegWidth, facts.jpegHeight) + ", а в описании " +
                                 Size(facts.width, facts.height));
    // Stricter than the absence of a problem: the description's size must also be known, so a
    // sample beside an unreadable description is never called whole.
    facts.wholeJpeg = whole.ok() && sizeMatches && facts.width != 0;
}

// profile_and_level_indication: the byte after the VOS start code.
bool FindProfileLevel(const std::uint8_t* data, std::size_t size, std::uint8_t& value)
{
    // FindStartCode answers `size` when it finds nothing, which ends the loop. The condition also
    // makes sure that the byte after the start code exists. The search goes on from the code byte,
    // behind the prefix just seen. `value` is left alone when nothing is found.
    for (std::size_t at = media::FindStartCode(data, size, 0); at + 4 < size;
         at = media::FindStartCode(data, size, at + 3)) {
        if (data[at + 3] == media::mpeg4::kVisualObjectSequence) {
            value = data[at + 4];
            return true;
        }
    }
    return false;
}

void CheckMpeg4Sample(std::string_view sample, const media::MediaTypeDescription* description, PairFacts& facts)
{
    const std::uint8_t* data = Bytes(sample);
    const std::size_t size = sample.size();
    // FF D8 opens a JPEG, so the two files were probably made with different stream types; the
    // MPEG-4 parsing below would only say that start codes are missing.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        facts.problems.push_back("снимок — картинка JPEG, а не поток MPEG-4");
        return;
    }
    media::Result<media::Mpeg4AccessUnitInfo> unit = media::ClassifyAccessUnit(data, size);
    if (!unit.ok()) {
        // Tells two failures apart: no start code anywhere means that this is not such a stream,
        // otherwise the data breaks off at one.
        if (media::FindStartCode(data, size, 0) == size)
            facts.problems.push_back("в снимке нет стартовых кодов MPEG-4: это не поток MPEG-4");
        else
            facts.problems.push_back("снимок обрывается на стартовом коде (смещение " +
                                     std::to_string(unit.error().offset) + ")");
        return;
    }
    const media::Mpeg4AccessUnitInfo& info = unit.value();
    // Recorded before any judgement, as WholePairText uses it to say where the VOL came from.
    facts.hasVol = info.hasVol;
    facts.intraVop = info.kind == media::Mpeg4AccessUnitKind::IntraVop;
    // A stream without a picture and one that begins with a dependent picture get different
    // messages. The letter is picked from "?PBS" by the two-bit coding type: 1 gives P, 2 gives B
    // and 3 gives S. Type 0 is the I-VOP itself.
    if (info.kind == media::Mpeg4AccessUnitKind::ConfigOnly)
        facts.problems.push_back("в снимке нет кадра (VOP), только заголовки");
    else if (!facts.intraVop)
        facts.problems.push_back(std::string("первый кадр снимка — ") + "?PBS"[info.vopCodingType & 3] +
                                 "-VOP, а не опорный I-VOP: без предыдущих кадров он не показывается");

    // The sample's own headers: what comes before its first VOP.
    const std::size_t headers = info.kind == media::Mpeg4AccessUnitKind::ConfigOnly ? size : info.vopOffset;
    // Without a description both stay empty, and the steps below use the sample alone.
    const std::uint8_t* config = description ? description->codecConfig.data() : nullptr;
    const std::size_t configSize = description ? description->codecConfig.size() : 0;

    // The sample's own headers win, and the configuration is searched only when they name no
    // profile. The search stops at the first VOP, so picture data is not taken for a header.
    std::uint8_t profileLevel = 0;
    if (FindProfileLevel(data, headers, profileLevel) || (config && FindProfileLevel(config, configSize, profileLevel)))
        facts.profileLevel = ProfileLevelName(profileLevel);

    // A VOL as a decoder needs it: parsed, rectangular, with the description's size.
    struct VolCheck {
        // Stays false on the early returns below, so only a VOL that passes all the tests becomes
        // usable.
        bool usable = false;
        int width = 0, height = 0;
    };
    // Run for the sample and for the configuration alike. It adds its finding to the shared
    // problems and returns what it learned; `where` completes the Russian sentence.
    auto checkVol = [&](const std::uint8_t* bytes, std::size_t length, const char* where) {
        VolCheck check;
        media::Result<media::Mpeg4VolHeader> vol = media::FindAndParseVol(bytes, length);
        // The value may be read only after both kinds of failure are ruled out.
        if (vol.incomplete()) {
            facts.problems.push_back(std::string("VOL ") + where + " обрезан");
            return check;
        }
        if (vol.invalid()) {
            facts.problems.push_back(std::string("VOL ") + where + " повреждён (смещение " +
                                     std::to_string(vol.error().offset) + ")");
            return check;
        }
        // Only a rectangular VOL states its width and height, and the comparison below needs them.
        if (!vol.value().hasSize) {
            facts.problems.push_back(std::string("VOL ") + where +
                                     " не прямоугольной формы: размера кадра в нём нет");
            return check;
        }
        check.width = vol.value().width;
        check.height = vol.value().height;
        check.usable = true;
        if (facts.width != 0 && (check.width != facts.width || check.height != facts.height)) {
            facts.problems.push_back(std::string("VOL ") + where + " называет " + Size(check.width, check.height) +
                                     ", а в описании " + Size(facts.width, facts.height));
            // The size is kept although the VOL is refused, so the facts show which size it
            // claimed.
            check.usable = false;
        }
        return check;
    };

    VolCheck own, configured;
    if (info.hasVol)
        own = checkVol(data, headers, "в снимке");
    // Checked even when the sample brings its own VOL, since a faulty configuration makes the pair
    // unsound all the same.
    if (description) {
        if (media::FindStartCode(config, configSize, 0) == configSize)
            facts.problems.push_back("конфигурация кодека в описании — не заголовки MPEG-4 (нет стартовых кодов)");
        else
            configured = checkVol(config, configSize, "в конфигурации описания");
    }
    // A VOL in the sample overrides the description's. That holds for a damaged one too: there is
    // no falling back to the configuration, so the pair cannot count as decodable alone.
    const VolCheck& inForce = info.hasVol ? own : configured;
    facts.volWidth = inForce.width;
    facts.volHeight = inForce.height;
    // In this case the VOL in force is an empty VolCheck, so the size stays 0×0 and nothing is
    // usable.
    if (!info.hasVol && !description)
        facts.problems.push_back("в снимке нет VOL, а описание не прочитано: размер кадра неизвестен");
    // Three conditions together: the picture needs no earlier one, its headers are usable, and the
    // size to compare with is known.
    facts.decodesAlone = facts.intraVop && inForce.usable && facts.width != 0;
}

}  // namespace

// Splits a name into camera, size, role and type. For -2_640480_MT1.bin the camera is -2, the
// digits are 640480, the type is 1 and the key is -2_640480_1. The MT mark is left out of the key,
// so -2_640480_1.bin gets the same one, and CheckFolder pairs files by that. A name that does not
// fit returns before `valid` is set, perhaps with `mediaType` already filled, so callers test
// `valid` first.
PairFileName ParsePairFileName(std::string_view name)
{
    PairFileName parsed;
    constexpr std::string_view kExtension = ".bin";
    // A name of nothing but the extension is refused as well. The comparison is case-sensitive.
    if (name.size() <= kExtension.size() || name.substr(name.size() - kExtension.size()) != kExtension)
        return parsed;
    std::string_view stem = name.substr(0, name.size() - kExtension.size());
    // The type is cut off at the last underscore and the camera at the first. What lies between
    // must be digits only, so 1_640_480_0.bin is refused for the underscore left inside its size.
    const std::size_t lastUnderscore = stem.rfind('_');
    if (lastUnderscore == std::string_view::npos)
        return parsed;
    std::string_view type = stem.substr(lastUnderscore + 1);
    std::string_view front = stem.substr(0, lastUnderscore);
    // A bare "MT" with no type behind it is not stripped, and then fails as a number below.
    if (type.size() > 2 && type.substr(0, 2) == "MT") {
        parsed.mediaType = true;
        type.remove_prefix(2);
    }
    const std::size_t firstUnderscore = front.find('_');
    if (firstUnderscore == std::string_view::npos)
        return parsed;
    const std::string_view camera = front.substr(0, firstUnderscore);
    const std::string_view sizeDigits = front.substr(firstUnderscore + 1);
    // Ten digits hold any 32-bit value %d writes; more is not a number the tool wrote.
    if (!DecimalInteger(camera) || camera.size() > 11 || !AllDigits(sizeDigits) || sizeDigits.size() > 20 ||
        !DecimalInteger(type) || type.size() > 9)
        return parsed;
    // Eleven characters leave room for a minus sign and ten digits in the camera, and twenty
    // digits for width and height together.
    parsed.valid = true;
    // Copied, because the views point into the caller's name, which the result may outlive.
    parsed.camera = std::string(camera);
    parsed.sizeDigits = std::string(sizeDigits);
    // Cannot throw: the text is a checked number of at most nine characters, and 999999999 fits
    // into an int.
    parsed.streamType = std::stoi(std::string(type));
    // Uses the type as written, not its value, so types 0 and 00 make different keys.
    parsed.key = parsed.camera + "_" + parsed.sizeDigits + "_" + std::string(type);
    return parsed;
}

// Gives the profile and level in words, such as "Advanced Simple Profile, level 5" for 0xF5. A
// value without a row comes back as hexadecimal, so 0x07 gives "0x07"; the result is never empty.
std::string ProfileLevelName(std::uint8_t value)
{
    // ISO/IEC 14496-2 Table G-1 with its amendments (Simple level 6, Advanced
    // Simple level 3b). Values between the rows are reserved.
    static const struct {
        std::uint8_t value;
        const char* profile;
        // Text rather than a number, because levels such as 4a, 0b and 3b occur.
        const char* level;
    } kTable[] = {
        {0x01, "Simple Profile", "1"},
        {0x02, "Simple Profile", "2"},
        {0x03, "Simple Profile", "3"},
        {0x04, "Simple Profile", "4a"},
        {0x05, "Simple Profile", "5"},
        {0x06, "Simple Profile", "6"},
        {0x08, "Simple Profile", "0"},
        {0x09, "Simple Profile", "0b"},
        {0x10, "Simple Scalable Profile", "0"},
        {0x11, "Simple Scalable Profile", "1"},
        {0x12, "Simple Scalable Profile", "2"},
        {0x21, "Core Profile", "1"},
        {0x22, "Core Profile", "2"},
        {0x32, "Main Profile", "2"},
        {0x33, "Main Profile", "3"},
        {0x34, "Main Profile", "4"},
        {0x42, "N-bit Profile", "2"},
        {0x51, "Scalable Texture Profile", "1"},
        {0x61, "Simple Face Animation Profile", "1"},
        {0x62, "Simple Face Animation Profile", "2"},
        {0x63, "Simple FBA Profile", "1"},
        {0x64, "Simple FBA Profile", "2"},
        {0x71, "Basic Animated Texture Profile", "1"},
        {0x72, "Basic Animated Texture Profile", "2"},
        {0x81, "Hybrid Profile", "1"},
        {0x82, "Hybrid Profile", "2"},
        {0x91, "Advanced Real Time Simple Profile", "1"},
        {0x92, "Advanced Real Time Simple Profile", "2"},
        {0x93, "Advanced Real Time Simple Profile", "3"},
        {0x94, "Advanced Real Time Simple Profile", "4"},
        {0xA1, "Core Scalable Profile", "1"},
        {0xA2, "Core Scalable Profile", "2"},
        {0xA3, "Core Scalable Profile", "3"},
        {0xB1, "Advanced Coding Efficiency Profile", "1"},
        {0xB2, "Advanced Coding Efficiency Profile", "2"},
        {0xB3, "Advanced Coding Efficiency Profile", "3"},
        {0xB4, "Advanced Coding Efficiency Profile", "4"},
        {0xC1, "Advanced Core Profile", "1"},
        {0xC2, "Advanced Core Profile", "2"},
        {0xD1, "Advanced Scalable Texture Profile", "1"},
        {0xD2, "Advanced Scalable Texture Profile", "2"},
        {0xD3, "Advanced Scalable Texture Profile", "3"},
        {0xE1, "Simple Studio Profile", "1"},
        {0xE2, "Simple Studio Profile", "2"},
        {0xE3, "Simple Studio Profile", "3"},
        {0xE4, "Simple Studio Profile", "4"},
        {0xE5, "Core Studio Profile", "1"},
        {0xE6, "Core Studio Profile", "2"},
        {0xE7, "Core Studio Profile", "3"},
        {0xE8, "Core Studio Profile", "4"},
        {0xF0, "Advanced Simple Profile", "0"},
        {0xF1, "Advanced Simple Profile", "1"},
        {0xF2, "Advanced Simple Profile", "2"},
        {0xF3, "Advanced Simple Profile", "3"},
        {0xF4, "Advanced Simple Profile", "4"},
        {0xF5, "Advanced Simple Profile", "5"},
        {0xF7, "Advanced Simple Profile", "3b"},
        {0xF8, "Fine Granularity Scalable Profile", "0"},
        {0xF9, "Fine Granularity Scalable Profile", "1"},
        {0xFA, "Fine Granularity Scalable Profile", "2"},
        {0xFB, "Fine Granularity Scalable Profile", "3"},
        {0xFC, "Fine Granularity Scalable Profile", "4"},
        {0xFD, "Fine Granularity Scalable Profile", "5"},
    };
    for (const auto& row : kTable) {
        if (row.value == value)
            return std::string(row.profile) + ", level " + row.level;
    }
    return Hex2(value);
}

// Runs all the checks and returns the facts with the problems in the order they were found. An
// empty name switches off the checks of that name, so contents can be judged alone. A refused
// description does not stop the rest.
PairFacts CheckPair(std::string_view mediaType, std::string_view sample, std::string_view mediaTypeName,
                    std::string_view sampleName)
{
    PairFacts facts;
    media::MediaTypeDescription description;
    // Has to come first: CheckName and the sample checks compare with the size and codec that it
    // stores in `facts`.
    const bool described = ReadDescription(mediaType, facts, description);

    const PairFileName mtParsed = ParsePairFileName(mediaTypeName);
    const PairFileName sampleParsed = ParsePairFileName(sampleName);
    if (!mediaTypeName.empty())
        CheckName(mediaTypeName, mtParsed, true, true, facts, facts.problems);
    if (!sampleName.empty()) {
        // Equal keys mean equal size digits and type. The second name is then checked for its
        // pattern and role only, or a wrong size would be reported once for either file.
        const bool sameAsOther = !mediaTypeName.empty() && mtParsed.valid && sampleParsed.valid &&
                                 sampleParsed.key == mtParsed.key;
        // Two valid names that disagree are reported as such, and then both are compared with the
        // description, which shows which of them is wrong.
        if (!mediaTypeName.empty() && mtParsed.valid && sampleParsed.valid && !sameAsOther)
            facts.problems.push_back("имена файлов пары расходятся: " + Quoted(mediaTypeName) + " и " +
                                     Quoted(sampleName));
        CheckName(sampleName, sampleParsed, false, !sameAsOther, facts, facts.problems);
    }

    // Which codec the sample is read as: the description's, else the names'.
    int codec = facts.codec;
    // The description's name is preferred, the sample's used when the first does not parse. With
    // neither, the codec stays unknown and the content of the sample is not examined; the refused
    // description has already left a problem.
    if (!described) {
        const PairFileName& named = mtParsed.valid ? mtParsed : sampleParsed;
        if (named.valid && named.streamType == kStreamMjpeg)
            codec = static_cast<int>(MediaCodec::Mjpeg);
        else if (named.valid && named.streamType == kStreamMpeg4)
            codec = static_cast<int>(MediaCodec::Mpeg4Part2);
    }
    // An empty sample gets its own message, ahead of the codec checks, which would call it
    // damaged.
    if (sample.empty())
        facts.problems.push_back("файл снимка пуст");
    else if (codec == static_cast<int>(MediaCodec::Mjpeg))
        CheckJpegSample(sample, facts);
    else if (codec == static_cast<int>(MediaCodec::Mpeg4Part2))
        CheckMpeg4Sample(sample, described ? &description : nullptr, facts);

    // Set last, when no step can add a problem any more.
    facts.ok = facts.problems.empty();
    return facts;
}

}  // namespace survey
