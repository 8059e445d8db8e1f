// Resource identifiers of the camera parameters dialog (template 102) and of
// the application icon it shows. Shared by the dialog's code, its resource
// script and the tests that drive it.
#pragma once

#define IDR_MAINFRAME            128   // application icon group

#define IDD_LIVEVIEWPLAYER_DIALOG 102

#define IDC_IP_ADDRESS           1000
#define IDC_USER_NAME            1001
#define IDC_PASSWORD             1002
#define IDC_GET_SETTINGS         1004
#define IDC_CAMERA_NUMBER        1005
#define IDC_PORT                 1006
#define IDC_STREAM_TYPE          1009
