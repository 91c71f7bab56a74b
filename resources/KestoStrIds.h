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
