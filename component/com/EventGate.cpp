/*
 * Keeps the advised sinks and passes events to them while the gate is open. Fire numbers its calls
 * by raising m_started and reports their end by raising m_finished; Close and Unadvise wait until
 * m_finished reaches the m_started they saw. The wait gives up the lock meanwhile, which lets Fire
 * come back to report.
 */
#include "component/com/EventGate.h"

#include "mediaparser/MediaParserIds.h"

#include <olectl.h>

namespace mediaparser_com {

EventGate::~EventGate() {
    for (IDispatch* sink : m_sinks)
        if (sink) sink->Release();
}

HRESULT EventGate::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    // The sink is advised on the event interface; a sink that only answers
    // IDispatch is taken too, since events are plain Invoke calls.
    IDispatch* dispatch = nullptr;
    if (FAILED(sink->QueryInterface(mediaparser::kEventsIid, reinterpret_cast<void**>(&dispatch))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;

    std::lock_guard<std::mutex> lock(m_lock);
    for (std::size_t i = 0; i < m_sinks.size(); ++i) {
        // A freed slot is filled before the list grows, so cookies already handed out stay valid:
        // with cookies 1 and 3 in use, the next sink gets 2.
        if (!m_sinks[i]) {
            m_sinks[i] = dispatch;
            *cookie = static_cast<DWORD>(i + 1);
            return S_OK;
        }
    }
    if (m_sinks.size() >= 64) {
        dispatch->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    m_sinks.push_back(dispatch);
    *cookie = static_cast<DWORD>(m_sinks.size());
    return S_OK;
}

HRESULT EventGate::Unadvise(DWORD cookie) {
    IDispatch* sink = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (cookie == 0 || cookie > m_sinks.size() || !m_sinks[cookie - 1]) return CONNECT_E_NOCONNECTION;
        sink = m_sinks[cookie - 1];
        m_sinks[cookie - 1] = nullptr;
        // The slot is emptied before the wait, so calls begun later no longer copy this sink and
        // the present count is the last that can involve it.
        WaitForCallsBefore(lock, m_started);
    }
    sink->Release();
    return S_OK;
}

void EventGate::Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
}

void EventGate::Close() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_open = false;
    WaitForCallsBefore(lock, m_started);
}

void EventGate::WaitForCallsBefore(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
    if (m_firingThread != 0 && m_firingThread == ::GetCurrentThreadId()) return;
    m_idle.wait(lock, [&] { return m_finished >= ticket; });
}

void EventGate::Fire(DISPID dispid, DISPPARAMS& params) {
    std::vector<IDispatch*> sinks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_open) return;
        for (IDispatch* sink : m_sinks)
            if (sink) {
                // An Unadvise made inside a handler does not wait and drops the list's reference;
                // this one keeps the sink alive for the loop below.
                sink->AddRef();
                sinks.push_back(sink);
            }
        if (sinks.empty()) return;
        ++m_started;
        m_firingThread = ::GetCurrentThreadId();
    }
    for (IDispatch* sink : sinks) {
        // A failing handler is the sink's business: the stream goes on.
        EXCEPINFO exception{};
        UINT badArgument = 0;
        sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &exception, &badArgument);
        ::SysFreeString(exception.bstrSource);
        ::SysFreeString(exception.bstrDescription);
        ::SysFreeString(exception.bstrHelpFile);
    }
    // Released before the call is counted as finished, so that a waiting Unadvise returns only
    // when this call holds no sink.
    for (IDispatch* sink : sinks) sink->Release();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_finished;
        m_firingThread = 0;
    }
    m_idle.notify_all();
}

}  // namespace mediaparser_com
