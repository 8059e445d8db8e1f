/*
 * One routine serves both directions of an exchange: m_bSaveAndValidate picks whether the
 * control's text goes into the field or the field into the control. A text exchange first prepares
 * its control, which records it in the CDataExchange, so that Fail knows where to send the focus.
 * Failures leave by exception, and that is what cuts short the exchanges still to come.
 */
#include "framework/DataExchange.h"

#include "framework/WinApp.h"
#include "framework/Wnd.h"

#include <cstdio>

namespace {
// Longest text an integer box is read with, as a buffer with its NUL.
constexpr int kIntegerTextBuffer = 64;
}  // namespace

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    // Throws before the members change, so a missing control leaves the previous one recorded.
    if (!control) AfxThrowInvalidArgException();
    m_hWndLastControl = control;
    m_bEditLastControl = false;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND control = PrepareCtrl(nIDC);
    // Set after PrepareCtrl, which clears the flag; in the other order Fail would not select the
    // text.
    m_bEditLastControl = true;
    return control;
}

void CDataExchange::Fail() {
    if (m_hWndLastControl) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) ::SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    throw new CUserException();
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        const int length = ::GetWindowTextLengthW(control);
        std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
        // The reported length can exceed the real one, so the count actually copied decides how
        // much is converted.
        const int copied = ::GetWindowTextW(control, buffer.data(), length + 1);
        value = Narrow1251(buffer.data(), copied);
    } else {
        ::SetWindowTextW(control, Widen1251(value).c_str());
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        wchar_t buffer[kIntegerTextBuffer] = {};
        const int copied = ::GetWindowTextW(control, buffer, kIntegerTextBuffer);
        const CString text = Narrow1251(buffer, copied);
        int parsed = 0;
        if (std::sscanf(text.GetString(), "%d", &parsed) != 1) {
            AfxMessageBox("Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
            pDX->Fail();
        }
        // Reached only when a number was found: "12abc" stores 12, while "abc" leaves through
        // Fail.
        value = parsed;
    } else {
        CString text;
        text.Format("%d", value);
        ::SetWindowTextW(control, Widen1251(text).c_str());
    }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
    if (control.m_hWnd) return;
    HWND window = pDX->PrepareCtrl(nIDC);
    if (!control.SubclassWindow(window)) AfxThrowInvalidArgException();
}
