// RAII wrappers for the Win32 and COM resources the system uses.
//
// unique_any<T, Close, Invalid>   one owned value of a plain resource type
//   unique_hfile    file handle, invalid = INVALID_HANDLE_VALUE
//   unique_handle   event/thread handle, invalid = NULL
//   unique_bstr     BSTR
// unique_variant                  VARIANT, cleared on destruction
// safearray_access                a SafeArrayAccessData lock, undone on destruction
// com_ptr<I>                      counted COM interface pointer
//
// Every wrapper has the same verbs: get, put (frees the old value, then hands
// out the address for an out-parameter), reset, release, addressof.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

namespace raii {

template <typename T, auto Close, auto Invalid>
class unique_any {
public:
    unique_any() = default;
    explicit unique_any(T value) : m_value(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : m_value(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept { reset(other.release()); return *this; }
    ~unique_any() { reset(); }

    T get() const { return m_value; }
    explicit operator bool() const { return m_value != Invalid(); }
    T* put() { reset(); return &m_value; }
    T* addressof() { return &m_value; }
    void reset(T value = Invalid()) {
        T old = std::exchange(m_value, value);
        if (old != Invalid()) Close(old);
    }
    T release() { return std::exchange(m_value, Invalid()); }

private:
    T m_value = Invalid();
};

inline HANDLE InvalidFileHandle() { return INVALID_HANDLE_VALUE; }
inline HANDLE NullHandle() { return nullptr; }
inline BSTR NullBstr() { return nullptr; }
inline void CloseHandleQuietly(HANDLE handle) { ::CloseHandle(handle); }
inline void FreeBstr(BSTR text) { ::SysFreeString(text); }

using unique_hfile = unique_any<HANDLE, CloseHandleQuietly, InvalidFileHandle>;
using unique_handle = unique_any<HANDLE, CloseHandleQuietly, NullHandle>;
using unique_bstr = unique_any<BSTR, FreeBstr, NullBstr>;

class unique_variant {
public:
    unique_variant() { ::VariantInit(&m_value); }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    ~unique_variant() { reset(); }

    VARIANT* get() { return &m_value; }
    const VARIANT* get() const { return &m_value; }
    VARIANT* put() { reset(); return &m_value; }
    VARIANT* addressof() { return &m_value; }
    void reset() { ::VariantClear(&m_value); }
    // Hands the content over to the caller, leaving this variant empty.
    VARIANT release() { VARIANT out = m_value; ::VariantInit(&m_value); return out; }

private:
    VARIANT m_value;
};

// Locks a safe array's data for the span of a scope. unlock() undoes the lock
// early and reports its outcome; the destructor undoes a lock still held.
class safearray_access {
public:
    safearray_access() = default;
    safearray_access(const safearray_access&) = delete;
    safearray_access& operator=(const safearray_access&) = delete;
    ~safearray_access() { unlock(); }

    HRESULT lock(SAFEARRAY* array) {
        unlock();
        void* data = nullptr;
        const HRESULT hr = ::SafeArrayAccessData(array, &data);
        if (SUCCEEDED(hr)) { m_array = array; m_data = data; }
        return hr;
    }
    HRESULT unlock() {
        if (!m_array) return S_OK;
        SAFEARRAY* array = std::exchange(m_array, nullptr);
        m_data = nullptr;
        return ::SafeArrayUnaccessData(array);
    }
    void* data() const { return m_data; }
    bool locked() const { return m_array != nullptr; }

private:
    SAFEARRAY* m_array = nullptr;
    void* m_data = nullptr;
};

template <typename I>
class com_ptr {
public:
    com_ptr() = default;
    com_ptr(I* value) : m_value(value) { if (m_value) m_value->AddRef(); }  // adds a reference
    com_ptr(const com_ptr& other) : com_ptr(other.m_value) {}
    com_ptr(com_ptr&& other) noexcept : m_value(other.release()) {}
    com_ptr& operator=(com_ptr other) noexcept { std::swap(m_value, other.m_value); return *this; }
    ~com_ptr() { reset(); }

    // Takes over a reference the caller already owns.
    static com_ptr attach(I* value) { com_ptr result; result.m_value = value; return result; }

    I* get() const { return m_value; }
    I* operator->() const { return m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    I** put() { reset(); return &m_value; }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    I** addressof() { return &m_value; }
    void reset() { if (I* old = std::exchange(m_value, nullptr)) old->Release(); }
    I* release() { return std::exchange(m_value, nullptr); }

    template <typename Other>
    HRESULT query(com_ptr<Other>& out, REFIID iid) const {
        return m_value ? m_value->QueryInterface(iid, out.put_void()) : E_POINTER;
    }

private:
    I* m_value = nullptr;
};

}  // namespace raii
