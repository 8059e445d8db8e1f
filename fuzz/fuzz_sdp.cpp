// Session descriptions and the choice of the video track.
#include "component/media/rtsp/Sdp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    media::Result<media::SdpSession> sdp = media::ParseSdp(input);
    // Refused input is an ordinary outcome, not a finding; past here the parse has succeeded.
    if (!sdp.ok()) return 0;
    media::Result<media::VideoTrack> track = media::SelectVideoTrack(sdp.value());
    if (track.ok()) {
        // The index must name an entry of this same description: with two media entries, 0 and 1
        // pass and 2 traps.
        if (track.value().mediaIndex >= sdp.value().media.size()) __builtin_trap();
        if (track.value().config.size() > media::kMaxSdpConfigBytes) __builtin_trap();
    }
    return 0;
}
