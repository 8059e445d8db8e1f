// The camera parameters dialog, the program's main window.
//
// CLiveViewPlayerDlg   IDD_LIVEVIEWPLAYER_DIALOG: the instructions, the six
//                      capture parameters with their defaults, "Получить
//                      настройки" (runs the results dialog) and "Выход"
#pragma once

#include "dialogs/LiveViewDlg.h"
#include "dialogs/LiveViewPlayerDlgRes.h"
#include "framework/Controls.h"
#include "framework/DataExchange.h"
#include "framework/Dialog.h"
#include "framework/Text.h"

class CLiveViewPlayerDlg : public CDialog {
public:
// Construction
    // Builds the dialog for its template with no parent; creates no window.
    CLiveViewPlayerDlg();
    ~CLiveViewPlayerDlg() override;

// Attributes
    CLiveViewDlg m_LiveViewDlg;      // the results dialog, run by get-settings
    HICON m_hIcon;                   // IDR_MAINFRAME (shared, never destroyed)
    CComboBox m_StreamTypeList;      // IDC_STREAM_TYPE: index = stream type
    CString m_strIPAddress;          // IDC_IP_ADDRESS
    int m_nCameraNumber;             // IDC_CAMERA_NUMBER
    int m_nPort;                     // IDC_PORT
    CString m_strUserName;           // IDC_USER_NAME
    CString m_strPassword;           // IDC_PASSWORD (masked)
    CButton m_GetSettingsButton;     // IDC_GET_SETTINGS
    // Set once a capture has run. The button is hidden then, but Enter still
    // sends the hidden default button's command; a second run on the spent
    // results dialog would only report a connection failure that is not there.
    bool m_bCaptureDone = false;

// Implementation
protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedGetSettings();
    void OnBnClickedExit();

    DECLARE_MESSAGE_MAP()
};
