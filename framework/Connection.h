// Connection helpers: hook an event sink to a source's connection point.
//
// AfxConnectionAdvise    finds the source's connection point for `iid` and
//                        advises the sink on it
// AfxConnectionUnadvise  finds that point again and ends the connection
//
// With bRefCount FALSE the connection leaves the sink's reference count as it
// was: the point's own reference, taken in Advise, is given back at once and
// taken again just before Unadvise lets it go. This is for a sink whose owner
// deletes it directly; the owner must unadvise before the source lets go of
// its connections. Both return TRUE on success, FALSE on any failure.
#pragma once

#include <windows.h>
#include <unknwn.h>

BOOL AfxConnectionAdvise(LPUNKNOWN pUnkSrc, REFIID iid, LPUNKNOWN pUnkSink, BOOL bRefCount, DWORD* pdwCookie);
BOOL AfxConnectionUnadvise(LPUNKNOWN pUnkSrc, REFIID iid, LPUNKNOWN pUnkSink, BOOL bRefCount, DWORD dwCookie);
