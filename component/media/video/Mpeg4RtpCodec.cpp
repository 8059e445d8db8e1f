#include "component/media/video/Mpeg4RtpCodec.h"

#include "component/media/video/Mpeg4Video.h"

#include <utility>

namespace media {

namespace {

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<RtpVideoCodec> CreateRtpVideoCodec(std::string_view encoding, const ByteVector& sdpConfig,
                                                   const DepacketizerLimits& limits) {
    // RFC 3016 §5.1 names the encoding; SDP's names are case-insensitive (RFC 4566 §6).
    if (EqualsNoCaseAscii(encoding, "MP4V-ES")) return std::make_unique<Mpeg4RtpCodec>(sdpConfig, limits);
    return nullptr;
}

Mpeg4RtpCodec::Mpeg4RtpCodec(const ByteVector& sdpConfig, const DepacketizerLimits& limits)
    : m_depacketizer(limits), m_sdpConfig(sdpConfig), m_config(sdpConfig) {
    if (m_config.empty()) return;
    auto vol = FindAndParseVol(m_config.data(), m_config.size());
    if (vol.ok() && vol.value().hasSize) {
        m_width = vol.value().width;
        m_height = vol.value().height;
        m_sizeKnown = true;
    }
}

PictureKind Mpeg4RtpCodec::Classify(const CodecPicture& picture) const {
    if (picture.damaged) return PictureKind::Damaged;
    auto info = ClassifyAccessUnit(picture.bytes.data(), picture.bytes.size());
    if (!info.ok()) return PictureKind::Damaged;
    switch (info.value().kind) {
    case Mpeg4AccessUnitKind::IntraVop: return PictureKind::Key;
    case Mpeg4AccessUnitKind::OtherVop: return PictureKind::Predicted;
    default: return PictureKind::ConfigOnly;
    }
}

// The first whole picture decides what describes the stream
// (ChoosePictureFormat): the VOL sent with it where config= names another
// size or there is no config=, else config=. Before any size is known
// nothing can be decoded: pictures wait for a VOL.
bool Mpeg4RtpCodec::LearnFormat(const CodecPicture& picture) {
    if (m_formatDecided) return true;
    auto format = ChoosePictureFormat(m_sdpConfig.data(), m_sdpConfig.size(), picture.bytes.data(), picture.bytes.size());
    if (!format.ok()) return m_sizeKnown;
    m_width = format.value().width;
    m_height = format.value().height;
    m_sizeKnown = true;
    m_formatDecided = true;
    m_sdpDisagreed = format.value().sdpDisagrees;
    if (format.value().source == Mpeg4FormatSource::InBand) {
        const auto end = picture.bytes.begin() + static_cast<std::ptrdiff_t>(format.value().inBandConfigBytes);
        m_config.assign(picture.bytes.begin(), end);
    }
    return true;
}

// A P, B or S VOP predicts from the pictures before it: after a break (the
// first picture of a set-up, loss, damage, a new source) it cannot be
// decoded until an intra VOP has come. Such a VOP is delivered as damaged,
// its bytes unchanged, so that a sink taking usable samples gets only
// pictures a decoder can show (cameras and GStreamer start a new client
// between intra VOPs). Decided here, once, with the bytes it is about.
Sample Mpeg4RtpCodec::MakeSample(CodecPicture&& picture, PictureKind kind) {
    Sample sample;
    if (picture.discontinuity) m_haveReference = false;
    switch (kind) {
    case PictureKind::Key:
        sample.type = kSampleIntraVop;
        sample.flags = kFlagKeyPicture;
        m_haveReference = true;
        break;
    case PictureKind::Predicted:
        sample.type = m_haveReference ? kSampleOtherVop : kSampleDamaged;
        break;
    case PictureKind::ConfigOnly:
        sample.type = kSampleConfigOnly;
        break;
    case PictureKind::Damaged:
        sample.type = kSampleDamaged;
        m_haveReference = false;
        break;
    }
    if (picture.discontinuity) sample.flags |= kFlagDiscontinuity;
    sample.bytes = std::move(picture.bytes);
    return sample;
}

void Mpeg4RtpCodec::FillMediaType(MediaTypeDescription& description) const {
    description.codec = MediaCodec::Mpeg4Part2;
    description.width = static_cast<std::uint32_t>(m_width);
    description.height = static_cast<std::uint32_t>(m_height);
    description.codecConfig = m_config;
}

}  // namespace media
