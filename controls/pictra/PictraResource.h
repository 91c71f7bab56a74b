// The resource identifiers of the thumbnail player module, shared by its resource text and its code.
#pragma once

#define IDS_PICTRA 1
#define IDB_PICTRA 1
#define IDS_PICTRA_PPG 200
#define IDD_PROPPAGE_PICTRA 200
#define IDD_ABOUTBOX_PICTRA 100
#define IDS_FILE_NAME 201
#define IDS_FRAME_RATE 204
#define IDS_FILE_SIZE 205
#define IDS_FRAMES_PER_SEC 206
#define IDS_MB 208
#define IDS_KB 209
#define IDS_BIT_DEPTH 211
#define IDS_BITS 212
#define IDS_NO_FILE 213
