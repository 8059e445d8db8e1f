/*
 * Formats CString text and converts between Windows-1251 and UTF-16. Formatting and both
 * conversions work in two passes, the first measuring the result and the second filling storage of
 * that size.
 */
#include "framework/Text.h"

#include "framework/Exceptions.h"

#include <cstdio>
#include <vector>

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
    va_list probe;
    // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the
    // second.
    va_copy(probe, args);
    const int needed = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (needed < 0) AfxThrowInvalidArgException();
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    // The text is built apart from m_text, so arguments may point into this string. For "COM error
    // 0x80004005." needed is 21, the buffer holds 22 and the NUL is left out.
    m_text.assign(buffer.data(), static_cast<size_t>(needed));
}

std::wstring Widen1251(const char* text, int length) {
    if (!text) return {};
    if (length < 0) length = static_cast<int>(std::char_traits<char>::length(text));
    // The API treats a zero length as an error, so empty text returns early.
    if (length == 0) return {};
    const int wide = MultiByteToWideChar(kTextCodePage, 0, text, length, nullptr, 0);
    std::wstring result(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(kTextCodePage, 0, text, length, result.data(), wide);
    return result;
}

CString Narrow1251(const wchar_t* text, int length) {
    if (!text) return {};
    if (length < 0) length = static_cast<int>(std::char_traits<wchar_t>::length(text));
    if (length == 0) return {};
    const int narrow = WideCharToMultiByte(kTextCodePage, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(narrow), '\0');
    WideCharToMultiByte(kTextCodePage, 0, text, length, result.data(), narrow, nullptr, nullptr);
    return CString(result);
}

BSTR AllocSysString1251(const CString& text) {
    const std::wstring wide = Widen1251(text);
    BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    // Empty text still yields a non-null BSTR, so null here means the allocation failed.
    if (!result) AfxThrowMemoryException();
    return result;
}
