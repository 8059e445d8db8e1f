// MjpegReceiver.h: reception of an MJPEG body as a state machine without
// I/O: the unframed body of the 200 answer in, whole JPEG samples out.
//   MjpegReceiverConfig   the first-picture and no-picture times, the queue's length
//   MjpegSample           one picture (or a damaged part) ready to deliver
//   MjpegReceiver         fed body bytes and the time; gives samples, the
//                         picture size, the next deadline and its end
//
// The body is split into parts (MultipartSplitter, by the Content-Type's
// format); a part whose picture runs from SOI to EOI with a frame header is
// a whole picture, and only those bytes are the sample; the first one gives
// the picture size. Anything else is a damaged part: dropped before the
// size is known (of no use to anybody then), delivered as damaged after,
// and the next whole picture is marked as following a break. Samples wait in
// a bounded queue, the oldest dropped first, for a sink slower than the
// camera.
#pragma once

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
    Micros firstPictureTimeout = 5000 * 1000;   // the 200 answer to the first whole picture
    Micros firstPictureDeadline = 0;            // and not past this (connect's own end; 0: none)
    Micros noPictureTimeout = 10 * 1000 * 1000;  // while delivering, between whole pictures
    std::size_t maxReadyPictures = 32;          // samples not yet taken
    MultipartLimits parts;                      // a part's head and body
};

struct MjpegSample {
    bool whole = true;            // a whole JPEG; else a damaged part's bytes
    bool discontinuity = false;   // something before it was damaged or dropped
    std::uint64_t start100ns = 0;  // from the start of delivery; 0 before it
    std::string bytes;
};

class MjpegReceiver {
public:
    // `now`: when the 200 answer came (the first picture's time runs from it).
    MjpegReceiver(const StreamFormat& format, MjpegReceiverConfig config, Micros now);

    // Inputs. `now` never goes back.
    void OnBody(std::string_view body, Micros now);
    // The body ended: at its own end (complete), or the camera closed before it.
    void OnBodyEnd(bool complete, Micros now);
    void StartDelivery(Micros now);
    void OnTimer(Micros now);

    // Outputs.
    std::optional<MjpegSample> NextSample();
    Micros NextDeadline() const;  // 0: none

    // State.
    bool sizeKnown() const { return m_width > 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool closed() const { return std::holds_alternative<Closed>(m_state); }
    // Why reception ended: the stream's end, the connection lost, a timeout
    // or data beyond recovery. Samples queued before it still come first.
    const HttpFailure& cause() const;
    std::uint64_t droppedPictures() const { return m_dropped; }

private:
    //   WaitingForPicture --whole picture--> SizeKnown --StartDelivery--> Delivering
    //   WaitingForPicture --first-picture time, body end, close, bad data--> Closed
    //   SizeKnown, Delivering --body end, close, bad data--> Closed
    //   Delivering --no whole picture for noPictureTimeout--> Closed
    struct WaitingForPicture {
        Micros deadline = 0;
    };
    struct SizeKnown {};
    struct Delivering {
        Micros start = 0;
        Micros lastPicture = 0;
    };
    struct Closed {
        HttpFailure cause;
    };
    using State = std::variant<WaitingForPicture, SizeKnown, Delivering, Closed>;

    void TakeParts(Micros now);
    void TakePart(MultipartPart part, Micros now);
    void Queue(MjpegSample sample);
    void Close(HttpFailureKind kind, std::string text);

    MjpegReceiverConfig m_config;
    MultipartSplitter m_splitter;
    State m_state;
    std::deque<MjpegSample> m_ready;
    int m_width = 0;
    int m_height = 0;
    bool m_damagedBefore = false;  // a damaged part came since the last whole picture
    std::uint64_t m_dropped = 0;
};

}  // namespace media
