// Control wrappers and the paint device context.
//
// CButton     a button control
// CComboBox   a combo box: selection and strings (strings in Windows-1251,
//             sent through the wide API)
// CEdit       an edit control: selection
// CStatic     a static control
// CPaintDC    BeginPaint in the constructor, EndPaint in the destructor
//
// A wrapper is bound to its control by DDX_Control (or SubclassDlgItem).
#pragma once

#include "framework/Wnd.h"

class CButton : public CWnd {
public:
    int GetCheck() const;
    void SetCheck(int nCheck);
};

class CComboBox : public CWnd {
public:
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int GetCount() const;
    int AddString(const char* text);
    // The text of item nIndex; empty when there is no such item.
    void GetLBText(int nIndex, CString& text) const;
};

class CEdit : public CWnd {
public:
    void SetSel(int nStartChar, int nEndChar);
    void GetSel(int& nStartChar, int& nEndChar) const;
};

class CStatic : public CWnd {};

class CPaintDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon) { return ::DrawIcon(m_hDC, x, y, hIcon); }

    HDC m_hDC = nullptr;
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};
