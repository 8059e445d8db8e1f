// Driving real dialogs of the test's own UI thread from a watcher thread.
//
// FindDialogs / WaitForDialog   dialog windows (#32770) of one thread, found
//                               by caption; waits until one is visible
// ItemText / WindowText         texts through the wide API
// MessageBoxInfo                text, icon kind and topmost state of a box
// FocusOf                       the focus window of a thread (GetGUIThreadInfo)
// Watcher                       a thread that runs a script against the UI
//                               thread and is joined when the test ends
//
// The UI thread sits in a modal loop while the watcher works, so messages the
// watcher sends are handled there. A message that makes the UI thread show a
// modal box must be posted (or sent from yet another thread), or the watcher
// waits on itself.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lvptest::gui {

inline constexpr DWORD kDefaultTimeoutMs = 20000;

inline std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return text;
}

inline std::wstring ItemText(HWND dialog, int id) {
    wchar_t buffer[4096] = {};
    GetDlgItemTextW(dialog, id, buffer, static_cast<int>(sizeof buffer / sizeof buffer[0]));
    return buffer;
}

inline std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

namespace detail {
struct Search {
    std::wstring caption;
    bool visibleOnly;
    std::vector<HWND> found;
};
inline BOOL CALLBACK CollectDialog(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    if (ClassOf(window) != L"#32770") return TRUE;
    if (search->visibleOnly && !IsWindowVisible(window)) return TRUE;
    if (WindowText(window) == search->caption) search->found.push_back(window);
    return TRUE;
}
}  // namespace detail

// Dialog windows of `threadId` whose caption is `caption`.
inline std::vector<HWND> FindDialogs(DWORD threadId, const std::wstring& caption, bool visibleOnly = true) {
    detail::Search search{caption, visibleOnly, {}};
    EnumThreadWindows(threadId, &detail::CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kDefaultTimeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(10);
    }
    return true;
}

// The first visible dialog of `threadId` with that caption, or nullptr on timeout.
inline HWND WaitForDialog(DWORD threadId, const std::wstring& caption, DWORD timeoutMs = kDefaultTimeoutMs) {
    HWND result = nullptr;
    WaitUntil(
        [&] {
            auto found = FindDialogs(threadId, caption);
            if (!found.empty()) result = found.front();
            return result != nullptr;
        },
        timeoutMs);
    return result;
}

enum class IconKind { None, Stop, Exclamation, Information, Question, Other };

struct MessageBoxInfo {
    std::wstring text;
    IconKind icon = IconKind::None;
    bool topmost = false;
};

namespace detail {
inline BOOL CALLBACK FindIcon(HWND child, LPARAM param) {
    if (ClassOf(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        *reinterpret_cast<HICON*>(param) = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        return FALSE;
    }
    return TRUE;
}
}  // namespace detail

// What a message box shows: its text (static 0xFFFF), the kind of its icon
// (compared with the system's shared icons) and whether it is topmost (the
// mark of a system-modal box).
inline MessageBoxInfo ReadMessageBox(HWND box) {
    MessageBoxInfo info;
    info.text = ItemText(box, 0xFFFF);
    HICON icon = nullptr;
    EnumChildWindows(box, &detail::FindIcon, reinterpret_cast<LPARAM>(&icon));
    // The system's shared icons by number: IDI_HAND, IDI_EXCLAMATION,
    // IDI_ASTERISK, IDI_QUESTION (the macros are narrow-only in mingw's headers).
    if (!icon) info.icon = IconKind::None;
    else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32513))) info.icon = IconKind::Stop;
    else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32515))) info.icon = IconKind::Exclamation;
    else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32516))) info.icon = IconKind::Information;
    else if (icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32514))) info.icon = IconKind::Question;
    else info.icon = IconKind::Other;
    info.topmost = (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    return info;
}

inline void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

inline HWND FocusOf(DWORD threadId) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(threadId, &info) ? info.hwndFocus : nullptr;
}

// The executable's file name without extension: the framework's caption.
inline std::wstring ExecutableTitle() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    return name;
}

// Runs a script on its own thread against the thread that constructed it (the
// UI thread); joined on destruction. Should the script give up, it ends every
// dialog of the UI thread so that a failing test does not hang in DoModal.
class Watcher {
public:
    explicit Watcher(std::function<void(DWORD uiThread)> script)
        : m_uiThread(GetCurrentThreadId()), m_thread([this, script] { script(m_uiThread); }) {}
    ~Watcher() { if (m_thread.joinable()) m_thread.join(); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Posts IDCANCEL to every dialog of the thread (also hidden ones).
    static void CancelAll(DWORD uiThread) { EnumThreadWindows(uiThread, &CancelDialog, 0); }

private:
    static BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
        if (ClassOf(window) == L"#32770") PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        return TRUE;
    }

    DWORD m_uiThread;
    std::thread m_thread;
};

}  // namespace lvptest::gui
