// The media parser object: IDispatch with its members by dispatch id,
// IConnectionPointContainer with one connection point for the event
// interface, and the delivery thread that fires the events.
//
//   MediaParser      the object (identity, IDispatch, IConnectionPointContainer)
//   ConnectionPoint  the one connection point; its references are the object's
//
// Members run on the caller's thread (connect does its network work there,
// bounded by its phase timeouts); events are fired only on the delivery
// thread, which start starts and stop (or the final release) joins. What the
// delivery thread uses (gate, session, flags) is shared with it by reference
// count, so a sink that releases the object from inside an event cannot pull
// them away under it; the thread keeps the DLL itself loaded (ModuleThread).
//
// Two locks, always taken in this order: the lifecycle lock (connect, start,
// stop: the delivery thread and the sessions) and the call lock (properties,
// picture size, the current session). A handler may call any member but
// connect, and the ones it may call take at most the call lock; so whatever
// waits for a handler (the gate's close, the delivery thread's end) waits
// holding the lifecycle lock only, never the call lock.
#pragma once

#include "component/com/EventGate.h"
#include "component/com/Module.h"
#include "component/net/Session.h"
#include "component/net/Socket.h"

#include <windows.h>
#include <ocidl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <vector>
#include <mutex>
#include <string>

namespace mediaparser_com {

class MediaParser;

class ConnectionPoint final : public IConnectionPoint {
public:
    explicit ConnectionPoint(MediaParser& owner) : m_owner(owner) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

private:
    MediaParser& m_owner;
};

enum class Phase : int { Idle, Connected, Delivering, Failed, Stopped };

// Shared between the object and its delivery thread.
struct Delivery {
    EventGate gate;
    std::atomic<bool> stop{false};
    std::atomic<int> phase{static_cast<int>(Phase::Idle)};
    std::atomic<DWORD> workerThreadId{0};
    // Ends the delivery thread's socket waits when it is to stop, so that
    // Stop does not wait for the camera's next picture.
    net::Waker waker;

    // Start returns once delivery has begun: the first usable sample went
    // through the sinks' handlers, or delivery ended (failure, stop). The
    // caller then finds the sample's effects (a saved file) already there.
    void ExpectBeginning();
    void MarkBegun();
    void WaitUntilBegun(std::chrono::milliseconds bound);

private:
    std::mutex m_beginLock;
    std::condition_variable m_begun;
    bool m_hasBegun = false;
};

class MediaParser final : public IDispatch, public IConnectionPointContainer {
public:
    MediaParser();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* badArgument) override;
    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override;
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    EventGate& Gate() { return m_delivery->gate; }

private:
    friend class ConnectionPoint;
    ~MediaParser();

    // Members; they throw net::StreamError.
    void Connect(VARIANT* codec, VARIANT* size, VARIANT* mediaType);
    void PictureSize(VARIANT* width, VARIANT* height);
    void Start();
    void Stop();
    long State() const;

    bool OnDeliveryThread() const;
    // Stops and joins the delivery thread, and sets the session to end
    // behind the caller. Under the lifecycle lock (or in the destructor),
    // never under the call lock: it waits for handlers.
    void EndDelivery();
    static void DeliveryThread(const std::shared_ptr<Delivery>& delivery, const std::shared_ptr<net::StreamSession>& session);

    std::atomic<ULONG> m_refs{1};
    ConnectionPoint m_point;
    std::mutex m_lifecycleLock;  // connect, start, stop one at a time; guards the worker and m_ending
    std::mutex m_callLock;       // properties and the session; never held while a handler is waited for
    std::shared_ptr<Delivery> m_delivery;
    std::shared_ptr<net::StreamSession> m_session;  // written under both locks, read under either
    // Stopped sessions still ending behind the caller (RTSP's TEARDOWN);
    // closed at the next connect and at the final release.
    std::vector<std::shared_ptr<net::StreamSession>> m_ending;
    void CloseEnding() noexcept;
    ModuleThread m_worker;
    std::string m_url;
    std::string m_user;
    std::string m_password;
};

}  // namespace mediaparser_com
