// The media parser's automation interface as the system knows it: the
// programmatic identifier, the dispatch ids of its members, the event
// interface and the event ids; with MediaParserCodes.h, the state bits, sample
// types, flags, codecs and failure codes. Included by the client, the event
// sink, our own component and the tests, so that every side agrees on one set
// of numbers.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "mediaparser/MediaParserCodes.h"

namespace mediaparser {

inline constexpr const char kProgId[] = "AxisMediaParserLib.AxisMediaParser";
inline constexpr const wchar_t kProgIdW[] = L"AxisMediaParserLib.AxisMediaParser";

// Members, called through IDispatch::Invoke by dispatch id.
enum DispId : DISPID {
    kDispConnect = 1,      // method: (VT_BYREF|VT_I4, VT_BYREF|VT_I4, VT_BYREF|VT_VARIANT media type)
    kDispPictureSize = 2,  // method: (VT_BYREF|VT_I4 width, VT_BYREF|VT_I4 height)
    kDispStart = 3,        // method: starts event delivery
    kDispStop = 4,         // method: stops event delivery
    kDispMediaUrl = 5,     // property put, VT_BSTR
    kDispUserName = 6,     // property put, VT_BSTR
    kDispPassword = 7,     // property put, VT_BSTR
    kDispState = 9,        // property get, VT_I4: kStateCanStart | kStateCanStop
};

// The event interface {15AAA339-730D-472B-9A9D-8B3432C1AF7B}.
inline constexpr IID kEventsIid = {0x15AAA339, 0x730D, 0x472B, {0x9A, 0x9D, 0x8B, 0x34, 0x32, 0xC1, 0xAF, 0x7B}};

// The event sink's own dispatch interface {2617B8F8-7181-4D3B-9421-54446C113075}.
inline constexpr IID kSinkDispatchIid = {0x2617B8F8, 0x7181, 0x4D3B, {0x94, 0x21, 0x54, 0x44, 0x6C, 0x11, 0x30, 0x75}};

// Events: Invoke calls on the sink by dispatch id, no result.
enum EventId : DISPID {
    kEventError = 100,        // (VT_I4 failure code, kErr...)
    kEventTriggerData = 101,  // (VT_I4, VT_UI8, VT_UI4, VT_I2, VT_UI4, VT_I2, VT_BOOL, VT_BSTR)
    kEventVideoSample = 103,  // (VT_I4, VT_I4 flags, VT_I4 sample type, VT_UI8, VT_UI8, VARIANT buffer)
    kEventAudioSample = 105,  // as kEventVideoSample
};

}  // namespace mediaparser
