// The DLL as a whole: its instance handle, the counts that make
// DllCanUnloadNow honest (live objects, server locks, running delivery
// threads), and the threads of its own.
//
//   ModuleThread   a thread that keeps the DLL loaded until its last instruction
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

namespace mediaparser_com {

// {19BED449-6682-4047-B580-3E94C4AD497C}: our own class, not the outside component's.
inline constexpr CLSID kClsid = {0x19BED449, 0x6682, 0x4047, {0xB5, 0x80, 0x3E, 0x94, 0xC4, 0xAD, 0x49, 0x7C}};
inline constexpr wchar_t kClsidText[] = L"{19BED449-6682-4047-B580-3E94C4AD497C}";
inline constexpr wchar_t kClassName[] = L"LiveViewPlayer media parser (MJPEG over HTTP, MPEG-4 over RTSP)";

HINSTANCE ModuleInstance();

// Anything that keeps code of this DLL alive: objects, LockServer, threads.
void ModuleAddRef();
void ModuleRelease();
long ModuleCount();

// A thread whose code is this DLL's and that may outlive every object: the
// delivery thread, on which a sink may release the last reference from
// inside an event. It holds a module count and a loader reference of its
// own, taken before it starts; the count is given back after everything the
// body held is gone, and the loader reference by FreeLibraryAndExitThread,
// whose code is the system's: DllCanUnloadNow may answer yes meanwhile, but
// the DLL is not unmapped until the thread has left it.
class ModuleThread {
public:
    ModuleThread() = default;
    ~ModuleThread();  // detaches a thread still running
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;
    ModuleThread(ModuleThread&& other) noexcept;
    ModuleThread& operator=(ModuleThread&& other) noexcept;

    // Runs `body` on a new thread; false when none could be made.
    bool Start(std::function<void()> body);
    void Join();    // waits for the thread's end
    void Detach();  // lets it end by itself
    bool Running() const { return m_handle != nullptr; }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace mediaparser_com
