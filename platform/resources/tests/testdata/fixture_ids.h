// Ids shared by the fixture's resource text and the tests.
#pragma once
#define IDS_PLAIN 1
#define IDS_LAST_OF_BLOCK 15
#define IDS_ACCENTS 16
#define IDS_EURO 17
#define IDS_OUTSIDE 18
#define IDS_EMPTY_NEIGHBOUR 40
#define IDD_PLAIN 100
#define IDD_EXTENDED 101
#define IDC_NAME 1001
#define IDC_LABEL 1002
#define IDC_BUTTON 1003
#define IDM_MAIN 200
#define IDM_OPEN 201
#define IDM_EXIT 202
#define IDB_PICTURE 300
#define RGB_TITLE 229
#define SIZE_TITLE 247
