// The results dialog.
//
// CLiveViewDlg   performs one capture run (RunCapture) while it initialises,
//                before it is first shown, and then shows which configuration
//                files were written for which camera and picture size, or why
//                none were
//
// The owner assigns the port, the stream type and the camera number and sets
// the three texts, then runs DoModal. The wait for a saved sample (or for a
// file that could not be written) sleeps through a replaceable function
// (SetSleepFunction), so that tests can count the sleeps and change the sink's
// state during one without real time passing.
#pragma once

#include "capture/CaptureRun.h"
#include "capture/MediaParserClient.h"
#include "dialogs/LiveViewDlgRes.h"
#include "framework/DataExchange.h"
#include "framework/Dialog.h"
#include "framework/Text.h"

// Puts the current result text into its static control again; result 0.
inline constexpr UINT WM_LVP_REFRESH_RESULT = WM_USER + 1;

class CLiveViewDlg : public CDialog {
    DECLARE_DYNAMIC(CLiveViewDlg)
public:
    enum { IDD = IDD_LIVEVIEW_DIALOG };

// Construction
    CLiveViewDlg();
    ~CLiveViewDlg() override;

// Attributes
    CMediaParserClient m_client;
    int m_nPort;
    int m_nStreamType;     // 0 MJPEG, 1 MPEG4
    int m_nCameraNumber;
    CString m_strIPAddress;
    CString m_strUserName;
    CString m_strPassword;
    CString m_strResult;   // shown in IDC_RESULT_TEXT
    CaptureRequest m_request;  // the parameters as the last run handed them on

// Operations
    void SetIPAddress(CString address) { m_strIPAddress = address; }
    void SetUserName(CString userName) { m_strUserName = userName; }
    void SetPassword(CString password) { m_strPassword = password; }

    // The wait sleeps through this function, ::Sleep unless replaced; nullptr
    // puts ::Sleep back. Returns the previous one.
    using SleepFunction = CaptureSleep;
    static SleepFunction SetSleepFunction(SleepFunction sleep);

    static constexpr int kMaxSleeps = kCaptureMaxSleeps;
    static constexpr DWORD kSleepMilliseconds = kCaptureSleepMilliseconds;

// Implementation
protected:
    void DoDataExchange(CDataExchange* pDX) override;
    // The capture run; returns FALSE (the focus is not set by the system).
    BOOL OnInitDialog() override;

    void OnDestroy();
    LRESULT OnRefreshResult(WPARAM wParam, LPARAM lParam);
    void OnBnClickedExit();

    DECLARE_MESSAGE_MAP()
};
