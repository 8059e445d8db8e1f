#include "component/media/common/Sample.h"

#include <utility>

namespace media {

void SampleQueue::Push(Sample sample) {
    if (m_samples.size() >= m_capacity) {
        m_samples.pop_front();
        ++m_dropped;
        if (!m_samples.empty()) m_samples.front().flags |= kFlagDiscontinuity;  // its predecessor is gone
        else sample.flags |= kFlagDiscontinuity;
    }
    m_samples.push_back(std::move(sample));
}

void SampleQueue::TakeAll(std::vector<Sample>& out) {
    while (!m_samples.empty()) {
        Sample& sample = m_samples.front();
        // A P, B or S VOP predicts from the pictures before it: after a break
        // (the first picture of the session, loss, damage, a new source) it
        // cannot be decoded until an intra VOP has come. Such a VOP is handed
        // out as damaged, so that a sink taking usable samples gets only
        // pictures a decoder can show (cameras and GStreamer start a new
        // client between intra VOPs).
        if (sample.flags & kFlagDiscontinuity) m_haveReference = false;
        if (sample.type == kSampleIntraVop) m_haveReference = true;
        else if (sample.type == kSampleDamaged) m_haveReference = false;
        else if (sample.type == kSampleOtherVop && !m_haveReference) sample.type = kSampleDamaged;
        out.push_back(std::move(sample));
        m_samples.pop_front();
    }
}

}  // namespace media
