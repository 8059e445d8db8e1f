// The framework's exceptions.
//
// CException               base; thrown by pointer, the catcher calls Delete()
// CMemoryException         out of memory (E_OUTOFMEMORY)
// CInvalidArgException     an argument the operation cannot take
// COleException            a failed COM/OLE call, carrying its HRESULT
// COleDispatchException    an automation exception raised by a component
//                          (DISP_E_EXCEPTION), carrying its description
//
// They are thrown as `throw new X(...)` and caught as `catch (CException* e)`,
// so that one catch-all at each COM boundary and window procedure can take
// every kind and ask it for its own text.
#pragma once

#include "framework/Text.h"

#include <windows.h>

class CException {
public:
    virtual ~CException() = default;

    // Copies the exception's own text into the buffer (always NUL-terminated
    // when maxLength > 0). Returns false when the exception has no text.
    virtual bool GetErrorMessage(char* buffer, UINT maxLength) const;
    // The exception's own text, empty when it has none.
    CString GetErrorText() const;
    // The HRESULT that best describes the failure, for EXCEPINFO.scode.
    virtual HRESULT GetResultCode() const { return E_FAIL; }

    void Delete() { delete this; }

protected:
    static bool CopyMessage(const char* text, char* buffer, UINT maxLength);
};

class CMemoryException : public CException {
public:
    bool GetErrorMessage(char* buffer, UINT maxLength) const override;
    HRESULT GetResultCode() const override { return E_OUTOFMEMORY; }
};

class CInvalidArgException : public CException {
public:
    bool GetErrorMessage(char* buffer, UINT maxLength) const override;
    HRESULT GetResultCode() const override { return E_INVALIDARG; }
};

class COleException : public CException {
public:
    explicit COleException(HRESULT sc) : m_sc(sc) {}
    bool GetErrorMessage(char* buffer, UINT maxLength) const override;
    HRESULT GetResultCode() const override { return m_sc; }

    HRESULT m_sc;
};

class COleDispatchException : public CException {
public:
    COleDispatchException(const CString& description, WORD code = 0, HRESULT scError = DISP_E_EXCEPTION)
        : m_wCode(code), m_scError(scError), m_strDescription(description) {}
    bool GetErrorMessage(char* buffer, UINT maxLength) const override;
    HRESULT GetResultCode() const override { return m_scError; }

    WORD m_wCode;             // EXCEPINFO.wCode
    HRESULT m_scError;        // EXCEPINFO.scode
    CString m_strSource;      // EXCEPINFO.bstrSource
    CString m_strDescription; // EXCEPINFO.bstrDescription
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowInvalidArgException();
[[noreturn]] void AfxThrowOleException(HRESULT sc);
[[noreturn]] void AfxThrowOleDispatchException(WORD code, const CString& description, HRESULT scError = DISP_E_EXCEPTION);

// Throws the framework exception that matches a failed HRESULT: out of memory
// as CMemoryException, anything else as COleException. Does nothing on success.
void AfxCheckResult(HRESULT hr);
