// The way of a sample from the codec to the sink: the MPEG-4 codec makes it
// (its type and whether it decodes alone), the receiver's queue, the
// delivery queue and the pacer hand it on, each bounded and small here so
// that all of them drop. Checked on every sample that comes out: its bytes
// are those of one sample made, in the order made, none twice; a drop shows
// as the discontinuity flag on the next one out; its type is the one made or
// damaged, its key flag the one made; a usable picture that does not decode
// alone comes out only after a key picture since the last break.
//
// Input: one byte of queue sizes, then records of three bytes.
//   sizes    bits 0-1 the receiver's queue (1..4), bits 2-3 the delivery
//            queue (1..4), bits 4-6 the pacer's (0: unbounded, else 1..7)
//   record   byte 0: bits 0-1 the picture (key, predicted, configuration
//                    alone, damaged), bit 2 a break before it, bits 3-7 the
//                    time since the last record in 5 ms
//            byte 1: the RTP time to the next picture, in 10 ms (0: the same)
//            byte 2: bit 0 the receiver's queue moves into the delivery
//                    queue, bit 1 that into the pacer, bit 2 the pacer is
//                    asked what is due
#include "component/media/common/Sample.h"
#include "component/media/common/SamplePacer.h"
#include "component/media/video/Mpeg4RtpCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr media::PictureKind kKinds[] = {media::PictureKind::Key, media::PictureKind::Predicted,
                                         media::PictureKind::ConfigOnly, media::PictureKind::Damaged};

struct Made {
    long type;
    long flags;
};

struct Checker {
    std::vector<Made> made;
    std::uint32_t next = 0;  // the serial the next one out would have without drops
    bool reference = false;

    void Out(const media::Sample& sample) {
        if (sample.bytes.size() != 4) __builtin_trap();
        std::uint32_t serial = 0;
        std::memcpy(&serial, sample.bytes.data(), 4);
        if (serial >= made.size() || serial < next) __builtin_trap();  // made, in order, once
        const bool gap = serial != next;
        next = serial + 1;
        const Made& m = made[serial];
        if (gap && !(sample.flags & media::kFlagDiscontinuity)) __builtin_trap();
        if ((sample.flags & media::kFlagKeyPicture) != (m.flags & media::kFlagKeyPicture)) __builtin_trap();
        if (sample.type != m.type && sample.type != media::kSampleDamaged) __builtin_trap();
        if (sample.flags & media::kFlagDiscontinuity) reference = false;
        if (sample.flags & media::kFlagKeyPicture) reference = true;
        else if (sample.type == media::kSampleDamaged) reference = false;
        else if (media::IsUsableSample(sample) && !reference) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t receiverSize = 1 + (data[0] & 3), deliverySize = 1 + ((data[0] >> 2) & 3);
    media::SamplePacerSettings pacing;
    pacing.maxQueued = (data[0] >> 4) & 7;
    media::Mpeg4RtpCodec codec({}, {});
    media::SampleQueue receiver(receiverSize), delivery(deliverySize);
    media::SamplePacer<media::Sample> pacer(media::kFlagDiscontinuity, pacing);
    Checker checker;
    std::uint64_t now = 1000000, start100ns = 0;
    auto popDue = [&](std::uint64_t at) {
        media::Sample due;
        while (pacer.PopDue(at, due)) checker.Out(due);
    };
    auto toPacer = [&] {
        std::vector<media::Sample> arrived;
        delivery.TakeAll(arrived);
        for (media::Sample& sample : arrived) {
            const bool key = (sample.flags & media::kFlagKeyPicture) != 0;
            pacer.Push(std::move(sample), key, now);
        }
    };
    auto toDelivery = [&] {
        media::Sample sample;
        while (receiver.Pop(sample)) delivery.Push(std::move(sample));
    };
    for (std::size_t pos = 1; pos + 3 <= size; pos += 3) {
        now += (data[pos] >> 3) * 5000;
        media::CodecPicture picture;
        const std::uint32_t serial = static_cast<std::uint32_t>(checker.made.size());
        picture.bytes.resize(4);
        std::memcpy(picture.bytes.data(), &serial, 4);
        picture.discontinuity = (data[pos] & 4) != 0;
        media::Sample sample = codec.MakeSample(std::move(picture), kKinds[data[pos] & 3]);
        sample.start100ns = start100ns;
        sample.stop100ns = start100ns;
        start100ns += data[pos + 1] * 100000ull;
        checker.made.push_back({sample.type, sample.flags});
        receiver.Push(std::move(sample));
        const std::uint8_t actions = data[pos + 2];
        if (actions & 1) toDelivery();
        if (actions & 2) toPacer();
        if (actions & 4) popDue(now);
    }
    // Whatever is left comes out, at the latest its longest hold later.
    toDelivery();
    toPacer();
    popDue(now + pacing.maxHoldUs);
    if (!pacer.empty() || !delivery.empty() || !receiver.empty()) __builtin_trap();
    return 0;
}
