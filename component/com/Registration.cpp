// regsvr32: the class under HKLM\Software\Classes (where Wine, and Windows
// for every user, look ProgIDs up), the ProgID pointing at it.
#include "component/com/Module.h"

#include <objbase.h>
#include <oleauto.h>
#include <olectl.h>

#include "mediaparser/MediaParserIds.h"

#include <string>

using namespace mediaparser_com;

namespace {

const std::wstring kClassesRoot = L"Software\\Classes\\";

class RegKey {
public:
    ~RegKey() { if (m_key) ::RegCloseKey(m_key); }
    HKEY get() const { return m_key; }
    HKEY* put() { return &m_key; }

private:
    HKEY m_key = nullptr;
};

LONG SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    RegKey key;
    LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_WRITE, nullptr, key.put(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring GetDefaultValue(const std::wstring& path) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return {};
    return buffer;
}

// True when the ProgID names a class other than ours whose server is still
// installed: that media parser keeps the name, ours is then reachable by its
// CLSID only. A name left behind by a server that is gone is taken over.
bool ProgIdHeldByAnotherServer(const std::wstring& progIdKey) {
    const std::wstring other = GetDefaultValue(progIdKey + L"\\CLSID");
    if (other.empty() || _wcsicmp(other.c_str(), kClsidText) == 0) return false;
    const std::wstring otherKey = kClassesRoot + L"CLSID\\" + other;
    if (!GetDefaultValue(otherKey + L"\\LocalServer32").empty()) return true;
    const std::wstring server = GetDefaultValue(otherKey + L"\\InprocServer32");
    return !server.empty() && ::GetFileAttributesW(server.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HRESULT ToHresult(LONG result) { return result == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(result); }

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;

    const std::wstring clsidKey = kClassesRoot + L"CLSID\\" + kClsidText;
    const std::wstring progIdKey = kClassesRoot + mediaparser::kProgIdW;
    LONG result = SetValue(clsidKey, nullptr, kClassName);
    if (result == ERROR_SUCCESS) result = SetValue(clsidKey + L"\\InprocServer32", nullptr, path);
    // Both: the object does its own locking and fires from its own threads,
    // so a caller in any apartment gets it without a proxy.
    if (result == ERROR_SUCCESS) result = SetValue(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Both");
    if (result == ERROR_SUCCESS) result = SetValue(clsidKey + L"\\ProgID", nullptr, mediaparser::kProgIdW);
    if (result == ERROR_SUCCESS && ProgIdHeldByAnotherServer(progIdKey)) return S_OK;
    if (result == ERROR_SUCCESS) result = SetValue(progIdKey, nullptr, kClassName);
    if (result == ERROR_SUCCESS) result = SetValue(progIdKey + L"\\CLSID", nullptr, kClsidText);
    return result == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    const std::wstring clsidKey = kClassesRoot + L"CLSID\\" + kClsidText;
    const std::wstring progIdKey = kClassesRoot + mediaparser::kProgIdW;
    // The ProgID is removed only while it names our class: another media
    // parser registered since then keeps its name.
    HRESULT hr = S_OK;
    if (_wcsicmp(GetDefaultValue(progIdKey + L"\\CLSID").c_str(), kClsidText) == 0) {
        const LONG result = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, progIdKey.c_str());
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) hr = ToHresult(result);
    }
    const LONG result = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, clsidKey.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) hr = ToHresult(result);
    return hr;
}
