// Ids shared by the dialog and menu fixture and the tests.
#pragma once
#define IDD_FORM 100
#define IDD_ACTIVEX 101
#define IDD_CENTERED 102
#define IDD_PANE 103
#define IDD_HUNGRY 104
#define IDC_LABEL 1001
#define IDC_NAME 1002
// Keep these three consecutive: range calls such as CheckRadioButton take just a first and a last
// id, here 1003 to 1005.
#define IDC_RADIO1 1003
#define IDC_RADIO2 1004
#define IDC_RADIO3 1005
#define IDC_LOUD 1006
#define IDC_APPLY 1009
#define IDC_CONTROL 1010
#define IDC_PANE_CHECK 1020
#define IDC_HUNGRY 1030
#define IDM_CONTEXT 200
#define IDM_OPEN 201
#define IDM_RECORD 202
#define IDM_GRAYED 203
#define IDM_EXIT 204
#define IDM_ALPHA 211
#define IDM_BETA 212
#define IDC_FIXTURE_DRAG 212
#define IDI_FIXTURE 300
