#include "component/media/common/Sample.h"

#include <utility>

namespace media {

// What predicts from a dropped picture cannot be decoded: until a key
// picture, every usable sample after a drop is delivered as damaged, its
// bytes unchanged.
bool SampleQueue::AfterDrop(Sample& sample) {
    if (sample.flags & kFlagKeyPicture) return true;
    if (IsUsableSample(sample)) {
        sample.type = kSampleDamaged;
        ++m_unreferenced;
    }
    return false;
}

void SampleQueue::Push(Sample sample) {
    if (m_awaitingKey && AfterDrop(sample)) m_awaitingKey = false;
    const bool keyIn = (sample.flags & kFlagKeyPicture) != 0;
    if (!m_samples.Push(std::move(sample), [](Sample& next) { next.flags |= kFlagDiscontinuity; })) return;
    // The oldest went: what is queued behind it depended on it, up to a key picture.
    bool key = false;
    m_samples.ForEach([&](Sample& queued) {
        key = AfterDrop(queued);
        return !key;
    });
    m_awaitingKey = !key && !keyIn;
}

void SampleQueue::TakeAll(std::vector<Sample>& out) {
    Sample sample;
    while (m_samples.Pop(sample)) out.push_back(std::move(sample));
}

}  // namespace media
