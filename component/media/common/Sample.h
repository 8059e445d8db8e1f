// Sample.h: one video sample as the component hands it to the sink, and the
// queue between the network thread and delivery.
//   Sample        type, flags, times from the start of delivery, the bytes
//   SampleQueue   bounded (the oldest goes, its successor marked), and the
//                 reference rule applied as samples leave it
//
// Plain C++: the reception engines build natively for tests and fuzzers.
#pragma once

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

// Pictures wait here between the network thread and delivery: a sink that
// is slower than the camera loses the oldest, never stalls the reading.
class SampleQueue {
public:
    explicit SampleQueue(std::size_t capacity = 64) : m_capacity(capacity ? capacity : 1) {}

    void Push(Sample sample);
    // Moves every waiting sample to `out`, oldest first, with the reference
    // rule applied (see Sample.cpp).
    void TakeAll(std::vector<Sample>& out);
    bool empty() const { return m_samples.empty(); }
    std::size_t size() const { return m_samples.size(); }
    std::uint64_t dropped() const { return m_dropped; }

private:
    std::size_t m_capacity;
    std::deque<Sample> m_samples;
    std::uint64_t m_dropped = 0;
    bool m_haveReference = false;  // an intra VOP was handed out since the last break
};

}  // namespace media
