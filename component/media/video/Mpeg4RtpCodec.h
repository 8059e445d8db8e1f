// Mpeg4RtpCodec.h: MPEG-4 Part 2 Visual over RTP (RFC 3016, MP4V-ES) as an RtpVideoCodec.
//   Mpeg4RtpCodec   the depacketiser, VOP classification (ISO/IEC 14496-2),
//                   the size and VOL from config= or the stream, the reference rule
#pragma once

#include "component/media/video/Mpeg4Depacketizer.h"
#include "component/media/video/RtpVideoCodec.h"

namespace media {

class Mpeg4RtpCodec : public RtpVideoCodec {
public:
    Mpeg4RtpCodec(const ByteVector& sdpConfig, const DepacketizerLimits& limits);

    void ExpectFirstSequence(std::uint16_t sequence) override { m_depacketizer.ExpectFirstSequence(sequence); }
    void Push(const RtpPacket& packet, std::uint64_t nowUs) override { m_depacketizer.Push(packet, nowUs); }
    void Poll(std::uint64_t nowUs) override { m_depacketizer.Poll(nowUs); }
    void SetHold(std::uint64_t holdUs) override { m_depacketizer.SetHold(holdUs); }
    std::uint64_t HoldUs() const override { return m_depacketizer.HoldUs(); }
    void Reset() override { m_depacketizer.Reset(); }
    bool PopPicture(CodecPicture& picture) override { return m_depacketizer.PopPicture(picture); }
    DepacketizerCounters Stats() const override { return m_depacketizer.Stats(); }
    std::uint64_t Overflowed() const override { return m_depacketizer.Overflowed(); }

    PictureKind Classify(const CodecPicture& picture) const override;
    bool LearnFormat(const CodecPicture& picture) override;
    Sample MakeSample(CodecPicture&& picture, PictureKind kind) override;

    bool sizeKnown() const override { return m_sizeKnown; }
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    const ByteVector& config() const override { return m_config; }
    bool sdpSizeDisagreed() const override { return m_sdpDisagreed; }
    void FillMediaType(MediaTypeDescription& description) const override;

private:
    Mpeg4Depacketizer m_depacketizer;
    ByteVector m_sdpConfig;  // config= as the SDP gave it
    ByteVector m_config;     // what describes the stream
    bool m_formatDecided = false;
    bool m_sdpDisagreed = false;
    bool m_sizeKnown = false;
    int m_width = 0;
    int m_height = 0;
    bool m_haveReference = false;  // an intra VOP was made a sample since the last break
};

}  // namespace media
