// Ids of the string library's resources, shared by the resource text and the code that loads them.
#pragma once

// Labels of the hot keys 1 to 14, in hot-key order.
#define IDS_HOTKEY_FIRST 146
#define IDS_HOTKEY_CHANNEL_UP 146
#define IDS_HOTKEY_CHANNEL_DOWN 147
#define IDS_HOTKEY_VOLUME_UP 148
#define IDS_HOTKEY_VOLUME_DOWN 149
#define IDS_HOTKEY_RECORD 150
#define IDS_HOTKEY_SNAPSHOT 151
#define IDS_HOTKEY_MUTE 152
#define IDS_HOTKEY_FULL_SCREEN 153
#define IDS_HOTKEY_VIDEO_SOURCE 154
#define IDS_HOTKEY_PREVIOUS_CHANNEL 155
#define IDS_HOTKEY_TV_PREVIEW 156
#define IDS_HOTKEY_CLOSED_CAPTIONING 157
#define IDS_HOTKEY_MINIMIZE 158
#define IDS_HOTKEY_VIDEO_INFORMATION 159

// Start-up failure: the filter graph could not be built.
#define IDS_CREATE_FILTERGRAPH_FAILED 1425

// Button captions shared by the dialogs.
#define IDS_CANCEL 15
#define IDS_OK 16

// The save-as-name dialog: its title and its label.
#define IDS_SAVE_TITLE 163
#define IDS_SAVE_LABEL 231

// The save-as-name dialog (asks for the name of a new preset or scheme).
#define IDD_SAVE 107
#define IDC_SAVE_CANCEL 1023
#define IDC_SAVE_OK 1024
#define IDC_SAVE_NAME 1025
#define IDC_SAVE_LABEL 1036

// The scheduler's tray menu: one popup with Open and Exit.
#define IDR_TRAY_MENU 272
#define ID_TRAY_OPEN 32771
#define ID_APP_EXIT 57665

// Message boxes and the wait notice: button captions, the error title and the wait text.
#define IDS_ERROR_TITLE 17
#define IDS_YES 58
#define IDS_NO 59
#define IDS_PLEASE_WAIT 165
#define IDS_YESALL_YES 1532
#define IDS_YESALL_YES_TO_ALL 1533
#define IDS_YESALL_NO 1534
#define IDS_YESALL_CANCEL 1535

// The message boxes: a text and one or two buttons; Yes, No and Cancel; Yes, Yes to all, No and Cancel.
#define IDD_MESSAGE_OK 108
#define IDC_MESSAGE_OK_FIRST 1028
#define IDC_MESSAGE_OK_TEXT 1029
#define IDC_MESSAGE_OK_SECOND 1175
#define IDD_MESSAGE_YESNOCANCEL 264
#define IDC_MESSAGE_TEXT 1030
#define IDC_YESNOCANCEL_YES 1355
#define IDC_YESNOCANCEL_CANCEL 1356
#define IDC_YESNOCANCEL_NO 1365
#define IDD_MESSAGE_YESALLNOCANCEL 298
#define IDC_YESALL_YES 1244
#define IDC_YESALL_YES_TO_ALL 1547
#define IDC_YESALL_NO 1548
#define IDC_YESALL_CANCEL 1549
// The wait notice shown while time shift is built or torn down.
#define IDD_WAIT 308

// The About box: its title, the versions line and its controls.
#define IDS_ABOUT_TITLE 1382
#define IDS_ABOUT_VERSIONS 1384
#define IDD_ABOUT 267
#define IDC_ABOUT_ANIMATION 1382
#define IDC_ABOUT_OK 1386
#define IDC_ABOUT_VERSION 1387
#define IDC_ABOUT_LOGO 1244
#define IDC_ABOUT_EXTRA 1588

// The disk benchmark: its three dialogs, their controls and texts.
#define IDD_DISKRATE 102
#define IDD_DISKRATE_RESULTS 131
#define IDD_DISKRATE_SELECT 132
#define IDC_DISKRATE_START 1
#define IDC_DISKRATE_CANCEL 2
#define IDC_DISKRATE_PROGRESS 1005
#define IDC_DISKRATE_RESULTS_TREE 1009
#define IDC_DISKRATE_DRIVE_NAME 1011
#define IDC_DISKRATE_DRIVE_LIST 1025
#define IDC_DISKRATE_SELECT_DRIVES 1029
#define IDC_DISKRATE_TEXT1 1030
#define IDC_DISKRATE_STATUS 1033
#define IDC_DISKRATE_DRIVE_LABEL 1034
#define IDC_DISKRATE_SELECT_ALL 1035
#define IDC_DISKRATE_TEXT2 1459
#define IDS_DISKRATE_REGISTRY_FAILED 1446
#define IDS_DISKRATE_PERFORMANCE_KB 1449
#define IDS_DISKRATE_NOT_ENOUGH_SPACE 1450
#define IDS_DISKRATE_FREE_SPACE 1451
#define IDS_DISKRATE_PERFORMANCE_MB 1452
#define IDS_DISKRATE_TESTING 1453
#define IDS_DISKRATE_INTRO 1454
#define IDS_DISKRATE_NO_SPACE_LINE 1455
#define IDS_DISKRATE_TESTING_DRIVE 1456
#define IDS_DISKRATE_TITLE 1457
#define IDS_DISKRATE_SELECT_TITLE 1458
#define IDS_DISKRATE_RESULTS_TITLE 1459
#define IDS_DISKRATE_RESULTS_HEADING 1460
#define IDS_DISKRATE_RESULTS_HINT 1461
#define IDS_DISKRATE_BAD_DRIVE 1462
#define IDS_DISKRATE_READ_ONLY_LINE 1690
#define IDS_DISKRATE_NOT_WRITABLE_LINE 1691
#define IDS_DISKRATE_NO_DRIVE 1692
#define IDS_DISKRATE_NO_DRIVE_LINE 1693
#define IDS_DISKRATE_START 1611
#define IDS_DISKRATE_SELECT_DRIVES 1612
#define IDS_DISKRATE_SELECT_ALL 1613
#define IDS_DISKRATE_SELECT_HINT 1614

// The indicators drawn over the video.
#define IDS_OVERLAY_SOURCE_TUNER 2400
#define IDS_OVERLAY_SOURCE_LINE 2401
#define IDS_OVERLAY_SOURCE_COMPOSITE 2402
#define IDS_OVERLAY_SOURCE_SVIDEO 2403
#define IDS_OVERLAY_SCAN_TITLE 2404
#define IDS_OVERLAY_SCAN_WAIT 2405
#define IDS_OVERLAY_SCAN_CANCEL 2406
#define IDS_OVERLAY_SCAN_KEPT 2407
#define IDS_OVERLAY_SCAN_NOT_KEPT 2408
#define IDS_OVERLAY_VOLUME 2409
#define IDS_OVERLAY_VOLUME_LOUD 2410
#define IDS_OVERLAY_VOLUME_QUIET 2411
#define IDS_OVERLAY_SNAPSHOT_DELAY 2412
#define IDS_OVERLAY_RESULTS_TITLE 2413
#define IDS_OVERLAY_FRAMES_CAPTURED 2414
#define IDS_OVERLAY_FRAMES_DROPPED 2415
#define IDS_OVERLAY_DURATION 2416
#define IDS_OVERLAY_FILE_NAME 2417
#define IDS_OVERLAY_REMAINING 2418
#define IDS_OVERLAY_TIMER_COUNTDOWN 2419
#define IDS_OVERLAY_TIMER_CANCEL 2420
#define IDS_OVERLAY_CLICK_HINT 2421

// The captions of a two-state button that shows a setting on or off (the caption panel, the guide's print-out).
// The hot-key labels hold 146 to 159, so the pair lives apart from them.
#define IDS_SWITCH_ON 2430
#define IDS_SWITCH_OFF 2431

// The video window: its context menu and the playing file's information in its tooltip. "Show Remote" has an
// id of its own: 157 is the hot-key label Closed Captioning.
#define IDS_VIDEOWND_SHOW_REMOTE 2440
#define IDS_VIDEOWND_HIDE_REMOTE 1373
#define IDS_VIDEOWND_RESET 1374
#define IDS_VIDEOWND_FRONT 1435
#define IDS_VIDEOWND_FILE 1401
#define IDS_VIDEOWND_FRAME_RATE 1406
#define IDS_VIDEOWND_FILE_SIZE 1408
#define IDS_VIDEOWND_FRAMES_PER_SECOND 1410
#define IDS_VIDEOWND_MEGABYTES 1414
#define IDS_VIDEOWND_KILOBYTES 1416
#define IDS_VIDEOWND_DURATION 1423
#define IDS_VIDEOWND_SECONDS 1424

// The channel preview and the channel changes refused without a tuner.
#define IDS_NO_TV_TUNER 1427

// The channels editor's icons: favourite or not, locked or not (32 x 32, drawn at build time).
#define IDI_CHANNEL_FAVORITE 134
#define IDI_CHANNEL_NOT_FAVORITE 135
#define IDI_CHANNEL_UNLOCKED 138
#define IDI_CHANNEL_LOCKED 139
