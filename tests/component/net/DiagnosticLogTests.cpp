// The diagnostic log's file under Wine: in the folder it is given, one file
// a session, the newest few kept, each bounded, every secret of the heads
// redacted however the bytes were cut.
#include "component/net/DiagnosticLog.h"
#include "mediaparser/MediaParserCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class LogFolder {
public:
    LogFolder() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + L"lvp-diagnostic-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount()) + L"\\Logs";
    }
    ~LogFolder() {
        for (const std::wstring& name : Files()) ::DeleteFileW((m_path + L"\\" + name).c_str());
        ::RemoveDirectoryW(m_path.c_str());
        ::RemoveDirectoryW(m_path.substr(0, m_path.rfind(L'\\')).c_str());
    }
    const std::wstring& path() const { return m_path; }
    std::vector<std::wstring> Files() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW((m_path + L"\\*.log").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }
    static std::string Read(const std::wstring& file) {
        HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return {};
        std::string text;
        char buffer[8192];
        DWORD n = 0;
        while (::ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
        ::CloseHandle(handle);
        return text;
    }

private:
    std::wstring m_path;
};

constexpr auto kRtsp = media::HeadScanner::Stream::Rtsp;

TEST(DiagnosticLog, WritesTheExchangeRedactedWhereverTheBytesWereCut) {
    LogFolder folder;
    std::wstring file;
    {
        net::DiagnosticLog log("axrtpu://root:mvqz@cam:554/mpeg4/1/media.amp", kRtsp, folder.path());
        file = log.path();
        ASSERT_FALSE(file.empty()) << "no log file was made";
        log.Connecting("RTSP to cam:554");
        const std::string request =
            "DESCRIBE rtsp://cam:554/mpeg4/1/media.amp RTSP/1.0\r\nCSeq: 3\r\n"
            "Authorization: Digest username=\"root\", nonce=\"a1b2c3\", response=\"9f8e7d\"\r\n\r\n";
        for (std::size_t at = 0; at < request.size(); at += 7) log.Sent(std::string_view(request).substr(at, 7));
        const std::string answer = "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: Digest realm=\"cam\", "
                                   "nonce=\"d4e5f6\"\r\nContent-Length: 4\r\n\r\nbody";
        for (char c : answer) log.Received(std::string_view(&c, 1));
        log.Note("transport: RTP over UDP");
        log.Failure(mediaparser::kErrUnauthorized, "401 Unauthorized: wrong user name or password");
    }
    const std::string text = LogFolder::Read(file);
    for (const char* wanted : {"session ", "axrtpu://cam:554/mpeg4/1/media.amp", "connect RTSP to cam:554",
                               "> DESCRIBE rtsp://cam:554/mpeg4/1/media.amp RTSP/1.0", "Authorization: Digest <redacted>",
                               "< RTSP/1.0 401 Unauthorized", "WWW-Authenticate: Digest realm=\"cam\", nonce=<redacted>",
                               "transport: RTP over UDP", "failure 0x80040204: 401 Unauthorized", " end\r\n"}) {
        EXPECT_NE(std::string::npos, text.find(wanted)) << "lacks " << wanted << " in\n" << text;
    }
    for (const char* secret : {"mvqz", "a1b2c3", "9f8e7d", "d4e5f6", "username", "body"}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " is in\n" << text;
    }
}

TEST(DiagnosticLog, KeepsTheNewestSessionsOnly) {
    LogFolder folder;
    std::vector<std::wstring> made;
    for (int i = 0; i < net::kKeptSessionLogs + 3; ++i) {
        net::DiagnosticLog log("axmphttp://cam/mjpg/1/video.mjpg", media::HeadScanner::Stream::Http, folder.path());
        made.push_back(log.path().substr(log.path().rfind(L'\\') + 1));
        ::Sleep(2);  // names carry milliseconds and a number: they still sort by age
    }
    std::vector<std::wstring> left = folder.Files();
    std::sort(left.begin(), left.end());
    const std::vector<std::wstring> newest(made.end() - net::kKeptSessionLogs, made.end());
    EXPECT_EQ(newest, left);
}

TEST(DiagnosticLog, StopsAtItsBound) {
    LogFolder folder;
    std::wstring file;
    {
        net::DiagnosticLog log("axrtsp://cam/mpeg4/1/media.amp", kRtsp, folder.path());
        file = log.path();
        const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nX-Padding: " + std::string(1000, 'p') + "\r\n\r\n";
        for (int i = 0; i < 400; ++i) log.Received(answer);
        log.Failure(mediaparser::kErrConnectionLost, "connection to the camera lost");
    }
    const std::string text = LogFolder::Read(file);
    EXPECT_LE(text.size(), static_cast<std::size_t>(net::kMaxSessionLogBytes));
    EXPECT_GT(text.size(), static_cast<std::size_t>(net::kMaxSessionLogBytes) - 2048);
    EXPECT_NE(std::string::npos, text.find("(log full")) << "the cut is not said";
}

TEST(DiagnosticLog, AFolderThatCannotBeMadeIsNoLog) {
    // A path through a file: no folder can be made there.
    LogFolder folder;
    net::DiagnosticLog first("axrtsp://cam/m", kRtsp, folder.path());
    net::DiagnosticLog log("axrtsp://cam/m", kRtsp, first.path() + L"\\below-a-file");
    EXPECT_TRUE(log.path().empty());
    log.Sent("OPTIONS rtsp://cam/m RTSP/1.0\r\nCSeq: 1\r\n\r\n");  // and nothing breaks
    log.Failure(mediaparser::kErrConnectFailed, "refused");
}

}  // namespace
