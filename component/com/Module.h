// The DLL as a whole: its instance handle, and the counts that make
// DllCanUnloadNow honest (live objects, server locks, running delivery threads).
#pragma once

#include <windows.h>

#include <atomic>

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

}  // namespace mediaparser_com
