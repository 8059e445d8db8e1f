#include "capture/CaptureRun.h"

#include "capture/ConfigurationFile.h"

namespace {

void SleepForReal(DWORD milliseconds) { ::Sleep(milliseconds); }

// The operator's messages. The saved ones name both files with the formats of
// the configuration files: media-type file, two spaces, sample file.
constexpr char kSavedMjpegFormat[] =
    "Файлы конфигураций для камеры Axis %d IP:%s при разрешении %d x %d поток MJPEG были сохранены. "
    "(%d_%d%d_MT%d.bin  %d_%d%d_%d.bin)";
constexpr char kSavedMpeg4Format[] =
    "Файлы конфигураций для камеры Axis %d IP:%s при разрешении %d x %d поток MPEG4 были сохранены. "
    "(%d_%d%d_MT%d.bin  %d_%d%d_%d.bin)";
constexpr char kErrorFormat[] = "Файлы конфигураций для камеры Axis %d IP:%s не были сохранены. причина - ошибка %d.";
constexpr char kConnectionFormat[] =
    "Файлы конфигураций для камеры Axis %d IP:%s не были сохранены. причина - невозможно подключиться к камере, "
    "проверте возможно камера не доступна.";
// A file the run said nothing about would otherwise be reported as saved.
constexpr char kWriteFailedFormat[] =
    "Файлы конфигураций для камеры Axis %d IP:%s не были сохранены. причина - не удалось записать файл %s.";
// The same when the refused file's name is still taken by an earlier file:
// the operator sends every file in the folder, and must know that the one of
// that name is not what this capture wrote.
constexpr char kWriteFailedEarlierKeptFormat[] =
    "Файлы конфигураций для камеры Axis %d IP:%s не были сохранены. причина - не удалось записать файл %s "
    "(в папке остался прежний файл с этим именем).";

// What the sink held when the wait ended.
struct SinkState {
    bool saved = false;
    int errorStatus = 0;
    int width = -1;
    int height = -1;
    bool sampleWriteFailed = false;
    bool earlierSampleFileKept = false;
    bool mediaTypeFileWritten = false;
    bool earlierMediaTypeFileKept = false;
};

void WriteFailed(CaptureOutcome& outcome, const CaptureRequest& request, const CString& file, bool earlierKept) {
    outcome.kind = CaptureOutcomeKind::WriteFailed;
    outcome.failedFile = file;
    outcome.earlierFileKept = earlierKept;
    outcome.text.Format(earlierKept ? kWriteFailedEarlierKeptFormat : kWriteFailedFormat, request.cameraNumber,
                        request.address.GetString(), file.GetString());
}

CaptureOutcome Describe(const CaptureRequest& request, int started, const SinkState& state) {
    CaptureOutcome outcome;
    outcome.errorStatus = state.errorStatus;
    outcome.width = state.width;
    outcome.height = state.height;
    const int camera = request.cameraNumber;
    const int streamType = request.streamType;
    const char* address = request.address.GetString();
    outcome.mediaTypeFile = MediaTypeFileName(camera, state.width, state.height, streamType);
    outcome.sampleFile = SampleFileName(camera, state.width, state.height, streamType);
    const bool hasMessage = streamType == 0 || streamType == 1;
    if (state.saved) {
        // A sample saved earlier is no proof of a sample file: a later write
        // that failed took it away.
        if (hasMessage && !state.mediaTypeFileWritten) {
            WriteFailed(outcome, request, outcome.mediaTypeFile, state.earlierMediaTypeFileKept);
        } else if (hasMessage && state.sampleWriteFailed) {
            WriteFailed(outcome, request, outcome.sampleFile, state.earlierSampleFileKept);
        } else if (streamType == 0) {
            outcome.kind = CaptureOutcomeKind::Saved;
            outcome.text.Format(kSavedMjpegFormat, camera, address, state.width, state.height, camera, state.width,
                                state.height, 0, camera, state.width, state.height, 0);
        } else if (streamType == 1) {
            outcome.kind = CaptureOutcomeKind::Saved;
            outcome.text.Format(kSavedMpeg4Format, camera, address, state.width, state.height, camera, state.width,
                                state.height, 1, camera, state.width, state.height, 1);
        }
        // Any other stream type has no message.
    } else if (started != 0) {
        outcome.kind = CaptureOutcomeKind::NoConnection;
        outcome.text.Format(kConnectionFormat, camera, address);
    } else if (!state.mediaTypeFileWritten) {
        // Without the media-type file the capture is lost whatever the camera
        // did: that, not an error status, is what the operator can mend.
        WriteFailed(outcome, request, outcome.mediaTypeFile, state.earlierMediaTypeFileKept);
    } else if (state.sampleWriteFailed) {
        WriteFailed(outcome, request, outcome.sampleFile, state.earlierSampleFileKept);
    } else {
        outcome.kind = CaptureOutcomeKind::Error;
        outcome.text.Format(kErrorFormat, camera, address, state.errorStatus);
    }
    return outcome;
}

}  // namespace

CaptureOutcome RunCapture(CMediaParserClient& client, const CaptureRequest& request, CaptureSleep sleep) {
    if (!sleep) sleep = &SleepForReal;

    client.SetIPAddress(request.address);
    client.m_nCameraNumber = request.cameraNumber;
    client.m_nStreamType = request.streamType;
    client.m_nPort = request.port;
    client.SetPassword(request.password);
    client.SetUserName(request.userName);

    const int started = client.Start();

    // The sink is called on the media parser's threads while this thread
    // sleeps. A saved sample ends the wait, and so does a file that could not
    // be written: the media-type file is known to be lost as soon as Start
    // returns, a sample file when its create or write fails; waiting on would
    // only keep the camera streaming into a capture that cannot be saved. An
    // error does not end the wait.
    if (started == 0) {
        int sleeps = 0;
        for (;;) {
            CAxisMediaParserEvents* events = client.m_pEvents;
            if (events && events->m_bSaved.load()) break;
            if (!client.m_bMediaTypeFileWritten) break;
            if (events && events->m_bSampleWriteFailed.load()) break;
            if (sleeps == kCaptureMaxSleeps) break;
            ++sleeps;
            sleep(kCaptureSleepMilliseconds);
        }
    }

    // Read before Stop: the message tells what was true when the wait ended.
    SinkState state;
    if (CAxisMediaParserEvents* events = client.m_pEvents) {
        state.saved = events->m_bSaved.load();
        state.errorStatus = events->m_nErrorStatus.load();
        state.width = events->m_nPictureWidth;
        state.height = events->m_nPictureHeight;
        state.sampleWriteFailed = events->m_bSampleWriteFailed.load();
        // Written before the failure flag, so it belongs to the failure read.
        state.earlierSampleFileKept = events->m_bEarlierSampleFileKept.load();
    }
    state.mediaTypeFileWritten = client.m_bMediaTypeFileWritten;
    state.earlierMediaTypeFileKept = client.m_bEarlierMediaTypeFileKept;

    client.Stop();
    client.Teardown();

    return Describe(request, started, state);
}

CaptureOutcome RunCapture(const CaptureRequest& request, CaptureSleep sleep) {
    CMediaParserClient client;
    return RunCapture(client, request, sleep);
}
