// Windows of the framework.
//
// CWnd                        a Win32 window owned by a C++ object: the
//                             permanent map HWND -> CWnd, message dispatch
//                             through GetMessageMap() chains, texts through the
//                             wide API in Windows-1251
// AfxCallWndProc              one message through a CWnd's map, with the
//                             framework's handling of exceptions
// AfxProcessWndProcException  that handling: the message box for a CException*
//                             that left a message handler
//
// Message map entries (inside BEGIN_MESSAGE_MAP / END_MESSAGE_MAP of
// framework/CmdTarget.h), one per line. Every entry names its handler with a
// qualified member pointer; the class that handles the message is the class of
// that pointer, so an inherited handler (&CWinApp::OnHelp) is named the same
// way as an own one:
//
//   ON_MESSAGE(WM_USER + 1, &CMyDlg::OnRefresh)   LRESULT OnRefresh(WPARAM, LPARAM)
//   ON_COMMAND(ID_HELP, &CWinApp::OnHelp)         void OnHelp()   (menu/accelerator/button)
//   ON_BN_CLICKED(1001, &CMyDlg::OnBnClickedExit) void OnBnClickedExit()
//   ON_CONTROL(EN_CHANGE, 1000, &CMyDlg::OnEdit)  void OnEdit()   (any notification code)
//   ON_WM_DESTROY(&CMyDlg::OnDestroy)             void OnDestroy()
//   ON_WM_PAINT(&CMyDlg::OnPaint)                 void OnPaint()
//   ON_WM_QUERYDRAGICON(&CMyDlg::OnQueryDragIcon) HCURSOR OnQueryDragIcon()
//   ON_WM_CLOSE(&CMyDlg::OnClose)                 void OnClose()
//
// A message found in no map of the chain goes to the window's default
// procedure (Default()). A command (WM_COMMAND) found in no map of the
// window's chain is offered to the application object's map before that.
#pragma once

#include "framework/CmdTarget.h"
#include "framework/Object.h"
#include "framework/Text.h"

#include <windows.h>

#include <type_traits>

class CDataExchange;

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
public:
// Construction
    CWnd();
    // Detaches (and un-subclasses) a window still attached; never destroys it.
    // Clears the application's main window pointer when it names this object.
    ~CWnd() override;

// Attributes
    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }

    // The object attached to hWnd, or nullptr.
    static CWnd* FromHandlePermanent(HWND hWnd);
    // The object attached to hWnd; for a window no object owns, a temporary
    // wrapper kept by the framework for this thread (valid while that window
    // lives, never to be deleted by the caller). nullptr for a null handle.
    static CWnd* FromHandle(HWND hWnd);

// Operations
    // Binds the object to an existing window (permanent map only: its messages
    // keep going to its own procedure). Fails when either is already bound.
    BOOL Attach(HWND hWnd);
    HWND Detach();
    // Binds the object and routes the window's messages through AfxWndProc
    // and the object's message map; the previous procedure becomes the
    // default one. The binding ends by itself when the window is destroyed.
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();

    BOOL DestroyWindow();
    BOOL ShowWindow(int nCmdShow);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    CWnd* GetDlgItem(int nID) const;
    CWnd* GetParent() const;
    CWnd* SetFocus();
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    // Centres the window over pAlternateOwner, else over its owner, else over
    // the work area of its monitor; kept inside that work area.
    void CenterWindow(CWnd* pAlternateOwner = nullptr);

    // Texts go through the wide API, converted from and to Windows-1251.
    void SetWindowText(const char* text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int nID, const char* text);

    // Runs DoDataExchange in one direction (TRUE: controls -> fields). FALSE
    // when an exchange failed and said so (CUserException); any other
    // exception goes on to the caller.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

// Overrideables
    // The field exchanges of the window, in order; none by default.
    virtual void DoDataExchange(CDataExchange* pDX);
    // Dispatches one message through the message map chain; Default() when no
    // entry takes it.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The procedure that gets what the map leaves: the one replaced by
    // SubclassWindow, else DefWindowProcW.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after WM_NCDESTROY, once the window is detached.
    virtual void PostNcDestroy() {}
    // Whether the window is centred after its WM_INITDIALOG (when that left
    // it where it was and hidden); FALSE: a plain window stays where it is.
    virtual BOOL CheckAutoCenter();

// Handlers the derived classes pass messages on to
    void OnDestroy() { Default(); }
    void OnPaint() { Default(); }
    void OnClose() { Default(); }

// Implementation
public:
    // Default processing of the message being handled right now.
    LRESULT Default();

    // Looks the message up in the chain of pTarget's maps; a found entry runs
    // and *pResult receives its result.
    static bool DispatchToMap(CCmdTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    WNDPROC m_pfnSuper = nullptr;  // procedure replaced by SubclassWindow

protected:
    DECLARE_MESSAGE_MAP()

private:
    friend LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnNcDestroyed();
};

// The window procedure of subclassed windows.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The framework's answer to an exception that left a message handler: a
// message box (stop icon, the exception's own text or "Internal application
// error."; CMemoryException: exclamation icon, system-modal) with the
// application title as caption and the main window as owner. Deletes e.
void AfxProcessWndProcException(CException* e);

// ---------------------------------------------------------------------------
// Message map entries. The thunk casts the command target to the class of the
// member pointer and calls the handler; its result becomes the message result.
namespace afx_msg {

template <typename M> struct Member;
template <typename T, typename R, typename... A> struct Member<R (T::*)(A...)> { using Class = T; using Return = R; };

template <auto Handler>
LRESULT Thunk(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
    using Traits = Member<decltype(Handler)>;
    auto* self = static_cast<typename Traits::Class*>(target);
    using Fn = decltype(Handler);
    if constexpr (std::is_invocable_v<Fn, typename Traits::Class*, WPARAM, LPARAM>) {
        return static_cast<LRESULT>((self->*Handler)(wParam, lParam));
    } else {
        (void)wParam;
        (void)lParam;
        if constexpr (std::is_void_v<typename Traits::Return>) {
            (self->*Handler)();
            return 0;
        } else if constexpr (std::is_pointer_v<typename Traits::Return>) {
            return reinterpret_cast<LRESULT>((self->*Handler)());
        } else {
            return static_cast<LRESULT>((self->*Handler)());
        }
    }
}

}  // namespace afx_msg

#define ON_MESSAGE(message, memberFxn) {(message), 0, 0, &::afx_msg::Thunk<memberFxn>},
#define ON_CONTROL(code, id, memberFxn) {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), &::afx_msg::Thunk<memberFxn>},
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_WM_DESTROY(memberFxn) ON_MESSAGE(WM_DESTROY, memberFxn)
#define ON_WM_PAINT(memberFxn) ON_MESSAGE(WM_PAINT, memberFxn)
#define ON_WM_QUERYDRAGICON(memberFxn) ON_MESSAGE(WM_QUERYDRAGICON, memberFxn)
#define ON_WM_CLOSE(memberFxn) ON_MESSAGE(WM_CLOSE, memberFxn)
