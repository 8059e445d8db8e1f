/*
 * Converts a media type description to its buffer and back. The buffer is a 28-byte header
 * followed by three parts, each a 4-byte length and its bytes: codec configuration, stream
 * description, URL. Nothing in the buffer names the parts, so writer and reader must keep the same
 * order. Both run the same field checks, the writer before it emits a byte and the reader once
 * everything is decoded.
 */
#include "component/media/common/MediaType.h"

#include <cstring>

namespace media {

namespace {

constexpr std::uint32_t kMaxPictureDimension = 65535;
constexpr std::uint32_t kMaxPayloadType = 127;
constexpr std::uint32_t kMaxClockRate = 1000000;

// Takes the raw number, so that the reader can refuse an unknown codec before casting it to
// MediaCodec.
bool KnownCodec(std::uint16_t codec)
{
    return codec == static_cast<std::uint16_t>(MediaCodec::Mjpeg) ||
           codec == static_cast<std::uint16_t>(MediaCodec::Mpeg4Part2);
}

// The rules both directions share. offsetOf maps a field to where the reader
// found it, so that its error points at the right byte; the writer passes 0.
struct FieldOffsets {
    std::size_t codec = 0, width = 0, height = 0, payloadType = 0, clockRate = 0, config = 0, url = 0;
};

// Stops at the first broken rule, so only one is reported. The codec picks the RTP rules: payload
// type 96 with clock rate 90000 passes for MPEG-4 but fails for MJPEG. The stream description has
// no rule here and may be empty.
Result<bool> CheckFields(const MediaTypeDescription& d, const FieldOffsets& at)
{
    if (d.width == 0 || d.width > kMaxPictureDimension)
        return Invalid{at.width, "media type width (1..65535)"};
    if (d.height == 0 || d.height > kMaxPictureDimension)
        return Invalid{at.height, "media type height (1..65535)"};
    if (d.codec == MediaCodec::Mjpeg) {
        if (d.rtpPayloadType != 0)
            return Invalid{at.payloadType, "media type RTP payload type (must be 0 for MJPEG)"};
        if (d.rtpClockRate != 0)
            return Invalid{at.clockRate, "media type RTP clock rate (must be 0 for MJPEG)"};
        if (!d.codecConfig.empty())
            return Invalid{at.config, "media type codec configuration (must be empty for MJPEG)"};
    } else if (d.codec == MediaCodec::Mpeg4Part2) {
        if (d.rtpPayloadType > kMaxPayloadType)
            return Invalid{at.payloadType, "media type RTP payload type (0..127)"};
        if (d.rtpClockRate == 0 || d.rtpClockRate > kMaxClockRate)
            return Invalid{at.clockRate, "media type RTP clock rate (1..1000000)"};
        if (d.codecConfig.empty())
            return Invalid{at.config, "media type codec configuration (empty for MPEG-4)"};
    } else {
        return Invalid{at.codec, "media type codec (1 MJPEG, 2 MPEG-4 Part 2)"};
    }
    if (d.url.empty())
        return Invalid{at.url, "media type URL (empty)"};
    if (UrlHasUserInfo(d.url))
        return Invalid{at.url, "media type URL (carries user information; credentials never go here)"};
    return true;
}

void AppendPart(ByteVector& out, const std::uint8_t* bytes, std::size_t size)
{
    // The cast loses nothing, because WriteMediaType holds each part to its limit before calling
    // this.
    AppendLe32(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), bytes, bytes + size);
}

// Reads one length-prefixed part at offset; advances offset past it.
bool ReadPart(const std::uint8_t* data, std::size_t size, std::size_t& offset, std::size_t limit,
              const char* what, const std::uint8_t*& bytes, std::size_t& length, Invalid& error)
{
    // Needs offset <= size, or the unsigned subtraction wraps. ReadMediaType starts at 28 after
    // checking the size, and each success advances only over bytes that are there.
    if (size - offset < 4) {
        error = Invalid{offset, std::string("media type ") + what + " length (past the end)"};
        return false;
    }
    const std::uint32_t declared = ReadLe32(data + offset);
    if (declared > limit) {
        error = Invalid{offset, std::string("media type ") + what + " length (over its limit)"};
        return false;
    }
    // With size 40 and offset 28, 8 bytes remain behind the length: a declared 8 passes, 9 is
    // refused.
    if (declared > size - offset - 4) {
        error = Invalid{offset, std::string("media type ") + what + " length (past the end)"};
        return false;
    }
    // Points into the caller's buffer and copies nothing; offset moves only on success.
    bytes = data + offset + 4;
    length = declared;
    offset += 4 + declared;
    return true;
}

}  // namespace

bool UrlHasUserInfo(const std::string& url)
{
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return authority.find('@') != std::string::npos;
}

Result<ByteVector> WriteMediaType(const MediaTypeDescription& d)
{
    Result<bool> fields = CheckFields(d, FieldOffsets{});
    if (!fields.ok())
        return fields.error();
    // The size limits stand here and not in CheckFields because the reader applies them in
    // ReadPart, before it copies a part.
    if (d.codecConfig.size() > kMaxCodecConfigBytes)
        return Invalid{0, "media type codec configuration (over its limit)"};
    if (d.streamDescription.size() > kMaxStreamDescriptionBytes)
        return Invalid{0, "media type stream description (over its limit)"};
    if (d.url.size() > kMaxMediaUrlBytes)
        return Invalid{0, "media type URL (over its limit)"};

    ByteVector out;
    out.insert(out.end(), kMediaTypeMagic, kMediaTypeMagic + 4);
    AppendLe16(out, kMediaTypeVersion);
    AppendLe16(out, static_cast<std::uint16_t>(d.codec));
    AppendLe32(out, d.width);
    AppendLe32(out, d.height);
    AppendLe32(out, d.rtpPayloadType);
    AppendLe32(out, d.rtpClockRate);
    // The 12 is three 4-byte lengths. Parts of 30, 100 and 20 bytes give 28 + 12 + 150 = 190,
    // which the reader compares with the buffer's size.
    const std::size_t total = kMediaTypeFixedBytes + 12 + d.codecConfig.size() + d.streamDescription.size() +
                              d.url.size();
    AppendLe32(out, static_cast<std::uint32_t>(total));
    AppendPart(out, d.codecConfig.data(), d.codecConfig.size());
    AppendPart(out, reinterpret_cast<const std::uint8_t*>(d.streamDescription.data()), d.streamDescription.size());
    AppendPart(out, reinterpret_cast<const std::uint8_t*>(d.url.data()), d.url.size());
    return out;
}

Result<MediaTypeDescription> ReadMediaType(const std::uint8_t* data, std::size_t size)
{
    // Must come first: the header reads below use fixed offsets up to byte 27 without further
    // checks.
    if (size < kMediaTypeFixedBytes)
        return Invalid{size, "media type header (shorter than 28 bytes)"};
    if (std::memcmp(data, kMediaTypeMagic, 4) != 0)
        return Invalid{0, "media type magic (\"LVMT\")"};
    if (ReadLe16(data + 4) != kMediaTypeVersion)
        return Invalid{4, "media type version (1 expected)"};
    const std::uint16_t codec = ReadLe16(data + 6);
    if (!KnownCodec(codec))
        return Invalid{6, "media type codec (1 MJPEG, 2 MPEG-4 Part 2)"};
    if (ReadLe32(data + 24) != size)
        return Invalid{24, "media type total length (does not match the buffer)"};

    MediaTypeDescription d;
    d.codec = static_cast<MediaCodec>(codec);
    d.width = ReadLe32(data + 8);
    d.height = ReadLe32(data + 12);
    d.rtpPayloadType = ReadLe32(data + 16);
    d.rtpClockRate = ReadLe32(data + 20);

    std::size_t offset = kMediaTypeFixedBytes;
    FieldOffsets at;
    at.codec = 6;
    at.width = 8;
    at.height = 12;
    at.payloadType = 16;
    at.clockRate = 20;
    Invalid error;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;

    // Taken before ReadPart advances offset, so an error points at the part's length field, not at
    // its content.
    at.config = offset;
    if (!ReadPart(data, size, offset, kMaxCodecConfigBytes, "codec configuration", bytes, length, error))
        return error;
    // Copied out before the next ReadPart call, which reuses bytes and length.
    d.codecConfig.assign(bytes, bytes + length);
    if (!ReadPart(data, size, offset, kMaxStreamDescriptionBytes, "stream description", bytes, length, error))
        return error;
    d.streamDescription.assign(reinterpret_cast<const char*>(bytes), length);
    at.url = offset;
    if (!ReadPart(data, size, offset, kMaxMediaUrlBytes, "URL", bytes, length, error))
        return error;
    d.url.assign(reinterpret_cast<const char*>(bytes), length);
    // A matching total does not prove that the parts fill the buffer: with size 50 and three empty
    // parts, offset stops at 40.
    if (offset != size)
        return Invalid{offset, "media type (bytes after the last part)"};

    // Width, height and the RTP fields are unchecked until here, so no earlier step may rely on
    // them.
    Result<bool> fields = CheckFields(d, at);
    if (!fields.ok())
        return fields.error();
    return d;
}

}  // namespace media
