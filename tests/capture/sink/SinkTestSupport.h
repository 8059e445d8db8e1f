// Helpers of the sink and configuration file tests.
//
// ScratchDirectory   a fresh temporary directory made current for one test
// ByteArray          a VT_ARRAY|VT_UI1 variant owned by the test
// InvokeArgs         calls a dispatch member the way a component does
#pragma once

#include "framework/Text.h"

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return m_path; }

private:
    std::string m_previous;
    std::string m_path;
};

bool FileExists(const char* name);
// The file's bytes; empty when it does not exist (check FileExists first).
std::vector<unsigned char> ReadFileBytes(const char* name);
void WriteFileBytes(const char* name, const std::vector<unsigned char>& bytes);

// Whether this process is refused writing to a read-only file. Windows always
// refuses; Wine run by root maps the attribute to Unix permissions that root
// overrides, so there a read-only file does not stop a write.
bool ReadOnlyFilesAreRefused();

std::vector<unsigned char> Pattern(size_t size, unsigned char seed);

// A variant holding a one-dimensional byte array with the given content.
VARIANT MakeByteArray(const std::vector<unsigned char>& bytes);
// A variant holding a two-dimensional byte array.
VARIANT MakeTwoDimensionalArray();
// The bytes of a one-dimensional byte array variant.
std::vector<unsigned char> ArrayBytes(const VARIANT& value);

inline VARIANT I4(long value) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_I4; V_I4(&v) = value; return v; }
inline VARIANT UI8(ULONGLONG value) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_UI8; V_UI8(&v) = value; return v; }
inline VARIANT Bstr(const wchar_t* text) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_BSTR; V_BSTR(&v) = SysAllocString(text); return v; }
inline VARIANT ByRefVariant(VARIANT* target) { VARIANT v; VariantInit(&v); V_VT(&v) = VT_BYREF | VT_VARIANT; V_VARIANTREF(&v) = target; return v; }

struct InvokeResult {
    HRESULT hr;
    EXCEPINFO info;
    UINT argErr;
};

// Invokes `id` as a method with the arguments given in declaration order; they
// are put into DISPPARAMS last first, as automation callers do. The variants
// stay the caller's: nothing is cleared here.
InvokeResult InvokeArgs(IDispatch* target, DISPID id, std::vector<VARIANT>& args);
void FreeExcepInfo(EXCEPINFO& info);
