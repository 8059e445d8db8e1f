// A registered stand-in for the Axis media parser, for the tests that run the
// real LiveViewPlayer.exe as a separate process (a class object registered by
// the test process itself would be invisible there).
//
// regsvr32 points the media parser's ProgID at this DLL; the tests save and
// restore whatever it pointed at before. The program under test inherits two
// environment variables from the test:
//   LVP_FAKE_SCRIPT  "saved"          connect returns a media type buffer, the
//                                     picture is 640 x 480, and start delivers
//                                     one usable video sample before it returns
//                    "connect-fails"  connect raises an automation exception
//   LVP_FAKE_LOG     file that receives one line per call made on the fake
//                    (UTF-8); the password is logged by its length only.
//
// Plain COM, no framework: it stands in for an outside component.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mediaparser/MediaParserIds.h"

namespace {

// {5D6B1E72-3C84-4A9F-B1E2-7A0C9D3F4E21}
constexpr CLSID kFakeClsid = {0x5D6B1E72, 0x3C84, 0x4A9F, {0xB1, 0xE2, 0x7A, 0x0C, 0x9D, 0x3F, 0x4E, 0x21}};
// Must spell the same id as kFakeClsid. The registry is written from this text, while
// DllGetClassObject compares the binary form, so a mismatch would make creation fail.
constexpr wchar_t kFakeClsidText[] = L"{5D6B1E72-3C84-4A9F-B1E2-7A0C9D3F4E21}";

constexpr long kPictureWidth = 640;
constexpr long kPictureHeight = 480;
// Handed out unchanged by connect; the fake attaches no meaning to the bytes.
const std::vector<BYTE> kMediaType = {'M', 'T', 0x00, 0x01, 0x02, 0xFF};
const std::vector<BYTE> kSample = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};

// Set when the DLL is loaded and read by DllRegisterServer to find the path of this file.
HMODULE g_module;
// Number of living FakeParser objects, kept by its constructor and destructor for DllCanUnloadNow.
// It is atomic because objects may be created and released on different threads.
std::atomic<long> g_objects{0};

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    DWORD n = GetEnvironmentVariableW(name, value, 1024);
    // The result is empty when the variable is unset, empty or too long. For a value that does not
    // fit, the call returns the size it needs, so 1023 characters are accepted and 1024 are not.
    return n && n < 1024 ? std::wstring(value, n) : std::wstring();
}

// Converts in two calls, one to measure and one to fill. A length of -1 means terminated text, and
// the measured size then includes the terminator, which is removed at the end: "ab" measures 3 and
// gives 2 bytes. With a length given, no terminator is counted. Null and zero length give an empty
// string.
std::string Utf8(const wchar_t* text, int length = -1) {
    if (!text) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();
    return out;
}

// Opens and closes the file for each line, so a line is in the file as soon as the call returns.
// Without a log path, or when the file cannot be opened, the line is dropped and the fake goes on
// working.
void Log(const std::string& line) {
    std::wstring path = Environment(L"LVP_FAKE_LOG");
    if (path.empty()) return;
    // Append access puts each write at the end of what is there, and the sharing flags let others
    // read or append while the file is open here.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    // The line and its break go out in one write, so lines from two threads do not mix.
    std::string text = line + "\n";
    DWORD written;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Names the apartment of the calling thread for the log. The main STA counts as STA, and "none"
// means that COM gave no apartment for the thread.
const char* ApartmentName() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return "none";
    switch (type) {
    case APTTYPE_MTA: return "MTA";
    case APTTYPE_STA:
    case APTTYPE_MAINSTA: return "STA";
    default: return "other";
    }
}

// Returns a new array that belongs to the caller. Both users put it into a VARIANT, and clearing
// that VARIANT frees it.
SAFEARRAY* ByteArray(const std::vector<BYTE>& bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data;
    SafeArrayAccessData(array, &data);
    memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
}

// Reports a failure in the way IDispatch::Invoke prescribes: DISP_E_EXCEPTION as the result and
// the details in info. The caller has to free the strings. With a null info the details are left
// out and the result is the same.
HRESULT RaiseException(EXCEPINFO* info, const wchar_t* description) {
    if (info) {
        // The clearing leaves wCode at 0, which is required when scode carries the error.
        ZeroMemory(info, sizeof *info);
        info->bstrSource = SysAllocString(L"FakeAxisMediaParser");
        info->bstrDescription = SysAllocString(description);
        info->scode = mediaparser::kErrConnectFailed;
    }
    return DISP_E_EXCEPTION;
}

// One object plays both the parser and its single connection point, so all three interfaces share
// one reference count. Commands come in through Invoke. A sink given to Advise gets its sample
// during start.
class FakeParser : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
public:
    // The script is read once here, so a later change of the environment does not affect an object
    // that exists.
    FakeParser() : m_script(Environment(L"LVP_FAKE_SCRIPT")) {
        ++g_objects;
        Log(std::string("create ") + ApartmentName());
    }
    virtual ~FakeParser() {
        // Covers a client that lets go of the object without calling Unadvise; the sink's
        // reference would otherwise stay.
        if (m_sink) m_sink->Release();
        Log("destroy");
        --g_objects;
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown is answered through the IDispatch base. All three bases contain an IUnknown,
        // and COM requires the same pointer for it whichever interface was asked.
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (iid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_IConnectionPoint)
            *out = static_cast<IConnectionPoint*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the object no longer exists after the delete.
        ULONG refs = --m_refs;
        if (!refs) delete this;
        return refs;
    }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // No names are known here, so a client must call with the numeric ids from MediaParserIds.h.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Selects by id alone; the flags are checked just for the three properties. Arguments lie in
    // rgvarg in reverse, so the first parameter has the highest index.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* info, UINT*) override {
        using namespace mediaparser;
        switch (id) {
        case kDispMediaUrl:
        case kDispUserName:
        case kDispPassword: {
            // The values are checked and logged but not stored, so nothing later depends on
            // whether they were set.
            if (!(flags & DISPATCH_PROPERTYPUT) || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR)
                return DISP_E_TYPEMISMATCH;
            // SysStringLen gives 0 for a null string and Utf8 returns an empty one, so an unset
            // text is logged as the bare word.
            BSTR text = params->rgvarg[0].bstrVal;
            if (id == kDispPassword)
                Log("password length " + std::to_string(SysStringLen(text)));
            else
                Log((id == kDispMediaUrl ? "url " : "user ") + Utf8(text, SysStringLen(text)));
            return S_OK;
        }
        case kDispState:
            if (!result) return E_INVALIDARG;
            VariantInit(result);
            result->vt = VT_I4;
            // Both bits are set whatever has happened before, so the state reads the same before
            // connect and after stop.
            result->lVal = kStateCanStart | kStateCanStop;
            return S_OK;
        case kDispConnect: {
            // Logged ahead of the argument check, so a call with wrong arguments leaves a line as
            // well.
            Log(std::string("connect ") + ApartmentName());
            if (params->cArgs != 3 || params->rgvarg[0].vt != (VT_BYREF | VT_VARIANT) ||
                params->rgvarg[1].vt != (VT_BYREF | VT_I4) || params->rgvarg[2].vt != (VT_BYREF | VT_I4))
                return DISP_E_TYPEMISMATCH;
            // Returns before any output is written, so on failure the caller's variables keep
            // their values.
            if (m_script == L"connect-fails") return RaiseException(info, L"cannot reach the camera");
            *params->rgvarg[2].plVal = 1;
            *params->rgvarg[1].plVal = 1;
            // The caller's VARIANT is cleared first, which frees what it held. The new array then
            // belongs to the caller.
            VARIANT* buffer = params->rgvarg[0].pvarVal;
            VariantClear(buffer);
            buffer->vt = VT_ARRAY | VT_UI1;
            buffer->parray = ByteArray(kMediaType);
            return S_OK;
        }
        // The first parameter, at index 1, receives the width 640 and the second, at index 0, the
        // height 480.
        case kDispPictureSize:
            if (params->cArgs != 2 || params->rgvarg[0].vt != (VT_BYREF | VT_I4) ||
                params->rgvarg[1].vt != (VT_BYREF | VT_I4))
                return DISP_E_TYPEMISMATCH;
            *params->rgvarg[1].plVal = kPictureWidth;
            *params->rgvarg[0].plVal = kPictureHeight;
            return S_OK;
        case kDispStart:
            // Comes before the delivery, so in the log "start" stands ahead of the "sample" line.
            Log("start");
            // Delivered from a thread of the component, like the real one, and
            // before start returns, so the program needs no wait at all.
            if (m_script == L"saved") std::thread([this] { FireSample(); }).join();
            // S_OK does not tell whether the sample was accepted; that shows only in the log.
            return S_OK;
        case kDispStop:
            Log("stop");
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // The events interface is the one id accepted. The answer is this same object with a reference
    // added for the caller.
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (iid != mediaparser::kEventsIid) {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }

    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* iid) override { *iid = mediaparser::kEventsIid; return S_OK; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
        *out = static_cast<IConnectionPointContainer*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        // One sink at a time. A second client is refused until the first calls Unadvise.
        if (m_sink) return CONNECT_E_ADVISELIMIT;
        // On success the query has already added the reference that m_sink owns; Unadvise or the
        // destructor gives it back.
        if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_sink)))) return CONNECT_E_CANNOTCONNECT;
        *cookie = 1;
        Log("advise");
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
        // Every successful Advise hands out cookie 1, so another number, or a second Unadvise, is
        // answered with an error.
        if (cookie != 1 || !m_sink) return CONNECT_E_NOCONNECTION;
        m_sink->Release();
        // Cleared so that Advise can succeed again and the destructor does not release the sink
        // twice.
        m_sink = nullptr;
        Log("unadvise");
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    // Runs on its own thread and calls the sink there directly, without marshalling. The caller of
    // start is blocked in join meanwhile, so a sink that waits for that thread would hang.
    void FireSample() {
        // A new thread has to enter an apartment before it makes COM calls; the call at the end of
        // the method leaves it.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (m_sink) {
            // Arguments in reverse order: the buffer comes last in the event.
            VARIANT args[6];
            for (VARIANT& v : args) VariantInit(&v);
            args[5].vt = VT_I4;  args[5].lVal = 0;
            args[4].vt = VT_I4;  args[4].lVal = 0;
            args[3].vt = VT_I4;  args[3].lVal = 0;  // sample type: a usable picture
            args[2].vt = VT_UI8; args[2].ullVal = 0;
            args[1].vt = VT_UI8; args[1].ullVal = 0;
            args[0].vt = VT_ARRAY | VT_UI1; args[0].parray = ByteArray(kSample);
            // Six positional arguments and no named ones.
            DISPPARAMS params = {args, nullptr, 6, 0};
            HRESULT hr = m_sink->Invoke(mediaparser::kEventVideoSample, IID_NULL, 0, DISPATCH_METHOD, &params,
                                        nullptr, nullptr, nullptr);
            Log("sample " + std::string(SUCCEEDED(hr) ? "delivered" : "refused"));
            // Only the buffer owns memory. It is freed once the sink returns, so the sink must
            // copy what it wants to keep.
            VariantClear(&args[0]);
        }
        CoUninitialize();
    }

    // Starts at 1 for the creator, which is the reference CreateInstance releases.
    std::atomic<ULONG> m_refs{1};
    std::wstring m_script;
    IDispatch* m_sink = nullptr;
};

// A single static object serves all requests. It is not freed through Release, so the reference
// counts are constants and QueryInterface adds none.
class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        FakeParser* parser = new FakeParser;
        // The query takes the caller's reference, then the creator's is released: 1, 2, 1. If the
        // interface is unknown the count goes from 1 to 0 and the object deletes itself.
        HRESULT hr = parser->QueryInterface(iid, out);
        parser->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

// Creates the key, or opens it if it exists, and writes one string value. A null name writes the
// key's default value. The result is 0 on success, which the chain in DllRegisterServer relies on.
LONG SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc;
}

const std::wstring kClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + kFakeClsidText;
const std::wstring kProgIdKey = std::wstring(L"Software\\Classes\\") + mediaparser::kProgIdW;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // The DLL does nothing on thread start and end, so it asks not to be told, for instance
        // when the sample thread comes and goes.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid != kFakeClsid) {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, out);
}

// Counts parser objects only; a held class factory does not keep the DLL loaded.
STDAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

// Wine reads ProgIDs from HKLM\Software\Classes only.
STDAPI DllRegisterServer() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(g_module, path, MAX_PATH);
    // Any nonzero result ends the chain, and the values written before it stay in place. "Both"
    // lets the object live in the apartment of the thread that creates it, so the "create" line in
    // the log names the client's own apartment.
    if (SetValue(kClassKey, nullptr, L"Fake Axis media parser") ||
        SetValue(kClassKey + L"\\InprocServer32", nullptr, path) ||
        SetValue(kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Both") ||
        SetValue(kClassKey + L"\\ProgID", nullptr, mediaparser::kProgIdW) ||
        SetValue(kProgIdKey + L"\\CLSID", nullptr, kFakeClsidText))
        return SELFREG_E_CLASS;
    return S_OK;
}

// Removes both keys with everything below them and ignores the results, so it may run when nothing
// is registered. What the ProgID pointed at earlier is not brought back here.
STDAPI DllUnregisterServer() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProgIdKey.c_str());
    return S_OK;
}
