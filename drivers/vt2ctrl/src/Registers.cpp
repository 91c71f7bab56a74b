// Access to the capture chips' register windows; a chip whose window is not set is left alone.
#include "internal.h"

// Each accessor asks ChipWindow for a base address and adds a byte offset, which the caller must
// keep inside the window. Chip 0 uses Aperture0 and chips 1 to 3 use Aperture[0] to Aperture[2]; a
// null board or chip 4 gives 0.
ULONG ChipWindow(BOARD_RECORD* board, ULONG chip) {
    if (board == nullptr || chip > 3)
        return 0;
    return chip == 0 ? board->Aperture0 : board->Aperture[chip - 1];
}

ULONG ReadChip(BOARD_RECORD* board, ULONG chip, ULONG offset) {
    ULONG base = ChipWindow(board, chip);
    // The 0 returned here cannot be told from a register that holds 0.
    if (base == 0)
        return 0;
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<ULONG_PTR>(base + offset)));
}

void WriteChip(BOARD_RECORD* board, ULONG chip, ULONG offset, ULONG value) {
    ULONG base = ChipWindow(board, chip);
    if (base != 0)
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(static_cast<ULONG_PTR>(base + offset)), value);
}

UCHAR ReadChipByte(BOARD_RECORD* board, ULONG chip, ULONG offset) {
    ULONG base = ChipWindow(board, chip);
    if (base == 0)
        return 0;
    return READ_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(base + offset)));
}

void WriteChipByte(BOARD_RECORD* board, ULONG chip, ULONG offset, UCHAR value) {
    ULONG base = ChipWindow(board, chip);
    if (base != 0)
        WRITE_REGISTER_UCHAR(reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(base + offset)), value);
}
