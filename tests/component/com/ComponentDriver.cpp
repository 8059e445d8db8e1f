#include "ComponentDriver.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace component_test {

STDMETHODIMP RecordingSink::QueryInterface(REFIID iid, void** out) {
    // The event interface has no methods of its own in the vtable: its events arrive through
    // Invoke, so one IDispatch pointer answers all three ids.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, mediaparser::kEventsIid)) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP RecordingSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    // Raised before anything else and lowered as the last step, so a test that reads zero after
    // Stop knows that no recorded handler was still at work.
    ++inHandler;
    if (forbidden) ++eventsWhileForbidden;
    // callerThread is the thread that constructed the sink, normally the test's own; an event on
    // it means the component fired from inside a call.
    if (::GetCurrentThreadId() == callerThread) m_wrongThread = true;
    if (id == mediaparser::kEventVideoSample) {
        RecordedSample sample;
        // With another argument count the sample is still recorded, with its defaults and
        // argumentsAsDeclared false, so the test sees a wrong event and not a missing one.
        if (params->cArgs == 6) {
            VARIANT* a = params->rgvarg;  // last argument first
            // Six declared arguments arrive reversed: a[5] is the stream index, declared first,
            // and a[0] the byte array, declared last.
            sample.argumentsAsDeclared = a[5].vt == VT_I4 && a[4].vt == VT_I4 && a[3].vt == VT_I4 &&
                                         a[2].vt == VT_UI8 && a[1].vt == VT_UI8 && a[0].vt == (VT_ARRAY | VT_UI1);
            sample.streamIndex = a[5].lVal;
            sample.flags = a[4].lVal;
            sample.type = a[3].lVal;
            sample.start = a[2].ullVal;
            sample.stop = a[1].ullVal;
            if (a[0].vt == (VT_ARRAY | VT_UI1) && ::SafeArrayGetDim(a[0].parray) == 1) {
                // Bounds are inclusive, so 0 to 4 means 5 bytes; the starting values stand for an
                // empty array.
                LONG low = 0, high = -1;
                ::SafeArrayGetLBound(a[0].parray, 1, &low);
                ::SafeArrayGetUBound(a[0].parray, 1, &high);
                raii::safearray_access access;
                if (SUCCEEDED(access.lock(a[0].parray))) {
                    const auto* data = static_cast<const std::uint8_t*>(access.data());
                    sample.bytes.assign(data, data + (high - low + 1));
                }
            }
        }
        // Sleeps before the lock is taken, so a slow handler does not block the test's thread from
        // reading the records. The sample becomes visible only after the sleep.
        if (handlerSleepMs > 0) ::Sleep(static_cast<DWORD>(handlerSleepMs.load()));
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_samples.push_back(std::move(sample));
        }
        // Runs without m_lock, which is not recursive, so the callback may itself ask for
        // SampleCount or call the component. Its own sample is already in the list.
        if (onSample) onSample();
    } else if (id == mediaparser::kEventError && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_errors.push_back(params->rgvarg[0].lVal);
    }
    // Counts every event, including ids that are not recorded, so checks for silence after a stop
    // miss nothing. A waiter is notified only now, after onSample has returned.
    ++m_events;
    m_changed.notify_all();
    --inHandler;
    return S_OK;
}

bool RecordingSink::WaitFor(const std::function<bool()>& predicate, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Predicates call SampleCount, Errors and the like, which take m_lock themselves; holding
        // it here would deadlock.
        lock.unlock();
        const bool done = predicate();
        lock.lock();
        if (done) return true;
        if (m_changed.wait_until(lock, until) == std::cv_status::timeout) {
            lock.unlock();
            // Asked once more at the deadline, so a change that was notified while nobody was
            // waiting still counts.
            const bool last = predicate();
            lock.lock();
            return last;
        }
    }
}

std::size_t RecordingSink::SampleCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples.size();
}

std::vector<RecordedSample> RecordingSink::Samples() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A copy, so that a test can walk through the samples while further events arrive.
    return m_samples;
}

std::vector<long> RecordingSink::Errors() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_errors;
}

std::string Outcome::Text() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "hr=0x%08lX scode=0x%08lX ", static_cast<unsigned long>(hr),
                  static_cast<unsigned long>(scode));
    return buffer + description;
}

HRESULT MediaParserDriver::Create() {
    CLSID clsid;
    HRESULT hr = ::CLSIDFromProgID(mediaparser::kProgIdW, &clsid);
    if (FAILED(hr)) return hr;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, m_object.put_void());
    return hr;
}

HRESULT MediaParserDriver::Advise(IDispatch* sink) {
    raii::com_ptr<IConnectionPointContainer> container;
    HRESULT hr = m_object.query(container, IID_IConnectionPointContainer);
    if (FAILED(hr)) return hr;
    hr = container->FindConnectionPoint(mediaparser::kEventsIid, m_point.put());
    if (FAILED(hr)) return hr;
    // The cookie is valid only for this connection point, so both are kept for Unadvise.
    return m_point->Advise(sink, &m_cookie);
}

HRESULT MediaParserDriver::Unadvise() {
    // Reached when Advise never found a point or a previous Unadvise already dropped it.
    if (!m_point) return E_UNEXPECTED;
    const HRESULT hr = m_point->Unadvise(m_cookie);
    m_point.reset();
    return hr;
}

Outcome MediaParserDriver::Call(DISPID id, WORD flags, std::vector<VARIANT>& reversedArgs, VARIANT* result) {
    DISPPARAMS params{reversedArgs.empty() ? nullptr : reversedArgs.data(), nullptr,
                      static_cast<UINT>(reversedArgs.size()), 0};
    // Automation requires the new value of a property put to be a named argument with this id; a
    // method call or a get has no named arguments.
    DISPID named = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT badArgument = 0;
    Outcome outcome;
    outcome.hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &badArgument);
    // EXCEPINFO is filled only for this result. For others scode stays S_OK, while the strings,
    // null from the initialiser, can be freed either way.
    if (outcome.hr == DISP_E_EXCEPTION) {
        outcome.scode = exception.scode;
        if (exception.bstrDescription) outcome.description = Narrow(exception.bstrDescription);
    }
    ::SysFreeString(exception.bstrSource);
    ::SysFreeString(exception.bstrDescription);
    ::SysFreeString(exception.bstrHelpFile);
    return outcome;
}

Outcome MediaParserDriver::Put(DISPID id, const std::wstring& value) {
    std::vector<VARIANT> args(1);
    args[0].vt = VT_BSTR;
    // The string stays the driver's: it is allocated with its explicit length and cleared once the
    // call has returned.
    args[0].bstrVal = ::SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    Outcome outcome = Call(id, DISPATCH_PROPERTYPUT, args);
    ::VariantClear(&args[0]);
    return outcome;
}

Outcome MediaParserDriver::Connect() {
    // Reset on every call, so values from an earlier connect cannot pass for results of this one.
    connectCodec = 0;
    connectSize = -1;
    VARIANT buffer;
    ::VariantInit(&buffer);
    std::vector<VARIANT> args(3);
    // Reversed order again: args[2] receives the codec, args[1] the size and args[0] the buffer.
    args[2].vt = VT_BYREF | VT_I4;
    args[2].plVal = &connectCodec;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &connectSize;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &buffer;
    Outcome outcome = Call(mediaparser::kDispConnect, DISPATCH_METHOD, args);
    mediaType.clear();
    // After a refused call the buffer is still VT_EMPTY, and mediaType stays empty.
    if (buffer.vt == (VT_ARRAY | VT_UI1)) {
        LONG low = 0, high = -1;
        ::SafeArrayGetLBound(buffer.parray, 1, &low);
        ::SafeArrayGetUBound(buffer.parray, 1, &high);
        raii::safearray_access access;
        if (SUCCEEDED(access.lock(buffer.parray))) {
            const auto* data = static_cast<const std::uint8_t*>(access.data());
            mediaType.assign(data, data + (high - low + 1));
        }
    }
    ::VariantClear(&buffer);
    return outcome;
}

Outcome MediaParserDriver::PictureSize(long& width, long& height) {
    std::vector<VARIANT> args(2);
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &width;
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = &height;
    return Call(mediaparser::kDispPictureSize, DISPATCH_METHOD, args);
}

Outcome MediaParserDriver::Start() {
    std::vector<VARIANT> none;
    return Call(mediaparser::kDispStart, DISPATCH_METHOD, none);
}

Outcome MediaParserDriver::Stop() {
    std::vector<VARIANT> none;
    return Call(mediaparser::kDispStop, DISPATCH_METHOD, none);
}

long MediaParserDriver::State() {
    std::vector<VARIANT> none;
    VARIANT result;
    ::VariantInit(&result);
    const Outcome outcome = Call(mediaparser::kDispState, DISPATCH_PROPERTYGET, none, &result);
    if (FAILED(outcome.hr) || result.vt != VT_I4) return -1;
    return result.lVal;
}

void MediaParserDriver::Release() {
    // Drops the references without Unadvise or Stop. Tests rely on this to see whether the
    // component ends delivery by itself on its last release.
    m_point.reset();
    m_object.reset();
}

LocalAppDataFolder::LocalAppDataFolder() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + L"lvp-log-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount());
    ::CreateDirectoryW(m_path.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", m_path.c_str());
}

LocalAppDataFolder::~LocalAppDataFolder() {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
    for (const std::wstring& name : Logs()) ::DeleteFileW((LogFolder() + L"\\" + name).c_str());
    ::RemoveDirectoryW(LogFolder().c_str());
    ::RemoveDirectoryW((m_path + L"\\LiveViewPlayer").c_str());
    ::RemoveDirectoryW(m_path.c_str());
}

std::vector<std::wstring> LocalAppDataFolder::Logs() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((LogFolder() + L"\\*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

std::string LocalAppDataFolder::Read(const std::wstring& name) const {
    HANDLE file = ::CreateFileW((LogFolder() + L"\\" + name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    ::CloseHandle(file);
    return text;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    // Meant for messages: characters outside ASCII become question marks.
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

int CameraPort() {
    const char* port = std::getenv("LVP_CAMERA_PORT");
    // Text that is not a number gives 0 as well, which callers take as no camera.
    return port ? std::atoi(port) : 0;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// The camera's address as with-camera.sh started it (real servers run on
// another address than 127.0.0.1, as a camera does).
std::wstring CameraAddress() { return Widen(EnvOr("LVP_CAMERA_ADDRESS", "127.0.0.1")); }

// LVP_IP_FIELD: the dialog's IP field as an operator types it, %ADDRESS%
// and %PORT% standing for the camera's; the URL is then made as the client
// makes it: MJPEG puts no port of its own, MPEG4 appends ":" and the port.
std::optional<std::wstring> TypedField(int port) {
    const char* field = std::getenv("LVP_IP_FIELD");
    if (!field) return std::nullopt;
    std::string text = field;
    // With port 554, a field ending in ":%PORT%" ends in ":554" after this loop.
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"%ADDRESS%", EnvOr("LVP_CAMERA_ADDRESS", "")},
                                      {"%PORT%", std::to_string(port)}}) {
        // The search resumes behind the inserted value, so a value that contains the placeholder
        // cannot loop forever.
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return Widen(text);
}

// An IPv6 camera address in brackets, as a URL needs it.
std::wstring CameraAuthority(int port) {
    const std::wstring address = CameraAddress();
    // A colon is enough to recognise IPv6, since neither an IPv4 address nor a host name contains
    // one.
    const std::wstring host = address.find(L':') != std::wstring::npos ? L"[" + address + L"]" : address;
    return host + L":" + std::to_wstring(port);
}

std::wstring MjpegUrl(int port) {
    if (auto field = TypedField(port)) return L"axmphttp://" + *field + L"/mjpg/1/video.mjpg";
    return L"axmphttp://" + CameraAuthority(port) + L"/mjpg/1/video.mjpg";
}

// LVP_RTSP_SCHEME picks the transport: axrtpu (default), axrtsp, axrtsphttp, axrtpm.
std::wstring Mpeg4Url(int port) {
    const std::wstring scheme = Widen(EnvOr("LVP_RTSP_SCHEME", "axrtpu"));
    if (auto field = TypedField(port)) return scheme + L"://" + *field + L":" + std::to_wstring(port) + L"/mpeg4/1/media.amp";
    return scheme + L"://" + CameraAuthority(port) + L"/mpeg4/1/media.amp";
}

}  // namespace component_test
