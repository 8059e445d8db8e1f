// The depacketizer fed a stream of packets cut from the input: each record is
// a control byte (sequence step, marker, timestamp change, SSRC change, time
// step), a length byte, and that many payload bytes. The picture invariants
// are checked on everything that comes out. The picture and queue limits are
// small settings here, so that inputs of a few KiB cut pictures and overflow
// the queue; pictures are popped only when a record also polls (a caller
// whose thread falls behind), and at the end.
#include <cstddef>
#include <cstdint>

#include "component/media/video/Mpeg4Depacketizer.h"
#include "component/media/video/Mpeg4Video.h"

namespace {

media::Mpeg4DepacketizerLimits SmallLimits()
{
    media::Mpeg4DepacketizerLimits limits;
    limits.maxPictureBytes = 1024;
    limits.maxQueuedPictures = 4;
    return limits;
}

void Drain(media::Mpeg4Depacketizer& d)
{
    media::Mpeg4Picture picture;
    while (d.PopPicture(picture)) {
        if (picture.bytes.size() > SmallLimits().maxPictureBytes)
            __builtin_trap();
        (void)media::ClassifyAccessUnit(picture.bytes.data(), picture.bytes.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    media::Mpeg4Depacketizer d(SmallLimits());
    media::RtpPacket p;
    p.ssrc = 1;
    std::uint16_t seq = 65500;
    std::uint64_t now = 0;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::uint8_t control = data[i];
        const std::size_t length = data[i + 1];
        i += 2;
        const std::size_t take = length < size - i ? length : size - i;
        // Low 3 bits: sequence step -3..+4 (reordering, duplicates, loss).
        seq = static_cast<std::uint16_t>(seq + int(control & 7) - 3);
        if (control & 0x80)
            seq = static_cast<std::uint16_t>(seq + 5000);  // a jump past the dropout limit
        p.sequence = seq;
        p.marker = (control & 0x08) != 0;
        if (control & 0x10)
            p.timestamp += 3600;
        if (control & 0x20)
            p.ssrc ^= 0x5A5A;
        if (control & 0x40)
            now += 60000;
        p.payload = data + i;
        p.payloadSize = take;
        d.Push(p, now);
        i += take;
        if ((control & 0xC0) == 0xC0) {
            d.Poll(now + media::Mpeg4Depacketizer::kMaxHoldUs);
            Drain(d);
        }
    }
    d.Flush();
    Drain(d);
    return 0;
}
