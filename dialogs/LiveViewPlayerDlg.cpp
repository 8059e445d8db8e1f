#include "dialogs/LiveViewPlayerDlg.h"

#include "framework/WinApp.h"

#ifndef LVP_DEFAULT_PASSWORD
#error "LVP_DEFAULT_PASSWORD comes from the build (CMake cache variable of the same name)"
#endif

namespace {
// A loopback address: the simulated camera listens there, so a press of the
// button with the defaults never reaches a real network.
constexpr char kDefaultIPAddress[] = "127.100.100.100";
constexpr int kDefaultCameraNumber = 214;
constexpr int kDefaultPort = 80;
constexpr char kDefaultUserName[] = "root";
constexpr int kMpeg4Index = 1;
}  // namespace

BEGIN_MESSAGE_MAP(CLiveViewPlayerDlg, CDialog)
    ON_WM_PAINT(&CLiveViewPlayerDlg::OnPaint)
    ON_WM_QUERYDRAGICON(&CLiveViewPlayerDlg::OnQueryDragIcon)
    ON_BN_CLICKED(IDC_GET_SETTINGS, &CLiveViewPlayerDlg::OnBnClickedGetSettings)
    ON_BN_CLICKED(IDCANCEL, &CLiveViewPlayerDlg::OnBnClickedExit)
END_MESSAGE_MAP()

CLiveViewPlayerDlg::CLiveViewPlayerDlg()
    : CDialog(IDD_LIVEVIEWPLAYER_DIALOG, nullptr),
      m_hIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_strIPAddress(kDefaultIPAddress),
      m_nCameraNumber(kDefaultCameraNumber),
      m_nPort(kDefaultPort),
      m_strUserName(kDefaultUserName),
      m_strPassword(LVP_DEFAULT_PASSWORD) {}

CLiveViewPlayerDlg::~CLiveViewPlayerDlg() = default;

void CLiveViewPlayerDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_STREAM_TYPE, m_StreamTypeList);
    DDX_Text(pDX, IDC_IP_ADDRESS, m_strIPAddress);
    DDX_Text(pDX, IDC_CAMERA_NUMBER, m_nCameraNumber);
    DDX_Text(pDX, IDC_PORT, m_nPort);
    DDX_Text(pDX, IDC_USER_NAME, m_strUserName);
    DDX_Text(pDX, IDC_PASSWORD, m_strPassword);
    DDX_Control(pDX, IDC_GET_SETTINGS, m_GetSettingsButton);
}

BOOL CLiveViewPlayerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    m_StreamTypeList.SendMessage(CB_SETCURSEL, kMpeg4Index, 0);
    return TRUE;  // the dialog manager focuses the first tab stop, the IP address
}

void CLiveViewPlayerDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = ::GetSystemMetrics(SM_CXICON);
        const int cyIcon = ::GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // Signed division, truncating toward zero, also when the client area
        // is smaller than the icon.
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CLiveViewPlayerDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

void CLiveViewPlayerDlg::OnBnClickedGetSettings() {
    // One program run performs one capture (see m_bCaptureDone).
    if (m_bCaptureDone) return;
    if (!UpdateData(TRUE)) return;  // the exchange has told the operator which box

    const int streamType = static_cast<int>(m_StreamTypeList.SendMessage(CB_GETCURSEL, 0, 0));
    m_LiveViewDlg.SetIPAddress(m_strIPAddress);
    m_LiveViewDlg.m_nStreamType = streamType;
    m_LiveViewDlg.m_nCameraNumber = m_nCameraNumber;
    m_LiveViewDlg.m_nPort = m_nPort;
    m_LiveViewDlg.SetUserName(m_strUserName);
    m_LiveViewDlg.SetPassword(m_strPassword);

    UpdateData(FALSE);  // the integer boxes show what was used, in plain decimal
    m_LiveViewDlg.DoModal();
    m_bCaptureDone = true;
    m_GetSettingsButton.ShowWindow(SW_HIDE);
}

void CLiveViewPlayerDlg::OnBnClickedExit() {
    OnCancel();
}
