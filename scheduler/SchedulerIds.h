// Ids of the scheduler's own resources, and of what it takes from the string library.
#pragma once

// The program's own module.
#define IDR_SCHEDULER_MAINFRAME 128 // the frame's title string and the tray icon
#define IDS_SCHEDULER_APP_TITLE 57344
#define IDS_SCHEDULER_LIBRARY_MISSING 101
#define IDS_SCHEDULER_PROGRAM_MISSED 102

// The string library.
#define IDS_SCHEDULER_NAME 116
#define IDR_SCHEDULER_TRAY_MENU 272
#define IDD_SCHEDULER_DIALOG 273
#define IDC_SCHEDULER_LIST 1160
#define ID_SCHEDULER_OPEN 32771
#define ID_SCHEDULER_EXIT 57665
#define IDS_SCHEDULER_COL_NUMBER 60
#define IDS_SCHEDULER_COL_ACTION 1367
#define IDS_SCHEDULER_COL_PROGRAM 70
#define IDS_SCHEDULER_COL_CHANNEL 41
#define IDS_SCHEDULER_COL_DATE 100
#define IDS_SCHEDULER_COL_TIME 101
#define IDS_SCHEDULER_COL_DURATION 1249
#define IDS_SCHEDULER_COMPOSITE 88
#define IDS_SCHEDULER_SVIDEO 89
#define IDS_SCHEDULER_OCCURRENCE_FIRST 71 // Once, Daily, Weekly
#define IDS_SCHEDULER_ACTION_FIRST 1358   // Record, Watch, Save captions
