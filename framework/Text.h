// The framework's 8-bit text.
//
// CString   8-bit string (Windows-1251 throughout) with printf-style Format
// Widen1251 / Narrow1251 / AllocSysString1251
//           the one conversion between the system's texts and the wide API:
//           code page 1251 named explicitly, so Russian texts read and show the
//           same whatever the machine's ANSI code page is.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdarg>
#include <string>

inline constexpr UINT kTextCodePage = 1251;

class CString {
public:
// Construction
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, int length) : m_text(text, static_cast<size_t>(length)) {}
    CString(const std::string& text) : m_text(text) {}

// Attributes
    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }

// Operations
    void Empty() { m_text.clear(); }
    // Replaces the content with the formatted text.
    void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);

    CString& operator=(const char* text) { m_text = text ? text : ""; return *this; }
    CString& operator+=(const CString& other) { m_text += other.m_text; return *this; }
    CString& operator+=(const char* text) { if (text) m_text += text; return *this; }
    CString& operator+=(char c) { m_text += c; return *this; }

    friend CString operator+(CString left, const CString& right) { left += right; return left; }
    friend CString operator+(CString left, const char* right) { left += right; return left; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }

private:
    std::string m_text;
};

// Windows-1251 text to UTF-16 and back.
std::wstring Widen1251(const char* text, int length = -1);
inline std::wstring Widen1251(const CString& text) { return Widen1251(text.GetString(), text.GetLength()); }
CString Narrow1251(const wchar_t* text, int length = -1);
inline CString Narrow1251(const std::wstring& text) { return Narrow1251(text.c_str(), static_cast<int>(text.size())); }

// A new BSTR holding the widened text; the caller owns it. Throws
// CMemoryException when it cannot be allocated.
BSTR AllocSysString1251(const CString& text);
