/*
 * Wraps the safe-array API around one held VARIANT and turns failed HRESULTs into framework
 * exceptions. Calls that need an array go through RequireArray, which throws when none is held.
 * Attach and Detach move ownership by copying the VARIANT structure, and each AccessData needs a
 * matching UnaccessData, which COleSafeArrayLock supplies.
 */
#include "framework/SafeArray.h"

SAFEARRAY* COleSafeArray::GetArray() const {
    if (!(V_VT(&m_var) & VT_ARRAY)) return nullptr;
    return (V_VT(&m_var) & VT_BYREF) ? (V_ARRAYREF(&m_var) ? *V_ARRAYREF(&m_var) : nullptr) : V_ARRAY(&m_var);
}

SAFEARRAY* COleSafeArray::RequireArray() const {
    SAFEARRAY* array = GetArray();
    if (!array) AfxThrowInvalidArgException();
    return array;
}

void COleSafeArray::Attach(VARIANT& source) {
    // Checked before Clear, so a rejected source also leaves the array already held in place.
    if (!(V_VT(&source) & VT_ARRAY)) AfxThrowInvalidArgException();
    Clear();
    m_var = source;
    // The array now belongs to the wrapper until Detach; nothing was copied.
    V_VT(&source) = VT_EMPTY;
}

VARIANT COleSafeArray::Detach() {
    // A plain structure copy; VariantInit then only resets the type and frees nothing, so the
    // caller owns the array.
    VARIANT out = m_var;
    ::VariantInit(&m_var);
    return out;
}

void COleSafeArray::Clear() {
    if (IsEmpty()) return;
    ::VariantClear(&m_var);
    ::VariantInit(&m_var);
}

void COleSafeArray::AccessData(void** ppvData) {
    const HRESULT hr = ::SafeArrayAccessData(RequireArray(), ppvData);
    if (FAILED(hr)) AfxThrowOleException(hr);
}

void COleSafeArray::UnaccessData() {
    const HRESULT hr = ::SafeArrayUnaccessData(RequireArray());
    if (FAILED(hr)) AfxThrowOleException(hr);
}

DWORD COleSafeArray::GetDim() const { return ::SafeArrayGetDim(RequireArray()); }

void COleSafeArray::GetLBound(DWORD dim, long* pLBound) const {
    const HRESULT hr = ::SafeArrayGetLBound(RequireArray(), dim, pLBound);
    if (FAILED(hr)) AfxThrowOleException(hr);
}

void COleSafeArray::GetUBound(DWORD dim, long* pUBound) const {
    const HRESULT hr = ::SafeArrayGetUBound(RequireArray(), dim, pUBound);
    if (FAILED(hr)) AfxThrowOleException(hr);
}

COleSafeArrayLock::~COleSafeArrayLock() {
    // Unlock() drops the flag before its own call, so a failed unlock is not tried again here.
    if (!m_bLocked) return;
    try {
        m_array.UnaccessData();
    } catch (CException* error) {
        // Already leaving by an exception; the first failure is the one reported.
        error->Delete();
    }
}
