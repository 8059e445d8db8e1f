// Failure.h: why a session, or one attempt of it, ended; the same for HTTP and
// RTSP, from the engine that decided it to the HRESULT and the log line.
//   FailureKind   what went wrong, one-to-one with the component's failure codes
//   Failure       the kind with its context: phase, request, status, attempt
//   FailureCode   the kind's code (mediaparser/MediaParserCodes.h)
//
// Engines fill in what they know where they decide: the conversation knows the
// method, CSeq and status; the session engine adds the phase and the attempt.
// Nothing on the way to the HRESULT drops a field, so the log can say which
// request of which attempt failed and why.
#pragma once

#include "mediaparser/MediaParserCodes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace media {

enum class FailureKind {
    ConnectFailed,   // refused, unreachable, closed before answering anything
    Timeout,         // no connection, answer or picture within its time
    Unauthorized,    // credentials refused after our answer
    NotFound,        // 404
    Protocol,        // a message, SDP or framing that does not parse or exceeds a limit
    Unsupported,     // a scheme, redirect, transport or codec we do not take
    ConnectionLost,  // closed or failed while streaming or instead of an answer
    SessionEnded,    // the camera ended the session (BYE, 454, the body's own end)
    NoRtp,           // no RTP of the video track
    NoPicture,       // data arrives but no whole picture
    StreamData,      // stream data beyond recovery
    ServerStatus,    // another error status, or too many redirects
    BadUrl,          // a URL that cannot go on a request line
};

struct Failure {
    FailureKind kind = FailureKind::Protocol;
    std::string text;                   // for the operator, built from the values in force
    std::string phase;                  // where the session was ("SETUP", "first picture", ...); empty when unknown
    std::string method;                 // the request it concerns; empty when none
    std::optional<std::uint32_t> cseq;  // that request's (RTSP)
    int status = 0;                     // the camera's answer to it; 0 when none came
    int attempt = 1;                    // 1 for the first session, 2 for the retry inside connect
};

inline std::int32_t FailureCode(FailureKind kind) {
    using namespace mediaparser;
    switch (kind) {
    case FailureKind::ConnectFailed: return kErrConnectFailed;
    case FailureKind::Timeout: return kErrTimeout;
    case FailureKind::Unauthorized: return kErrUnauthorized;
    case FailureKind::NotFound: return kErrNotFound;
    case FailureKind::Protocol: return kErrProtocol;
    case FailureKind::Unsupported: return kErrUnsupported;
    case FailureKind::ConnectionLost: return kErrConnectionLost;
    case FailureKind::SessionEnded: return kErrSessionEnded;
    case FailureKind::NoRtp: return kErrNoRtp;
    case FailureKind::NoPicture: return kErrNoPicture;
    case FailureKind::StreamData: return kErrStreamData;
    case FailureKind::ServerStatus: return kErrServerStatus;
    case FailureKind::BadUrl: return kErrBadUrl;
    }
    return kErrInternal;
}

}  // namespace media
