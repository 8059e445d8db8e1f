/*
 * Control methods are synchronous SendMessageW calls on the wrapper's m_hWnd, so a window must be
 * attached first, while the paint context ties one BeginPaint/EndPaint pair to its own lifetime.
 */
#include "framework/Controls.h"

#include <string>

int CButton::GetCheck() const { return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int nCheck) { ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(nCheck), 0); }

int CComboBox::GetCurSel() const { return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0)); }
// Passing -1 clears the selection, and the control then answers CB_ERR although nothing failed.
int CComboBox::SetCurSel(int nSelect) {
    return static_cast<int>(::SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(nSelect), 0));
}
int CComboBox::GetCount() const { return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)); }

int CComboBox::AddString(const char* text) {
    const std::wstring wide = Widen1251(text);
    return static_cast<int>(::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
}

void CComboBox::GetLBText(int nIndex, CString& text) const {
    const LRESULT length = ::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex), 0);
    if (length == CB_ERR) {
        text.Empty();
        return;
    }
    // CB_GETLBTEXTLEN leaves out the terminating NUL, so a 3-character item needs a buffer of 4.
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied =
        ::SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buffer.data()));
    text = copied == CB_ERR ? CString() : Narrow1251(buffer.data(), static_cast<int>(copied));
}

void CEdit::SetSel(int nStartChar, int nEndChar) {
    ::SendMessageW(m_hWnd, EM_SETSEL, static_cast<WPARAM>(nStartChar), static_cast<LPARAM>(nEndChar));
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    // The positions are read through pointers because the message's return value packs each into
    // 16 bits.
    DWORD start = 0, end = 0;
    ::SendMessageW(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}

// Keeps its own copy of the handle, so the destructor gives EndPaint the same window and m_ps.
CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }
CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
