// The resource identifiers of the skinned slider module, shared by its resource text and its code.
#pragma once

#define IDS_RAXEN 1
#define IDB_RAXEN 1
#define IDS_RAXEN_PPG 200
#define IDD_PROPPAGE_RAXEN 200
#define IDC_STEPS 201
#define IDC_TILING 202
#define IDC_DISTANCE 205
