// Drives the registered media parser the way the system's client does:
// created by ProgID, members invoked by dispatch id, events received by a
// small IDispatch sink advised on the event interface.
//
//   ComApartment     CoInitializeEx(MTA) for a test's span
//   RecordingSink    records every event; can sleep in or stop from a handler
//   Outcome          HRESULT and EXCEPINFO scode/description of one call
//   MediaParserDriver  create, advise/unadvise, properties, connect, start, stop
//   LocalAppDataFolder %LOCALAPPDATA% of the test's own, for the diagnostic logs
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>

#include "framework/Raii.h"
#include "mediaparser/MediaParserIds.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace component_test {

struct ComApartment {
    ComApartment() { ::CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComApartment() { ::CoUninitialize(); }
};

struct RecordedSample {
    long streamIndex = -1;
    long flags = 0;
    long type = -1;
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
    std::vector<std::uint8_t> bytes;
    bool argumentsAsDeclared = false;  // six arguments of the declared types
};

class RecordingSink final : public IDispatch {
public:
    // IUnknown / IDispatch
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on the test's stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

    // Waits until `predicate` holds over the records, at most `ms`.
    bool WaitFor(const std::function<bool()>& predicate, int ms);
    std::size_t SampleCount();
    std::vector<RecordedSample> Samples();
    std::vector<long> Errors();
    std::size_t EventCount() { return m_events.load(); }
    bool SawWrongThread() const { return m_wrongThread.load(); }

    // Handler behaviour for the gate tests.
    std::atomic<int> handlerSleepMs{0};
    std::function<void()> onSample;        // called inside the handler
    std::atomic<bool> forbidden{false};    // set: any event now is a fault
    std::atomic<int> eventsWhileForbidden{0};
    std::atomic<int> inHandler{0};
    DWORD callerThread = ::GetCurrentThreadId();

private:
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<RecordedSample> m_samples;
    std::vector<long> m_errors;
    std::atomic<std::size_t> m_events{0};
    std::atomic<bool> m_wrongThread{false};
};

struct Outcome {
    HRESULT hr = E_FAIL;
    HRESULT scode = S_OK;
    std::string description;
    std::string Text() const;
};

class MediaParserDriver {
public:
    // Created from the ProgID (CLSIDFromProgID + CoCreateInstance), as the client does.
    HRESULT Create();
    raii::com_ptr<IDispatch>& Object() { return m_object; }

    HRESULT Advise(IDispatch* sink);
    HRESULT Unadvise();

    Outcome Put(DISPID id, const std::wstring& value);
    Outcome Connect();
    Outcome PictureSize(long& width, long& height);
    Outcome Start();
    Outcome Stop();
    long State();  // -1 when the read fails

    void Release();

    long connectCodec = 0;
    long connectSize = -1;
    std::vector<std::uint8_t> mediaType;

private:
    Outcome Call(DISPID id, WORD flags, std::vector<VARIANT>& reversedArgs, VARIANT* result = nullptr);

    raii::com_ptr<IDispatch> m_object;
    raii::com_ptr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// A folder of the test's own for the component's diagnostic log: the
// component, in this process, takes %LOCALAPPDATA% as the process has it.
class LocalAppDataFolder {
public:
    LocalAppDataFolder();
    ~LocalAppDataFolder();
    LocalAppDataFolder(const LocalAppDataFolder&) = delete;
    LocalAppDataFolder& operator=(const LocalAppDataFolder&) = delete;
    std::wstring LogFolder() const { return m_path + L"\\LiveViewPlayer\\Logs"; }
    std::vector<std::wstring> Logs() const;  // the names of the *.log files there
    std::string Read(const std::wstring& name) const;

private:
    std::wstring m_path;
};

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);
// LVP_CAMERA_PORT, or 0 when the test runs without the camera.
int CameraPort();
std::string EnvOr(const char* name, const std::string& fallback);
std::wstring MjpegUrl(int port);
std::wstring Mpeg4Url(int port);

}  // namespace component_test
