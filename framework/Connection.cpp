#include "framework/Connection.h"

#include "framework/Raii.h"

#include <ocidl.h>

namespace {

raii::com_ptr<IConnectionPoint> FindPoint(LPUNKNOWN pUnkSrc, REFIID iid) {
    raii::com_ptr<IConnectionPoint> point;
    if (!pUnkSrc) return point;
    raii::com_ptr<IConnectionPointContainer> container;
    if (FAILED(pUnkSrc->QueryInterface(IID_IConnectionPointContainer, container.put_void())) || !container)
        return point;
    if (FAILED(container->FindConnectionPoint(iid, point.put()))) point.reset();
    return point;
}

}  // namespace

BOOL AfxConnectionAdvise(LPUNKNOWN pUnkSrc, REFIID iid, LPUNKNOWN pUnkSink, BOOL bRefCount, DWORD* pdwCookie) {
    if (!pUnkSink || !pdwCookie) return FALSE;
    raii::com_ptr<IConnectionPoint> point = FindPoint(pUnkSrc, iid);
    if (!point) return FALSE;
    if (FAILED(point->Advise(pUnkSink, pdwCookie))) return FALSE;
    if (!bRefCount) pUnkSink->Release();
    return TRUE;
}

BOOL AfxConnectionUnadvise(LPUNKNOWN pUnkSrc, REFIID iid, LPUNKNOWN pUnkSink, BOOL bRefCount, DWORD dwCookie) {
    if (!pUnkSink) return FALSE;
    raii::com_ptr<IConnectionPoint> point = FindPoint(pUnkSrc, iid);
    if (!point) return FALSE;
    // The point releases the reference it holds; without reference counting
    // that reference was given back at advise time, so lend it again.
    if (!bRefCount) pUnkSink->AddRef();
    if (SUCCEEDED(point->Unadvise(dwCookie))) return TRUE;
    // Nothing was released: take the loan back so the count stays balanced.
    if (!bRefCount) pUnkSink->Release();
    return FALSE;
}
