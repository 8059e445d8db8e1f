#include "component/net/DiagnosticLog.h"

#include "component/media/http/Auth.h"
#include "component/media/http/Redaction.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace net {

namespace {

std::atomic<unsigned> g_sessionNumber{0};
constexpr unsigned kNameAttempts = 64;

// Every folder on the way, as CreateDirectoryW makes only the last; a part
// that cannot be made (a share's root, one that is there) is no failure, a
// folder that is not there at the end is.
bool MakeFolders(const std::wstring& folder) {
    // The search starts at index 3 to pass the root of a drive path: for C:\Users\Logs it first
    // finds the backslash at 8 and makes C:\Users, and the full path is made after the loop.
    for (std::size_t pos = folder.find(L'\\', 3); pos != std::wstring::npos; pos = folder.find(L'\\', pos + 1)) {
        ::CreateDirectoryW(folder.substr(0, pos).c_str(), nullptr);
    }
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Oldest first: the names begin with the time.
void KeepNewest(const std::wstring& folder, int keep) {
    // With `keep` 4 and six files, i = 0 and 1 are deleted (1 + 4 < 6) and i = 2 ends the loop.
    // With four files or fewer nothing is deleted.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"\\session-*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    // A file another session still writes is not shared for deletion: it
    // stays, and goes the next time.
    for (std::size_t i = 0; i + static_cast<std::size_t>(keep) < names.size(); ++i) {
        ::DeleteFileW((folder + L"\\" + names[i]).c_str());
    }
}

std::string Clock() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

}  // namespace

// An empty result means that neither source gave a folder; the constructor then leaves the session
// without a log.
std::wstring DiagnosticLog::DefaultFolder() {
    // %LOCALAPPDATA% as the process has it (as Explorer resolves the path the
    // operator's guide gives), else the shell's folder.
    wchar_t path[MAX_PATH];
    DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
    std::wstring base;
    // The call returns 0 for a missing variable and the size it needs, at least MAX_PATH, when the
    // buffer is too small. Only a length between the two means that `path` was filled.
    if (n > 0 && n < MAX_PATH) {
        base.assign(path, n);
    } else if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
        base = path;
    } else {
        return {};
    }
    return base + L"\\LiveViewPlayer\\Logs";
}

DiagnosticLog::DiagnosticLog(std::string_view url, media::HeadScanner::Stream stream, std::wstring folder)
    : m_stream(stream), m_sent(stream), m_received(stream) {
    try {
        if (folder.empty()) folder = DefaultFolder();
        if (folder.empty() || !MakeFolders(folder)) return;
        SYSTEMTIME t;
        ::GetLocalTime(&t);
        KeepNewest(folder, kKeptSessionLogs - 1);
        // Time, process and the session's number in it make the name; the
        // file system decides: a name another writer holds already (a
        // process id used again within the millisecond, another copy of this
        // DLL, another Wine server's process with the same id) gets the next
        // suffix instead of no log.
        const unsigned session = g_sessionNumber.fetch_add(1) + 1;
        for (unsigned attempt = 0; attempt < kNameAttempts && !m_file; ++attempt) {
            wchar_t name[112];
            std::swprintf(name, sizeof name / sizeof name[0], L"\\session-%04u%02u%02u-%02u%02u%02u-%03u-%lu-%u%ls.log",
                          t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                          static_cast<unsigned long>(::GetCurrentProcessId()), session,
                          attempt == 0 ? L"" : (L"-" + std::to_wstring(attempt)).c_str());
            m_path = folder + name;
            m_file.reset(::CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!m_file && ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (!m_file) m_path.clear();
        char date[32];
        std::snprintf(date, sizeof date, "%04u-%02u-%02u", t.wYear, t.wMonth, t.wDay);
        std::lock_guard<std::mutex> lock(m_mutex);
        WriteLine(std::string("session ") + date + " " + media::RedactUrl(url));
    } catch (...) {
        m_file.reset();
    }
}

DiagnosticLog::~DiagnosticLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        WriteLine("end");
    } catch (...) {
    }
}

void DiagnosticLog::Connecting(std::string_view where) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        // Fresh scanners drop a head left half read on the previous connection, which would
        // otherwise be joined to the first bytes of this one.
        m_sent = media::HeadScanner(m_stream);
        m_received = media::HeadScanner(m_stream);
        WriteLine("connect " + media::RedactUrl(where));
    } catch (...) {
    }
}

void DiagnosticLog::Sent(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        if (!m_file || m_sent.stopped()) return;
        // Our requests' heads hold the Authorization: wiped once redacted.
        for (std::string& head : m_sent.Feed(bytes)) {
            WriteHead('>', head);
            media::WipeString(head);
        }
    } catch (...) {
    }
}

void DiagnosticLog::Received(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        if (!m_file || m_received.stopped()) return;
        for (const std::string& head : m_received.Feed(bytes)) WriteHead('<', head);
        // Written once for a connection: the next call finds the scanner stopped and returns at
        // the top.
        if (m_received.stopped()) WriteLine("(no more heads on this connection: " + m_received.whyStopped() + ")");
    } catch (...) {
    }
}

void DiagnosticLog::SentHead(std::string_view head) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        WriteHead('>', head);
    } catch (...) {
    }
}

void DiagnosticLog::Note(std::string_view text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        WriteLine(media::RedactUrl(line));
    } catch (...) {
    }
}

void DiagnosticLog::Failure(HRESULT code, std::string_view description) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "failure 0x%08lX: ", static_cast<unsigned long>(code));
    // Note takes the mutex and redacts the text. The mutex is not recursive, so this method must
    // not lock it first.
    Note(prefix + std::string(description));
}

void DiagnosticLog::WriteHead(char direction, std::string_view head) {
    if (!m_file) return;
    const std::string redacted = media::RedactHead(head);
    std::string text = Clock() + " " + direction + " ";
    // Start line after the arrow, header lines indented below it.
    for (std::size_t pos = 0; pos < redacted.size();) {
        std::size_t end = redacted.find("\r\n", pos);
        // A last line without CRLF is taken to the end; `pos` then lands past the size and the
        // loop stops. "A\r\nB" becomes A after the arrow and B indented on the next line.
        if (end == std::string::npos) end = redacted.size();
        if (pos > 0) text += "    ";
        text.append(redacted, pos, end - pos);
        text += "\r\n";
        pos = end + 2;
    }
    WriteBytes(text);
}

void DiagnosticLog::WriteLine(std::string_view line) {
    if (!m_file) return;
    WriteBytes(Clock() + " " + std::string(line) + "\r\n");
}

void DiagnosticLog::WriteBytes(std::string_view bytes) {
    if (!m_file || m_full) return;
    static constexpr std::string_view kFull = "(log full: the rest of this session is not written)\r\n";
    std::string_view text = bytes;
    // Room for the closing notice is kept free before each write, so the file stays within its
    // limit with the notice in it. The first text that does not fit is replaced whole by the
    // notice, and later text is dropped even if it is short.
    if (m_written + bytes.size() + kFull.size() > kMaxSessionLogBytes) {
        text = kFull;
        m_full = true;
    }
    DWORD written = 0;
    if (!::WriteFile(m_file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        // A failed write ends the log for good: with the handle gone, later calls return early.
        m_file.reset();
        return;
    }
    m_written += written;
}

}  // namespace net
