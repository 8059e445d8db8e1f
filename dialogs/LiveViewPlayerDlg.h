// The camera parameters dialog, the program's main window.
//
// CLiveViewPlayerDlg   template 102: the instructions, the six capture
//                      parameters with their defaults, "Получить настройки"
//                      (runs the results dialog) and "Выход"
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
    // Builds the dialog for template 102 with no parent; creates no window.
    CLiveViewPlayerDlg();
    ~CLiveViewPlayerDlg() override;

// Attributes
    CLiveViewDlg m_LiveViewDlg;      // the results dialog, run by get-settings
    HICON m_hIcon;                   // application icon 128 (shared, never destroyed)
    CComboBox m_StreamTypeList;      // control 1009: index = stream type
    CString m_strIPAddress;          // control 1000
    int m_nCameraNumber;             // control 1005
    int m_nPort;                     // control 1006
    CString m_strUserName;           // control 1001
    CString m_strPassword;           // control 1002 (masked)
    CButton m_GetSettingsButton;     // control 1004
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
