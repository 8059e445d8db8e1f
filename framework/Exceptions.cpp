/*
 * Supplies the 8-bit text of each exception kind and the helpers that throw them. The
 * GetErrorMessage overrides pick a text and hand it to CopyMessage for the bounded copy, and
 * GetErrorText wraps that virtual call in a CString. The helpers throw heap objects, so the
 * catcher must call Delete().
 */
#include "framework/Exceptions.h"

#include <cstring>

// Null or empty text returns false and leaves the buffer untouched; a null buffer still reports
// whether text exists. With maxLength 5, "Out of memory." becomes "Out " plus the NUL.
bool CException::CopyMessage(const char* text, char* buffer, UINT maxLength) {
    if (!text || !*text) return false;
    if (buffer && maxLength > 0) {
        std::strncpy(buffer, text, maxLength - 1);
        buffer[maxLength - 1] = '\0';
    }
    return true;
}

bool CException::GetErrorMessage(char* buffer, UINT maxLength) const {
    if (buffer && maxLength > 0) buffer[0] = '\0';
    return false;
}

CString CException::GetErrorText() const {
    char buffer[1024];
    return GetErrorMessage(buffer, sizeof buffer) ? CString(buffer) : CString();
}

bool CMemoryException::GetErrorMessage(char* buffer, UINT maxLength) const {
    return CopyMessage("Out of memory.", buffer, maxLength);
}

bool CInvalidArgException::GetErrorMessage(char* buffer, UINT maxLength) const {
    return CopyMessage("Invalid argument.", buffer, maxLength);
}

bool COleException::GetErrorMessage(char* buffer, UINT maxLength) const {
    // The system's own description of the HRESULT, in the user's language.
    wchar_t* system = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(m_sc), 0, reinterpret_cast<wchar_t*>(&system), 0, nullptr);
    CString text;
    if (length > 0 && system) {
        // If trimming leaves nothing, end is 0, text stays empty and the hexadecimal fallback
        // below is used.
        DWORD end = length;
        while (end > 0 && (system[end - 1] == L'\r' || system[end - 1] == L'\n' || system[end - 1] == L' ')) --end;
        text = Narrow1251(system, static_cast<int>(end));
    }
    if (system) LocalFree(system);
    if (text.IsEmpty()) text.Format("COM error 0x%08lX.", static_cast<unsigned long>(m_sc));
    return CopyMessage(text, buffer, maxLength);
}

bool COleDispatchException::GetErrorMessage(char* buffer, UINT maxLength) const {
    // CopyMessage does not touch the buffer for an empty description, so the base version blanks
    // it.
    if (CopyMessage(m_strDescription, buffer, maxLength)) return true;
    return CException::GetErrorMessage(buffer, maxLength);
}

void AfxThrowMemoryException() { throw new CMemoryException(); }
void AfxThrowInvalidArgException() { throw new CInvalidArgException(); }
void AfxThrowOleException(HRESULT sc) {
    // This call never returns, so E_OUTOFMEMORY cannot reach the COleException below.
    if (sc == E_OUTOFMEMORY) AfxThrowMemoryException();
    throw new COleException(sc);
}
void AfxThrowOleDispatchException(WORD code, const CString& description, HRESULT scError) {
    throw new COleDispatchException(description, code, scError);
}

void AfxCheckResult(HRESULT hr) {
    if (FAILED(hr)) AfxThrowOleException(hr);
}
