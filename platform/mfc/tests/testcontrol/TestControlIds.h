// Resource identifiers of the test control, shared by its resource script and its code.
#pragma once

#define IDS_MFCTESTCTRL 1
#define IDB_MFCTESTCTRL 1
#define IDS_MFCTESTPAGE 2
#define IDD_MFCTESTPAGE 100
#define IDC_MFCTESTLEVEL 201
