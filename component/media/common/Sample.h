// Sample.h: one video sample as the component hands it to the sink, and the
// queue between the network thread and delivery.
//   Sample        type, flags, times from the start of delivery, the bytes
//   SampleQueue   bounded: the oldest goes, its successor is marked as a break,
//                 and what cannot be decoded without the one dropped is
//                 damaged from then until the next key picture
//
// A sample is a value: the codec makes it whole (its type, whether it decodes
// alone, its bytes) when the picture is finished, and nothing after that
// changes its bytes. A queue that drops a picture may only mark the pictures
// that depended on it; it knows no codec, only the key-picture flag.
//
// Plain C++: the reception engines build natively for tests and fuzzers.
#pragma once

#include "component/media/common/BoundedQueue.h"
#include "component/media/common/Clock.h"
#include "mediaparser/MediaParserCodes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace media {

// Sample types and flags of the video-sample event, as the interface has them.
using mediaparser::kFlagDiscontinuity;
using mediaparser::kFlagKeyPicture;
using mediaparser::kSampleConfigOnly;
using mediaparser::kSampleDamaged;
using mediaparser::kSampleIntraVop;
using mediaparser::kSampleJpeg;
using mediaparser::kSampleOtherVop;

struct Sample {
    long type = kSampleJpeg;
    long flags = 0;
    std::uint64_t start100ns = 0;  // from the start of delivery
    std::uint64_t stop100ns = 0;
    std::vector<std::uint8_t> bytes;
};

// Usable: a sink may show it from the samples before it (not damaged, not
// configuration alone).
inline bool IsUsableSample(const Sample& sample) {
    return sample.type != kSampleConfigOnly && sample.type != kSampleDamaged;
}

// Pictures wait here between the network thread and delivery: a sink that
// is slower than the camera loses the oldest, never stalls the reading.
class SampleQueue {
public:
    explicit SampleQueue(std::size_t capacity = 64) : m_samples(capacity) {}

    void Push(Sample sample);
    bool Pop(Sample& out) { return m_samples.Pop(out); }
    // Moves every waiting sample to `out`, oldest first, as they were pushed
    // (or marked by a drop).
    void TakeAll(std::vector<Sample>& out);
    bool empty() const { return m_samples.empty(); }
    std::size_t size() const { return m_samples.size(); }
    std::uint64_t dropped() const { return m_samples.dropped(); }
    // Usable samples made damaged because a sample before them was dropped.
    std::uint64_t unreferenced() const { return m_unreferenced; }

private:
    // True when `sample` ends the wait (a key picture).
    bool AfterDrop(Sample& sample);

    BoundedQueue<Sample> m_samples;
    bool m_awaitingKey = false;  // a sample was dropped: no key picture since
    std::uint64_t m_unreferenced = 0;
};

}  // namespace media
