// The application object and the program's start-up.
//
// CWinApp          the one application object: registers itself when it is
//                  constructed; InitInstance / Run / ExitInstance; m_pMainWnd
// AfxWinMain       the framework's start-up and the application's run, called
//                  by the WinMain that WinApp.cpp defines (so an executable
//                  whose global object derives from CWinApp needs no WinMain
//                  of its own)
// AfxGetApp / AfxGetMainWnd / AfxGetAppName / AfxGetInstanceHandle /
// AfxGetResourceHandle / AfxMessageBox
//
// The application title is the name given to the constructor, else the
// executable's file name without its extension ("LiveViewPlayer"); it is the
// caption of the framework's message boxes. Without an application object
// (tests) the title is still the executable's name.
//
// When the main window's window is destroyed, m_pMainWnd is cleared and
// WM_QUIT posted, which ends Run(). A modal main window that is run without
// Run() (InitInstance returning FALSE after DoModal) takes that quit message
// back when DoModal ends, so nothing shown later on the thread is closed by it.
#pragma once

#include "framework/CmdTarget.h"
#include "framework/Text.h"

#include <windows.h>

class CWnd;

inline constexpr UINT ID_HELP = 0xE146;  // 57670

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
// Construction
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;

// Attributes
    const char* m_pszAppName = nullptr;  // the application title (after AfxWinInit)
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    // True while Run() pumps messages.
    bool IsRunningMessageLoop() const { return m_bRunning; }

// Overrideables
    // TRUE: go on to Run(). FALSE: ExitInstance, then the process ends.
    virtual BOOL InitInstance();
    // The thread's message loop until WM_QUIT; returns ExitInstance().
    virtual int Run();
    // The process's exit code.
    virtual int ExitInstance();

// Handlers
    // The default help command (ID_HELP): there is no help to show, so it
    // does nothing.
    void OnHelp();

// Implementation
public:
    void SetAppTitle(const CString& title);

protected:
    DECLARE_MESSAGE_MAP()

private:
    CString m_strAppName;
    bool m_bRunning = false;
    int m_nQuitCode = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
const char* AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// The framework's start-up for the process: module handle and application title.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// AfxWinInit, InitInstance, then Run() or ExitInstance(); the result is the
// process's exit code.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

// A message box with the application title as caption and the main window as
// owner (none without one); the text is Windows-1251, shown through the wide
// API.
int AfxMessageBox(const char* text, UINT nType = MB_OK);
