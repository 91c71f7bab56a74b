// Ids of the dialog test fixture (dialogs.rc).
#pragma once

// Plain preprocessor constants, so a resource compiler and C++ code can read the same numbers; the
// string is 400, dialogs run from 300 to 312 and controls start at 1001, with no value used twice.
#define IDS_SECOND_CAPTION 400

#define IDD_EXCHANGE 300
#define IDD_OWNERDRAW 301
#define IDD_SAVE_NAME 302
#define IDD_PAGE_FIRST 310
#define IDD_PAGE_SECOND 311
#define IDD_PAGE_THIRD 312

#define IDC_TEXT 1001
#define IDC_NUMBER 1002
#define IDC_CHECK 1003
#define IDC_RADIO_ONE 1004
#define IDC_RADIO_TWO 1005
#define IDC_RADIO_THREE 1006
#define IDC_LIST 1007
#define IDC_COMBO 1008
#define IDC_DROPLIST 1009
#define IDC_SCROLL 1010
#define IDC_COLORS 1101
#define IDC_PAGE_NAME 1201
#define IDC_PAGE_COUNT 1202
#define IDC_PAGE_READY 1203

// The name dialog's controls.
#define IDC_SAVE_CANCEL 1301
#define IDC_SAVE_OK 1302
#define IDC_SAVE_NAME 1303
#define IDC_SAVE_LABEL 1304
