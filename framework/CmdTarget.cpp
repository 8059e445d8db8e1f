/*
 * Gives an object its automation side: calls that come in through the embedded IDispatch are
 * matched by id against a chain of per-class tables, their arguments are converted, and the
 * handler runs through the entry's thunk. Name lookup walks the same dispatch tables, and
 * interface queries walk a parallel chain, both from the most derived class to the base. One
 * reference count serves the object and its IDispatch. Invoke counts itself in at a gate that the
 * destructor closes and drains, so destruction waits for running handlers and later calls are
 * refused.
 */
#include "framework/CmdTarget.h"

#include "framework/Raii.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP_ENTRY CCmdTarget::_messageEntries[] = {
    {0, 0, 0, nullptr}
};
const AFX_MSGMAP CCmdTarget::messageMap = {nullptr, &CCmdTarget::_messageEntries[0]};

// The null name ends every walk over the table, so this base table holds no members and a lookup
// that gets this far fails.
const AFX_DISPMAP_ENTRY CCmdTarget::_dispatchEntries[] = {
    {nullptr, DISPID_UNKNOWN, nullptr, 0, nullptr}
};
const AFX_DISPMAP CCmdTarget::dispatchMap = {nullptr, &CCmdTarget::_dispatchEntries[0]};

const AFX_INTERFACEMAP_ENTRY CCmdTarget::_interfaceEntries[] = {
    {&IID_IDispatch},
    {nullptr}
};
const AFX_INTERFACEMAP CCmdTarget::interfaceMap = {nullptr, &CCmdTarget::_interfaceEntries[0]};

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return &messageMap; }
const AFX_DISPMAP* CCmdTarget::GetDispatchMap() const { return &dispatchMap; }
const AFX_INTERFACEMAP* CCmdTarget::GetInterfaceMap() const { return &interfaceMap; }

CCmdTarget::CCmdTarget() = default;

// Derived members are already gone when this body runs, so closing the gate here protects only
// this class's own state. When release to zero started the deletion, the count goes from 0 to 1,
// and an AddRef/Release pair moves it 1, 2, 1 without reaching zero again.
CCmdTarget::~CCmdTarget() {
    CloseDispatchGate();
    if (m_bAutomation) {
        // CoDisconnectObject may query the object and release what it took;
        // the extra count keeps such a pair from starting a second deletion.
        ++m_dwRef;
        ::CoDisconnectObject(static_cast<IUnknown*>(&m_xDispatch), 0);
    }
}

IDispatch* CCmdTarget::GetIDispatch(BOOL bAddRef) {
    if (!m_bAutomation) return nullptr;
    if (bAddRef) ExternalAddRef();
    return &m_xDispatch;
}

ULONG CCmdTarget::ExternalAddRef() { return static_cast<ULONG>(++m_dwRef); }

// The new count is kept in a local because OnFinalRelease may delete the object, after which no
// member may be read. The last reference must not be dropped inside a handler: the destructor
// would wait for the very call it is running in.
ULONG CCmdTarget::ExternalRelease() {
    const long count = --m_dwRef;
    if (count == 0) OnFinalRelease();
    return static_cast<ULONG>(count);
}

HRESULT CCmdTarget::ExternalQueryInterface(REFIID iid, void** ppv) { return m_xDispatch.QueryInterface(iid, ppv); }

// Requires an object created with new; a class whose instances live elsewhere has to override
// this.
void CCmdTarget::OnFinalRelease() { delete this; }

// --- Dispatch gate ----------------------------------------------------------

bool CCmdTarget::EnterDispatchGate() {
    // Testing the flag and counting the call happen under one lock, so a closing thread either
    // sees this call and waits for it, or has already turned it away.
    AcquireSRWLockExclusive(&m_gateLock);
    const bool open = !m_bGateClosed;
    if (open) ++m_nActiveCalls;
    ReleaseSRWLockExclusive(&m_gateLock);
    return open;
}

void CCmdTarget::LeaveDispatchGate() {
    AcquireSRWLockExclusive(&m_gateLock);
    // Only the last call to leave a closed gate has anyone to wake; while the gate is open nobody
    // waits.
    const bool wake = --m_nActiveCalls == 0 && m_bGateClosed;
    ReleaseSRWLockExclusive(&m_gateLock);
    if (wake) WakeAllConditionVariable(&m_gateDrained);
}

void CCmdTarget::CloseDispatchGate() {
    AcquireSRWLockExclusive(&m_gateLock);
    // Set before waiting so that no new call can keep the count above zero. The sleep gives up the
    // lock, letting LeaveDispatchGate count down, and the loop tests again because a condition
    // variable can wake without cause.
    m_bGateClosed = true;
    while (m_nActiveCalls > 0) SleepConditionVariableSRW(&m_gateDrained, &m_gateLock, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_gateLock);
}

// --- Dispatch map -----------------------------------------------------------

const AFX_DISPMAP_ENTRY* CCmdTarget::FindDispatchEntry(DISPID id) const {
    // Derived tables come first, so an id repeated in a derived class hides the base's entry.
    for (const AFX_DISPMAP* map = GetDispatchMap(); map; map = map->pBaseMap)
        for (const AFX_DISPMAP_ENTRY* entry = map->lpEntries; entry->lpszName; ++entry)
            if (entry->lDispID == id) return entry;
    return nullptr;
}

namespace {

// The program's file name without its extension: the source that automation
// exceptions name, as the application title would.
BSTR AllocModuleName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A return value of MAX_PATH means the path was cut off, and the name is then left empty.
    // Otherwise "C:\dir\app.exe" loses its folder, then its extension, and gives "app".
    std::wstring name(path, length < MAX_PATH ? length : 0);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return SysAllocString(name.c_str());
}

BSTR AllocText(const CString& text) {
    const std::wstring wide = Widen1251(text);
    return SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
}

// The strings placed here pass to the caller of Invoke, who frees them. Nothing is written when
// the caller passed no structure.
void FillExcepInfo(EXCEPINFO* info, const CException& error) {
    if (!info) return;
    *info = EXCEPINFO{};
    try {
        const auto* dispatch = dynamic_cast<const COleDispatchException*>(&error);
        info->bstrSource = dispatch && !dispatch->m_strSource.IsEmpty() ? AllocText(dispatch->m_strSource)
                                                                         : AllocModuleName();
        info->bstrDescription = AllocText(error.GetErrorText());
        // EXCEPINFO carries either a code of the server's own or an SCODE, never both.
        if (dispatch && dispatch->m_wCode != 0)
            info->wCode = dispatch->m_wCode;
        else
            info->scode = error.GetResultCode();
    } catch (...) {
        // Out of memory while describing the failure: the codes still go back.
        info->scode = error.GetResultCode();
    }
}

}  // namespace

HRESULT CCmdTarget::InvokeEntry(const AFX_DISPMAP_ENTRY& entry, WORD wFlags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT* argErr) {
    if (!params || (params->cArgs > 0 && !params->rgvarg)) return E_INVALIDARG;
    if (!(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // Counts must match exactly, since entries cannot mark a parameter as optional.
    if (params->cArgs > entry.nParams) return DISP_E_BADPARAMCOUNT;
    if (params->cArgs < entry.nParams) return DISP_E_PARAMNOTOPTIONAL;

    try {
        const UINT count = params->cArgs;
        // Holds the converted values apart from the caller's arguments; args points into it, so it
        // must outlive the handler call.
        std::unique_ptr<raii::unique_variant[]> converted(new raii::unique_variant[count]);
        std::vector<VARIANT*> args(count);
        // DISPPARAMS holds the arguments last first.
        for (UINT i = 0; i < count; ++i) {
            // With three arguments, declared parameter 0 is read from rgvarg[2] and parameter 2
            // from rgvarg[0]. Errors report this reversed index, which is the one IDispatch
            // callers expect.
            const UINT index = count - 1 - i;
            VARIANT* source = &params->rgvarg[index];
            const VARTYPE declared = entry.pvtParams[i];
            if (declared == VT_VARIANT) {
                args[i] = V_VT(source) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(source) : source;
                if (!args[i]) {
                    if (argErr) *argErr = index;
                    return E_INVALIDARG;
                }
            } else if (declared & VT_BYREF) {
                // An out-parameter must point at the caller's own storage of that type.
                if (V_VT(source) != declared) {
                    if (argErr) *argErr = index;
                    return DISP_E_TYPEMISMATCH;
                }
                args[i] = source;
            } else {
                const HRESULT hr = VariantChangeType(converted[i].get(), source, 0, declared);
                if (FAILED(hr)) {
                    if (argErr) *argErr = index;
                    return hr;
                }
                args[i] = converted[i].get();
            }
        }
        // A void handler writes no result, so the caller then gets VT_EMPTY. Earlier contents are
        // overwritten, not freed.
        if (result) VariantInit(result);
        entry.pfn(this, args.data(), result);
        return S_OK;
    } catch (CException* error) {
        // The exception is read before Delete ends its life.
        FillExcepInfo(excepInfo, *error);
        error->Delete();
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// --- IDispatch ---------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Every accepted id yields the same pointer, which keeps the object's COM identity consistent.
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const AFX_INTERFACEMAP* map = m_pOwner->GetInterfaceMap(); map && !known; map = map->pBaseMap)
        for (const AFX_INTERFACEMAP_ENTRY* entry = map->pEntries; entry->piid && !known; ++entry)
            known = IsEqualIID(iid, *entry->piid);
    if (!known) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CCmdTarget::XDispatch::AddRef() { return m_pOwner->ExternalAddRef(); }
ULONG STDMETHODCALLTYPE CCmdTarget::XDispatch::Release() { return m_pOwner->ExternalRelease(); }

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                                              DISPID* rgDispId) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!rgszNames || !rgDispId || cNames == 0) return E_INVALIDARG;
    // Filled in first, so each failure below leaves defined ids.
    for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
    if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
    try {
        for (const AFX_DISPMAP* map = m_pOwner->GetDispatchMap(); map; map = map->pBaseMap) {
            for (const AFX_DISPMAP_ENTRY* entry = map->lpEntries; entry->lpszName; ++entry) {
                const std::wstring name = Widen1251(entry->lpszName);
                // Automation resolves names without regard to case.
                if (CompareStringOrdinal(name.c_str(), -1, rgszNames[0], -1, TRUE) == CSTR_EQUAL) {
                    // When parameter names follow, the member's id is still returned, the others
                    // stay DISPID_UNKNOWN and the call reports an unknown name.
                    rgDispId[0] = entry->lDispID;
                    // Members have no named parameters.
                    return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
                }
            }
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE CCmdTarget::XDispatch::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                                       DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                                       EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    // Once the object is being destroyed, nothing of it may be touched.
    if (!m_pOwner->EnterDispatchGate()) return RPC_E_DISCONNECTED;
    const AFX_DISPMAP_ENTRY* entry = m_pOwner->FindDispatchEntry(dispIdMember);
    const HRESULT hr = entry ? m_pOwner->InvokeEntry(*entry, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr)
                             : DISP_E_MEMBERNOTFOUND;
    // Must follow every successful entry, or the destructor waits forever. InvokeEntry turns a
    // handler's C++ exception into an HRESULT, so a throwing handler still gets here.
    m_pOwner->LeaveDispatchGate();
    return hr;
}
