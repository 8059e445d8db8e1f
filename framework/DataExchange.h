// Dialog data exchange: fields of a window object to and from its controls.
//
// CUserException   an exchange that failed and has already told the operator
//                  why; UpdateData turns it into FALSE
// CDataExchange    direction, the window, the control being exchanged
// DDX_Text         a text or an integer field and a control's text
// DDX_Control      a control wrapper attached to its control
//
// A DoDataExchange lists its exchanges in order; the first failure stops it
// (Fail throws), so later fields are neither read nor changed.
//
// Integers read: at most 63 characters of the text, parsed as "%d" (leading
// white space, optional sign, digits; anything after the number is ignored).
// No number: the message box "Please enter an integer." (MB_OK |
// MB_ICONEXCLAMATION, the application title as caption), then the focus into
// the box with its whole text selected, and the exchange stops with the field
// unchanged. Integers written: "%d". Texts are read whole and written whole
// through the wide API in Windows-1251.
#pragma once

#include "framework/Exceptions.h"
#include "framework/Text.h"

#include <windows.h>

class CWnd;

class CUserException : public CException {};

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);

// Attributes
    BOOL m_bSaveAndValidate;  // TRUE: controls -> fields
    CWnd* m_pDlgWnd;

// Operations
    // The control's window; remembered as the one a failure points at.
    // A missing control throws CInvalidArgException.
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    // Puts the focus into the last prepared control (selecting the whole text
    // of an edit box) and throws CUserException.
    [[noreturn]] void Fail();

    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);
// Subclasses the control into `control` on the first exchange (when it has no
// window yet); later exchanges leave it alone.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control);
