#include "dialogs/LiveViewDlg.h"

namespace {

void SleepForReal(DWORD milliseconds) { ::Sleep(milliseconds); }

CLiveViewDlg::SleepFunction g_pfnSleep = &SleepForReal;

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

    m_request.address = m_strIPAddress;
    m_request.cameraNumber = m_nCameraNumber;
    m_request.port = m_nPort;
    m_request.userName = m_strUserName;
    m_request.password = m_strPassword;
    m_request.streamType = m_nStreamType;
    const CaptureOutcome outcome = RunCapture(m_client, m_request, g_pfnSleep);
    // A run without a message leaves the text as it was.
    if (outcome.kind != CaptureOutcomeKind::NoMessage) m_strResult = outcome.text;

    UpdateData(FALSE);
    return FALSE;
}

void CLiveViewDlg::OnDestroy() { CDialog::OnDestroy(); }

LRESULT CLiveViewDlg::OnRefreshResult(WPARAM, LPARAM) {
    UpdateData(FALSE);
    return 0;
}

void CLiveViewDlg::OnBnClickedExit() { OnCancel(); }
