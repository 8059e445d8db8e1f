// The media parser's event sink.
//
// CAxisMediaParserEvents   automation object advised on the media parser's
//                          event interface: writes every usable video sample
//                          to the sample file, raises the saved flag, records
//                          recognised error codes
//
// The client sets the four naming values before it starts delivery and reads
// the flags afterwards; the fields are public for that. Handlers run on the
// media parser's threads; deleting the sink waits for handlers still running
// and refuses later calls.
#pragma once

#include "framework/CmdTarget.h"

#include <atomic>

class CAxisMediaParserEvents : public CCmdTarget {
    DECLARE_DYNAMIC(CAxisMediaParserEvents)
public:
// Construction
    CAxisMediaParserEvents();
    // Closes the dispatch gate: waits for running handlers, refuses later calls.
    ~CAxisMediaParserEvents() override;

// Attributes
    std::atomic<int> m_nErrorStatus{0};            // 0, or 2 after a recognised error
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    int m_nCameraNumber = 0;
    int m_nStreamType = 0;
    std::atomic<bool> m_bSaved{false};             // a usable sample was written whole
    // The latest usable sample could not be written: set when its create was
    // refused (the file held open by another program, read-only, a directory
    // in the way) or its write failed (a full disk; that leaves no sample
    // file), cleared by a later whole write. A sample skipped because another
    // handler of this process held the file open changes nothing: that
    // handler reports. Set, it ends the capture's wait.
    std::atomic<bool> m_bSampleWriteFailed{false};
    // With the failure: the create was refused and an earlier file of that
    // name is still there, not this sample. Written before the failure flag.
    std::atomic<bool> m_bEarlierSampleFileKept{false};

// Overrideables
    void OnFinalRelease() override;

// Implementation
protected:
    void OnError(long errorCode);
    void OnTriggerData(long, ULONGLONG, ULONG, short, ULONG, short, bool, BSTR);
    void OnVideoSample(long, long, long sampleType, ULONGLONG, ULONGLONG, VARIANT& buffer);
    void OnAudioSample(long, long, long, ULONGLONG, ULONGLONG, VARIANT&);

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};
