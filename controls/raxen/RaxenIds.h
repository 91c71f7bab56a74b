// The identities of the skinned slider control: its type library, interfaces, class, page and resources.
#pragma once

#include "com/guid.h"

// The IMPLEMENT_OLECREATE_EX macros of the control and the page spell out their class identifiers
// again, so both places must change together.
inline constexpr GUID LIBID_RAXENLib = {0x6C1E00E5, 0x09B2, 0x11D2, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr IID DIID__DRaxen = {0x6C1E00E6, 0x09B2, 0x11D2, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr IID DIID__DRaxenEvents = {
    0x6C1E00E7, 0x09B2, 0x11D2, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr CLSID CLSID_Raxen = {0x6C1E00E8, 0x09B2, 0x11D2, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
inline constexpr CLSID CLSID_RaxenPropPage = {
    0x6C1E00E9, 0x09B2, 0x11D2, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};

inline constexpr char kRaxenProgID[] = "RAXEN.RaxenCtrl.1";
inline constexpr char kRaxenPageProgID[] = "RAXEN.RaxenPropPage.1";
// The registry holds this number in decimal, as 655761.
inline constexpr unsigned long kRaxenMiscStatus = 0xA0191;

// Containers reach the properties by these numbers, so changing one breaks existing callers.
enum RaxenDispid {
    kRaxenTiling = 1,
    kRaxenSteps = 2,
    kRaxenDistance2Edges = 3,
    kRaxenFireMsgOnRelease = 4,
    kRaxenBackgroundImage = 5,
    kRaxenThumbUpImage = 6,
    kRaxenThumbPushedImage = 7,
    kRaxenThumbFocusImage = 8,
    kRaxenCurrentPosition = 9,
};
// Events are numbered apart from properties: 1 is SliderChange here and Tiling above.
enum RaxenEventDispid { kRaxenSliderChange = 1, kRaxenSliderRelease = 2 };

#include "RaxenResource.h"
