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
