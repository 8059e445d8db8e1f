// One capture run: from handing the parameters to the media parser client to
// the operator's sentence about its outcome.
//
// CaptureRequest   the six capture parameters
// CaptureOutcome   what the run ended with: its kind, the sink's figures, the
//                  two file names as built for this capture and the sentence
// RunCapture       client Start, the wait for a saved sample or a file that
//                  could not be written, Stop, Teardown, all on the calling
//                  thread
//
// Threads: RunCapture may run on any thread that has not entered a
// single-threaded apartment, on many at once, each run with its own client and
// sink. The client joins the multithreaded COM apartment on the thread that
// constructs it and leaves it when destroyed; the component calls the sink on
// its own threads, so the wait needs no message loop. The files go
// to the process's working directory, which all threads share. Exceptions that
// the client lets through leave RunCapture where they arise.
#pragma once

#include "capture/MediaParserClient.h"
#include "framework/Text.h"

#include <windows.h>

struct CaptureRequest {
    CString address;
    int cameraNumber = 0;
    int port = 0;
    CString userName;
    CString password;
    int streamType = 0;  // 0 MJPEG, 1 MPEG4
};

enum class CaptureOutcomeKind { Saved, Error, NoConnection, WriteFailed, NoMessage };

struct CaptureOutcome {
    CaptureOutcomeKind kind = CaptureOutcomeKind::NoMessage;
    int errorStatus = 0;
    int width = -1;
    int height = -1;
    CString mediaTypeFile;  // names as built for this capture
    CString sampleFile;
    CString failedFile;     // the file that could not be written (WriteFailed)
    bool earlierFileKept = false;  // WriteFailed: a file of that name is there, from before
    CString text;           // the operator's sentence (Windows-1251), empty for NoMessage
};

using CaptureSleep = void (*)(DWORD milliseconds);

// The wait: a saved sample, or a configuration file known not to be written,
// is looked for before the first sleep and after each one, at most
// kCaptureMaxSleeps sleeps of kCaptureSleepMilliseconds. An error the
// component reports does not end it.
inline constexpr int kCaptureMaxSleeps = 1000;
inline constexpr DWORD kCaptureSleepMilliseconds = 100;

// One whole capture on the calling thread: client Start, the wait, Stop,
// Teardown. `sleep` null sleeps for real.
CaptureOutcome RunCapture(const CaptureRequest& request, CaptureSleep sleep);

// The same on a client the caller holds, constructed on the calling thread; a
// client is spent after one run, so a second run on it meets a Start that
// fails at once. The request is read when the run starts and again when its
// sentence is composed.
CaptureOutcome RunCapture(CMediaParserClient& client, const CaptureRequest& request, CaptureSleep sleep);
