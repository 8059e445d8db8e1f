/*
 * Makes media parser objects for COM clients and keeps the module counted as in use while a
 * factory exists or a server lock is held. A factory begins with one reference and deletes itself
 * when the last is released.
 */
#include "component/com/ClassFactory.h"

#include "component/com/MediaParser.h"
#include "component/com/Module.h"

namespace mediaparser_com {

ClassFactory::ClassFactory() { ModuleAddRef(); }
ClassFactory::~ClassFactory() { ModuleRelease(); }

STDMETHODIMP ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) ClassFactory::Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    MediaParser* object = new (std::nothrow) MediaParser();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    // The creator's own reference goes here: after a success only the one QueryInterface took for
    // the caller is left, after a refusal the object is deleted.
    object->Release();
    return hr;
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
    if (lock) ModuleAddRef();
    else ModuleRelease();
    return S_OK;
}

}  // namespace mediaparser_com
