#include "component/com/Module.h"

#include "component/com/ClassFactory.h"

#include <objbase.h>

#include <memory>
#include <new>
#include <utility>

namespace mediaparser_com {

namespace {
HINSTANCE g_instance = nullptr;
std::atomic<long> g_count{0};
}  // namespace

HINSTANCE ModuleInstance() { return g_instance; }
void ModuleAddRef() { ++g_count; }
void ModuleRelease() { --g_count; }
long ModuleCount() { return g_count.load(); }

namespace {

struct ThreadStart {
    std::function<void()> body;
    HMODULE module;
};

DWORD WINAPI ModuleThreadMain(void* parameter) {
    HMODULE module;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
        module = start->module;
        try {
            start->body();
        } catch (...) {
        }
    }  // what the body held (an object's session, its sockets) is gone here
    ModuleRelease();
    ::FreeLibraryAndExitThread(module, 0);
}

}  // namespace

ModuleThread::~ModuleThread() { Detach(); }

ModuleThread::ModuleThread(ModuleThread&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

ModuleThread& ModuleThread::operator=(ModuleThread&& other) noexcept {
    if (this != &other) {
        Detach();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

bool ModuleThread::Start(std::function<void()> body) {
    Detach();
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ModuleThreadMain),
                              &module))
        return false;
    ThreadStart* start = new (std::nothrow) ThreadStart{std::move(body), module};
    if (!start) {
        ::FreeLibrary(module);
        return false;
    }
    ModuleAddRef();
    m_handle = ::CreateThread(nullptr, 0, &ModuleThreadMain, start, 0, nullptr);
    if (!m_handle) {
        delete start;
        ModuleRelease();
        ::FreeLibrary(module);
        return false;
    }
    return true;
}

void ModuleThread::Join() {
    if (!m_handle) return;
    ::WaitForSingleObject(m_handle, INFINITE);
    ::CloseHandle(m_handle);
    m_handle = nullptr;
}

void ModuleThread::Detach() {
    if (!m_handle) return;
    ::CloseHandle(m_handle);
    m_handle = nullptr;
}

}  // namespace mediaparser_com

using namespace mediaparser_com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Thread notifications stay on: the threading runtime linked into this
    // DLL frees what it keeps for a thread it did not start (a caller's, a
    // ModuleThread) when that thread detaches.
    if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
    return TRUE;
}

// Once COM has asked for our class, the DLL stays loaded for the rest of the
// process. The threading runtime linked into it keeps a little state (a
// thread handle, an event) for every caller's thread that has entered it,
// and frees it when that thread ends; unloaded while such threads live (COM
// unloads a DLL when the last apartment that loaded it ends, a survey's
// capture thread leaving its own apartment just before it exits), that state
// is lost for good: measured, one thread handle and one event for every
// such thread, a few handles a wave of captures. Loaded again and again,
// it would also start from nothing each time.
static void PinModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.exchange(true)) return;
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&PinModule), &module);
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    PinModule();
    ClassFactory* factory = new (std::nothrow) ClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleCount() == 0 ? S_OK : S_FALSE; }
