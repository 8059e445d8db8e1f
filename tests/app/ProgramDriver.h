// Runs the real LiveViewPlayer.exe as a child process and drives it from the
// test process through its windows, as a person at the keyboard would.
//
// Program                 the program started in a fresh working directory;
//                         its windows found on its GUI thread only
// FakeComponent           RAII: the fake media parser (fake/) registered with
//                         regsvr32 under the media parser's ProgID, the
//                         previous registration restored afterwards
// NoComponent             RAII: the ProgID removed, then restored
// Text / ItemText / Poll  reading windows of another process without hanging
//                         on it while it is busy
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace apptest {

inline constexpr wchar_t kMainCaption[] = L"Получение настроек для камер AXIS";
inline constexpr wchar_t kResultsCaption[] = L"Результаты выполнения запроса";
inline constexpr wchar_t kAppTitle[] = L"LiveViewPlayer";  // caption of framework message boxes

// A Unix path of the build tree as the Windows side sees it (drive Z:).
std::wstring WinePath(const char* unixPath);
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::wstring& text);

// Calls `done` every 20 ms until it is true or `timeoutMs` has passed.
bool Poll(const std::function<bool()>& done, DWORD timeoutMs = 10000);

// The text of a window of another process (WM_GETTEXT with a time limit).
std::wstring Text(HWND window);
std::wstring ItemText(HWND dialog, int id);

class Program {
public:
    // Starts the program; `fakeScript` is handed to the fake media parser
    // (LVP_FAKE_SCRIPT), and the fake logs into this program's directory.
    explicit Program(const std::wstring& fakeScript = L"saved", const std::wstring& arguments = L"");
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The visible top-level window of the program with this caption (and
    // class, if given), waiting for it; nullptr after the time limit.
    HWND WaitWindow(const wchar_t* caption, const wchar_t* windowClass = nullptr, DWORD timeoutMs = 15000) const;
    // The same without waiting.
    HWND FindWindowNow(const wchar_t* caption, const wchar_t* windowClass = nullptr) const;
    // The main window, once its initialisation is over (visible).
    HWND Main() const { return WaitWindow(kMainCaption); }
    // The framework message box that is open, waiting for it.
    HWND WaitMessageBox(DWORD timeoutMs = 10000) const { return WaitWindow(kAppTitle, L"#32770", timeoutMs); }

    // The program's keyboard focus (another thread's focus window).
    HWND Focus() const;
    bool WaitForExit(DWORD timeoutMs = 10000) const;
    DWORD ExitCode() const;

    const std::wstring& Directory() const { return m_directory; }
    bool HasFile(const wchar_t* name) const;
    std::vector<BYTE> FileBytes(const wchar_t* name) const;
    // What the fake media parser logged (one line per call), UTF-8.
    std::string FakeLog() const;

    DWORD ThreadId() const { return m_info.dwThreadId; }

private:
    std::wstring m_directory;
    PROCESS_INFORMATION m_info{};
};

class FakeComponent {
public:
    FakeComponent();
    ~FakeComponent();

private:
    // Declared first: the constructor reads the previous registration into
    // it while it initialises m_hadProgId.
    std::wstring m_previousClsid;
    bool m_hadProgId;
};

class NoComponent {
public:
    NoComponent();
    ~NoComponent();

private:
    // Declared first: the constructor reads the previous registration into
    // it while it initialises m_hadProgId.
    std::wstring m_previousClsid;
    bool m_hadProgId;
};

// A message sent to a window of the program, given up after 5 s so a hung
// program fails the test instead of stopping it; the message's result.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Keyboard input posted to a window of the program, as the keyboard driver
// would queue it (the program's modal loop sees it as typed).
void PostKey(HWND window, UINT virtualKey);
// Pastes text into an edit box through the clipboard.
bool Paste(HWND edit, const std::wstring& text);

}  // namespace apptest
