// The maker's display chips, by the PCI device identifier the display driver reports (the low 16 bits of
// word 1 of VTGetDisplayDriverInfo's record, word 4 of the device record): the chip family the card API works
// with (chip type 4, 5 or 6) and the display kind the capture driver reads. The chips of kinds 3 to 6 cannot
// show YUY2 capture, so the capture driver does not offer it there. One table, so that the chip families and
// the kinds never disagree.
#pragma once

#include <windows.h>

struct VTDisplayChip {
    WORD DeviceId;
    DWORD ChipType;
    LONG DisplayKind;
};

inline constexpr VTDisplayChip kVTDisplayChips[] = {
    {0x0D04, 4, 8}, {0x0D05, 5, 7}, {0x0D06, 6, 2}, {0x0D15, 5, 4}, {0x0D16, 6, 3},
    {0x0D25, 5, 6}, {0x0D26, 6, 5}, {0x0D14, 4, 9}, {0x0D24, 4, 9},
};
static_assert(sizeof kVTDisplayChips / sizeof kVTDisplayChips[0] == 9, "the maker's nine display chips");

// Null for a chip of another maker.
inline constexpr const VTDisplayChip* VTFindDisplayChip(DWORD deviceId) {
    for (const VTDisplayChip& chip : kVTDisplayChips)
        if (chip.DeviceId == deviceId)
            return &chip;
    return nullptr;
}

// 0 for any chip not in the table.
inline constexpr LONG VTDisplayKindOf(DWORD deviceId) {
    const VTDisplayChip* chip = VTFindDisplayChip(deviceId);
    return chip != nullptr ? chip->DisplayKind : 0;
}

inline constexpr bool VTDisplayKindHidesYuy2(LONG kind) {
    return kind >= 3 && kind <= 6;
}
