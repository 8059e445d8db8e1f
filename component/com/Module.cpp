/*
 * Hands COM the DLL's class factory for a single CLSID and answers whether the DLL may be
 * unloaded, going by one atomic count that the rest of the module raises and lowers through the
 * functions here.
 */
#include "component/com/Module.h"

#include "component/com/ClassFactory.h"

#include <objbase.h>

namespace mediaparser_com {

namespace {
HINSTANCE g_instance = nullptr;
std::atomic<long> g_count{0};
}  // namespace

HINSTANCE ModuleInstance() { return g_instance; }
void ModuleAddRef() { ++g_count; }
void ModuleRelease() { --g_count; }
long ModuleCount() { return g_count.load(); }

}  // namespace mediaparser_com

using namespace mediaparser_com;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Kept from attach on, since registration asks for the DLL's own path through this handle.
        g_instance = instance;
        ::DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    ClassFactory* factory = new (std::nothrow) ClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    // Gives up the reference held here, so a successful query leaves the factory to the caller
    // alone.
    factory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleCount() == 0 ? S_OK : S_FALSE; }
