// Failure codes of the media parser and the exception that carries one.
//
//   kErr...      the codes the component reports, all from the set the event
//                sink recognises (mediaparser/MediaParserIds.h); the table in
//                docs/component.md says when each is used
//   StreamError  a failure with its code and a clear English description,
//                thrown inside the component only and turned into EXCEPINFO
//                or an error event at its edge
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace net {

// Before and during connect (method 1), and as error events afterwards.
inline constexpr HRESULT kErrConnectFailed = static_cast<HRESULT>(0x80040202);   // refused, unreachable, closed at once
inline constexpr HRESULT kErrTimeout = static_cast<HRESULT>(0x80040203);         // no answer within a phase's time
inline constexpr HRESULT kErrUnauthorized = static_cast<HRESULT>(0x80040204);    // 401 after our answer
inline constexpr HRESULT kErrNotFound = static_cast<HRESULT>(0x80040205);        // 404
inline constexpr HRESULT kErrProtocol = static_cast<HRESULT>(0x80040206);        // a message that does not parse or exceeds a limit
inline constexpr HRESULT kErrUnsupported = static_cast<HRESULT>(0x80040207);     // codec, scheme or transport we do not take
inline constexpr HRESULT kErrConnectionLost = static_cast<HRESULT>(0x80040208);  // the connection closed or failed while streaming
inline constexpr HRESULT kErrNoPicture = static_cast<HRESULT>(0x80040209);       // data arrives but no whole picture for 10 s
inline constexpr HRESULT kErrSessionEnded = static_cast<HRESULT>(0x80040210);    // the camera ended the session (BYE, stream end)
inline constexpr HRESULT kErrNoRtp = static_cast<HRESULT>(0x80040212);           // no RTP packet arrives
inline constexpr HRESULT kErrStreamData = static_cast<HRESULT>(0x80040214);      // stream data beyond recovery
inline constexpr HRESULT kErrServerStatus = static_cast<HRESULT>(0x80040300);    // another error status from the camera
inline constexpr HRESULT kErrBadUrl = static_cast<HRESULT>(0x80040301);          // the media URL does not parse
inline constexpr HRESULT kErrBadState = static_cast<HRESULT>(0x80040302);        // a method called in a state that does not allow it
inline constexpr HRESULT kErrSystem = static_cast<HRESULT>(0x80040303);          // Winsock, CryptoAPI or memory failure
inline constexpr HRESULT kErrBadArgument = static_cast<HRESULT>(0x80040400);     // an argument of the wrong type
inline constexpr HRESULT kErrInternal = static_cast<HRESULT>(0x80040500);        // anything else

class StreamError : public std::runtime_error {
public:
    StreamError(HRESULT code, const std::string& description) : std::runtime_error(description), m_code(code) {}
    HRESULT code() const { return m_code; }

private:
    HRESULT m_code;
};

[[noreturn]] inline void Fail(HRESULT code, const std::string& description) { throw StreamError(code, description); }

}  // namespace net
