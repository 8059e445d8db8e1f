#include "capture/AxisMediaParserEvents.h"

#include "capture/ConfigurationFile.h"
#include "framework/SafeArray.h"
#include "mediaparser/MediaParserIds.h"

IMPLEMENT_DYNAMIC(CAxisMediaParserEvents, CCmdTarget)

BEGIN_MESSAGE_MAP(CAxisMediaParserEvents, CCmdTarget)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CAxisMediaParserEvents, CCmdTarget)
    DISP_FUNCTION_ID(CAxisMediaParserEvents, "OnError", mediaparser::kEventError, OnError, VT_I4)
    DISP_FUNCTION_ID(CAxisMediaParserEvents, "OnTriggerData", mediaparser::kEventTriggerData, OnTriggerData, VT_I4, VT_UI8, VT_UI4, VT_I2, VT_UI4, VT_I2, VT_BOOL, VT_BSTR)
    DISP_FUNCTION_ID(CAxisMediaParserEvents, "OnVideoSample", mediaparser::kEventVideoSample, OnVideoSample, VT_I4, VT_I4, VT_I4, VT_UI8, VT_UI8, VT_VARIANT)
    DISP_FUNCTION_ID(CAxisMediaParserEvents, "OnAudioSample", mediaparser::kEventAudioSample, OnAudioSample, VT_I4, VT_I4, VT_I4, VT_UI8, VT_UI8, VT_VARIANT)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(CAxisMediaParserEvents, CCmdTarget)
    INTERFACE_DISPATCH(mediaparser::kSinkDispatchIid)
    INTERFACE_DISPATCH(mediaparser::kEventsIid)
END_INTERFACE_MAP()

CAxisMediaParserEvents::CAxisMediaParserEvents() { EnableAutomation(); }

CAxisMediaParserEvents::~CAxisMediaParserEvents() {
    // The media parser's disconnect need not wait for handlers still running
    // on its threads; the sink waits for them itself before its fields go.
    CloseDispatchGate();
}

void CAxisMediaParserEvents::OnFinalRelease() { CCmdTarget::OnFinalRelease(); }

void CAxisMediaParserEvents::OnError(long errorCode) {
    if (mediaparser::IsRecognisedError(static_cast<HRESULT>(errorCode))) m_nErrorStatus = 2;
}

void CAxisMediaParserEvents::OnTriggerData(long, ULONGLONG, ULONG, short, ULONG, short, bool, BSTR) {}

void CAxisMediaParserEvents::OnAudioSample(long, long, long, ULONGLONG, ULONGLONG, VARIANT&) {}

namespace {

// Puts the borrowed array back into the caller's variant on every way out of
// the handler, so the media parser always gets its buffer back as it was.
class ReturnOnExit {
public:
    ReturnOnExit(COleSafeArray& array, VARIANT& owner) : m_array(array), m_owner(owner) {}
    ReturnOnExit(const ReturnOnExit&) = delete;
    ReturnOnExit& operator=(const ReturnOnExit&) = delete;
    ~ReturnOnExit() { if (!m_array.IsEmpty()) m_owner = m_array.Detach(); }

private:
    COleSafeArray& m_array;
    VARIANT& m_owner;
};

}  // namespace

void CAxisMediaParserEvents::OnVideoSample(long, long, long sampleType, ULONGLONG, ULONGLONG, VARIANT& buffer) {
    // The buffer is borrowed and written in place, never copied.
    COleSafeArray array;
    array.Attach(buffer);
    ReturnOnExit giveBack(array, buffer);

    void* data = nullptr;
    COleSafeArrayLock lock(array, &data);
    if (array.GetDim() != 1) AfxThrowInvalidArgException();
    long lower = 0;
    long upper = 0;
    array.GetLBound(1, &lower);
    array.GetUBound(1, &upper);
    const DWORD count = static_cast<DWORD>(upper - lower + 1);

    if (sampleType != mediaparser::kSampleConfigOnly && sampleType != mediaparser::kSampleDamaged) {
        const CString name = SampleFileName(m_nCameraNumber, m_nPictureWidth, m_nPictureHeight, m_nStreamType);
        ConfigurationFileFailure failure;
        if (WriteConfigurationFile(name, data, count, &failure)) {
            // Cleared before the saved flag is raised, so that whoever sees the
            // sample saved does not also see an earlier failure that this
            // write has made good.
            m_bEarlierSampleFileKept = false;
            m_bSampleWriteFailed = false;
            m_bSaved = true;
        } else if (!failure.busyHere) {
            // This sample is not in the file, and a create that got as far as
            // truncating it took an earlier sample with it: the saved flag
            // alone no longer tells that a sample file is there.
            m_bEarlierSampleFileKept = failure.earlierFileKept;
            m_bSampleWriteFailed = true;
        }
        // Another handler of this process is writing this very file right
        // now; that handler raises the flag (or records the failure), and this
        // sample changed nothing on disk.
    }
    lock.Unlock();
}
