// The resource identifiers of the time-entry module, shared by its resource text and its code.
#pragma once

#define IDS_TEMPIO 1
#define IDB_TEMPIO 1
#define IDS_TEMPIO_PPG 100
#define IDD_PROPPAGE_TEMPIO 100
#define IDS_12H 101
#define IDS_24H 102
#define IDS_AM 103
#define IDS_PM 104
#define IDC_BORDERSIZE 203
#define IDC_DRAG_CURSOR 212
