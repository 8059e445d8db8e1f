#include "component/com/MediaParser.h"

#include "component/com/Module.h"
#include "component/net/Errors.h"
#include "component/net/SessionFactory.h"
#include "mediaparser/MediaParserIds.h"

#include <olectl.h>
#include <oleauto.h>

#include <cstring>
#include <new>
#include <vector>

namespace mediaparser_com {

namespace {

using net::Fail;
using net::StreamError;

// How long Start waits for the first usable sample to be delivered. Connect
// has proven a whole picture, so what is left to wait for is at most the rest
// of the camera's intra period (a session that joined between intra pictures,
// a second session inside connect): long GOPs of 2 to 4 s are common. A
// caller that polls after Start (the capture tool, every 100 ms) would
// otherwise meet the intra picture and the predicted ones right behind it in
// one poll, and keep the last of them rather than the picture that decodes
// alone. A camera that sends nothing usable within this still gets its Start
// back, and its samples go on arriving afterwards.
constexpr std::chrono::milliseconds kStartWaitBound{net::kPhaseMs};

// Decides which samples end the wait in Start; the others are still fired to the sinks.
bool IsUsable(const net::Sample& sample) {
    return sample.type != mediaparser::kSampleConfigOnly && sample.type != mediaparser::kSampleDamaged;
}

struct MemberName {
    const wchar_t* name;
    DISPID id;
};

// Readable names for callers that bind late by name.
const MemberName kMemberNames[] = {
    {L"Connect", mediaparser::kDispConnect},
    {L"GetPictureSize", mediaparser::kDispPictureSize},
    {L"Start", mediaparser::kDispStart},
    {L"Stop", mediaparser::kDispStop},
    {L"MediaURL", mediaparser::kDispMediaUrl},
    {L"MediaUsername", mediaparser::kDispUserName},
    {L"MediaPassword", mediaparser::kDispPassword},
    {L"State", mediaparser::kDispState},
    {nullptr, 0},
};

// Argument `index` in the order the member declares them (DISPPARAMS holds them reversed).
VARIANT* Argument(DISPPARAMS* params, UINT index) { return &params->rgvarg[params->cArgs - 1 - index]; }

// A VT_BYREF|VT_I4, or a VT_BYREF|VT_VARIANT that we may fill with a VT_I4.
bool CanStoreLong(const VARIANT* target) {
    return (target->vt == (VT_BYREF | VT_I4) && target->plVal) || (target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal);
}

void StoreLong(VARIANT* target, long value) {
    if (target->vt == (VT_BYREF | VT_I4) && target->plVal) {
        *target->plVal = value;
    } else if (target->vt == (VT_BYREF | VT_VARIANT) && target->pvarVal) {
        // An [out] VARIANT holds whatever was in that memory: initialised,
        // never cleared (clearing garbage frees pointers that are none).
        ::VariantInit(target->pvarVal);
        target->pvarVal->vt = VT_I4;
        target->pvarVal->lVal = value;
    } else {
        Fail(mediaparser::kErrBadArgument, "an argument is not a reference to a 32-bit integer");
    }
}

std::string Utf8FromWide(const wchar_t* text, UINT length) {
    // A null BSTR arrives here with length 0 and leaves before the conversion, which treats a zero
    // length as an error.
    if (length == 0) return {};
    // The first call measures and the second converts. Bytes can outnumber characters: the single
    // character U+00E9 gives a size of 2. As the length is passed, no terminator is counted.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size, nullptr, nullptr);
    return out;
}

BSTR BstrFromUtf8(const std::string& text) {
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // A null source only reserves room for the characters and a terminator. If this fails, the
    // null result leaves the exception without a description.
    BSTR out = ::SysAllocStringLen(nullptr, static_cast<UINT>(size));
    if (out) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out, size);
    return out;
}

// Overwrites the characters before the length is dropped, because clear alone would leave them in
// the string's memory.
void Wipe(std::string& secret) {
    if (!secret.empty()) SecureZeroMemory(&secret[0], secret.size());
    secret.clear();
}

// The strings placed in EXCEPINFO belong to the caller, who frees them. A caller that passes no
// EXCEPINFO learns only that an exception occurred, not its code.
HRESULT RaiseException(EXCEPINFO* exception, HRESULT code, const std::string& description) {
    if (exception) {
        *exception = EXCEPINFO{};
        exception->bstrSource = ::SysAllocString(mediaparser::kProgIdW);
        exception->bstrDescription = BstrFromUtf8(description);
        exception->scode = code;
    }
    return DISP_E_EXCEPTION;
}

}  // namespace

// --- ConnectionPoint ---------------------------------------------------------

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// The connection point lives inside the parser and has no count of its own: a client that holds
// only this interface keeps the whole parser alive. FindConnectionPoint relies on this when it
// adds its reference to the parser.
STDMETHODIMP_(ULONG) ConnectionPoint::AddRef() { return m_owner.AddRef(); }
STDMETHODIMP_(ULONG) ConnectionPoint::Release() { return m_owner.Release(); }

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = mediaparser::kEventsIid;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    *container = &m_owner;
    m_owner.AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) { return m_owner.Gate().Advise(sink, cookie); }
STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) { return m_owner.Gate().Unadvise(cookie); }

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
}

// --- MediaParser: identity ---------------------------------------------------

MediaParser::MediaParser() : m_point(*this), m_delivery(std::make_shared<Delivery>()) { ModuleAddRef(); }

// EndDelivery goes first because it moves the current session to m_ending, where CloseEnding then
// closes it. The module count is given back last.
MediaParser::~MediaParser() {
    EndDelivery();
    CloseEnding();
    Wipe(m_password);
    ModuleRelease();
}

STDMETHODIMP MediaParser::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // IUnknown is answered through the IDispatch base each time, since COM compares objects by
    // this pointer and the class inherits IUnknown along more than one path.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) MediaParser::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) MediaParser::Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP MediaParser::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (points) *points = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP MediaParser::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
    if (!point) return E_POINTER;
    if (!IsEqualIID(iid, mediaparser::kEventsIid)) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *point = &m_point;
    AddRef();
    return S_OK;
}

// --- MediaParser: IDispatch --------------------------------------------------

STDMETHODIMP MediaParser::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP MediaParser::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP MediaParser::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    // Only the first name can be a member; the rest would be argument names. Asked for "start" and
    // "x", this fills in the id of Start and DISPID_UNKNOWN and returns DISP_E_UNKNOWNNAME, with
    // the first id still set. Case is ignored.
    ids[0] = DISPID_UNKNOWN;
    for (const MemberName* member = kMemberNames; member->name; ++member)
        if (names[0] && _wcsicmp(names[0], member->name) == 0) ids[0] = member->id;
    if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // No member takes named arguments.
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

STDMETHODIMP MediaParser::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* exception, UINT* badArgument) {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!params) return E_POINTER;
    if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
    const bool method = (flags & DISPATCH_METHOD) != 0;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
    auto expectArgs = [&](UINT n) { return params->cArgs == n; };

    try {
        switch (id) {
        case mediaparser::kDispConnect:
            if (!method) return DISP_E_MEMBERNOTFOUND;
            if (!expectArgs(3)) return DISP_E_BADPARAMCOUNT;
            Connect(Argument(params, 0), Argument(params, 1), Argument(params, 2));
            return S_OK;
        case mediaparser::kDispPictureSize:
            if (!method) return DISP_E_MEMBERNOTFOUND;
            if (!expectArgs(2)) return DISP_E_BADPARAMCOUNT;
            PictureSize(Argument(params, 0), Argument(params, 1));
            return S_OK;
        case mediaparser::kDispStart:
        case mediaparser::kDispStop:
            if (!method) return DISP_E_MEMBERNOTFOUND;
            if (!expectArgs(0)) return DISP_E_BADPARAMCOUNT;
            if (id == mediaparser::kDispStart) Start();
            else Stop();
            return S_OK;
        case mediaparser::kDispMediaUrl:
        case mediaparser::kDispUserName:
        case mediaparser::kDispPassword: {
            if (!put) return DISP_E_MEMBERNOTFOUND;
            if (!expectArgs(1)) return DISP_E_BADPARAMCOUNT;
            VARIANT text;
            ::VariantInit(&text);
            const HRESULT hr = ::VariantChangeType(&text, Argument(params, 0), 0, VT_BSTR);
            if (FAILED(hr)) {
                if (badArgument) *badArgument = 0;
                return DISP_E_TYPEMISMATCH;
            }
            std::string value = Utf8FromWide(text.bstrVal, ::SysStringLen(text.bstrVal));
            if (id == mediaparser::kDispPassword && text.bstrVal)
                SecureZeroMemory(text.bstrVal, ::SysStringByteLen(text.bstrVal));
            ::VariantClear(&text);
            std::lock_guard<std::mutex> lock(m_callLock);
            if (id == mediaparser::kDispMediaUrl) m_url = std::move(value);
            else if (id == mediaparser::kDispUserName) m_user = std::move(value);
            else {
                Wipe(m_password);
                m_password = std::move(value);
            }
            return S_OK;
        }
        case mediaparser::kDispState:
            if (!get) return DISP_E_MEMBERNOTFOUND;
            if (!expectArgs(0)) return DISP_E_BADPARAMCOUNT;
            if (result) {
                ::VariantInit(result);  // [out]: as StoreLong's
                result->vt = VT_I4;
                result->lVal = State();
            }
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    } catch (const StreamError& error) {
        return RaiseException(exception, error.code(), error.what());
    } catch (const std::bad_alloc&) {
        return RaiseException(exception, mediaparser::kErrSystem, "out of memory");
    } catch (const std::exception& error) {
        return RaiseException(exception, mediaparser::kErrInternal, std::string("internal error: ") + error.what());
    } catch (...) {
        return RaiseException(exception, mediaparser::kErrInternal, "internal error");
    }
}

// --- MediaParser: members ----------------------------------------------------

long MediaParser::State() const {
    // Reads the atomic phase without the call lock, so it answers even while another thread is
    // inside Connect or Stop. A stopped or failed stream yields 0: it can neither start nor stop.
    switch (static_cast<Phase>(m_delivery->phase.load())) {
    case Phase::Connected: return mediaparser::kStateCanStart;
    case Phase::Delivering: return mediaparser::kStateCanStop;
    default: return 0;
    }
}

bool MediaParser::OnDeliveryThread() const {
    // The worker stores its id on entry and puts 0 back before it ends, so a later thread that
    // gets the same id is not mistaken for it. Callers use the answer to avoid waiting for
    // themselves.
    const DWORD worker = m_delivery->workerThreadId.load();
    return worker != 0 && worker == ::GetCurrentThreadId();
}

void MediaParser::CloseEnding() noexcept {
    // Finishes the sessions that EndDelivery has only begun to close; they collect in m_ending
    // until the next Connect or the destructor.
    for (const std::shared_ptr<net::StreamSession>& session : m_ending) session->Close();
    m_ending.clear();
}

void MediaParser::Connect(VARIANT* codec, VARIANT* size, VARIANT* mediaType) {
    if (OnDeliveryThread()) Fail(mediaparser::kErrBadState, "connect cannot be called from inside an event");
    std::lock_guard<std::mutex> lifecycle(m_lifecycleLock);
    const Phase phase = static_cast<Phase>(m_delivery->phase.load());
    if (phase == Phase::Connected || phase == Phase::Delivering)
        Fail(mediaparser::kErrBadState, "already connected: stop before connecting again");
    if (mediaType->vt != (VT_BYREF | VT_VARIANT) || !mediaType->pvarVal)
        Fail(mediaparser::kErrBadArgument, "the third argument of connect must be a reference to a VARIANT");
    // Checked before the camera is asked: a refusal after connecting would
    // leave its session open and the media type array unowned.
    if (!CanStoreLong(codec) || !CanStoreLong(size))
        Fail(mediaparser::kErrBadArgument, "the first two arguments of connect must be references to 32-bit integers");
    // What a failed or stopped stream left behind, before the call lock: its
    // delivery thread may still be inside a handler (one that stopped us, or
    // the error event's) that calls a member taking the call lock.
    EndDelivery();
    CloseEnding();  // the last session's sockets before the next one's

    std::lock_guard<std::mutex> lock(m_callLock);
    std::shared_ptr<net::StreamSession> session = net::CreateSession(m_url, m_user, m_password);
    session->Connect();

    const std::vector<std::uint8_t>& bytes = session->MediaType();
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) Fail(mediaparser::kErrSystem, "out of memory");
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) {
        ::SafeArrayDestroy(array);
        Fail(mediaparser::kErrSystem, "the media type buffer could not be filled");
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    ::SafeArrayUnaccessData(array);

    StoreLong(codec, session->Codec());
    StoreLong(size, static_cast<long>(bytes.size()));
    ::VariantInit(mediaType->pvarVal);  // [out]: as StoreLong's
    mediaType->pvarVal->vt = VT_ARRAY | VT_UI1;
    mediaType->pvarVal->parray = array;

    m_session = std::move(session);
    m_delivery->stop = false;
    m_delivery->phase = static_cast<int>(Phase::Connected);
}

void MediaParser::PictureSize(VARIANT* width, VARIANT* height) {
    std::lock_guard<std::mutex> lock(m_callLock);
    // Tests the session and not the phase: a failed stream keeps its session until the next
    // EndDelivery, so its picture size can still be read.
    if (!m_session) Fail(mediaparser::kErrBadState, "no picture size: not connected");
    StoreLong(width, m_session->Width());
    StoreLong(height, m_session->Height());
}

void MediaParser::Start() {
    if (OnDeliveryThread()) return;  // already delivering: nothing to start
    std::shared_ptr<Delivery> delivery;
    {
        std::lock_guard<std::mutex> lifecycle(m_lifecycleLock);
        std::shared_ptr<net::StreamSession> session;
        {
            std::lock_guard<std::mutex> lock(m_callLock);
            const Phase phase = static_cast<Phase>(m_delivery->phase.load());
            if (phase == Phase::Delivering) return;
            if (phase != Phase::Connected || !m_session)
                Fail(mediaparser::kErrBadState, "start needs a connection: call connect first");
            m_session->Start();
            session = m_session;
        }
        m_delivery->stop = false;
        m_delivery->waker.Open();
        m_delivery->waker.Reset();
        m_delivery->ExpectBeginning();
        m_delivery->gate.Open();
        m_delivery->phase = static_cast<int>(Phase::Delivering);
        delivery = m_delivery;
        if (!m_worker.Start([delivery, session] { DeliveryThread(delivery, session); })) {
            m_delivery->gate.Close();
            m_delivery->phase = static_cast<int>(Phase::Connected);
            Fail(mediaparser::kErrSystem, "no delivery thread could be started");
        }
    }
    // Outside both locks: the handlers of the first samples may call
    // members (picture size, a property), or Stop.
    delivery->WaitUntilBegun(kStartWaitBound);
}

void MediaParser::Stop() {
    // From inside an event the handler's own thread cannot be joined: ask it
    // to end and let the gate refuse further events at once.
    if (OnDeliveryThread()) {
        m_delivery->stop = true;
        m_delivery->phase = static_cast<int>(Phase::Stopped);
        m_delivery->gate.Close();
        return;
    }
    std::lock_guard<std::mutex> lifecycle(m_lifecycleLock);
    EndDelivery();
}

// Lowers the flag the previous delivery left set. It has to run before the worker starts: later it
// could erase the mark of a quick first sample and leave Start waiting for its full bound.
void Delivery::ExpectBeginning() {
    std::lock_guard<std::mutex> lock(m_beginLock);
    m_hasBegun = false;
}

// Called after every usable sample and once more when delivery ends; only the first call after
// ExpectBeginning has an effect.
void Delivery::MarkBegun() {
    {
        std::lock_guard<std::mutex> lock(m_beginLock);
        if (m_hasBegun) return;
        m_hasBegun = true;
    }
    m_begun.notify_all();
}

void Delivery::WaitUntilBegun(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_beginLock);
    // The flag is tested before sleeping, so a beginning marked earlier is not missed. A timeout
    // is not reported: Start returns normally then, and also when delivery has already failed,
    // which the sinks learn from the error event.
    m_begun.wait_for(lock, bound, [&] { return m_hasBegun; });
}

void MediaParser::EndDelivery() {
    m_delivery->stop = true;
    const bool onWorker = OnDeliveryThread();
    if (!onWorker) m_delivery->waker.Wake();
    // Waits for the calls in flight (not on the delivery thread itself: the
    // sink releasing the object from its handler).
    m_delivery->gate.Close();
    // The last reference released inside an event: the delivery thread ends
    // by itself once the handler returns (it holds what it uses).
    if (onWorker) {
        m_worker.Detach();
    } else {
        // A session whose Pump waits on its network thread's queue (RTSP)
        // rather than on a socket does not see the waker: BeginClose ends
        // that wait, so the join does not last until the camera's next picture.
        std::shared_ptr<net::StreamSession> current;
        {
            std::lock_guard<std::mutex> lock(m_callLock);
            current = m_session;
        }
        if (current) current->BeginClose();
        m_worker.Join();
    }
    std::shared_ptr<net::StreamSession> session;
    {
        std::lock_guard<std::mutex> lock(m_callLock);
        session = std::move(m_session);
        if (static_cast<Phase>(m_delivery->phase.load()) != Phase::Idle) m_delivery->phase = static_cast<int>(Phase::Stopped);
    }
    // Stop does not wait for the camera's answer to TEARDOWN: the session
    // ends on its own thread, and is closed at the latest when the object is
    // released. On the delivery thread the thread's own reference is the
    // last, and it closes the session as it ends.
    if (session && !onWorker) {
        session->BeginClose();
        m_ending.push_back(std::move(session));
    }
}

namespace {

void FireError(EventGate& gate, HRESULT code) {
    VARIANT argument;
    ::VariantInit(&argument);
    argument.vt = VT_I4;
    argument.lVal = code;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    gate.Fire(mediaparser::kEventError, params);
}

// Copies the sample into one array that all sinks of this call receive in turn. When the array
// cannot be made it throws bad_alloc, which ends the delivery with kErrSystem.
void FireSample(EventGate& gate, const net::Sample& sample) {
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(sample.bytes.size()));
    if (!array) throw std::bad_alloc();
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) {
        ::SafeArrayDestroy(array);
        throw std::bad_alloc();
    }
    if (!sample.bytes.empty()) std::memcpy(data, sample.bytes.data(), sample.bytes.size());
    ::SafeArrayUnaccessData(array);

    VARIANT arguments[6];  // last argument first
    for (VARIANT& argument : arguments) ::VariantInit(&argument);
    // A handler's first parameter is arguments[5] and its sixth, the bytes, is arguments[0]. Only
    // the array owns memory, so it alone is cleared after the call.
    arguments[5].vt = VT_I4;
    arguments[5].lVal = 0;  // stream index
    arguments[4].vt = VT_I4;
    arguments[4].lVal = sample.flags;
    arguments[3].vt = VT_I4;
    arguments[3].lVal = sample.type;
    arguments[2].vt = VT_UI8;
    arguments[2].ullVal = sample.start100ns;
    arguments[1].vt = VT_UI8;
    arguments[1].ullVal = sample.stop100ns;
    arguments[0].vt = VT_ARRAY | VT_UI1;
    arguments[0].parray = array;
    DISPPARAMS params{arguments, nullptr, 6, 0};
    gate.Fire(mediaparser::kEventVideoSample, params);
    ::VariantClear(&arguments[0]);  // the sink hands the array back as it found it
}

}  // namespace

void MediaParser::DeliveryThread(const std::shared_ptr<Delivery>& delivery, const std::shared_ptr<net::StreamSession>& session) {
    const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    delivery->workerThreadId = ::GetCurrentThreadId();
    net::SetThreadWaker(&delivery->waker);
    auto fail = [&](HRESULT code) {
        int delivering = static_cast<int>(Phase::Delivering);
        if (delivery->phase.compare_exchange_strong(delivering, static_cast<int>(Phase::Failed)))
            FireError(delivery->gate, code);
    };
    std::vector<net::Sample> samples;
    while (!delivery->stop) {
        samples.clear();
        try {
            session->Pump(samples);
            for (const net::Sample& sample : samples) {
                if (delivery->stop) break;
                FireSample(delivery->gate, sample);
                if (IsUsable(sample)) delivery->MarkBegun();
            }
        } catch (const StreamError& error) {
            fail(error.code());
            break;
        } catch (const std::bad_alloc&) {
            fail(mediaparser::kErrSystem);
            break;
        } catch (...) {
            fail(mediaparser::kErrInternal);
            break;
        }
    }
    delivery->MarkBegun();  // a failed or stopped delivery does not keep Start waiting
    net::SetThreadWaker(nullptr);
    delivery->workerThreadId = 0;
    if (SUCCEEDED(initialised)) ::CoUninitialize();
}

}  // namespace mediaparser_com
