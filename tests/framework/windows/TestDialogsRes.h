// Templates of the window layer's tests.
#pragma once

#define IDD_TEST_EXCHANGE   200   // hidden, at 0,0: edit boxes, combo and list box with initialisation data
#define IDD_TEST_VISIBLE    201   // WS_VISIBLE, at 0,0
#define IDD_TEST_PLACED     202   // hidden, at 10,10

#define IDC_TEST_INT_A      1001
#define IDC_TEST_INT_B      1002
#define IDC_TEST_TEXT       1003
#define IDC_TEST_COMBO      1004
#define IDC_TEST_LIST       1005
#define IDC_TEST_STATIC     1006
