// Resource numbers of the force-bit-depth filter's property page, shared by its resource text and its code.
#pragma once

#define IDD_FORCEBPP_PAGE 101
#define IDC_MEDIA_TYPES 1000

#define IDS_FORMAT 301
#define IDS_MAJOR_TYPE 302
#define IDS_SUB_TYPE 303
#define IDS_NONE 304
#define IDS_ANY_TYPE 305
#define IDS_TITLE 306
