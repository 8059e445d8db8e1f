// Failure codes of the media parser and the exception that carries one.
//
//   kErr...      the codes the component reports, all from the set the event
//                sink recognises, named here from mediaparser/MediaParserCodes.h
//   StreamError  a failure with its code and a clear English description,
//                thrown inside the component only and turned into EXCEPINFO
//                or an error event at its edge; from an engine it keeps the
//                whole media::Failure (phase, request, status, attempt) for the log
#pragma once

#include <windows.h>

#include "component/media/common/Failure.h"
#include "mediaparser/MediaParserCodes.h"

#include <optional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace net {

// The component's own code names the failure codes unqualified; their values
// are the interface's.
using mediaparser::kErrBadArgument;
using mediaparser::kErrBadState;
using mediaparser::kErrBadUrl;
using mediaparser::kErrConnectFailed;
using mediaparser::kErrConnectionLost;
using mediaparser::kErrInternal;
using mediaparser::kErrNoPicture;
using mediaparser::kErrNoRtp;
using mediaparser::kErrNotFound;
using mediaparser::kErrProtocol;
using mediaparser::kErrServerStatus;
using mediaparser::kErrSessionEnded;
using mediaparser::kErrStreamData;
using mediaparser::kErrSystem;
using mediaparser::kErrTimeout;
using mediaparser::kErrUnauthorized;
using mediaparser::kErrUnsupported;

class StreamError : public std::runtime_error {
public:
    StreamError(HRESULT code, const std::string& description) : std::runtime_error(description), m_code(code) {}
    // The code is the kind's; the description the engine's text.
    explicit StreamError(const media::Failure& failure)
        : std::runtime_error(failure.text), m_code(media::FailureCode(failure.kind)), m_failure(failure) {}
    HRESULT code() const { return m_code; }
    // The engine's failure with its context, when an engine decided it.
    const std::optional<media::Failure>& failure() const { return m_failure; }

private:
    HRESULT m_code;
    std::optional<media::Failure> m_failure;
};

[[noreturn]] inline void Fail(HRESULT code, const std::string& description) { throw StreamError(code, description); }

// Runs a session thread's loop and hands back how it failed, if it did: a
// thread procedure lets no exception escape, and the session's caller gets
// the failure as any other (`session` names it in the last resort's text).
template <typename Loop>
std::optional<StreamError> RunToFailure(Loop&& loop, const char* session) {
    try {
        loop();
        return std::nullopt;
    } catch (const StreamError& error) {
        return error;
    } catch (const std::bad_alloc&) {
        return StreamError(kErrSystem, "out of memory");
    } catch (...) {
        return StreamError(kErrInternal, std::string("internal error in the ") + session + " session");
    }
}

}  // namespace net
