/*
 * Constructing an application object stores it in a global pointer, and WinMain then drives the
 * process through it. AfxWinInit sets the module handle and settles the title, InitInstance runs,
 * and Run or ExitInstance supplies the exit code. The object must therefore exist before WinMain,
 * as a global does. Title, module handle and message boxes also work while the pointer is null.
 */
#include "framework/WinApp.h"

#include "framework/Wnd.h"

#include <string>

namespace {

CWinApp* g_pApp = nullptr;

// The executable's file name without its extension.
CString ExecutableTitle() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return CString();
        // A result equal to the buffer size means the path was cut off, so the loop retries with
        // double the room: 260 characters, then 520.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of(L'.');
    // Only the last extension goes: "a.b.exe" gives "a.b", while ".exe" stays whole because its
    // dot is at index 0.
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return Narrow1251(name);
}

const CString& FallbackTitle() {
    // Static, so the pointer AfxGetAppName takes from it outlives the call.
    static const CString title = ExecutableTitle();
    return title;
}

}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* lpszAppName) {
    if (lpszAppName) SetAppTitle(lpszAppName);
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

void CWinApp::SetAppTitle(const CString& title) {
    m_strAppName = title;
    // Points into m_strAppName, so it must be taken again after each assignment to that string.
    m_pszAppName = m_strAppName.GetString();
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    m_bRunning = true;
    MSG msg{};
    BOOL got;
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; a plain truth test would keep looping
    // on -1.
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) != 0 && got != -1) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    m_bRunning = false;
    m_nQuitCode = got == 0 ? static_cast<int>(msg.wParam) : -1;
    return ExitInstance();
}

int CWinApp::ExitInstance() { return m_nQuitCode; }

void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() { return g_pApp; }

CWnd* AfxGetMainWnd() { return g_pApp ? g_pApp->m_pMainWnd : nullptr; }

const char* AfxGetAppName() {
    if (g_pApp && g_pApp->m_pszAppName) return g_pApp->m_pszAppName;
    return FallbackTitle().GetString();
}

HINSTANCE AfxGetInstanceHandle() {
    if (g_pApp && g_pApp->m_hInstance) return g_pApp->m_hInstance;
    return ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    if (!g_pApp) return FALSE;
    g_pApp->m_hInstance = hInstance;
    if (!g_pApp->m_pszAppName) g_pApp->SetAppTitle(ExecutableTitle());
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow)) return -1;
    if (!app->InitInstance()) {
        // Run was not entered, so m_nQuitCode is still 0 and the default ExitInstance returns
        // that.
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

int AfxMessageBox(const char* text, UINT nType) {
    CWnd* main = AfxGetMainWnd();
    // A main window object without a live window gives a box with no owner.
    HWND owner = main && ::IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr;
    return ::MessageBoxW(owner, Widen1251(text).c_str(), Widen1251(AfxGetAppName()).c_str(), nType);
}

// In this file, not a file of its own: the application's global object pulls
// this object file out of the static library, and with it the entry point
// that the C runtime's startup looks for.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    return AfxWinMain(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
}
