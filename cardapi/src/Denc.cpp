// TV-encoder attributes and the desktop's output to the TV.
#include "Escape.h"
#include "VTDDrawDevice.h"
#include "WindowHandle.h"

#include <cstdio>
#include <utility>

namespace {

// Writes an encoder property; properties 1 and 8 first switch the encoder on or off.
bool WriteProperty(CVTEscape& escape, DWORD property, LONG value) {
    if (property == 1 || property == 8)
        escape.EnableEncoder(value != 0);
    return escape.SetEncoderProperty(property, static_cast<DWORD>(value));
}

// After the encoder let the desktop go: the desktop's display flags again (the flags alone, no other field).
void ReapplyDisplayFlags() {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYFLAGS;
    ChangeDisplaySettingsA(&mode, 0);
}

// The encoder's output word changed under the desktop: the display sets the current mode again.
void ResetDesktopMode() {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    LONG result = DISP_CHANGE_FAILED;
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        result = ChangeDisplaySettingsA(&mode, CDS_RESET);
    if (result != DISP_CHANGE_SUCCESSFUL) {
        char line[96];
        std::snprintf(line, sizeof line, "VTSetDencAttribute - VT_DENC_CRTC2_OUTPUT: ChangeDisplaySettings failed %i\n",
                      static_cast<int>(result));
        OutputDebugStringA(line);
    }
}

// What the encoder really holds of a property after a refused write (the stored value follows it).
LONG RealProperty(CVTEscape& escape, DWORD property, LONG fallback) {
    DWORD now = 0;
    return escape.EncoderProperty(property, &now) ? static_cast<LONG>(now) : fallback;
}

// Switches the second output's mode: on (flag set) when it is present but inactive, off when it is present
// and active. True when the switch was sent and carried out.
bool SwitchSecondOutput(CVTEscape& escape, bool on) {
    DWORD has = 0;
    if (!escape.SecondOutputPresent(&has) || has == 0)
        return false;
    DWORD present = 0, active = 0;
    escape.SecondPresence(&present, &active);
    if (on && present != 0 && active == 0)
        return escape.SwitchSecondOutputMode(1, 1);
    if (!on && present != 0 && active != 0)
        return escape.SwitchSecondOutputMode(0, 1);
    return false;
}

// Sends the desktop to the TV through the second output (value nonzero) or takes it back, with the video
// output record R of the display (R0 the driver's handle, R1 the line standard, R2 width, R3 frame height,
// R4 pitch, R5 and R6 the field surfaces, R7 the primary).
bool ConfigureSecondOutput(CVTEscape& escape, LONG value, VideoOutputDescriptor& record) {
    DWORD* r = reinterpret_cast<DWORD*>(&record);
    if (value != 0) {
        DWORD handle = 0;
        if (!escape.AllocateSecondOutput(&handle) || handle == 0)
            return false;
        r[0] = handle;
        const DWORD flags = r[1] | 0x31;
        DWORD lineOffset = 0;
        escape.SecondDisplayLineOffset(&lineOffset);
        DWORD y1 = (r[5] - r[7] + lineOffset) / 2, y2 = (r[6] - r[7] + lineOffset) / 2;
        if (r[1] != 0)
            std::swap(y1, y2);
        DWORD answer[2] = {};
        DWORD window = 0;
        if (escape.ConfigureSecondOutput({720, r[3], 720, r[3], 0xA0000, flags, 0, r[4] / 2}, answer) &&
            answer[0] != 0 && answer[1] == r[4] / 2) {
            escape.EnableEncoder(true);
            escape.SecondOutputWindow({720, r[3], 720, r[3], 0xA0000, flags, r[0], r[4] / 2, y1, y2}, &window);
        }
        if (window == 0) {
            escape.FreeSecondOutput(r[0]);
            r[0] = 0;
            return false;
        }
        return true;
    }
    if (r[0] == 0)
        return true;
    escape.EnableEncoder(false);
    DWORD window = 0;
    if (!escape.SecondOutputWindow({0, 0, r[2], r[3], 0xA0000, 80, r[0], r[4], r[5], r[6]}, &window) || window == 0)
        return false;
    escape.FreeSecondOutput(r[0]);
    r[0] = 0; // the handle is gone; a second disable has nothing to free
    return true;
}

// 618 and 624 while the board's context has two displays: the desktop goes to the TV through the second
// output. Returns the value to store; `done` tells whether the switch was carried out (or nothing was needed).
LONG DesktopThroughSecondOutput(CVTEscape& escape, CVTWindowHandle* context, LONG value, const VTAPI_ATTRIBUTE* table,
                                bool* done) {
    const LONG crtc2 = __atomic_load_n(&table[24].Current, __ATOMIC_RELAXED);
    const LONG output = __atomic_load_n(&table[18].Current, __ATOMIC_RELAXED);
    *done = true;
    if ((value == crtc2 && value == output) || (value != 0 && (crtc2 != 0 || output != 0)))
        return value;
    *done = false;
    DWORD has = 0;
    if (!escape.SecondOutputPresent(&has) || has == 0)
        return crtc2;
    DWORD state[6] = {};
    const bool inUse = escape.SecondStateRecord(state) && state[0] != 0;
    DWORD present = 0, active = 0;
    escape.SecondPresence(&present, &active);
    DWORD blocked = 0;
    if (escape.SecondBlocked(&blocked) && blocked == 0) {
        DWORD heads[9] = {};
        if (escape.MultiHeadRecord(heads))
            blocked = heads[0];
    }
    if ((present == 0 && !inUse) || blocked != 0)
        return crtc2;
    if (value != 0) {
        // The encoder's output word follows the video standard of the process's context with id 0.
        const VTHANDLE found = VTFindWindowHandle(0);
        CVTWindowHandle* idZero = found ? VTResolveContext(found) : nullptr;
        if (idZero != nullptr) {
            const LONG standard = __atomic_load_n(&idZero->Table()[13].Current, __ATOMIC_RELAXED);
            DWORD now = 0;
            if ((standard == 0 || standard == 1 || standard == 2) && escape.EncoderOutputWord(&now)) {
                const DWORD wanted = standard == 0 ? 1 : 0;
                if (now != wanted) {
                    escape.SetEncoderOutputWord(wanted);
                    ResetDesktopMode();
                }
            }
        }
    }
    CVTDDrawDevice* first = context->Display.First();
    VideoOutputDescriptor* record = context->Display.GetOutputDescriptor();
    if (first == nullptr || record == nullptr)
        return crtc2;
    EnterCriticalSection(&first->Lock); // the display rewrites the record when it makes its surfaces
    bool configured = ConfigureSecondOutput(escape, value, *record);
    if (configured) {
        if (value == 0 && record->EncoderState == 3) {
            SwitchSecondOutput(escape, true);
            record->EncoderState = 0;
        }
    } else {
        DWORD mode = 0;
        if (escape.SecondOutputState(&mode)) {
            record->EncoderState = mode;
            configured =
                mode == 3 && SwitchSecondOutput(escape, false) && ConfigureSecondOutput(escape, value, *record);
        }
    }
    LeaveCriticalSection(&first->Lock);
    *done = configured;
    return configured ? value : crtc2;
}

} // namespace

extern "C" {

LONG WINAPI VTSetDencAttribute(LONG board, DWORD attribute, LONG value) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    if (attribute != VTATTR_DENC_STANDARD && !(attribute >= VTATTR_DENC_OUTPUT && attribute <= VTATTR_DENC_22) &&
        attribute != VT_DENC_CRTC2_OUTPUT)
        return VTAPI_BAD_ATTRIBUTE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    VTAPI_ATTRIBUTE* table = b.AttributeTables[5];
    CVTEscape escape;
    LONG stored = value;
    bool refused = false;
    switch (attribute) {
    case VTATTR_DENC_STANDARD:
        if (value == 0)
            refused = !escape.SetEncoderOutputWord(1);
        else if (value == 1 || value == 2)
            refused = !escape.SetEncoderOutputWord(0);
        break;
    case VTATTR_DENC_MODE:
    case VTATTR_DENC_COLOR_BAR:
    case VTATTR_DENC_COLOR: {
        const DWORD property = attribute == VTATTR_DENC_MODE ? 2 : attribute == VTATTR_DENC_COLOR_BAR ? 8 : 4;
        if (!WriteProperty(escape, property, value)) {
            refused = true;
            stored = RealProperty(escape, property, table[attribute % 100].Current);
        } else if (property == 8 && value == 0) {
            ReapplyDisplayFlags();
        }
        break;
    }
    case VTATTR_DENC_22:
        break;
    default: { // the output and the second output: the desktop on the TV
        CVTWindowHandle* context = g_process.Contexts[board];
        if (context != nullptr && context->Display.Count() >= 2) {
            bool done = false;
            stored = DesktopThroughSecondOutput(escape, context, value, table, &done);
            refused = !done;
            break;
        }
        // One output: through the encoder.
        DWORD now = 0;
        const bool known = escape.EncoderProperty(1, &now);
        if (!known || static_cast<LONG>(now) != value) {
            if (value == 0)
                escape.SetEncoderOutputWord(g_process.DencOutputWord);
            if (!WriteProperty(escape, 1, value)) {
                refused = true;
                stored = RealProperty(escape, 1, table[attribute % 100].Current);
            } else if (value == 0) {
                ReapplyDisplayFlags();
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
    return c->BoardRecord().AttributeTables[5][VTSLOT_DENC_OUTPUT].Current != 0
               ? VTSetDencAttribute(board, VTATTR_DENC_OUTPUT, 0)
               : VTSetDencAttribute(board, VT_DENC_CRTC2_OUTPUT, 0);
}

} // extern "C"
