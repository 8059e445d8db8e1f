/*
 * Stands in for a COM media parser component, so that a client can be tested against scripted
 * answers, failures and events. A class factory creates objects that answer IDispatch calls by
 * DISPID and offer one connection point for event sinks. The script, the factory and the objects
 * hold one shared state, whose mutex guards the log, the scripted failures and the counters; it
 * outlives the script if objects are still held. Events are delivered from separate threads, so a
 * sink is called on a thread other than the one that called the component. Registration makes the
 * factory reachable in this process and restores the registry afterwards.
 */
#include "tests/support/FakeMediaParser.h"

#include "mediaparser/MediaParserIds.h"

#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

namespace lvptest {

// ---------------------------------------------------------------------------
// Events

FakeEvent FakeEvent::VideoSample(long sampleType, std::vector<BYTE> bytes) {
    FakeEvent e;
    e.id = mediaparser::kEventVideoSample;
    e.sampleType = sampleType;
    e.bytes = std::move(bytes);
    return e;
}

// Built as a video sample first, since the two kinds carry the same fields and differ only in the
// event id.
FakeEvent FakeEvent::AudioSample(long sampleType, std::vector<BYTE> bytes) {
    FakeEvent e = VideoSample(sampleType, std::move(bytes));
    e.id = mediaparser::kEventAudioSample;
    return e;
}

FakeEvent FakeEvent::Error(HRESULT code) {
    FakeEvent e;
    e.id = mediaparser::kEventError;
    e.errorCode = code;
    return e;
}

// Carries no values of its own; InvokeEvent supplies fixed arguments for it.
FakeEvent FakeEvent::TriggerData() {
    FakeEvent e;
    e.id = mediaparser::kEventTriggerData;
    return e;
}

// ---------------------------------------------------------------------------
// State shared by the script and every instance it created

namespace {

// The default hr of S_OK means no failure is scripted, so Invoke can start from an empty Failure
// and overwrite it only when the map has an entry. The description and scode matter only when hr
// is DISP_E_EXCEPTION.
struct Failure {
    HRESULT hr = S_OK;
    std::wstring description;
    HRESULT scode = E_FAIL;
    bool deferred = false;
};

// Converts to code page 1251 for the log. The length is passed explicitly, so the result has no
// terminator and embedded nulls are kept; a null pointer or a length of zero gives an empty
// string.
std::string Narrow(const wchar_t* text, int length) {
    if (!text || length <= 0) return {};
    const int size = WideCharToMultiByte(1251, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(1251, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// What pfnDeferredFillIn hands out: a deferred fill-in gets nothing but the
// EXCEPINFO, so the text waits here.
std::mutex g_deferredMutex;
// Holds one failure for the whole process: a later deferred exception replaces the text of an
// earlier one that was not yet fetched.
Failure g_deferred;

// Called by the client through EXCEPINFO. The client owns the two strings afterwards and must free
// them; the function pointer is cleared to show that the structure is now filled in.
HRESULT __stdcall FillDeferredException(EXCEPINFO* info) {
    std::lock_guard<std::mutex> lock(g_deferredMutex);
    info->bstrSource = SysAllocString(L"FakeMediaParser");
    info->bstrDescription = SysAllocStringLen(g_deferred.description.data(),
                                              static_cast<UINT>(g_deferred.description.size()));
    info->scode = g_deferred.scode;
    info->pfnDeferredFillIn = nullptr;
    return S_OK;
}

}  // namespace

class FakeObject;

// Owned jointly through shared_ptr by the script, the factory and each object. An object can
// therefore still log its release after the script has been destroyed.
struct FakeMediaParser::Shared {
    std::mutex mutex;
    FakeMediaParser* script = nullptr;  // null once the script is gone
    std::vector<std::string> log;
    std::map<DISPID, std::wstring> puts;
    std::map<DISPID, Failure> failures;
    // Plain pointers without a reference. They stay valid because the object's constructor adds
    // itself and its destructor removes itself, both under the mutex.
    std::vector<FakeObject*> instances;
    // Counts connected sinks across all instances, not per instance.
    int advised = 0;
    int eventCalls = 0;
    std::vector<HRESULT> eventResults;
    int variantsChanged = 0;

    void Log(std::string entry) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(entry));
    }
};

using Shared = FakeMediaParser::Shared;

// ---------------------------------------------------------------------------
// Firing events at a sink

namespace {

// The caller owns the returned array. An empty vector gives an array of zero elements, which is
// different from the null returned when the allocation fails.
SAFEARRAY* MakeByteArray(const std::vector<BYTE>& bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return nullptr;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
    }
    return array;
}

// Calls one event on one sink, arguments in reverse order as IDispatch wants.
HRESULT InvokeEvent(IDispatch* sink, const FakeEvent& event, long sequence, SampleArgument how, bool* variantChanged) {
    // Eight slots are enough for the longest event, the trigger; the shorter ones use the front of
    // the array and set cArgs to match.
    VARIANT args[8];
    for (VARIANT& v : args) VariantInit(&v);
    DISPPARAMS params = {args, nullptr, 0, 0};
    VARIANT buffer;
    VariantInit(&buffer);
    SAFEARRAY* array = nullptr;
    *variantChanged = false;

    if (event.id == mediaparser::kEventVideoSample || event.id == mediaparser::kEventAudioSample) {
        array = MakeByteArray(event.bytes);
        buffer.vt = VT_ARRAY | VT_UI1;
        buffer.parray = array;
        args[5].vt = VT_I4; args[5].lVal = 1;
        args[4].vt = VT_I4; args[4].lVal = sequence;
        args[3].vt = VT_I4; args[3].lVal = event.sampleType;
        // Grows with the sequence number: the first event carries 10000000, the third 30000000.
        // The next argument is the same for each sample.
        args[2].vt = VT_UI8; args[2].ullVal = 10000000ull * static_cast<ULONGLONG>(sequence);
        args[1].vt = VT_UI8; args[1].ullVal = 400000ull;
        if (how == SampleArgument::ByValue) {
            // This copies the VARIANT structure but not the array, so buffer and args[0] point to
            // the same SAFEARRAY and it must be destroyed only once.
            args[0] = buffer;
        } else {
            // Here the sink gets a pointer to buffer and could change it in place, which is why
            // the check after the call looks at buffer and not at args[0] alone.
            args[0].vt = VT_BYREF | VT_VARIANT;
            args[0].pvarVal = &buffer;
        }
        params.cArgs = 6;
    } else if (event.id == mediaparser::kEventError) {
        args[0].vt = VT_I4;
        args[0].lVal = event.errorCode;
        params.cArgs = 1;
    } else {
        // Arguments are stored backwards, so args[7] is the first parameter the sink sees and the
        // string in args[0] is the last.
        args[7].vt = VT_I4; args[7].lVal = 1;
        args[6].vt = VT_UI8; args[6].ullVal = 1;
        args[5].vt = VT_UI4; args[5].ulVal = 2;
        args[4].vt = VT_I2; args[4].iVal = 3;
        args[3].vt = VT_UI4; args[3].ulVal = 4;
        args[2].vt = VT_I2; args[2].iVal = 5;
        args[1].vt = VT_BOOL; args[1].boolVal = VARIANT_TRUE;
        args[0].vt = VT_BSTR; args[0].bstrVal = SysAllocString(L"trigger");
        params.cArgs = 8;
    }

    EXCEPINFO info = {};
    UINT argError = 0;
    const HRESULT hr = sink->Invoke(event.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                                    &info, &argError);
    // A sink that raises an exception hands over these strings. The structure was zeroed before
    // the call and SysFreeString accepts null, so no test is needed when none were set.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);

    if (array) {
        // The array counts as untouched only if the type and the pointer are what was sent and,
        // when passed by reference, the argument still points at buffer.
        const VARIANT& after = how == SampleArgument::ByValue ? args[0] : buffer;
        const bool intact = after.vt == (VT_ARRAY | VT_UI1) && after.parray == array &&
                            (how == SampleArgument::ByValue ||
                             (args[0].vt == (VT_BYREF | VT_VARIANT) && args[0].pvarVal == &buffer));
        // A sink that kept or freed the array owns it now; freeing it again
        // would hide the fault behind a crash.
        if (intact) SafeArrayDestroy(array);
        else *variantChanged = true;
    } else {
        // Frees the trigger's string; for the plain numbers VariantClear has nothing to free.
        for (UINT i = 0; i < params.cArgs; ++i) VariantClear(&args[i]);
    }
    return hr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The component object

class FakeObject final : public IDispatch, public IConnectionPointContainer {
public:
    // The object starts with one reference, which belongs to its creator, and enters the list that
    // FireNow walks.
    explicit FakeObject(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)), m_point(this) {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->instances.push_back(this);
    }

    // IUnknown
    HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown is reachable through both base classes. Going through IDispatch each time gives
        // the same pointer for each request, which COM needs for comparing object identity.
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *out = static_cast<IConnectionPointContainer*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(++m_ref); }
    ULONG __stdcall Release() override {
        const LONG left = --m_ref;
        // The last Release runs the destructor on the calling thread, and that joins the delivery
        // thread. It must therefore not come from the delivery thread itself.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT __stdcall GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    // No name is ever resolved, so a client has to call by fixed DISPID.
    HRESULT __stdcall GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT __stdcall Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* info, UINT* argError) override;

    // IConnectionPointContainer
    HRESULT __stdcall EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT __stdcall FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != mediaparser::kEventsIid) return CONNECT_E_NOCONNECTION;
        *out = &m_point;
        // The point shares the object's reference count, so this reference keeps the whole object
        // alive.
        m_point.AddRef();
        return S_OK;
    }

    // Fires the events at every advised sink from a thread of ours and waits
    // for it. Returns the number of sink calls.
    int FireAndWait(const std::vector<FakeEvent>& events, std::chrono::milliseconds interval) {
        // Fire expects a stop flag; this one stays false, so the delivery runs through all events.
        // The lambda may capture locals by reference because join comes before they go out of
        // scope.
        std::atomic<bool> never{false};
        int calls = 0;
        std::thread thread([&] { calls = Fire(events, interval, never); });
        thread.join();
        return calls;
    }

private:
    // Forwards everything to the owner and has no count of its own. Its QueryInterface does not
    // lead to the owner's interfaces; a client gets back to the object through
    // GetConnectionPointContainer.
    class ConnectionPoint : public IConnectionPoint {
    public:
        explicit ConnectionPoint(FakeObject* owner) : m_owner(owner) {}

        HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
                *out = static_cast<IConnectionPoint*>(this);
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // The point lives inside the component and keeps it alive.
        ULONG __stdcall AddRef() override { return m_owner->AddRef(); }
        ULONG __stdcall Release() override { return m_owner->Release(); }

        HRESULT __stdcall GetConnectionInterface(IID* iid) override {
            if (!iid) return E_POINTER;
            *iid = mediaparser::kEventsIid;
            return S_OK;
        }
        HRESULT __stdcall GetConnectionPointContainer(IConnectionPointContainer** out) override {
            if (!out) return E_POINTER;
            *out = m_owner;
            m_owner->AddRef();
            return S_OK;
        }
        HRESULT __stdcall Advise(IUnknown* sink, DWORD* cookie) override { return m_owner->Advise(sink, cookie); }
        HRESULT __stdcall Unadvise(DWORD cookie) override { return m_owner->Unadvise(cookie); }
        HRESULT __stdcall EnumConnections(IEnumConnections** out) override {
            if (out) *out = nullptr;
            return E_NOTIMPL;
        }

    private:
        FakeObject* m_owner;
    };

    // Private, so that only Release can destroy the object. The delivery thread is ended first,
    // because it uses the sink list and the mutexes that are about to go away.
    ~FakeObject() {
        EndDelivery();
        // Sinks are collected under the lock and released after it, since Release runs the sink's
        // own code, which should not run while a mutex is held.
        std::vector<IDispatch*> leftovers;
        {
            std::lock_guard<std::mutex> lock(m_sinkMutex);
            for (IDispatch*& sink : m_sinks)
                if (sink) leftovers.push_back(std::exchange(sink, nullptr));
        }
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->advised -= static_cast<int>(leftovers.size());
            m_shared->instances.erase(
                std::remove(m_shared->instances.begin(), m_shared->instances.end(), this),
                m_shared->instances.end());
            m_shared->log.push_back("release");
        }
        // A component that goes away still connected lets its sinks go, as a
        // real one would.
        for (IDispatch* sink : leftovers) sink->Release();
    }

    // The attempt is logged even when the script refuses it. The QueryInterface result is kept as
    // the reference that Unadvise or the destructor later releases.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) {
        if (!cookie) return E_POINTER;
        *cookie = 0;
        if (!sink) return E_POINTER;
        HRESULT scripted = S_OK;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->log.push_back("advise");
            if (m_shared->script) scripted = m_shared->script->adviseResult;
        }
        if (FAILED(scripted)) return scripted;
        IDispatch* events = nullptr;
        if (FAILED(sink->QueryInterface(mediaparser::kEventsIid, reinterpret_cast<void**>(&events))) || !events)
            return CONNECT_E_CANNOTCONNECT;
        std::lock_guard<std::mutex> lock(m_sinkMutex);
        // The first free slot is reused before the list grows. With slots 0 and 2 taken and 1
        // free, the new sink goes into slot 1 and gets cookie 2; the offset of one keeps 0 free as
        // the invalid cookie.
        size_t slot = 0;
        while (slot < m_sinks.size() && m_sinks[slot]) ++slot;
        if (slot == m_sinks.size()) {
            m_sinks.push_back(nullptr);
            m_inFlight.push_back(0);
        }
        m_sinks[slot] = events;
        *cookie = static_cast<DWORD>(slot + 1);
        // The only place that holds both mutexes at once, the sink mutex first. Code that nests
        // them the other way round could deadlock with this.
        std::lock_guard<std::mutex> sharedLock(m_shared->mutex);
        ++m_shared->advised;
        return S_OK;
    }

    // Empties the slot first, so later events skip the sink, then waits for calls already under
    // way. The wait releases the mutex, which lets Fire count them down. A sink must not call this
    // from inside its own event, because its call would never be counted as finished. An unknown
    // cookie is logged too, then rejected.
    HRESULT Unadvise(DWORD cookie) {
        m_shared->Log("unadvise");
        IDispatch* sink = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_sinkMutex);
            if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1]) return CONNECT_E_NOCONNECTION;
            const size_t slot = cookie - 1;
            sink = std::exchange(m_sinks[slot], nullptr);
            // The caller may free the sink as soon as we return.
            m_idle.wait(lock, [&] { return m_inFlight[slot] == 0; });
        }
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            --m_shared->advised;
        }
        // Drops the reference taken by Advise, after both locks have been released.
        sink->Release();
        return S_OK;
    }

    // Delivers events to the sinks advised at the moment of each event; the
    // list is copied and each sink held under the lock, called outside it.
    int Fire(const std::vector<FakeEvent>& events, std::chrono::milliseconds interval, const std::atomic<bool>& stop) {
        // Runs on a new thread each time, from FireAndWait or StartDelivery, so that thread has to
        // enter COM itself and leave it before it ends.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        int calls = 0;
        // Restarts with each delivery, so the first event of each call to Fire has sequence number
        // 1.
        long sequence = 0;
        for (const FakeEvent& event : events) {
            // The interval passes before each event, the first included, in steps of 5 ms so that
            // a stop request is noticed early. An interval of 12 gives three sleeps, at 0, 5 and
            // 10; an interval of 0 gives none.
            for (auto waited = std::chrono::milliseconds(0); waited < interval && !stop;
                 waited += std::chrono::milliseconds(5))
                Sleep(5);
            if (stop) break;
            ++sequence;
            std::vector<std::pair<size_t, IDispatch*>> targets;
            {
                std::lock_guard<std::mutex> lock(m_sinkMutex);
                for (size_t slot = 0; slot < m_sinks.size(); ++slot) {
                    if (!m_sinks[slot]) continue;
                    m_sinks[slot]->AddRef();
                    // The count is raised under the same lock that reads the slot, so Unadvise
                    // either empties the slot before this or sees the call as pending.
                    ++m_inFlight[slot];
                    targets.emplace_back(slot, m_sinks[slot]);
                }
            }
            // Read anew for each event, so a change in the script applies from the next event on.
            // Without a script the sample goes by value.
            SampleArgument how = SampleArgument::ByValue;
            {
                std::lock_guard<std::mutex> lock(m_shared->mutex);
                if (m_shared->script) how = m_shared->script->sampleArgument;
            }
            for (auto& [slot, sink] : targets) {
                bool changed = false;
                const HRESULT hr = InvokeEvent(sink, event, sequence, how, &changed);
                // Released before the in-flight count drops, so that once Unadvise returns this
                // thread no longer holds a reference to the sink.
                sink->Release();
                ++calls;
                {
                    std::lock_guard<std::mutex> lock(m_shared->mutex);
                    ++m_shared->eventCalls;
                    m_shared->eventResults.push_back(hr);
                    if (changed) ++m_shared->variantsChanged;
                }
                std::lock_guard<std::mutex> lock(m_sinkMutex);
                --m_inFlight[slot];
                m_idle.notify_all();
            }
        }
        CoUninitialize();
        return calls;
    }

    // An earlier delivery is ended first, because assigning to a std::thread that is still
    // joinable terminates the program. Only then is the stop flag reset, or the old thread could
    // miss it. The events are copied into the thread, so the script may change its list meanwhile.
    void StartDelivery(const std::vector<FakeEvent>& events, std::chrono::milliseconds interval) {
        EndDelivery();
        m_stop = false;
        m_delivery = std::thread([this, events, interval] { Fire(events, interval, m_stop); });
    }

    // Waits for a sink call in progress to return; remaining events are dropped. The joinable test
    // lets it be called when nothing was started or when the thread was already joined.
    void EndDelivery() {
        m_stop = true;
        if (m_delivery.joinable()) m_delivery.join();
    }

    // A state set in the script wins. Otherwise started outranks connected, so after Connect,
    // Start and Stop the answer is kStateCanStart again, as Stop clears only m_started.
    long CurrentState(const FakeMediaParser& script) const {
        if (script.state) return *script.state;
        if (m_started) return mediaparser::kStateCanStop;
        if (m_connected) return mediaparser::kStateCanStart;
        return 0;
    }

    std::atomic<LONG> m_ref{1};
    std::shared_ptr<Shared> m_shared;
    ConnectionPoint m_point;
    bool m_connected = false;
    bool m_started = false;
    std::thread m_delivery;
    std::atomic<bool> m_stop{false};
    std::mutex m_sinkMutex;
    std::condition_variable m_idle;
    std::vector<IDispatch*> m_sinks;  // slot = cookie - 1; null = free slot
    // Number of calls under way per slot, with the same index as m_sinks. Both grow together in
    // Advise and never shrink, so cookies and slot numbers stay valid; m_sinkMutex guards both.
    std::vector<int> m_inFlight;
};

namespace {

// Exact match: a by-reference argument of another type, even a related integer type, is refused.
bool IsByRef(const VARIANT& v, VARTYPE type) { return v.vt == (VT_BYREF | type); }

// For example, id 5 with the text abc gives "put 5 abc". It runs before Invoke has checked the
// arguments, so it tests for null, count and type itself and logs a marker when they do not fit.
std::string PutEntry(DISPID id, const DISPPARAMS* params) {
    char head[32];
    std::snprintf(head, sizeof head, "put %ld ", static_cast<long>(id));
    if (!params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return std::string(head) + "<not a BSTR>";
    const BSTR text = params->rgvarg[0].bstrVal;
    return head + Narrow(text, static_cast<int>(SysStringLen(text)));
}

}  // namespace

// Each call is logged first, then a scripted failure is applied, and only then are the arguments
// checked. A call made to fail thus still shows in the log and returns the scripted code whatever
// its arguments.
HRESULT FakeObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                           UINT* argError) {
    const bool isPut = id == mediaparser::kDispMediaUrl || id == mediaparser::kDispUserName ||
                       id == mediaparser::kDispPassword;
    std::string entry;
    if (isPut) entry = PutEntry(id, params);
    else if (id == mediaparser::kDispState) entry = "get 9";
    else entry = "invoke " + std::to_string(id);

    Failure failure;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->log.push_back(entry);
    // Used below after the lock is released, so the script has to outlive any call in progress.
    // Once it is gone, calls return E_UNEXPECTED.
    FakeMediaParser* script = m_shared->script;
    if (!script) return E_UNEXPECTED;
    if (auto found = m_shared->failures.find(id); found != m_shared->failures.end()) failure = found->second;
    // Must be released here: events fired during Connect or Start take this mutex on another
    // thread while this one waits, and the property puts below lock it again themselves.
    lock.unlock();

    if (failure.hr == DISP_E_EXCEPTION) {
        if (info) {
            *info = EXCEPINFO{};
            // In the deferred case the client gets only the function pointer and must call it to
            // obtain the text; otherwise the strings are filled in at once and belong to the
            // client.
            if (failure.deferred) {
                std::lock_guard<std::mutex> deferredLock(g_deferredMutex);
                g_deferred = failure;
                info->pfnDeferredFillIn = FillDeferredException;
            } else {
                info->bstrSource = SysAllocString(L"FakeMediaParser");
                info->bstrDescription =
                    SysAllocStringLen(failure.description.data(), static_cast<UINT>(failure.description.size()));
                info->scode = failure.scode;
            }
        }
        return DISP_E_EXCEPTION;
    }
    if (FAILED(failure.hr)) return failure.hr;
    if (!params) return E_INVALIDARG;

    auto expectArgs = [&](UINT count) -> HRESULT {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != count) return DISP_E_BADPARAMCOUNT;
        return S_OK;
    };
    // The position reported is the index in rgvarg, which is reversed: for the three arguments of
    // Connect, 2 means the first and 0 the last.
    auto mismatch = [&](UINT position) {
        if (argError) *argError = position;
        return DISP_E_TYPEMISMATCH;
    };

    switch (id) {
    case mediaparser::kDispConnect: {
        if (HRESULT hr = expectArgs(3); FAILED(hr)) return hr;
        VARIANT* args = params->rgvarg;  // reverse order
        if (!IsByRef(args[2], VT_I4)) return mismatch(2);
        if (!IsByRef(args[1], VT_I4)) return mismatch(1);
        if (!IsByRef(args[0], VT_VARIANT)) return mismatch(0);
        script->connectArgument1 = *args[2].plVal;
        script->connectArgument2 = *args[1].plVal;
        VARIANT* out = args[0].pvarVal;
        // Frees what the client's VARIANT held, so it must arrive initialised. If the shape is
        // none of the three below, it stays empty.
        VariantClear(out);
        if (script->mediaTypeShape == MediaTypeShape::Bytes) {
            out->parray = MakeByteArray(script->mediaType);
            out->vt = VT_ARRAY | VT_UI1;
        } else if (script->mediaTypeShape == MediaTypeShape::TwoDimensional) {
            // Same number of elements as the byte form but spread over two dimensions: a media
            // type of 88 bytes becomes 1 by 88. The elements are not filled in.
            SAFEARRAYBOUND bounds[2] = {{1, 0}, {static_cast<ULONG>(script->mediaType.size()), 0}};
            out->parray = SafeArrayCreate(VT_UI1, 2, bounds);
            out->vt = VT_ARRAY | VT_UI1;
        } else if (script->mediaTypeShape == MediaTypeShape::Longs) {
            // One 32-bit element per byte, so the element count matches the byte form while the
            // element type and total size do not.
            out->parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(script->mediaType.size()));
            long* data = nullptr;
            if (out->parray && SUCCEEDED(SafeArrayAccessData(out->parray, reinterpret_cast<void**>(&data)))) {
                for (size_t i = 0; i < script->mediaType.size(); ++i) data[i] = script->mediaType[i];
                SafeArrayUnaccessData(out->parray);
            }
            out->vt = VT_ARRAY | VT_I4;
        }
        // Set before events are fired, so a sink that asks for the state during Connect already
        // sees the connected one. Firing here blocks Connect until each sink has returned.
        m_connected = true;
        if (script->fireAt == FireAt::DuringConnect) FireAndWait(script->events, script->eventInterval);
        return S_OK;
    }
    case mediaparser::kDispPictureSize: {
        if (HRESULT hr = expectArgs(2); FAILED(hr)) return hr;
        if (!IsByRef(params->rgvarg[1], VT_I4)) return mismatch(1);
        if (!IsByRef(params->rgvarg[0], VT_I4)) return mismatch(0);
        *params->rgvarg[1].plVal = script->pictureWidth;
        *params->rgvarg[0].plVal = script->pictureHeight;
        return S_OK;
    }
    case mediaparser::kDispStart: {
        if (HRESULT hr = expectArgs(0); FAILED(hr)) return hr;
        m_started = true;
        // DuringStart returns only after the sinks have handled all events; AfterStart returns at
        // once and delivers in the background. With other settings Start fires nothing.
        if (script->fireAt == FireAt::DuringStart) FireAndWait(script->events, script->eventInterval);
        else if (script->fireAt == FireAt::AfterStart) StartDelivery(script->events, script->eventInterval);
        return S_OK;
    }
    case mediaparser::kDispStop: {
        if (HRESULT hr = expectArgs(0); FAILED(hr)) return hr;
        // Joins the background thread before the state changes, so none of its events arrive after
        // Stop has returned. A sink must not call Stop from such an event, as the thread would
        // wait for itself.
        EndDelivery();
        m_started = false;
        return S_OK;
    }
    case mediaparser::kDispMediaUrl:
    case mediaparser::kDispUserName:
    case mediaparser::kDispPassword: {
        if (!(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) return DISP_E_MEMBERNOTFOUND;
        // A property put through IDispatch passes its value as a named argument with this special
        // DISPID; without it the call is rejected.
        if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (params->rgvarg[0].vt != VT_BSTR) return mismatch(0);
        const BSTR text = params->rgvarg[0].bstrVal;
        std::lock_guard<std::mutex> putLock(m_shared->mutex);
        // A null BSTR is a valid empty string and has length 0. Taking the length from the BSTR
        // keeps embedded nulls. Only the latest value per property is kept.
        m_shared->puts[id] = std::wstring(text ? text : L"", SysStringLen(text));
        return S_OK;
    }
    case mediaparser::kDispState: {
        if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
        if (!result) return E_INVALIDARG;
        VariantInit(result);
        // Lets a test return the state as a string, to see how the client copes with a type other
        // than the usual VT_I4.
        if (script->stateAsText) {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(script->stateAsText->c_str());
        } else {
            result->vt = VT_I4;
            result->lVal = CurrentState(*script);
        }
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---------------------------------------------------------------------------
// Class factory

namespace {

class FakeFactory final : public IClassFactory {
public:
    explicit FakeFactory(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return static_cast<ULONG>(++m_ref); }
    ULONG __stdcall Release() override {
        const LONG left = --m_ref;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // A refusal by the script is logged as such and creates no object. Aggregation is rejected
    // before anything is logged.
    HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        HRESULT scripted = S_OK;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->script) scripted = m_shared->script->createResult;
            m_shared->log.push_back(FAILED(scripted) ? "create refused" : "create");
        }
        if (FAILED(scripted)) return scripted;
        // The new object has one reference, QueryInterface makes it two and Release leaves one for
        // the client. If the interface is not supported, Release brings the count to zero and
        // deletes the object, which logs "release".
        FakeObject* object = new FakeObject(m_shared);
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT __stdcall LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<LONG> m_ref{1};
    std::shared_ptr<Shared> m_shared;
};

}  // namespace

// ---------------------------------------------------------------------------
// Script

FakeMediaParser::FakeMediaParser() : m_shared(std::make_shared<Shared>()) { m_shared->script = this; }

// Detaches the script under the mutex; objects that live on find null and fall back to their
// defaults.
FakeMediaParser::~FakeMediaParser() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->script = nullptr;
}

// Replaces any earlier failure for this DISPID and stays in force for each following call until
// ClearFailures.
void FakeMediaParser::Raise(DISPID dispid, const std::wstring& description, HRESULT scode, bool deferred) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->failures[dispid] = Failure{DISP_E_EXCEPTION, description, scode, deferred};
}

// Returns a bare HRESULT without exception details. A success code lets the call proceed as
// normal.
void FakeMediaParser::Fail(DISPID dispid, HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->failures[dispid] = Failure{hr, {}, E_FAIL, false};
}

void FakeMediaParser::ClearFailures() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->failures.clear();
}

// Serves the instances one after another, each with its own numbering from 1. The result adds up
// sink calls: three events to two instances with one sink each give 6.
int FakeMediaParser::FireNow(const std::vector<FakeEvent>& toFire) {
    // The instances are held while they fire, so that one released meanwhile
    // by its client outlives the delivery.
    std::vector<FakeObject*> targets;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (FakeObject* object : m_shared->instances) {
            object->AddRef();
            targets.push_back(object);
        }
    }
    int calls = 0;
    for (FakeObject* object : targets) calls += object->FireAndWait(toFire, std::chrono::milliseconds(0));
    // Done without the shared mutex, because the last Release runs the destructor, which locks it.
    for (FakeObject* object : targets) object->Release();
    return calls;
}

// Returns a copy, so the caller can examine it while other threads go on logging.
std::vector<std::string> FakeMediaParser::Log() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->log;
}

std::string FakeMediaParser::LogText() const {
    std::string text;
    for (const std::string& entry : Log()) {
        if (!text.empty()) text += '\n';
        text += entry;
    }
    return text;
}

void FakeMediaParser::ClearLog() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->log.clear();
}

// No value means the property was never put; an empty string means it was put as empty text.
std::optional<std::wstring> FakeMediaParser::LastPut(DISPID dispid) const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    auto found = m_shared->puts.find(dispid);
    if (found == m_shared->puts.end()) return std::nullopt;
    return found->second;
}

int FakeMediaParser::LiveInstances() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return static_cast<int>(m_shared->instances.size());
}

int FakeMediaParser::AdvisedSinks() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->advised;
}

// Counts calls, not events: one event sent to two sinks adds 2. EventResults has one entry for
// each of these calls, in the order they finished.
int FakeMediaParser::EventCallsMade() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->eventCalls;
}

std::vector<HRESULT> FakeMediaParser::EventResults() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->eventResults;
}

int FakeMediaParser::SampleVariantsChanged() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->variantsChanged;
}

// ---------------------------------------------------------------------------
// Registration

namespace {

// The braced text of a GUID takes 38 characters plus the terminator, so 64 is ample.
std::wstring ClsidText(const CLSID& clsid) {
    wchar_t text[64] = {};
    StringFromGUID2(clsid, text, 64);
    return text;
}

// Gives no value when the default value is missing or is not a REG_SZ.
std::optional<std::wstring> ReadDefaultValue(HKEY key) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // The registry size is in bytes and the stored text may lack a terminator, hence one extra
    // character. A GUID of 38 characters stored with its null takes 78 bytes, giving a buffer of
    // 40; the resize below cuts it back to 38.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

// Creates the key and any missing parents. The size written includes the terminator: 78 bytes for
// 38 characters. Writing under HKEY_LOCAL_MACHINE needs the matching rights; if the key cannot be
// opened, nothing is written.
void WriteClsid(const std::wstring& progIdKey, const std::wstring& clsid) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (progIdKey + L"\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                   static_cast<DWORD>((clsid.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

}  // namespace

// Records whether the ProgID key, its CLSID subkey and that subkey's value existed, all before
// changing anything, because the destructor relies on them to restore the earlier state.
ScopedProgId::ScopedProgId(const wchar_t* progId, const CLSID* clsid)
    : m_progId(std::wstring(L"Software\\Classes\\") + progId) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_progId.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        m_hadKey = true;
        RegCloseKey(key);
    }
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (m_progId + L"\\CLSID").c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        m_hadClsidKey = true;
        m_previousClsid = ReadDefaultValue(key);
        RegCloseKey(key);
    }
    // A null clsid removes the subkey, so that the ProgID looks unregistered for the lifetime of
    // this object.
    if (clsid) WriteClsid(m_progId, ClsidText(*clsid));
    else RegDeleteTreeW(HKEY_LOCAL_MACHINE, (m_progId + L"\\CLSID").c_str());
}

// Removes only what was not there before: the whole ProgID key, or just the CLSID subkey. If the
// subkey existed, it is rebuilt with its old text.
ScopedProgId::~ScopedProgId() {
    if (!m_hadKey) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_progId.c_str());
    } else if (!m_hadClsidKey) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (m_progId + L"\\CLSID").c_str());
    } else {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (m_progId + L"\\CLSID").c_str());
        if (m_previousClsid) WriteClsid(m_progId, *m_previousClsid);
        else {
            // The subkey existed without a readable text value, so it is recreated empty.
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (m_progId + L"\\CLSID").c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, &key, nullptr) == ERROR_SUCCESS)
                RegCloseKey(key);
        }
    }
}

// COM is initialised before the other steps because class registration needs it. The result is
// kept, since only a successful call, S_FALSE included, may be balanced by CoUninitialize.
FakeMediaParserRegistration::FakeMediaParserRegistration(FakeMediaParser& script)
    : m_initResult(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    m_factory = new FakeFactory(script.shared());
    // Makes the factory available to activation by CLSID within this process, with no DLL to load.
    // COM takes its own reference; the one from new stays with this object.
    m_registerResult = CoRegisterClassObject(kFakeMediaParserClsid, m_factory, CLSCTX_INPROC_SERVER,
                                             REGCLS_MULTIPLEUSE, &m_cookie);
    // Comes last, so the ProgID leads to the fake CLSID only once its factory has been registered.
    m_progId = std::make_unique<ScopedProgId>(mediaparser::kProgIdW, &kFakeMediaParserClsid);
}

FakeMediaParserRegistration::~FakeMediaParserRegistration() {
    // Undone in reverse order: the ProgID is restored first, so that no new lookup reaches a class
    // being revoked, and COM is left last because the revocation needs it.
    m_progId.reset();
    if (SUCCEEDED(m_registerResult)) CoRevokeClassObject(m_cookie);
    m_factory->Release();
    if (SUCCEEDED(m_initResult)) CoUninitialize();
}

}  // namespace lvptest
