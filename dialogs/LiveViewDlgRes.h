// Resource identifiers of the results dialog (template 129). Shared by the
// dialog's code, its resource script and the tests that drive it.
#pragma once

#define IDD_LIVEVIEW_DIALOG 129

#define IDC_RESULT_TEXT     1008
#define IDC_EXIT            1001
