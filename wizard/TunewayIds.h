// Ids of the setup wizard's own resources (its module, resource slot 0).
#pragma once

#define IDS_TW_LIBRARY_MISSING 101
#define IDR_TW_MAINFRAME 128
#define IDB_TW_SPLASH 131
#define IDS_TW_FRAME_TITLE 57344
#define IDS_TW_TELVIO_TITLE 57345
#define IDS_TW_SCHEDULER_TITLE 57346
