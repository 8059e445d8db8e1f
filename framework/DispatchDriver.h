// The framework's automation client.
//
// COleDispatchDriver   holds one IDispatch of a component created from its
//                      ProgID (or attached), and calls its members by
//                      dispatch id
// VTS_...              parameter type codes for InvokeHelper: one byte per
//                      argument, concatenated as string literals
//                      (VTS_PI4 VTS_PI4 VTS_PVARIANT)
//
// InvokeHelper(dispid, wFlags, vtRet, pvRet, paramTypes, args...)
//   takes the arguments in the order the member declares them; each must be
//   of the C++ type its code names:
//     VTS_I2, VTS_I4, VTS_UI1, VTS_BOOL   any integer (bool for VTS_BOOL too)
//     VTS_BSTR                            const char* / CString (8-bit Windows-1251 text)
//                                         or const wchar_t* (taken as it is)
//     VTS_VARIANT                         const VARIANT& (copied)
//     VTS_PI2 / VTS_PI4                   short* / long*
//     VTS_PBOOL                           VARIANT_BOOL* (a short*)
//     VTS_PBSTR                           BSTR*
//     VTS_PVARIANT                        VARIANT*
//   A code without a matching argument, an argument without a code, or an
//   argument of the wrong type throws CInvalidArgException before any call.
//   vtRet names what pvRet points to: VT_EMPTY (no result requested, pvRet
//   ignored), VT_I2 short, VT_I4 long, VT_UI1 BYTE, VT_BOOL BOOL, VT_BSTR CString
//   (narrowed to Windows-1251), VT_VARIANT VARIANT (the caller clears it).
//   Property puts pass their value as the named argument DISPID_PROPERTYPUT.
//
// Failures are thrown: DISP_E_EXCEPTION from Invoke as COleDispatchException
// with the component's EXCEPINFO (its description, wCode and scode); any other
// failed Invoke, and a result that cannot be converted to vtRet, as
// COleException with the HRESULT (E_OUTOFMEMORY as CMemoryException). Calling
// a member with no interface held throws COleException(E_POINTER).
#pragma once

#include "framework/Exceptions.h"
#include "framework/Text.h"

#include <oleauto.h>
#include <windows.h>

#include <type_traits>
#include <utility>
#include <vector>

// Parameter type codes: the VARTYPE in the low bits, 0x40 for "by reference".
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_BSTR "\x08"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UI1 "\x11"
#define VTS_PI2 "\x42"
#define VTS_PI4 "\x43"
#define VTS_PBSTR "\x48"
#define VTS_PBOOL "\x4B"
#define VTS_PVARIANT "\x4C"

inline constexpr BYTE kVtsByRef = 0x40;

class COleDispatchDriver {
public:
// Construction
    COleDispatchDriver() = default;
    // Takes over `lpDispatch` (no reference is added).
    explicit COleDispatchDriver(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE)
        : m_lpDispatch(lpDispatch), m_bAutoRelease(bAutoRelease) {}
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;
    // Releases the interface held, when it is to be released.
    ~COleDispatchDriver() { ReleaseDispatch(); }

    // Resolves the ProgID to its class, creates the object (CLSCTX_ALL), runs
    // it and keeps its IDispatch. Whatever was held before is released first.
    // Returns FALSE, holding nothing, when any step fails; pError, if given,
    // receives the HRESULT of the failed step.
    BOOL CreateDispatch(const char* lpszProgID, COleException* pError = nullptr);
    BOOL CreateDispatch(REFCLSID clsid, COleException* pError = nullptr);

// Attributes
    LPDISPATCH m_lpDispatch = nullptr;
    BOOL m_bAutoRelease = TRUE;   // release m_lpDispatch in ReleaseDispatch

// Operations
    void AttachDispatch(LPDISPATCH lpDispatch, BOOL bAutoRelease = TRUE);
    // Hands the interface over to the caller, who then owns its reference.
    LPDISPATCH DetachDispatch();
    // Lets the interface go (releasing it when m_bAutoRelease is set).
    void ReleaseDispatch();

    template <typename... Args>
    void InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo,
                      Args&&... args);
    template <typename... Args>
    void InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const char* paramTypes,
                      Args&&... args) {
        InvokeHelper(dwDispID, wFlags, vtRet, pvRet, reinterpret_cast<const BYTE*>(paramTypes),
                     std::forward<Args>(args)...);
    }

    // Writes a property; vtProp names the type of `value` as a VTS code would.
    template <typename T>
    void SetProperty(DISPID dwDispID, VARTYPE vtProp, T&& value) {
        const BYTE types[2] = {static_cast<BYTE>(vtProp), 0};
        InvokeHelper(dwDispID, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, types, std::forward<T>(value));
    }
    // Reads a property into *pvProp, of the type vtProp names (as vtRet above).
    void GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) {
        InvokeHelper(dwDispID, DISPATCH_PROPERTYGET, vtProp, pvProp, static_cast<const BYTE*>(nullptr));
    }

// Implementation
    // Calls Invoke with `count` packed arguments given in declaration order.
    void InvokeHelperV(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, VARIANT* args, UINT count);

private:
    // The packed arguments of one call; cleared whatever happens.
    struct PackedArguments {
        explicit PackedArguments(UINT n) : values(n) {
            for (VARIANT& v : values) ::VariantInit(&v);
        }
        ~PackedArguments() {
            for (VARIANT& v : values) ::VariantClear(&v);
        }
        PackedArguments(const PackedArguments&) = delete;
        PackedArguments& operator=(const PackedArguments&) = delete;
        std::vector<VARIANT> values;
    };

    static void Pack(VARIANT& out, BYTE code, const char* text);
    static void Pack(VARIANT& out, BYTE code, const CString& text);
    static void Pack(VARIANT& out, BYTE code, const wchar_t* text);
    static void Pack(VARIANT& out, BYTE code, const VARIANT& value);
    static void Pack(VARIANT& out, BYTE code, VARIANT* value);
    static void Pack(VARIANT& out, BYTE code, short* value);  // also VARIANT_BOOL*
    static void Pack(VARIANT& out, BYTE code, long* value);
    static void Pack(VARIANT& out, BYTE code, BSTR* value);
    static void PackInteger(VARIANT& out, BYTE code, long long value);
    template <typename T>
    static std::enable_if_t<std::is_integral_v<std::decay_t<T>>> Pack(VARIANT& out, BYTE code, T value) {
        PackInteger(out, code, static_cast<long long>(value));
    }
};

template <typename... Args>
void COleDispatchDriver::InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet,
                                      const BYTE* pbParamInfo, Args&&... args) {
    constexpr UINT count = sizeof...(Args);
    UINT codes = 0;
    if (pbParamInfo)
        while (pbParamInfo[codes] != 0) ++codes;
    if (codes != count) AfxThrowInvalidArgException();
    PackedArguments packed(count);
    [[maybe_unused]] UINT index = 0;
    // Left to right, so that each argument meets its own code.
    ((Pack(packed.values[index], pbParamInfo[index], std::forward<Args>(args)), ++index), ...);
    InvokeHelperV(dwDispID, wFlags, vtRet, pvRet, packed.values.data(), count);
}
