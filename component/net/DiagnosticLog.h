// The component's diagnostic log: what an operator can send when a capture
// fails and their message says only that it did.
//
//   DiagnosticLog   one session's file: the media URL without credentials,
//                   each request and answer head as it passed (redacted by
//                   media::RedactHead: no password, Authorization value,
//                   nonce or cookie is ever written), transport choices, the
//                   counters and the failure
//
// Where: %LOCALAPPDATA%\LiveViewPlayer\Logs (the user's local application
// data, not roaming: a log belongs to this machine), one file a session,
// named by its start time so that names sort by age; the newest
// kKeptSessionLogs are kept, each at most kMaxSessionLogBytes. Every line is
// written at once, so the file holds what happened even when the process
// ends abruptly. A log that cannot be written is silently none: diagnostics
// never stop a capture.
//
// Thread-safe: the RTSP session's network thread and the caller's threads
// both write.
#pragma once

#include <windows.h>

#include "component/media/http/HeadScanner.h"
#include "framework/Raii.h"

#include <mutex>
#include <string>
#include <string_view>

namespace net {

inline constexpr int kKeptSessionLogs = 5;
inline constexpr DWORD kMaxSessionLogBytes = 256 * 1024;

class DiagnosticLog {
public:
    // Opens a new file in `folder` (created when missing), or in the default
    // folder when `folder` is empty. `stream` says how the control
    // connection frames its messages.
    DiagnosticLog(std::string_view url, media::HeadScanner::Stream stream, std::wstring folder = {});
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;
    ~DiagnosticLog();

    // A new control connection: its own framing from the start.
    void Connecting(std::string_view where);
    // Bytes that passed on the control connection, any piece of them.
    void Sent(std::string_view bytes);
    void Received(std::string_view bytes);
    // A whole head sent that no scanner should see the body of (the
    // tunnel's POST, whose body is the base64 of what Sent shows decoded).
    void SentHead(std::string_view head);
    void Note(std::string_view text);
    void Failure(HRESULT code, std::string_view description);

    const std::wstring& path() const { return m_path; }
    static std::wstring DefaultFolder();

private:
    void WriteHead(char direction, std::string_view head);
    void WriteLine(std::string_view text);
    void WriteBytes(std::string_view bytes);

    std::mutex m_mutex;
    raii::unique_hfile m_file;
    std::wstring m_path;
    DWORD m_written = 0;
    bool m_full = false;
    media::HeadScanner::Stream m_stream;
    media::HeadScanner m_sent;
    media::HeadScanner m_received;
};

}  // namespace net
