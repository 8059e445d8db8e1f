#include "framework/Wnd.h"

#include "framework/DataExchange.h"
#include "framework/WinApp.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

// Windows bound to objects, for every thread: a window's messages may be sent
// from any thread, but they are handled on its own, so the lock guards only
// the map itself.
std::mutex g_permanentLock;
std::unordered_map<HWND, CWnd*>& PermanentMap() {
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}

// Wrappers FromHandle made for windows no object owns, per thread. An entry
// whose window has gone is dropped the next time one is made.
thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> t_temporaryMap;

// The message being handled on this thread, for Default().
struct CurrentMessage {
    HWND hWnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
thread_local CurrentMessage t_currentMessage;

constexpr char kInternalError[] = "Internal application error.";

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // A main window object can go without its window ever having been made
    // (DoModal gave -1): the start-up must not read a dead object afterwards.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    if (m_hWnd) {
        if (m_pfnSuper) UnsubclassWindow();
        else Detach();
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd) return nullptr;
    std::lock_guard<std::mutex> lock(g_permanentLock);
    auto found = PermanentMap().find(hWnd);
    return found == PermanentMap().end() ? nullptr : found->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(hWnd)) return permanent;
    auto found = t_temporaryMap.find(hWnd);
    if (found != t_temporaryMap.end()) return found->second.get();
    for (auto it = t_temporaryMap.begin(); it != t_temporaryMap.end();) {
        if (!::IsWindow(it->first)) it = t_temporaryMap.erase(it);
        else ++it;
    }
    auto wrapper = std::make_unique<CWnd>();
    // A temporary wrapper is not in the permanent map: it only carries the handle.
    wrapper->m_hWnd = hWnd;
    CWnd* result = wrapper.get();
    t_temporaryMap.emplace(hWnd, std::move(wrapper));
    return result;
}

BOOL CWnd::Attach(HWND hWnd) {
    if (!hWnd || m_hWnd) return FALSE;
    std::lock_guard<std::mutex> lock(g_permanentLock);
    if (!PermanentMap().emplace(hWnd, this).second) return FALSE;
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (hWnd) {
        std::lock_guard<std::mutex> lock(g_permanentLock);
        auto found = PermanentMap().find(hWnd);
        if (found != PermanentMap().end() && found->second == this) PermanentMap().erase(found);
    }
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!Attach(hWnd)) return FALSE;
    auto previous = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC));
    if (previous == &AfxWndProc) {
        // Already routed through the framework for another object.
        Detach();
        return FALSE;
    }
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    m_pfnSuper = previous;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND control = pParent ? ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)) : nullptr;
    return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    if (m_hWnd && m_pfnSuper &&
        reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC)) == &AfxWndProc) {
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                                  reinterpret_cast<LPARAM>(hIcon)));
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    HWND center = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    // An owner the operator cannot see is no reference point.
    if (center && (!::IsWindowVisible(center) || ::IsIconic(center))) center = nullptr;

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(center ? center : m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;

    RECT reference = work;
    if (center) ::GetWindowRect(center, &reference);
    RECT own{};
    ::GetWindowRect(m_hWnd, &own);
    const int width = own.right - own.left;
    const int height = own.bottom - own.top;

    int x = (reference.left + reference.right) / 2 - width / 2;
    int y = (reference.top + reference.bottom) / 2 - height / 2;
    if (x + width > work.right) x = work.right - width;
    if (x < work.left) x = work.left;
    if (y + height > work.bottom) y = work.bottom - height;
    if (y < work.top) y = work.top;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::SetWindowText(const char* text) { ::SetWindowTextW(m_hWnd, Widen1251(text).c_str()); }

void CWnd::GetWindowText(CString& text) const {
    const int length = ::GetWindowTextLengthW(m_hWnd);
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
    text = Narrow1251(buffer.data(), copied);
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }

void CWnd::SetDlgItemText(int nID, const char* text) { ::SetDlgItemTextW(m_hWnd, nID, Widen1251(text).c_str()); }

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange exchange(this, bSaveAndValidate);
    try {
        DoDataExchange(&exchange);
    } catch (CException* e) {
        // A failed field has already been reported (message box, focus); any
        // other exception is not the exchange's to answer.
        if (!dynamic_cast<CUserException*>(e)) throw;
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

bool CWnd::DispatchToMap(CCmdTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    for (const AFX_MSGMAP* map = pTarget->GetMessageMap(); map; map = map->pBaseMap) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry && entry->nMessage != 0; ++entry) {
            if (entry->nMessage != message) continue;
            if (message == WM_COMMAND && (entry->nCode != HIWORD(wParam) || entry->nID != LOWORD(wParam))) continue;
            *pResult = entry->pfn(pTarget, wParam, lParam);
            return true;
        }
    }
    return false;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (DispatchToMap(this, message, wParam, lParam, &result)) return result;
    // Commands the window does not handle may be the application's (ID_HELP).
    if (message == WM_COMMAND) {
        if (CWinApp* app = AfxGetApp(); app && DispatchToMap(app, message, wParam, lParam, &result)) return result;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    const CurrentMessage& current = t_currentMessage;
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

void CWnd::OnNcDestroyed() {
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        ::PostQuitMessage(0);
    }
    UnsubclassWindow();
    PostNcDestroy();
}

BOOL CWnd::CheckAutoCenter() { return FALSE; }

namespace {

// After WM_INITDIALOG, before the window is first shown: a window that asks
// for it is centred, unless its initialisation placed it (it moved) or showed
// it already.
void CenterAfterInitDialog(CWnd* pWnd, const RECT& before) {
    if (!pWnd->m_hWnd || ::IsWindowVisible(pWnd->m_hWnd) || !pWnd->CheckAutoCenter()) return;
    RECT now{};
    ::GetWindowRect(pWnd->m_hWnd, &now);
    if (!::EqualRect(&now, &before)) return;
    pWnd->CenterWindow();
}

}  // namespace

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd) return ::DefWindowProcW(hWnd, message, wParam, lParam);
    return AfxCallWndProc(pWnd, hWnd, message, wParam, lParam);
}

LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const CurrentMessage saved = t_currentMessage;
    t_currentMessage = {hWnd, message, wParam, lParam};

    const bool initialising = message == WM_INITDIALOG;
    RECT before{};
    if (initialising) ::GetWindowRect(hWnd, &before);

    LRESULT result = 0;
    // The one place where exceptions of a run end: whatever a handler let
    // through is shown to the operator and the message's result is 0.
    try {
        result = pWnd->WindowProc(message, wParam, lParam);
    } catch (CException* e) {
        AfxProcessWndProcException(e);
        result = 0;
    } catch (const std::bad_alloc&) {
        AfxProcessWndProcException(new CMemoryException());
        result = 0;
    } catch (...) {
        // Nothing may unwind into the system's code that called us.
        AfxMessageBox(kInternalError, MB_OK | MB_ICONSTOP);
        result = 0;
    }

    // Also after a failed initialisation: the dialog opens with what it has.
    if (initialising) CenterAfterInitDialog(pWnd, before);
    if (message == WM_NCDESTROY) pWnd->OnNcDestroyed();

    t_currentMessage = saved;
    return result;
}

void AfxProcessWndProcException(CException* e) {
    if (dynamic_cast<CUserException*>(e)) {
        // Already reported where it was raised.
        e->Delete();
        return;
    }
    UINT type = MB_OK | MB_ICONSTOP;
    CString text = e->GetErrorText();
    if (dynamic_cast<CMemoryException*>(e)) type = MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL;
    e->Delete();
    if (text.IsEmpty()) text = kInternalError;
    AfxMessageBox(text, type);
}
