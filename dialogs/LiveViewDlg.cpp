#include "dialogs/LiveViewDlg.h"

#include "capture/ConfigurationFile.h"

namespace {

void SleepForReal(DWORD milliseconds) { ::Sleep(milliseconds); }

CLiveViewDlg::SleepFunction g_pfnSleep = &SleepForReal;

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

// What the sink held when the wait ended.
struct Outcome {
    bool saved = false;
    int errorStatus = 0;
    int width = -1;
    int height = -1;
    bool sampleWriteFailed = false;
    bool mediaTypeFileWritten = false;
};

}  // namespace

IMPLEMENT_DYNAMIC(CLiveViewDlg, CDialog)

BEGIN_MESSAGE_MAP(CLiveViewDlg, CDialog)
    ON_WM_DESTROY(&CLiveViewDlg::OnDestroy)
    ON_MESSAGE(WM_LVP_REFRESH_RESULT, &CLiveViewDlg::OnRefreshResult)
    ON_BN_CLICKED(IDC_EXIT, &CLiveViewDlg::OnBnClickedExit)
END_MESSAGE_MAP()

CLiveViewDlg::CLiveViewDlg() : CDialog(IDD_LIVEVIEW_DIALOG, nullptr) {}

CLiveViewDlg::~CLiveViewDlg() = default;

CLiveViewDlg::SleepFunction CLiveViewDlg::SetSleepFunction(SleepFunction sleep) {
    SleepFunction previous = g_pfnSleep;
    g_pfnSleep = sleep ? sleep : &SleepForReal;
    return previous;
}

void CLiveViewDlg::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, IDC_RESULT_TEXT, m_strResult); }

BOOL CLiveViewDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    m_client.SetIPAddress(m_strIPAddress);
    m_client.m_nCameraNumber = m_nCameraNumber;
    m_client.m_nStreamType = m_nStreamType;
    m_client.m_nPort = m_nPort;
    m_client.SetPassword(m_strPassword);
    m_client.SetUserName(m_strUserName);

    const int started = m_client.Start();

    // The sink is called on the media parser's threads while this thread
    // sleeps; only a saved sample ends the wait early, an error does not.
    if (started == 0) {
        int sleeps = 0;
        for (;;) {
            if (m_client.m_pEvents && m_client.m_pEvents->m_bSaved.load()) break;
            if (sleeps == kMaxSleeps) break;
            ++sleeps;
            g_pfnSleep(kSleepMilliseconds);
        }
    }

    // Read before Stop: the message tells what was true when the wait ended.
    Outcome outcome;
    if (CAxisMediaParserEvents* events = m_client.m_pEvents) {
        outcome.saved = events->m_bSaved.load();
        outcome.errorStatus = events->m_nErrorStatus.load();
        outcome.width = events->m_nPictureWidth;
        outcome.height = events->m_nPictureHeight;
        outcome.sampleWriteFailed = events->m_bSampleWriteFailed.load();
    }
    outcome.mediaTypeFileWritten = m_client.m_bMediaTypeFileWritten;

    m_client.Stop();
    m_client.Teardown();

    const int camera = m_nCameraNumber;
    const char* address = m_strIPAddress.GetString();
    const CString mediaTypeFile = MediaTypeFileName(camera, outcome.width, outcome.height, m_nStreamType);
    const CString sampleFile = SampleFileName(camera, outcome.width, outcome.height, m_nStreamType);
    const bool hasMessage = m_nStreamType == 0 || m_nStreamType == 1;
    if (outcome.saved) {
        // A sample saved earlier is no proof of a sample file: a later write
        // that failed took it away.
        if (hasMessage && !outcome.mediaTypeFileWritten) {
            m_strResult.Format(kWriteFailedFormat, camera, address, mediaTypeFile.GetString());
        } else if (hasMessage && outcome.sampleWriteFailed) {
            m_strResult.Format(kWriteFailedFormat, camera, address, sampleFile.GetString());
        } else if (m_nStreamType == 0) {
            m_strResult.Format(kSavedMjpegFormat, camera, address, outcome.width, outcome.height, camera,
                               outcome.width, outcome.height, 0, camera, outcome.width, outcome.height, 0);
        } else if (m_nStreamType == 1) {
            m_strResult.Format(kSavedMpeg4Format, camera, address, outcome.width, outcome.height, camera,
                               outcome.width, outcome.height, 1, camera, outcome.width, outcome.height, 1);
        }
        // Any other stream type has no message: the text keeps what it had.
    } else if (started != 0) {
        m_strResult.Format(kConnectionFormat, camera, address);
    } else if (!outcome.mediaTypeFileWritten) {
        // Without the media-type file the capture is lost whatever the camera
        // did: that, not an error status, is what the operator can mend.
        m_strResult.Format(kWriteFailedFormat, camera, address, mediaTypeFile.GetString());
    } else if (outcome.sampleWriteFailed) {
        m_strResult.Format(kWriteFailedFormat, camera, address, sampleFile.GetString());
    } else {
        m_strResult.Format(kErrorFormat, camera, address, outcome.errorStatus);
    }

    UpdateData(FALSE);
    return FALSE;
}

void CLiveViewDlg::OnDestroy() { CDialog::OnDestroy(); }

LRESULT CLiveViewDlg::OnRefreshResult(WPARAM, LPARAM) {
    UpdateData(FALSE);
    return 0;
}

void CLiveViewDlg::OnBnClickedExit() { OnCancel(); }
