#include "framework/Dialog.h"

#include "framework/DataExchange.h"
#include "framework/WinApp.h"

#include <cstring>
#include <string>

namespace {

// The dialog whose window is being created on this thread: AfxDlgProc binds
// the new window to it at the first message it sees.
thread_local CDialog* t_pDialogInit = nullptr;

constexpr WORD kDlgInitComboString = 0x0403;
constexpr WORD kDlgInitListString = 0x0401;
const LPCWSTR kDlgInitType = MAKEINTRESOURCEW(240);

struct TemplatePlacement {
    DWORD style = 0;
    short x = 0;
    short y = 0;
};

// Style and position from the head of a DLGTEMPLATE or a DLGTEMPLATEEX.
TemplatePlacement ReadPlacement(const BYTE* data, DWORD size) {
    TemplatePlacement placement;
    WORD version = 0, signature = 0;
    if (size < 18) return placement;
    std::memcpy(&version, data, 2);
    std::memcpy(&signature, data + 2, 2);
    if (version == 1 && signature == 0xFFFF) {
        // dlgVer, signature, helpID, exStyle, style, cDlgItems, x, y, cx, cy
        if (size < 26) return placement;
        std::memcpy(&placement.style, data + 12, 4);
        std::memcpy(&placement.x, data + 18, 2);
        std::memcpy(&placement.y, data + 20, 2);
    } else {
        // style, dwExtendedStyle, cdit, x, y, cx, cy
        std::memcpy(&placement.style, data, 4);
        std::memcpy(&placement.x, data + 10, 2);
        std::memcpy(&placement.y, data + 12, 2);
    }
    return placement;
}

const BYTE* LoadResourceBytes(HINSTANCE instance, UINT id, LPCWSTR type, DWORD* size) {
    HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(id), type);
    if (!found) return nullptr;
    HGLOBAL loaded = ::LoadResource(instance, found);
    if (!loaded) return nullptr;
    *size = ::SizeofResource(instance, found);
    return static_cast<const BYTE*>(::LockResource(loaded));
}

}  // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

INT_PTR CDialog::DoModal() {
    HINSTANCE instance = AfxGetResourceHandle();
    DWORD size = 0;
    const BYTE* dialogTemplate = LoadResourceBytes(instance, m_nIDTemplate, MAKEINTRESOURCEW(5) /*RT_DIALOG*/, &size);
    if (!dialogTemplate || m_hWnd) return -1;

    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    if (!m_pParentWnd) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this) owner = main->m_hWnd;
    }
    while (owner && (::GetWindowLongW(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);

    const TemplatePlacement placement = ReadPlacement(dialogTemplate, size);
    m_bCentreOnInit = placement.x == 0 && placement.y == 0 &&
                      !(placement.style & (DS_CENTER | DS_CENTERMOUSE | WS_CHILD));
    m_bEndModal = false;
    m_nModalResult = -1;

    const bool disabledOwner = owner && ::IsWindowEnabled(owner);
    if (disabledOwner) ::EnableWindow(owner, FALSE);

    CDialog* previousInit = t_pDialogInit;
    t_pDialogInit = this;
    HWND hWnd = ::CreateDialogIndirectParamW(instance, reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate), owner,
                                             &AfxDlgProc, reinterpret_cast<LPARAM>(this));
    t_pDialogInit = previousInit;

    if (hWnd) {
        if (!m_bEndModal && m_hWnd) {
            // Created hidden; a template that says WS_VISIBLE has been shown by
            // the dialog manager already.
            if (!::IsWindowVisible(hWnd)) ::ShowWindow(hWnd, SW_SHOWNORMAL);
            m_bModalRunning = true;
            MSG msg;
            while (!m_bEndModal && m_hWnd) {
                const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
                if (got == -1) break;
                if (got == 0) {
                    // Somebody ends the thread's loop: leave it for the loop it is meant for.
                    ::PostQuitMessage(static_cast<int>(msg.wParam));
                    m_nModalResult = -1;
                    break;
                }
                if (!::IsDialogMessageW(hWnd, &msg)) {
                    ::TranslateMessage(&msg);
                    ::DispatchMessageW(&msg);
                }
            }
            m_bModalRunning = false;
        }
        if (::IsWindow(hWnd)) {
            ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        }
    }
    // Enabled before this window goes, so that activation returns to the owner
    // and not to some other program's window.
    if (disabledOwner) ::EnableWindow(owner, TRUE);
    if (owner && hWnd && ::GetActiveWindow() == hWnd) ::SetActiveWindow(owner);

    CWinApp* app = AfxGetApp();
    const bool wasMainWindow = app && app->m_pMainWnd == this;
    if (hWnd && ::IsWindow(hWnd)) ::DestroyWindow(hWnd);
    if (m_hWnd) Detach();
    if (wasMainWindow && app->m_pMainWnd == nullptr && !app->IsRunningMessageLoop()) {
        // Destroying the main window posted WM_QUIT for Run(); without Run()
        // it would only close whatever the thread shows next.
        MSG quit;
        ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    return hWnd ? m_nModalResult : -1;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bEndModal = true;
    // Wakes the modal loop if this was called from outside a message of it.
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    ApplyDialogInitData();
    return OnInitDialog();
}

void CDialog::ApplyDialogInitData() {
    DWORD size = 0;
    const BYTE* data = LoadResourceBytes(AfxGetResourceHandle(), m_nIDTemplate, kDlgInitType, &size);
    if (!data) return;
    const BYTE* const end = data + size;
    // Entries: WORD control id, WORD message, DWORD length, then `length`
    // bytes (the string with its NUL); a control id of 0 ends the block.
    while (end - data >= 8) {
        WORD id = 0, message = 0;
        DWORD length = 0;
        std::memcpy(&id, data, 2);
        if (id == 0) break;
        std::memcpy(&message, data + 2, 2);
        std::memcpy(&length, data + 4, 4);
        const BYTE* text = data + 8;
        if (length > static_cast<DWORD>(end - text)) break;
        const char* chars = reinterpret_cast<const char*>(text);
        const std::wstring wide = Widen1251(chars, static_cast<int>(strnlen(chars, length)));
        if (message == kDlgInitComboString) {
            ::SendDlgItemMessageW(m_hWnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        } else if (message == kDlgInitListString) {
            ::SendDlgItemMessageW(m_hWnd, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        }
        data = text + length;
    }
}

BOOL CDialog::CheckAutoCenter() { return m_bCentreOnInit ? TRUE : FALSE; }

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* pending = t_pDialogInit;
    if (pending && !pending->m_hWnd && !CWnd::FromHandlePermanent(hWnd)) {
        t_pDialogInit = nullptr;
        pending->SubclassWindow(hWnd);
        // Without DS_SETFONT this is the first message the dialog sees, and it
        // came before AfxWndProc was in place.
        if (message == WM_INITDIALOG) return static_cast<INT_PTR>(AfxCallWndProc(pending, hWnd, message, wParam, lParam));
    }
    return FALSE;
}
