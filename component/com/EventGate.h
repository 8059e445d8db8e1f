// The sinks of the connection point and the gate every event call passes.
//
// Cookie = slot + 1, so 0 is never a cookie. Firing copies the sink list and
// AddRefs each sink under the lock, then calls them outside it, counting the
// call in flight. Close (stop, release) and Unadvise wait until the calls that
// were in flight when they began have returned, and the gate refuses any call
// after Close, so no event reaches a sink after either has returned. Neither
// waits when called from inside an event call (the sink stopping us from its
// handler), which would wait for itself.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mediaparser_com {

class EventGate {
public:
    EventGate() = default;
    ~EventGate();
    EventGate(const EventGate&) = delete;
    EventGate& operator=(const EventGate&) = delete;

    HRESULT Advise(IUnknown* sink, DWORD* cookie);
    HRESULT Unadvise(DWORD cookie);

    void Open();
    void Close();

    // Invokes `dispid` on every sink with `params`; does nothing while closed.
    void Fire(DISPID dispid, DISPPARAMS& params);

private:
    void WaitForCallsBefore(std::unique_lock<std::mutex>& lock, std::uint64_t ticket);

    std::mutex m_lock;
    std::condition_variable m_idle;
    std::vector<IDispatch*> m_sinks;  // slot = cookie - 1; nullptr when free
    bool m_open = false;
    std::uint64_t m_started = 0;    // event calls begun
    std::uint64_t m_finished = 0;   // event calls returned; calls run one at a time
    DWORD m_firingThread = 0;       // thread inside a call, 0 when none
};

}  // namespace mediaparser_com
