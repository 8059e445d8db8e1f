/*
 * Records the events a source delivers to the sink, so that a test can check the last event and
 * the calling threads afterwards. The thread set is guarded by the mutex, while the scalar fields
 * are atomic.
 */
#include "tests/capture/client/ClientTestSupport.h"

#include "mediaparser/MediaParserIds.h"

namespace lvptest {

HRESULT CountingSink::QueryInterface(REFIID iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == mediaparser::kEventsIid) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT CountingSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.insert(GetCurrentThreadId());
    }
    m_lastEvent = id;
    m_lastArgCount = params ? params->cArgs : 0;
    // Raised last, so a reader who sees the new count also sees this call's thread recorded.
    ++m_events;
    return S_OK;
}

bool CountingSink::calledOnThread(DWORD thread) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.count(thread) != 0;
}

}  // namespace lvptest
