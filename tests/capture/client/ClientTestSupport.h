// Shared by the client tests.
//
// Caught<E>          runs a call and hands back the framework exception of type
//                    E it threw (owned; Delete()d on destruction), or nothing
// CountingSink       a plain COM event sink that counts its references and
//                    the events it receives, and on which threads
// Cp1251 / Utf16     the test's literals as the system and the component see them
#pragma once

#include "framework/Exceptions.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeinfo>

namespace lvptest {

struct ExceptionDeleter {
    void operator()(CException* e) const { if (e) e->Delete(); }
};
template <typename E>
using ExceptionPtr = std::unique_ptr<E, ExceptionDeleter>;

// What a call threw: `thrown` is true when anything at all was thrown, and
// `exception` holds it when it is an E.
template <typename E>
struct Caught {
    bool thrown = false;
    ExceptionPtr<E> exception;
    std::string kind;  // what was thrown, for failure messages
};

template <typename E>
Caught<E> CatchFramework(const std::function<void()>& call) {
    Caught<E> result;
    try {
        call();
    } catch (CException* e) {
        result.thrown = true;
        result.kind = typeid(*e).name();
        if (E* typed = dynamic_cast<E*>(e)) result.exception.reset(typed);
        else e->Delete();
    } catch (...) {
        result.thrown = true;
        result.kind = "not a framework exception";
    }
    return result;
}

class CountingSink final : public IDispatch {
public:
    HRESULT __stdcall QueryInterface(REFIID iid, void** out) override;
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(++m_ref); }
    ULONG __stdcall Release() override { return static_cast<ULONG>(--m_ref); }  // owned by the test
    HRESULT __stdcall GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT __stdcall GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT __stdcall Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

    long refs() const { return m_ref; }
    int events() const { return m_events; }
    bool calledOnThread(DWORD thread) const;
    DISPID lastEvent() const { return m_lastEvent; }
    UINT lastArgCount() const { return m_lastArgCount; }

private:
    std::atomic<long> m_ref{1};
    std::atomic<int> m_events{0};
    std::atomic<DISPID> m_lastEvent{0};
    std::atomic<UINT> m_lastArgCount{0};
    mutable std::mutex m_mutex;
    std::set<DWORD> m_threads;
};

}  // namespace lvptest
