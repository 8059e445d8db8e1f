/*
 * Drives an Automation object through IDispatch: a driver obtains or is given an interface
 * pointer, packs C++ arguments into VARIANTs by type code, invokes a member and converts the
 * result back. The pointer and its m_bAutoRelease flag are the state shared by the lifetime
 * methods, and a new pointer is taken only after the old one has been let go. Creation reports
 * failure through FALSE and an optional exception object, whereas packing and invoking throw. COM
 * must be initialised on the calling thread before an object is created.
 */
#include "framework/DispatchDriver.h"

#include "framework/Raii.h"

#include <limits>

namespace {

// The error object is optional; with a null pError the caller learns of the failure from FALSE
// alone.
void Report(COleException* pError, HRESULT hr) {
    if (pError) pError->m_sc = hr;
}

// Stops an argument whose C++ type disagrees with its declared code before it is written into a
// VARIANT under the wrong tag.
void RequireCode(BYTE code, BYTE expected) {
    if (code != expected) AfxThrowInvalidArgException();
}

// Takes the EXCEPINFO of a DISP_E_EXCEPTION apart into the framework's
// exception, freeing its strings, and throws it.
[[noreturn]] void ThrowDispatchException(EXCEPINFO& info) {
    // A component may defer the (costly) filling of EXCEPINFO until somebody
    // actually looks at it.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // The caller of Invoke owns these strings, so the holders take them before any conversion can
    // throw. The help file is held just to be freed.
    raii::unique_bstr source(info.bstrSource);
    raii::unique_bstr description(info.bstrDescription);
    raii::unique_bstr helpFile(info.bstrHelpFile);
    COleDispatchException* exception = new COleDispatchException(
        Narrow1251(description.get(), static_cast<int>(::SysStringLen(description.get()))), info.wCode, info.scode);
    // A component may leave a string null; SysStringLen then gives 0.
    exception->m_strSource = Narrow1251(source.get(), static_cast<int>(::SysStringLen(source.get())));
    throw exception;
}

}  // namespace

BOOL COleDispatchDriver::CreateDispatch(const char* lpszProgID, COleException* pError) {
    // Runs before the argument check, so a failed call also leaves the driver empty rather than on
    // its old object.
    ReleaseDispatch();
    if (!lpszProgID) {
        Report(pError, E_INVALIDARG);
        return FALSE;
    }
    const std::wstring progId = Widen1251(lpszProgID);
    CLSID clsid;
    const HRESULT hr = ::CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) {
        Report(pError, hr);
        return FALSE;
    }
    return CreateDispatch(clsid, pError);
}

BOOL COleDispatchDriver::CreateDispatch(REFCLSID clsid, COleException* pError) {
    ReleaseDispatch();
    raii::com_ptr<IUnknown> unknown;
    HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.put_void());
    if (FAILED(hr)) {
        Report(pError, hr);
        return FALSE;
    }
    // A local server may need to be put into its running state before its
    // members answer; for an in-process object this does nothing.
    hr = ::OleRun(unknown.get());
    if (FAILED(hr)) {
        Report(pError, hr);
        return FALSE;
    }
    // unknown keeps its own reference and drops it on return; the one obtained here is passed to
    // the driver by release(), so the count stays balanced.
    raii::com_ptr<IDispatch> dispatch;
    hr = unknown.query(dispatch, IID_IDispatch);
    if (FAILED(hr) || !dispatch) {
        Report(pError, FAILED(hr) ? hr : E_NOINTERFACE);
        return FALSE;
    }
    m_lpDispatch = dispatch.release();
    m_bAutoRelease = TRUE;
    return TRUE;
}

// Adds no reference: with bAutoRelease TRUE the driver takes over the caller's, with FALSE the
// caller must keep the object alive while it is attached.
void COleDispatchDriver::AttachDispatch(LPDISPATCH lpDispatch, BOOL bAutoRelease) {
    ReleaseDispatch();
    m_lpDispatch = lpDispatch;
    m_bAutoRelease = bAutoRelease;
}

// Hands the pointer over without releasing it, so any reference the driver owned is now the
// caller's. m_bAutoRelease is left as it was, which ReleaseDispatch relies on.
LPDISPATCH COleDispatchDriver::DetachDispatch() {
    LPDISPATCH result = m_lpDispatch;
    m_lpDispatch = nullptr;
    return result;
}

void COleDispatchDriver::ReleaseDispatch() {
    // The member is cleared before Release runs, so a second call finds null and does nothing.
    LPDISPATCH held = DetachDispatch();
    if (held && m_bAutoRelease) held->Release();
}

// ---------------------------------------------------------------------------
// Packing arguments

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, const char* text) {
    Pack(out, code, CString(text));
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, const CString& text) {
    RequireCode(code, VT_BSTR);
    // Code page 1251 named explicitly rather than the thread's ANSI code page,
    // so that Russian texts reach the component the same on any machine.
    V_BSTR(&out) = AllocSysString1251(text);
    // The tag is written after the allocation, so if that throws, out is not marked as holding a
    // string.
    V_VT(&out) = VT_BSTR;
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, const wchar_t* text) {
    RequireCode(code, VT_BSTR);
    // A null text is sent as an empty string.
    BSTR copy = ::SysAllocString(text ? text : L"");
    if (!copy) AfxThrowMemoryException();
    V_BSTR(&out) = copy;
    V_VT(&out) = VT_BSTR;
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, const VARIANT& value) {
    RequireCode(code, VT_VARIANT);
    // VariantCopy clears its destination first, so out must already be an initialised VARIANT. The
    // copy owns its own string or reference, independent of value.
    AfxCheckResult(::VariantCopy(&out, const_cast<VARIANT*>(&value)));
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, VARIANT* value) {
    RequireCode(code, kVtsByRef | VT_VARIANT);
    if (!value) AfxThrowInvalidArgException();
    V_VT(&out) = VT_BYREF | VT_VARIANT;
    // Only the address is stored, so the caller's variable must outlive the call; the component
    // writes its answer straight into it.
    V_VARIANTREF(&out) = value;
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, short* value) {
    if (code != (kVtsByRef | VT_I2) && code != (kVtsByRef | VT_BOOL)) AfxThrowInvalidArgException();
    if (!value) AfxThrowInvalidArgException();
    // VT_BYREF is 0x4000 and does not fit in a BYTE code, so the code's own flag is stripped and
    // the real one put in: kVtsByRef | VT_BOOL becomes VT_BYREF | VT_BOOL. Both accepted types are
    // 16 bits wide and can share the short pointer.
    V_VT(&out) = static_cast<VARTYPE>(VT_BYREF | (code & ~kVtsByRef));
    V_I2REF(&out) = value;
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, long* value) {
    RequireCode(code, kVtsByRef | VT_I4);
    if (!value) AfxThrowInvalidArgException();
    V_VT(&out) = VT_BYREF | VT_I4;
    V_I4REF(&out) = value;
}

void COleDispatchDriver::Pack(VARIANT& out, BYTE code, BSTR* value) {
    RequireCode(code, kVtsByRef | VT_BSTR);
    if (!value) AfxThrowInvalidArgException();
    V_VT(&out) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&out) = value;
}

// Takes the widest integer so that the range is checked before narrowing: 40000 is refused as
// VT_I2, whose maximum is 32767, but accepted as VT_I4.
void COleDispatchDriver::PackInteger(VARIANT& out, BYTE code, long long value) {
    auto fits = [value](long long low, long long high) { return value >= low && value <= high; };
    switch (code) {
    case VT_I2:
        if (!fits(std::numeric_limits<short>::min(), std::numeric_limits<short>::max())) AfxThrowInvalidArgException();
        V_VT(&out) = VT_I2;
        V_I2(&out) = static_cast<short>(value);
        break;
    case VT_I4:
        if (!fits(std::numeric_limits<long>::min(), std::numeric_limits<long>::max())) AfxThrowInvalidArgException();
        V_VT(&out) = VT_I4;
        V_I4(&out) = static_cast<long>(value);
        break;
    case VT_UI1:
        if (!fits(0, 255)) AfxThrowInvalidArgException();
        V_VT(&out) = VT_UI1;
        V_UI1(&out) = static_cast<BYTE>(value);
        break;
    case VT_BOOL:
        V_VT(&out) = VT_BOOL;
        // Automation's true is -1, so 1 or any other nonzero value is normalised to VARIANT_TRUE.
        V_BOOL(&out) = value ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    default:
        AfxThrowInvalidArgException();
    }
}

// ---------------------------------------------------------------------------
// The call

void COleDispatchDriver::InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, VARIANT* args,
                                       UINT count) {
    // The return type and its destination are checked before Invoke, so a bad request fails
    // without the component having acted.
    switch (vtRet) {
    case VT_EMPTY: break;
    case VT_I2: case VT_I4: case VT_UI1: case VT_BOOL: case VT_BSTR: case VT_VARIANT:
        if (!pvRet) AfxThrowInvalidArgException();
        break;
    default:
        AfxThrowInvalidArgException();
    }
    if (!m_lpDispatch) AfxThrowOleException(E_POINTER);

    // IDispatch takes the arguments last to first.
    std::vector<VARIANT> reversed(count);
    // These are shallow copies: strings and references still belong to args, and the vector frees
    // none of them.
    for (UINT i = 0; i < count; ++i) reversed[count - 1 - i] = args[i];
    // A property put must name its new value, which the caller passes last and the reversal puts
    // first: (index, value) becomes {value, index}, and the single named id applies to value.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {count ? reversed.data() : nullptr, nullptr, count, 0};
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }

    // Holds the result through the conversions below, so it is freed even if one of them throws.
    raii::unique_variant result;
    EXCEPINFO info = {};
    UINT argError = 0;
    const HRESULT hr = m_lpDispatch->Invoke(dwDispID, IID_NULL, LOCALE_USER_DEFAULT, wFlags, &params,
                                            vtRet == VT_EMPTY ? nullptr : result.get(), &info, &argError);
    if (hr == DISP_E_EXCEPTION) ThrowDispatchException(info);
    if (FAILED(hr)) AfxThrowOleException(hr);
    if (vtRet == VT_EMPTY) return;

    if (vtRet == VT_VARIANT) {
        *static_cast<VARIANT*>(pvRet) = result.release();
        return;
    }
    // Converts in place when the component answers with another type, so VT_I4 7 is accepted for
    // VT_I2; a value that cannot be converted throws.
    if (V_VT(result.get()) != vtRet) AfxCheckResult(::VariantChangeType(result.get(), result.get(), 0, vtRet));
    switch (vtRet) {
    case VT_I2: *static_cast<short*>(pvRet) = V_I2(result.get()); break;
    case VT_I4: *static_cast<long*>(pvRet) = V_I4(result.get()); break;
    case VT_UI1: *static_cast<BYTE*>(pvRet) = V_UI1(result.get()); break;
    // The destination is a 32-bit BOOL, not the 16-bit VARIANT_BOOL, so -1 arrives as 1.
    case VT_BOOL: *static_cast<BOOL*>(pvRet) = V_BOOL(result.get()) != VARIANT_FALSE; break;
    case VT_BSTR: {
        const BSTR text = V_BSTR(result.get());
        *static_cast<CString*>(pvRet) = Narrow1251(text, static_cast<int>(::SysStringLen(text)));
        break;
    }
    default: break;
    }
}
