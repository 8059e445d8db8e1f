// Modal dialogs built from dialog templates.
//
// CDialog   a dialog template run modally: DoModal, OnInitDialog, OnOK,
//           OnCancel, EndDialog; the template's initialisation data (resource
//           type 240, same id) applied at WM_INITDIALOG
//
// DoModal, in order: the owner is the parent given to the constructor, else
// the application's main window (none when that is this dialog or has no
// window yet); the owner is disabled; the window is created hidden from the
// template (a template that says WS_VISIBLE is shown by the dialog manager
// right after WM_INITDIALOG); WM_INITDIALOG applies the initialisation data
// and calls OnInitDialog; a template placed at 0,0 without DS_CENTER is then
// centred over its owner (or its monitor when there is none) unless
// OnInitDialog moved it; the window is shown and runs its own modal loop until
// EndDialog; the owner is enabled and activated again before the window is
// destroyed. DoModal returns the EndDialog result, or -1 when the template is
// missing or the window cannot be created.
//
// Esc and the close box send IDCANCEL, which the map binds to OnCancel; Enter
// sends the default button's id (IDOK -> OnOK).
#pragma once

#include "framework/Wnd.h"

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
// Construction
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

// Attributes
    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

// Operations
    virtual INT_PTR DoModal();
    // Ends the modal loop with nResult; the window is destroyed by DoModal.
    void EndDialog(int nResult);

// Overrideables
    // Applies the data exchange into the controls (UpdateData(FALSE)) and
    // returns TRUE (the dialog manager then focuses the first tab stop).
    virtual BOOL OnInitDialog();
    // UpdateData(TRUE); EndDialog(IDOK) when the exchange succeeded.
    virtual void OnOK();
    // EndDialog(IDCANCEL).
    virtual void OnCancel();
    // TRUE for a template placed at 0,0 without DS_CENTER, DS_CENTERMOUSE or
    // WS_CHILD.
    BOOL CheckAutoCenter() override;

// Implementation
protected:
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    // Sends the strings of the template's initialisation data to their
    // controls: 0x0403 as CB_ADDSTRING, 0x0401 as LB_ADDSTRING, each string
    // converted from Windows-1251 and sent through the wide API.
    void ApplyDialogInitData();

    DECLARE_MESSAGE_MAP()

private:
    bool m_bModalRunning = false;
    bool m_bEndModal = false;
    int m_nModalResult = -1;
    bool m_bCentreOnInit = false;
};

// The dialog procedure of framework dialogs: it only binds the new window to
// its CDialog (everything else reaches the object through AfxWndProc).
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
