// TEMPORARY: the shared capture run's interface until capture/CaptureRun.h
// is merged; this file goes then.
#pragma once

#include "framework/Text.h"

#include <windows.h>

struct CaptureRequest {
    CString address;
    int cameraNumber;
    int port;
    CString userName;
    CString password;
    int streamType;
};
enum class CaptureOutcomeKind { Saved, Error, NoConnection, WriteFailed, NoMessage };
struct CaptureOutcome {
    CaptureOutcomeKind kind;
    int errorStatus;
    int width, height;
    CString mediaTypeFile, sampleFile, failedFile;
    CString text; /*Windows-1251*/
};
using CaptureSleep = void (*)(DWORD);
CaptureOutcome RunCapture(const CaptureRequest&, CaptureSleep);
