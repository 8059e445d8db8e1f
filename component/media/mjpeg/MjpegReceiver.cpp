#include "component/media/mjpeg/MjpegReceiver.h"

#include "component/media/video/Jpeg.h"

#include <algorithm>
#include <utility>

namespace media {

Sample AsSample(MjpegSample picture) {
    Sample sample;
    sample.type = picture.whole ? kSampleJpeg : kSampleDamaged;
    sample.flags = (picture.whole ? kFlagKeyPicture : 0) | (picture.discontinuity ? kFlagDiscontinuity : 0);
    sample.start100ns = picture.start100ns;
    sample.stop100ns = picture.start100ns;
    sample.bytes.assign(picture.bytes.begin(), picture.bytes.end());
    return sample;
}

MjpegReceiver::MjpegReceiver(const StreamFormat& format, MjpegReceiverConfig config, Budget connect)
    : m_config(std::move(config)),
      m_connect(connect),
      m_splitter(format, m_config.parts),
      m_state(WaitingForPicture{connect.end()}) {
    m_config.maxReadyPictures = std::max<std::size_t>(m_config.maxReadyPictures, 1);
}

const Failure* MjpegReceiver::cause() const {
    const Closed* closed = std::get_if<Closed>(&m_state);
    return closed ? &closed->cause : nullptr;
}

void MjpegReceiver::Close(FailureKind kind, std::string text) {
    if (closed()) return;
    Failure cause;
    cause.kind = kind;
    cause.text = std::move(text);
    cause.phase = sizeKnown() ? "stream" : "first picture";
    cause.method = "GET";
    cause.status = 200;
    m_state = Closed{std::move(cause)};
}

std::optional<MjpegSample> MjpegReceiver::NextSample() {
    if (m_ready.empty()) return std::nullopt;
    MjpegSample sample = std::move(m_ready.front());
    m_ready.pop_front();
    return sample;
}

std::optional<Instant> MjpegReceiver::NextDeadline() const {
    if (const WaitingForPicture* s = std::get_if<WaitingForPicture>(&m_state)) return s->deadline;
    if (const Delivering* s = std::get_if<Delivering>(&m_state)) return s->lastPicture + m_config.noPictureTimeout;
    return std::nullopt;
}

void MjpegReceiver::OnBody(std::string_view body, Instant now) {
    if (closed() || body.empty()) return;
    Result<std::size_t> fed = m_splitter.Feed(body);
    if (fed.invalid()) {
        Close(FailureKind::StreamData, "camera's multipart stream is beyond recovery (" + fed.error().what +
                                               " at byte " + std::to_string(fed.error().offset) + ")");
        return;
    }
    // The close delimiter ends the stream as the body's own end would.
    if (fed.ok()) OnBodyEnd(true, now);
    else TakeParts(now);
}

void MjpegReceiver::OnBodyEnd(bool complete, Instant now) {
    if (closed()) return;
    if (!complete && !sizeKnown()) {
        Close(FailureKind::ConnectionLost, "camera closed the connection before a whole picture");
        return;
    }
    // What the camera had begun is still delivered, as damaged when cut short.
    m_splitter.Finish();
    TakeParts(now);
    if (!complete) Close(FailureKind::ConnectionLost, "connection to the camera lost");
    else if (!sizeKnown()) Close(FailureKind::StreamData, "camera's stream ended before a whole picture");
    else Close(FailureKind::SessionEnded, "camera ended the stream");
}

void MjpegReceiver::StartDelivery(Instant now) {
    if (!std::holds_alternative<SizeKnown>(m_state)) return;
    m_state = Delivering{now, now};
}

void MjpegReceiver::OnTimer(Instant now) {
    const std::optional<Instant> deadline = NextDeadline();
    if (!deadline || now < *deadline) return;
    if (std::holds_alternative<WaitingForPicture>(m_state))
        Close(FailureKind::Timeout,
              "no whole picture from camera within connect's " + DurationText(m_connect.end() - m_connect.start()));
    else
        Close(FailureKind::NoPicture, "no picture from camera for " + DurationText(m_config.noPictureTimeout));
}

void MjpegReceiver::TakeParts(Instant now) {
    while (m_splitter.HasPart()) TakePart(m_splitter.TakePart(), now);
}

void MjpegReceiver::TakePart(MultipartPart part, Instant now) {
    MjpegSample sample;
    if (const Delivering* delivering = std::get_if<Delivering>(&m_state))
        sample.start100ns = static_cast<std::uint64_t>((now - delivering->start).micros()) * 10;
    bool whole = false;
    // Whatever the part's framing said, a picture that runs from its SOI to
    // its EOI is whole, and only those bytes are the picture.
    Result<std::string_view> picture = PictureInPart(part);
    if (picture.ok()) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.value().data());
        Result<JpegFrameInfo> frame = ParseJpegFrameHeader(bytes, picture.value().size());
        if (frame.ok() && frame.value().width > 0 &&
            FrameHeaderHolds(bytes + frame.value().sofOffset, picture.value().size() - frame.value().sofOffset).ok()) {
            whole = true;
            part.body = std::string(picture.value());
            if (!sizeKnown()) {
                m_width = frame.value().width;
                m_height = frame.value().height;
                if (std::holds_alternative<WaitingForPicture>(m_state)) m_state = SizeKnown{};
            }
        }
    }
    if (part.body.empty()) {
        m_damagedBefore = true;
        return;
    }
    if (whole) {
        sample.discontinuity = m_damagedBefore;
        m_damagedBefore = false;
        if (Delivering* delivering = std::get_if<Delivering>(&m_state)) delivering->lastPicture = now;
    } else {
        sample.whole = false;
        m_damagedBefore = true;
        // Before the size is known a damaged part is of no use to anybody.
        if (!sizeKnown()) return;
    }
    sample.bytes = std::move(part.body);
    Queue(std::move(sample));
}

// A full queue loses a damaged part before any whole picture (the new one
// included), then the oldest picture: so the first sample a sink gets is
// always the whole picture that gave the size, or a whole one after it.
void MjpegReceiver::Queue(MjpegSample sample) {
    if (m_ready.size() >= m_config.maxReadyPictures) {
        ++m_dropped;
        if (!sample.whole) {
            m_damagedBefore = true;  // the next whole picture follows a break
            return;
        }
        auto victim = std::find_if(m_ready.begin(), m_ready.end(), [](const MjpegSample& s) { return !s.whole; });
        if (victim == m_ready.end()) victim = m_ready.begin();
        victim = m_ready.erase(victim);
        if (victim != m_ready.end()) victim->discontinuity = true;  // a picture before it was dropped
        else sample.discontinuity = true;
    }
    m_ready.push_back(std::move(sample));
}

}  // namespace media
