// MjpegReceiver.h: reception of an MJPEG body as a state machine without
// I/O: the unframed body of the 200 answer in, whole JPEG samples out.
//   MjpegReceiverConfig   the no-picture time, the queue's length, the part limits
//   MjpegSample           one picture (or a damaged part) ready to deliver
//   AsSample              its type and flags as the component delivers it
//   MjpegReceiver         fed body bytes and the time; gives samples, the
//                         picture size, the next deadline and its end
//
// The body is split into parts (MultipartSplitter, by the Content-Type's
// format); a part whose picture runs from SOI to EOI with a frame header is
// a whole picture, and only those bytes are the sample; the first one gives
// the picture size. Anything else is a damaged part: dropped before the
// size is known (of no use to anybody then), delivered as damaged after,
// and the next whole picture is marked as following a break. Samples wait in
// a bounded queue for a sink slower than the camera: damaged parts are
// dropped first, then the oldest picture, so the first sample is whole.
#pragma once

#include "component/media/common/Sample.h"
#include "component/media/http/HttpClient.h"
#include "component/media/mjpeg/Multipart.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace media {

struct MjpegReceiverConfig {
    Duration noPictureTimeout = Duration::Seconds(10);  // while delivering, between whole pictures
    std::size_t maxReadyPictures = 32;                  // samples not yet taken
    MultipartLimits parts;                              // a part's head and body
};

struct MjpegSample {
    bool whole = true;            // a whole JPEG; else a damaged part's bytes
    bool discontinuity = false;   // something before it was damaged or dropped
    std::uint64_t start100ns = 0;  // from the start of delivery; 0 before it
    std::string bytes;
};

// The sample as the component delivers it: a whole JPEG decodes alone (a
// key picture); a damaged part is typed so, never as a picture.
Sample AsSample(MjpegSample picture);

class MjpegReceiver {
public:
    // `connect`: the first whole picture may come as long as connect's
    // budget lasts: a camera that takes its time for the first picture
    // after its 200 answer (an encoder starting) gets what is left of it.
    MjpegReceiver(const StreamFormat& format, MjpegReceiverConfig config, Budget connect);

    // Inputs. `now` never goes back.
    void OnBody(std::string_view body, Instant now);
    // The body ended: at its own end (complete), or the camera closed before it.
    void OnBodyEnd(bool complete, Instant now);
    void StartDelivery(Instant now);
    void OnTimer(Instant now);

    // Outputs.
    std::optional<MjpegSample> NextSample();
    std::optional<Instant> NextDeadline() const;

    // State.
    bool sizeKnown() const { return m_width > 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool closed() const { return std::holds_alternative<Closed>(m_state); }
    // Why reception ended: the stream's end, the connection lost, a timeout
    // or data beyond recovery. Samples queued before it still come first.
    const Failure* cause() const;  // nullptr until closed
    std::uint64_t droppedPictures() const { return m_dropped; }

private:
    //   WaitingForPicture --whole picture--> SizeKnown --StartDelivery--> Delivering
    //   WaitingForPicture --connect's budget spent, body end, close, bad data--> Closed
    //   SizeKnown, Delivering --body end, close, bad data--> Closed
    //   Delivering --no whole picture for noPictureTimeout--> Closed
    struct WaitingForPicture {
        Instant deadline;
    };
    struct SizeKnown {};
    struct Delivering {
        Instant start;
        Instant lastPicture;
    };
    struct Closed {
        Failure cause;
    };
    using State = std::variant<WaitingForPicture, SizeKnown, Delivering, Closed>;

    void TakeParts(Instant now);
    void TakePart(MultipartPart part, Instant now);
    void Queue(MjpegSample sample);
    void Close(FailureKind kind, std::string text);

    MjpegReceiverConfig m_config;
    Budget m_connect;
    MultipartSplitter m_splitter;
    State m_state;
    std::deque<MjpegSample> m_ready;
    int m_width = 0;
    int m_height = 0;
    bool m_damagedBefore = false;  // a damaged part came since the last whole picture
    std::uint64_t m_dropped = 0;
};

}  // namespace media
