// TV-encoder attributes and the desktop's output to the TV.
#include "Escape.h"
#include "WindowHandle.h"

namespace {

// Writes an encoder property; properties 1 and 8 first switch the encoder on or off.
bool WriteProperty(CVTEscape& escape, DWORD property, LONG value) {
    if (property == 1 || property == 8)
        escape.EnableEncoder(value != 0);
    return escape.SetEncoderProperty(property, static_cast<DWORD>(value));
}

// What the encoder really holds of a property after a refused write (the stored value follows it).
LONG RealProperty(CVTEscape& escape, DWORD property, LONG fallback) {
    DWORD now = 0;
    return escape.EncoderProperty(property, &now) ? static_cast<LONG>(now) : fallback;
}

} // namespace

extern "C" {

LONG WINAPI VTSetDencAttribute(LONG board, DWORD attribute, LONG value) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    if (attribute != 608 && !(attribute >= 618 && attribute <= 622) && attribute != 624)
        return VTAPI_BAD_ATTRIBUTE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    VTAPI_ATTRIBUTE* table = b.AttributeTables[5];
    CVTEscape escape;
    LONG stored = value;
    bool refused = false;
    switch (attribute) {
    case 608:
        if (value == 0)
            refused = !escape.SetEncoderOutputWord(1);
        else if (value == 1 || value == 2)
            refused = !escape.SetEncoderOutputWord(0);
        break;
    case 619:
    case 620:
    case 621: {
        const DWORD property = attribute == 619 ? 2 : attribute == 620 ? 8 : 4;
        if (!WriteProperty(escape, property, value)) {
            refused = true;
            stored = RealProperty(escape, property, table[attribute % 100].Current);
        }
        break;
    }
    case 622:
        break;
    default: { // 618 and 624: the desktop on the TV through the encoder (one output)
        DWORD now = 0;
        const bool known = escape.EncoderProperty(1, &now);
        if (!known || static_cast<LONG>(now) != value) {
            if (value == 0)
                escape.SetEncoderOutputWord(g_process.DencOutputWord);
            if (!WriteProperty(escape, 1, value)) {
                refused = true;
                stored = RealProperty(escape, 1, table[attribute % 100].Current);
            }
        }
        break;
    }
    }
    __atomic_store_n(&table[attribute % 100].Current, stored, __ATOMIC_RELAXED); // read by other threads
    // A setting the display driver turned down is a failure; the table keeps what the encoder holds.
    return refused ? VTAPI_FAILED : VTAPI_OK;
}

LONG WINAPI VTGetDencAttribute(LONG board, DWORD attribute, LONG* value) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    if (attribute % 100 >= static_cast<DWORD>(kAttributeSlots))
        return VTAPI_BAD_ATTRIBUTE;
    *value = __atomic_load_n(&g_shared->Boards[board].AttributeTables[5][attribute % 100].Current, __ATOMIC_RELAXED);
    return VTAPI_OK;
}

LONG WINAPI VTGetDencDefaultAttribute(LONG board, DWORD attribute, LONG* value) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    if (attribute % 100 >= static_cast<DWORD>(kAttributeSlots))
        return VTAPI_BAD_ATTRIBUTE;
    *value = g_shared->Boards[board].AttributeTables[5][attribute % 100].Default;
    return VTAPI_OK;
}

LONG WINAPI VTResetDesktopEncode(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    const LONG board = c->Board;
    return c->BoardRecord().AttributeTables[5][18].Current != 0 ? VTSetDencAttribute(board, 618, 0)
                                                                : VTSetDencAttribute(board, 624, 0);
}

} // extern "C"
