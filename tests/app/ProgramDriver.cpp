/*
 * Starts the program in a temporary directory of its own, finds its windows by caption on its
 * first thread, and reads or operates them with messages that have a time limit. The fake
 * component's script and log path travel through environment variables, which have to be set
 * before the process is created. Registration is machine-wide registry state: the two RAII classes
 * save the ProgID's CLSID, change the entry, and put it back when destroyed, so they must outlive
 * the Program that depends on them. Waiting is built on Poll, and failures mostly surface as null
 * windows or empty results for the test to check.
 */
#include "tests/app/ProgramDriver.h"

#include <oleauto.h>

#include "mediaparser/MediaParserIds.h"

#include <cstring>
#include <cwchar>

namespace apptest {

namespace {

const std::wstring kProgIdKey = std::wstring(L"Software\\Classes\\") + mediaparser::kProgIdW;

// Returns false and leaves `clsid` alone when the key is absent or its value does not fit. The
// buffer is ample for a CLSID string of 38 characters, and RegGetValueW ensures the terminating
// zero.
bool ReadProgIdClsid(std::wstring& clsid) {
    wchar_t value[128] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, (kProgIdKey + L"\\CLSID").c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return false;
    clsid = value;
    return true;
}

// Deletes the key first, so nothing of the test's registration survives, then writes the saved
// CLSID back if there was one.
void RestoreProgId(bool had, const std::wstring& clsid) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProgIdKey.c_str());
    if (!had) return;
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kProgIdKey + L"\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    // REG_SZ data is sized in bytes and includes the terminating zero: 38 characters give 39 * 2 =
    // 78 bytes.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                   static_cast<DWORD>((clsid.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Takes the command line by value because CreateProcessW may write into the buffer. Returns the
// exit code, ~0u if the process could not start, or STILL_ACTIVE if it is still running after 60
// seconds.
DWORD RunAndWait(std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return ~0u;
    WaitForSingleObject(info.hProcess, 60000);
    DWORD code = ~0u;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

// Ends with a space so that callers can append their arguments directly. /s suppresses the result
// message box, which would otherwise hold up RunAndWait.
std::wstring RegSvr32() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(L"\"") + system + L"\\regsvr32.exe\" /s ";
}

// Empties the directory depth first, since RemoveDirectoryW removes only empty directories.
void RemoveTree(const std::wstring& directory) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            // Without this the recursion would enter the directory itself and its parent.
            if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L"..")) continue;
            std::wstring path = directory + L"\\" + found.cFileName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        // Closed before the removal below, because an open search handle can keep the directory in
        // use.
        FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
}

// Carries the search through the enumeration's single LPARAM. It can live on the caller's stack
// because EnumThreadWindows returns only when the enumeration is over.
struct FindRequest {
    const wchar_t* caption;
    const wchar_t* windowClass;
    HWND found;
};

// Returns TRUE to go on and FALSE to stop at the first match. Hidden windows are skipped, so a
// window counts as found only once it is shown; the caption must match exactly.
BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    auto* request = reinterpret_cast<FindRequest*>(param);
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t text[256] = {};
    // Reads the caption without sending a message: the program may be busy.
    InternalGetWindowText(window, text, 256);
    if (wcscmp(text, request->caption) != 0) return TRUE;
    if (request->windowClass) {
        wchar_t windowClass[64] = {};
        GetClassNameW(window, windowClass, 64);
        if (wcscmp(windowClass, request->windowClass) != 0) return TRUE;
    }
    request->found = window;
    return FALSE;
}

}  // namespace

// The first call measures, the second converts. Passing the length explicitly keeps the
// terminating zero out of the result. Empty text returns early because the API treats a length of
// 0 as an error.
std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// Turns "/a/b" into "Z:\a\b".
std::wstring WinePath(const char* unixPath) {
    std::wstring path = L"Z:" + FromUtf8(unixPath);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0. The
// unsigned subtraction stays right when the tick count wraps around. A slow `done` can overrun the
// limit, as it is not interrupted.
bool Poll(const std::function<bool()>& done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (done()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
}

// Not SMTO_ABORTIFHUNG: that gives up at once on a program that did not pump
// for 5 s (a Wine start-up under heavy parallel load does), and the test then
// reads an empty text. A program that is really stuck still ends the wait.
constexpr UINT kSendFlags = SMTO_NORMAL;
constexpr UINT kSendTimeoutMs = 30000;

// Returns an empty string when the window does not answer in time, as the buffer starts zeroed.
// Text beyond 2047 characters is cut off.
std::wstring Text(HWND window) {
    wchar_t buffer[2048] = {};
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), kSendFlags, kSendTimeoutMs, &result);
    return buffer;
}

std::wstring ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

Program::Program(const std::wstring& fakeScript, const std::wstring& arguments) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int counter = 0;
    // The process id separates test processes and the counter separates programs within one, as in
    // "lvp-app-1234-1".
    m_directory = std::wstring(temp) + L"lvp-app-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(++counter);
    CreateDirectoryW(m_directory.c_str(), nullptr);

    // The program inherits these; only the fake media parser reads them.
    SetEnvironmentVariableW(L"LVP_FAKE_SCRIPT", fakeScript.c_str());
    // Set in the test process itself and overwritten by the next Program; a child that is already
    // running keeps the copy it started with.
    SetEnvironmentVariableW(L"LVP_FAKE_LOG", (m_directory + L"\\fake.log").c_str());

    std::wstring commandLine = L"\"" + WinePath(LVP_PLAYER_EXE) + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The new directory becomes the child's working directory, where the tests look for its
    // output. If the start fails, m_info stays zeroed, window searches find nothing, and Main()
    // gives nullptr.
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, m_directory.c_str(), &startup,
                        &m_info))
        m_info = {};
}

Program::~Program() {
    if (m_info.hProcess) {
        // A wait of 0 just asks whether the process still runs. TerminateProcess returns before
        // the process is gone, so the second wait is needed: its working directory cannot be
        // removed while in use.
        if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_info.hProcess, 1);
            WaitForSingleObject(m_info.hProcess, 10000);
        }
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    RemoveTree(m_directory);
}

// Looks at top-level windows of the program's first thread, so equal captions in other programs
// are not matched. A null class accepts windows of any class.
HWND Program::FindWindowNow(const wchar_t* caption, const wchar_t* windowClass) const {
    FindRequest request{caption, windowClass, nullptr};
    if (m_info.dwThreadId) EnumThreadWindows(m_info.dwThreadId, MatchWindow, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

HWND Program::WaitWindow(const wchar_t* caption, const wchar_t* windowClass, DWORD timeoutMs) const {
    HWND found = nullptr;
    // The lambda stores each search result in `found`, which is therefore still nullptr if the
    // time runs out.
    Poll([&] { return (found = FindWindowNow(caption, windowClass)) != nullptr; }, timeoutMs);
    return found;
}

// GetFocus would report the focus of the calling thread, so the program's thread is queried by id.
HWND Program::Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(m_info.dwThreadId, &info) ? info.hwndFocus : nullptr;
}

bool Program::WaitForExit(DWORD timeoutMs) const {
    return m_info.hProcess && WaitForSingleObject(m_info.hProcess, timeoutMs) == WAIT_OBJECT_0;
}

DWORD Program::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_info.hProcess, &code);
    return code;
}

bool Program::HasFile(const wchar_t* name) const {
    return GetFileAttributesW((m_directory + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Sharing for writing lets the log be read while the program still has it open. A missing file and
// an empty one both give an empty vector; tests that care use HasFile.
std::vector<BYTE> Program::FileBytes(const wchar_t* name) const {
    std::vector<BYTE> bytes;
    HANDLE file = CreateFileW((m_directory + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    BYTE chunk[4096];
    DWORD read;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read) bytes.insert(bytes.end(), chunk, chunk + read);
    CloseHandle(file);
    return bytes;
}

std::string Program::FakeLog() const {
    std::vector<BYTE> bytes = FileBytes(L"fake.log");
    return std::string(bytes.begin(), bytes.end());
}

// The old CLSID is read in the initialiser list, before regsvr32 overwrites the entry in the body.
FakeComponent::FakeComponent() : m_hadProgId(ReadProgIdClsid(m_previousClsid)) {
    RunAndWait(RegSvr32() + L"\"" + WinePath(LVP_FAKE_DLL) + L"\"");
}

// The order matters: unregistering after the restore could remove the entry just put back.
FakeComponent::~FakeComponent() {
    RunAndWait(RegSvr32() + L"/u \"" + WinePath(LVP_FAKE_DLL) + L"\"");
    RestoreProgId(m_hadProgId, m_previousClsid);
}

NoComponent::NoComponent() : m_hadProgId(ReadProgIdClsid(m_previousClsid)) {
    // Without this key the program cannot turn the ProgID into a CLSID, so creating the component
    // fails.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProgIdKey.c_str());
}

NoComponent::~NoComponent() { RestoreProgId(m_hadProgId, m_previousClsid); }

// A timeout yields 0, which looks the same as a window that answered 0.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, kSendFlags, kSendTimeoutMs, &result);
    return static_cast<LRESULT>(result);
}

// Posting puts the key through the program's message loop, where dialogs handle Enter and Escape;
// a sent message would bypass it. The low word is the repeat count, the scan code starts at bit
// 16, and bits 30 and 31 mark a release: Enter, scan code 0x1C, gives 0x001C0001 down and
// 0xC01C0001 up.
void PostKey(HWND window, UINT virtualKey) {
    const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    PostMessageW(window, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
    PostMessageW(window, WM_KEYUP, virtualKey, 1 | (scan << 16) | (1u << 30) | (1u << 31));
}

// True means the text was placed and the paste requested, not that the box accepted it, so tests
// read the box afterwards. The user's clipboard content is replaced.
bool Paste(HWND edit, const std::wstring& text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // On success the system owns the memory, so it must not be freed or written to here.
    const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    // Closed before WM_PASTE is sent, since the program has to open the clipboard itself to read
    // it.
    CloseClipboard();
    if (!placed) return false;
    DWORD_PTR result;
    SendMessageTimeoutW(edit, EM_SETSEL, 0, -1, kSendFlags, kSendTimeoutMs, &result);
    SendMessageTimeoutW(edit, WM_PASTE, 0, 0, kSendFlags, kSendTimeoutMs, &result);
    return true;
}

}  // namespace apptest
