// When ready samples go to the sinks: a burst from its newest intra VOP on,
// at the camera's clock; live pictures as they come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "component/media/common/SamplePacer.h"

namespace {

constexpr long kBreak = 2;

struct FakeSample {
    int id = 0;
    std::uint64_t start100ns = 0;
    long flags = 0;
};

struct Arrival {
    std::uint64_t ms;        // when it is ready
    std::uint64_t cameraMs;  // its RTP time, from the stream's start
    bool intra;
};

struct Delivery {
    int id;
    std::uint64_t ms;
    bool discontinuity;
    bool operator==(const Delivery& o) const { return id == o.id && ms == o.ms && discontinuity == o.discontinuity; }
};

std::string Show(const std::vector<Delivery>& deliveries)
{
    std::string text;
    for (const Delivery& d : deliveries)
        text += "{" + std::to_string(d.id) + " at " + std::to_string(d.ms) + (d.discontinuity ? " break" : "") + "} ";
    return text;
}

// Runs the pacer as a delivery thread would: it wakes at each arrival and at
// each deadline the pacer gives, and fires whatever is due.
std::vector<Delivery> Deliver(const std::vector<Arrival>& arrivals, media::SamplePacerSettings settings = {})
{
    media::SamplePacer<FakeSample> pacer(kBreak, settings);
    std::vector<Delivery> out;
    std::size_t next = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        std::uint64_t wake = UINT64_MAX;
        if (next < arrivals.size())
            wake = arrivals[next].ms * 1000;
        if (auto deadline = pacer.NextDeadline())
            wake = std::min(wake, *deadline);
        if (wake == UINT64_MAX)
            break;
        while (next < arrivals.size() && arrivals[next].ms * 1000 <= wake) {
            pacer.Push({static_cast<int>(next), arrivals[next].cameraMs * 10000, 0}, arrivals[next].intra, wake);
            ++next;
        }
        FakeSample sample;
        while (pacer.PopDue(wake, sample))
            out.push_back({sample.id, wake / 1000, (sample.flags & kBreak) != 0});
    }
    return out;
}

TEST(SamplePacer, BacklogFromItsNewestIntraVopAtTheCamerasClock)
{
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<Delivery> want;
    } cases[] = {
        {"live, 25 a second: as they come",
         {{100, 0, true}, {140, 40, false}, {180, 80, false}},
         {{0, 100, false}, {1, 140, false}, {2, 180, false}}},
        {"fast start: the GOP at once, then live",
         {{100, 0, true}, {100, 40, false}, {100, 80, false}, {100, 120, false}, {140, 160, false}},
         {{0, 100, false}, {1, 140, false}, {2, 180, false}, {3, 220, false}, {4, 260, false}}},
        {"a burst holding two intra VOPs starts at the second",
         {{100, 0, true}, {100, 40, false}, {100, 80, true}, {100, 120, false}},
         {{2, 100, true}, {3, 140, false}}},
        {"an intra VOP arriving while P-VOPs wait supersedes them",
         {{100, 0, true}, {100, 40, false}, {100, 80, false}, {130, 120, true}},
         {{0, 100, false}, {3, 130, true}}},
        {"a burst that starts with P-VOPs: they go as they came, not held",
         {{100, 0, false}, {100, 40, false}, {100, 80, true}},
         {{2, 100, true}}},
        {"RTP times going backwards (a new source): at once",
         {{100, 400, true}, {110, 0, false}},
         {{0, 100, false}, {1, 110, false}}},
        {"a jump in RTP times: held no longer than the bound",
         {{100, 0, true}, {110, 5000, false}},
         {{0, 100, false}, {1, 610, false}}},
        {"a burst stamped with one RTP time (GStreamer's queue): a picture time apart",
         {{100, 0, true}, {100, 0, false}, {100, 0, false}, {100, 40, false}},
         {{0, 100, false}, {1, 140, false}, {2, 180, false}, {3, 220, false}}},
        {"late live picture: the next keeps the camera's spacing",
         {{100, 0, true}, {160, 40, false}, {180, 80, false}},
         {{0, 100, false}, {1, 160, false}, {2, 200, false}}},
    };
    for (const auto& c : cases) {
        const auto got = Deliver(c.arrivals);
        EXPECT_EQ(got, c.want) << c.name << ": got " << Show(got) << ", want " << Show(c.want);
    }
}

TEST(SamplePacer, QueueIsBounded)
{
    media::SamplePacerSettings settings;
    settings.maxQueued = 2;
    // Three P-VOPs at one instant after the intra VOP: the intra VOP and the
    // first stay, the others are dropped, and so is every P-VOP after them
    // (each predicts from one dropped) until the next intra VOP, which
    // carries the break.
    const auto got = Deliver({{100, 0, true}, {100, 40, false}, {100, 80, false}, {100, 120, false},
                              {200, 160, false}, {300, 200, true}, {340, 240, false}},
                             settings);
    const std::vector<Delivery> want = {{0, 100, false}, {1, 140, false}, {5, 300, true}, {6, 340, false}};
    EXPECT_EQ(got, want) << Show(got);
}

}  // namespace
