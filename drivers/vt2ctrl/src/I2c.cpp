// The board's I2C bus through the I/O-module driver's service table (board record word 148).
#include "internal.h"

#include "display/pellix.h"
#include "win32/token32.h"

using telvio::win32::Token32;

namespace {

// Forwards a board's I2C transfers to routines in a table of 32-bit entries, of which slots 1 to 3
// are used here, and reduces the answer of a write to 0 for success or 1. A null board, missing
// table or unresolved routine ends the call early.
PULONG TableOf(BOARD_RECORD* board) {
    return board != nullptr ? reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board->I2cServices)) : nullptr;
}

} // namespace

// Bit 0 of the address is cleared for a write, 0x8B becoming 0x8A.
ULONG I2cWrite(BOARD_RECORD* board, ULONG address, const UCHAR* first, ULONG firstLength, const UCHAR* second,
               ULONG secondLength) {
    PULONG table = TableOf(board);
    if (table == nullptr)
        return 1;
    auto* write = Routine<PELLIX_I2C_WRITE>(table[1]);
    if (write == nullptr)
        return 1;
    return write(table, board, address & 0xFE, first, firstLength, second, secondLength) == 0 ? 0 : 1;
}

ULONG I2cWriteRead(BOARD_RECORD* board, ULONG readAddress, const UCHAR* write, ULONG writeLength, PUCHAR read,
                   ULONG readLength) {
    PULONG table = TableOf(board);
    if (table == nullptr)
        return 1;
    auto* writeRead = Routine<PELLIX_I2C_WRITE_READ>(table[2]);
    if (writeRead == nullptr)
        return 1;
    return writeRead(table, board, readAddress | 1, write, writeLength, read, readLength) == 0 ? 0 : 1;
}

// A missing service answers 0xFF, which a caller cannot tell from data.
UCHAR I2cReadByte(BOARD_RECORD* board, ULONG readAddress) {
    PULONG table = TableOf(board);
    if (table == nullptr)
        return 0xFF;
    auto* readByte = Routine<PELLIX_I2C_READ_BYTE>(table[3]);
    if (readByte == nullptr)
        return 0xFF;
    return readByte(table, board, readAddress | 1);
}
