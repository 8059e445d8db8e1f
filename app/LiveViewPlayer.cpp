#include "app/LiveViewPlayer.h"

#include "dialogs/LiveViewPlayerDlg.h"

#include <commctrl.h>
#include <objbase.h>

BEGIN_MESSAGE_MAP(CLiveViewPlayerApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// The one application object; constructing it registers it with the framework.
CLiveViewPlayerApp theApp;

CLiveViewPlayerApp::CLiveViewPlayerApp() : CWinApp(nullptr) {}

CLiveViewPlayerApp::~CLiveViewPlayerApp() = default;

// Nothing here is checked: a failure of any step still leaves the dialog to be
// shown, and a media parser that cannot be created is reported by the capture.
BOOL CLiveViewPlayerApp::InitInstance() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;  // 8
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    // Multithreaded, so that the media parser's events reach the event sink
    // while the capture waits on this thread without pumping messages.
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The media parser client inside enters the apartment once more and
        // leaves it when this object is destroyed, after the call below.
        CLiveViewPlayerDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        ::CoUninitialize();
    }
    // FALSE: no message loop of our own; the framework ends the process.
    return FALSE;
}
