// The safe-array wrapper.
//
// COleSafeArray       holds one VARIANT carrying a SAFEARRAY; borrows a
//                     caller's array (Attach/Detach) without copying it
// COleSafeArrayLock   scoped AccessData lock for exception-safe paths
//
// Failures of the underlying calls are thrown as framework exceptions
// (AfxThrowOleException: E_OUTOFMEMORY as CMemoryException, anything else as
// COleException; a variant without an array as CInvalidArgException).
#pragma once

#include "framework/Exceptions.h"

#include <oleauto.h>
#include <windows.h>

class COleSafeArray {
public:
// Construction
    COleSafeArray() { ::VariantInit(&m_var); }
    COleSafeArray(const COleSafeArray&) = delete;
    COleSafeArray& operator=(const COleSafeArray&) = delete;
    // Frees what the wrapper holds; an empty wrapper frees nothing.
    ~COleSafeArray() { Clear(); }

// Attributes
    bool IsEmpty() const { return V_VT(&m_var) == VT_EMPTY; }
    // The array held (also when the variant refers to it by reference); nullptr when empty.
    SAFEARRAY* GetArray() const;
    const VARIANT& GetVariant() const { return m_var; }

// Operations
    // Takes the variant's content as it is, without copying the array; the
    // variant is left VT_EMPTY. Throws CInvalidArgException, leaving the
    // variant untouched, when its type lacks VT_ARRAY. Anything held before is
    // cleared first.
    void Attach(VARIANT& source);
    // Hands the held variant back exactly as it was attached; the wrapper is
    // left empty.
    VARIANT Detach();
    // Frees the held array (a by-reference variant frees nothing) and empties the wrapper.
    void Clear();

    void AccessData(void** ppvData);
    void UnaccessData();
    DWORD GetDim() const;
    void GetLBound(DWORD dim, long* pLBound) const;
    void GetUBound(DWORD dim, long* pUBound) const;

private:
    SAFEARRAY* RequireArray() const;

    VARIANT m_var;
};

// Holds an AccessData lock of a COleSafeArray for a scope. Unlock() ends it and
// throws on failure; the destructor ends a lock still held without throwing,
// which is what an exception path needs.
class COleSafeArrayLock {
public:
    COleSafeArrayLock(COleSafeArray& array, void** ppvData) : m_array(array) {
        m_array.AccessData(ppvData);
        m_bLocked = true;
    }
    COleSafeArrayLock(const COleSafeArrayLock&) = delete;
    COleSafeArrayLock& operator=(const COleSafeArrayLock&) = delete;
    ~COleSafeArrayLock();

    void Unlock() {
        m_bLocked = false;
        m_array.UnaccessData();
    }

private:
    COleSafeArray& m_array;
    bool m_bLocked = false;
};
