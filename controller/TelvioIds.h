// Ids of the main program's own resources.
#pragma once

#define IDS_OLE_INIT_FAILED 100
#define IDS_UNRECOVERABLE_ERROR 102
#define IDR_TELVIO_FRAME 128
#define IDS_TELVIO_FRAME_TITLE 128
#define IDB_TELVIO_SPLASH 132
#define IDR_PLAYLIST_TYPE 140
#define IDB_TELVIO_SPLASH_MPEG 162
