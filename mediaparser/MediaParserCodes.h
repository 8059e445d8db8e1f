// The plain numbers of the media parser's interface, apart from the Win32
// types of MediaParserIds.h (which includes this header), so that the pure
// parsers of component/media, built natively without windows.h, name them too:
//
//   kState...       bits of the state property
//   kSample...      sample types of the video-sample event
//   kFlag...        flags of the video-sample event
//   kCodec...       connect's first integer, as in the media type buffer
//   kErr...         failure codes: EXCEPINFO's scode of a failed member and
//                   the argument of the error event; the table in
//                   docs/component.md says when each is raised
//   kRecognisedErrors, IsRecognisedError
//                   the codes the event sink takes for media parser errors
//
// A failure code is the 32-bit pattern of an HRESULT: std::int32_t here, so
// that it converts to and compares with HRESULT unchanged.
#pragma once

#include <cstdint>

namespace mediaparser {

// Bits of the state property.
inline constexpr long kStateCanStart = 1;
inline constexpr long kStateCanStop = 2;

// Sample types: the video-sample event's third integer.
inline constexpr long kSampleJpeg = 0;
inline constexpr long kSampleIntraVop = 1;
inline constexpr long kSampleOtherVop = 2;
// These two carry no usable picture: the event sink writes neither.
inline constexpr long kSampleConfigOnly = 272;  // 0x110
inline constexpr long kSampleDamaged = 273;     // 0x111

// Flags: the video-sample event's second integer.
inline constexpr long kFlagKeyPicture = 1;
inline constexpr long kFlagDiscontinuity = 2;

inline constexpr long kCodecMjpeg = 1;
inline constexpr long kCodecMpeg4 = 2;

// Before and during connect, and as error events afterwards.
inline constexpr std::int32_t kErrConnectFailed = static_cast<std::int32_t>(0x80040202u);   // refused, unreachable, closed at once
inline constexpr std::int32_t kErrTimeout = static_cast<std::int32_t>(0x80040203u);         // no answer within a phase's time
inline constexpr std::int32_t kErrUnauthorized = static_cast<std::int32_t>(0x80040204u);    // 401 after our answer
inline constexpr std::int32_t kErrNotFound = static_cast<std::int32_t>(0x80040205u);        // 404
inline constexpr std::int32_t kErrProtocol = static_cast<std::int32_t>(0x80040206u);        // a message that does not parse or exceeds a limit
inline constexpr std::int32_t kErrUnsupported = static_cast<std::int32_t>(0x80040207u);     // codec, scheme or transport we do not take
inline constexpr std::int32_t kErrConnectionLost = static_cast<std::int32_t>(0x80040208u);  // the connection closed or failed while streaming
inline constexpr std::int32_t kErrNoPicture = static_cast<std::int32_t>(0x80040209u);       // data arrives but no whole picture for 10 s
inline constexpr std::int32_t kErrSessionEnded = static_cast<std::int32_t>(0x80040210u);    // the camera ended the session (BYE, stream end)
inline constexpr std::int32_t kErrNoRtp = static_cast<std::int32_t>(0x80040212u);           // no RTP packet arrives
inline constexpr std::int32_t kErrStreamData = static_cast<std::int32_t>(0x80040214u);      // stream data beyond recovery
inline constexpr std::int32_t kErrServerStatus = static_cast<std::int32_t>(0x80040300u);    // another error status from the camera
inline constexpr std::int32_t kErrBadUrl = static_cast<std::int32_t>(0x80040301u);          // the media URL does not parse
inline constexpr std::int32_t kErrBadState = static_cast<std::int32_t>(0x80040302u);        // a member called in a state that does not allow it
inline constexpr std::int32_t kErrSystem = static_cast<std::int32_t>(0x80040303u);          // Winsock, CryptoAPI or memory failure
inline constexpr std::int32_t kErrBadArgument = static_cast<std::int32_t>(0x80040400u);     // an argument of the wrong type
// The argument group's second code: the event sink recognises it, our
// component never raises it (a wrong argument is always kErrBadArgument).
inline constexpr std::int32_t kErrBadArgumentValue = static_cast<std::int32_t>(0x80040401u);
inline constexpr std::int32_t kErrInternal = static_cast<std::int32_t>(0x80040500u);        // anything else

inline constexpr std::int32_t kRecognisedErrors[] = {
    kErrConnectFailed, kErrTimeout,      kErrUnauthorized, kErrNotFound,    kErrProtocol,         kErrUnsupported,
    kErrConnectionLost, kErrNoPicture,   kErrSessionEnded, kErrNoRtp,       kErrStreamData,       kErrServerStatus,
    kErrBadUrl,        kErrBadState,     kErrSystem,       kErrBadArgument, kErrBadArgumentValue, kErrInternal,
};

// The event sink takes the code as a 32-bit pattern, whatever its sign.
constexpr bool IsRecognisedError(std::int32_t code) {
    for (std::int32_t known : kRecognisedErrors)
        if (known == code) return true;
    return false;
}

}  // namespace mediaparser
