// BoundedQueue.h: the one rule for a queue of pictures that a slow reader
// lets fill.
//   BoundedQueue<T>  at most `capacity` items; a full queue drops its oldest
//                    and marks the item after it (or the one coming in) as
//                    following a break
//
// Every stage that keeps pictures for a reader (the depacketiser's finished
// pictures, the receiver's samples, the delivery queue) is bounded the same
// way: the newest pictures are the ones worth keeping, and whoever takes the
// one after a gap must know that its predecessor is gone. `markBreak` says
// how an item is marked (a flag of a picture, a flag of a sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace media {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity = 64) : m_capacity(capacity ? capacity : 1) {}

    // Returns how many items were dropped to make room (0 or 1).
    template <typename MarkBreak>
    std::size_t Push(T&& item, MarkBreak markBreak) {
        std::size_t dropped = 0;
        if (m_items.size() >= m_capacity) {
            m_items.pop_front();
            ++m_dropped;
            ++dropped;
            markBreak(m_items.empty() ? item : m_items.front());
        }
        m_items.push_back(std::move(item));
        return dropped;
    }
    bool Pop(T& out) {
        if (m_items.empty()) return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    template <typename F>
    void ForEach(F f) {
        for (T& item : m_items)
            if (!f(item)) return;
    }
    T& front() { return m_items.front(); }
    void PopFront() { m_items.pop_front(); }
    void Clear() { m_items.clear(); }

    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    std::size_t capacity() const { return m_capacity; }
    std::uint64_t dropped() const { return m_dropped; }

private:
    std::size_t m_capacity;
    std::deque<T> m_items;
    std::uint64_t m_dropped = 0;
};

}  // namespace media
