// The audio processor: the VT_MSP exports, the sound standards, the output routing and the watcher thread.
// Every request reaches the processor through the board-control driver, which knows the chip; only numbers
// are sent from here.
#include "AudioProcessor.h"

#include "WindowHandle.h"
#include "vt2ctrl/vt2ctrl.h"

#include <cstring>

namespace {

// Attribute slots of the video-input table.
constexpr int kStandardSlot = 19;
// Each slot is the attribute id modulo 100, as the attribute exports compute it: attribute 120 is
// kept in slot 20.
constexpr int kTypeSlot = 20;
constexpr int kModeSlot = 21;
constexpr int kVolumeSlot = 22;
constexpr int kJapanSlot = 32;

constexpr LONG kNoReading = -1; // a last reading that forces the next poll to apply
// Stored as the stereo ident once the type 1 output has been applied, so that later polls leave it
// alone until the mode or type changes.
constexpr LONG kAmIdent = 255;

// Two names may share a code: NTSC_STEREO and NTSC_JAPAN are both 12, and only the japan flag
// tells them apart.
struct SoundStandard {
    const char* name;
    LONG code;
    // One of the values 1, 2 and 4, which are also the bits that VT_MSPGetStandardTypes combines
    // into its mask.
    LONG type;
    bool japan;
};
const SoundStandard kStandards[] = {
    {"BG_DUAL_FM", 3, 2, false},  {"BG_FM_NICAM", 8, 2, false},  {"L_AM_NICAM", 9, 1, false},
    {"I_FM_NICAM", 10, 2, false}, {"M_DUAL_FM", 2, 2, false},    {"NTSC_STEREO", 12, 2, false},
    {"NTSC_JAPAN", 12, 2, true},  {"DK_FM_NICAM", 11, 4, false}, {"DK1_DUAL_FM", 4, 2, false},
};

// The watcher's readings of each board in this process, and what it applied last.
struct Readings {
    LONG LastStereoIdent = kNoReading;
    LONG LastNicamStatus = kNoReading;
    // Only Poll touches this field and LastType, under the context's lock, so they need no atomic
    // access.
    LONG LastMode = kNoReading;
    LONG LastType = kNoReading;
};
Readings g_readings[kMaxBoards];

// A mismatch in either field makes the next poll apply the outputs again. Both are reset because
// the field that Poll compares depends on the type it finds: the NICAM status for type 4, the
// stereo ident otherwise. The index must already have been checked.
void ForgetReadings(int board) {
    // Read and written by the watcher and by ApplySoundStandard on the caller's thread.
    __atomic_store_n(&g_readings[board].LastStereoIdent, kNoReading, __ATOMIC_RELEASE);
    __atomic_store_n(&g_readings[board].LastNicamStatus, kNoReading, __ATOMIC_RELEASE);
}

// The record of a board this library found, or null.
VTAPI_BOARD* Record(LONG board) {
    return VTBoardValid(board) ? &g_shared->Boards[board] : nullptr;
}

// The record of an initialised board, or null.
VTAPI_BOARD* Initialised(LONG board) {
    // A zero device handle marks a board that is known but not initialised. Requests need the
    // handle as their first dword, so the functions that call the driver start here and not at
    // Record.
    VTAPI_BOARD* b = Record(board);
    return b != nullptr && VTLoadWord(b->DeviceHandle) != 0 ? b : nullptr;
}

// Gives a reference into table 0 without checking the slot. The audio attributes behind it are
// shared, so go through Get and Set for whole-word atomic access.
LONG& Current(VTAPI_BOARD& b, int slot) {
    return b.AttributeTables[0][slot].Current;
}

LONG& Default(VTAPI_BOARD& b, int slot) {
    return b.AttributeTables[0][slot].Default;
}

LONG Get(VTAPI_BOARD& b, int slot) {
    return VTLoadValue(Current(b, slot));
}

void Set(VTAPI_BOARD& b, int slot, LONG value) {
    VTStoreValue(Current(b, slot), value);
}

// Sends a 12-byte request; the answer's dword 1 through *answer. False when the driver refused it.
bool Send(const VTAPI_BOARD& b, DWORD code, DWORD word1, DWORD word2, DWORD* answer = nullptr) {
    // One buffer serves as input and output, so the driver's answer overwrites the request and
    // dword 1 is read back from the same place.
    DWORD request[3] = {VTLoadWord(b.DeviceHandle), word1, word2};
    const BOOL ok = VTDriverCall(kSlotControl, code, request, sizeof request, request, sizeof request);
    // A refused request yields 0 and not the word that was sent, which would otherwise look like
    // an answer.
    if (answer)
        *answer = ok ? request[1] : 0;
    return ok != FALSE;
}

// Tells whether a standard can carry a type. Standard 10 accepts types 2 and 4, standard 9 types 1
// and 4, standard 11 only type 4. Types 2 and 4 are decided by exclusion, so a code not named
// here, such as the automatic 1, passes for both.
bool TypeAllowed(LONG type, LONG standard) {
    switch (type) {
    case 1:
        return standard == 9;
    case 2:
        return standard != 9 && standard != 11;
    case 4:
        return !(standard >= 2 && standard <= 5) && standard != 12 && standard != 13;
    default:
        return false;
    }
}

// Reads the detection result without starting a detection; ApplySoundStandard does that by sending
// standard 1. The reported value reaches *code even on failure, but the standard slot changes only
// on success, when the found code replaces the automatic 1.
LONG Detect(VTAPI_BOARD& b, LONG* code) {
    DWORD reported = 0;
    const bool ok = Send(b, IOCTL_VT2CTRL_AUDIO_DETECTED, 0, 0, &reported);
    *code = static_cast<LONG>(reported);
    // Zero and all ones both count as no result.
    if (!ok || reported == 0 || reported == 0xFFFFFFFFu)
        return VTAPI_FAILED;
    Set(b, kStandardSlot, static_cast<LONG>(reported));
    return VTAPI_OK;
}

void SetStandard(VTAPI_BOARD& b, LONG code) {
    // The Japanese variant exists only on the wire: the driver is sent 14 while the slot keeps 12,
    // so the tests for 12 elsewhere cover both NTSC variants.
    const DWORD sent = code == 12 && Get(b, kJapanSlot) != 0 ? 14 : static_cast<DWORD>(code);
    Send(b, IOCTL_VT2CTRL_AUDIO_STANDARD, sent, 0);
    Set(b, kStandardSlot, code);
}

// Sends the source before the volume for each output. Boards with feature bit 0x08 have a second
// output, which stays on source 2 with matrix 32 whatever the arguments say; only the volume is
// common to both.
void Routing(VTAPI_BOARD& b, DWORD source, DWORD matrix, DWORD volume) {
    if (b.DisplayFeatures & 0x08) {
        Send(b, IOCTL_VT2CTRL_AUDIO_SECOND_SOURCE, 2, 32);
        Send(b, IOCTL_VT2CTRL_AUDIO_VOLUME, 0, volume);
    }
    Send(b, IOCTL_VT2CTRL_AUDIO_MAIN_SOURCE, source, matrix);
    Send(b, IOCTL_VT2CTRL_AUDIO_MAIN_VOLUME, 0, volume);
}

} // namespace

DWORD VTAudioOutputMode(int board) {
    VTAPI_BOARD* b = Record(board);
    // Zero is also a valid mode, so the result alone does not tell a bad index from a board
    // playing in mode 0.
    return b ? VTLoadWord(b->TunerState[kAudioOutputModeWord]) : 0;
}

DWORD VTAudioOutputType(int board) {
    VTAPI_BOARD* b = Record(board);
    return b ? VTLoadWord(b->TunerState[kAudioOutputTypeWord]) : 0;
}

void SetOutputRouting(int board, DWORD source, DWORD matrix, DWORD volume) {
    if (VTAPI_BOARD* b = Initialised(board))
        Routing(*b, source, matrix, volume);
}

void SetDefaultSoundStandard(int board, const char* name, BOOL apply) {
    // Record is enough here because only shared memory is written. The choice can be stored before
    // the board is initialised; ApplySoundStandard makes its own check for a device.
    VTAPI_BOARD* b = Record(board);
    if (!b)
        return;
    // A null or unknown name leaves these values: standard 1, which means automatic detection,
    // with type 2.
    LONG code = 1, type = 2;
    bool japan = false;
    for (const SoundStandard& s : kStandards)
        if (name != nullptr && std::strcmp(name, s.name) == 0) {
            code = s.code;
            type = s.type;
            japan = s.japan;
            break;
        }
    Set(*b, kStandardSlot, code);
    // The default is written too because ApplySoundStandard falls back on it when detection gives
    // no result.
    VTStoreValue(Default(*b, kStandardSlot), code);
    Set(*b, kTypeSlot, type);
    Set(*b, kJapanSlot, japan ? 1 : 0);
    // Only code 9 starts with type 1, and every other code starts with type 2. DK_FM_NICAM, listed
    // with type 4, therefore also starts as type 2 until a poll sees a NICAM status.
    if (apply)
        ApplySoundStandard(board, code == 9 ? 1 : 2, 1);
}

// The standard goes to the chip first, then the input settings, then the routing, each time with
// volume 0. With the automatic standard the call blocks its caller for a second.
LONG ApplySoundStandard(int board, LONG type, LONG stereo) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    LONG code = Get(*b, kStandardSlot);
    if (code == 1) {
        Send(*b, IOCTL_VT2CTRL_AUDIO_STANDARD, 1, 0); // detection starts
        // Gives the detection just started time to finish before Detect reads its result.
        Sleep(1000);
        LONG detected = 0;
        code = Detect(*b, &detected) == VTAPI_OK ? detected : VTLoadValue(Default(*b, kStandardSlot));
    }
    // Stores the code as well, so after a successful detection the slot no longer holds 1 and the
    // next call skips the wait.
    SetStandard(*b, code);
    Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_SETTINGS, 0, 3072);
    if (code == 12)
        Send(*b, IOCTL_VT2CTRL_AUDIO_STANDARD_SETTING, 3, 1);
    if (type == 4) {
        Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_NICAM, 32, 0);
        Routing(*b, 1, 32, 0);
    } else if (type == 2 && stereo == 1) {
        Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 1);
        Routing(*b, 0, 32, 0);
    } else if (type == 1) {
        Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_SETTINGS, 0, 3328);
        // Type 1 has no stereo here, so the mode word written below must record 0 whatever the
        // caller passed.
        stereo = 0;
        Routing(*b, 2, 0, 0);
    } else {
        Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 0);
        Routing(*b, 0, 0, 0);
    }
    VTStoreWord(b->TunerState[kAudioOutputTypeWord], static_cast<DWORD>(type));
    VTStoreWord(b->TunerState[kAudioOutputModeWord], static_cast<DWORD>(stereo));
    // The outputs stay silent until the watcher's next poll applies them with the volume.
    ForgetReadings(board);
    return VTAPI_OK;
}

// Chooses the input setting, source and matrix, then routes with the stored volume, which ends the
// silence left by ApplySoundStandard. The watcher calls it with the type and mode that the
// broadcast allows at that moment.
LONG ApplyAudioOutput(int board, LONG type, LONG mode, BOOL remember) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    // Mode 4 exists only for type 4. The range check also keeps the index into kMatrix below
    // within its four entries, since mode 4 takes another branch.
    if (mode < 0 || mode > 4 || (mode == 4 && type != 4))
        return VTAPI_OUT_OF_RANGE;
    DWORD source = 0, matrix = 0;
    if (type == 4) {
        if (mode == 4) {
            // Mode 4 plays the FM input although the type is 4, so source and matrix stay 0.
            Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 0);
        } else {
            Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_NICAM, 32, 0);
            source = 1;
            static const DWORD kMatrix[4] = {0, 32, 0, 16};
            // Mode 1 gives matrix 32, mode 3 gives 16, and modes 0 and 2 give 0.
            matrix = kMatrix[mode];
        }
    } else if (type == 1 && mode == 0) {
        Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_SETTINGS, 0, 3328);
        source = 2;
    } else {
        switch (mode) {
        case 0:
            Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 0);
            break;
        case 1:
            Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 1);
            matrix = 32;
            break;
        case 2:
            Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 1);
            break;
        default: // 3: the second language
            if (Get(*b, kStandardSlot) == 12) {
                Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 3);
                // Standard 13 is sent directly and not through SetStandard, so the slot keeps 12
                // and this branch is found again on the next call.
                Send(*b, IOCTL_VT2CTRL_AUDIO_STANDARD, 13, 0);
                source = 1;
                matrix = 32;
            } else {
                Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_FM, 36, 1);
                matrix = 16;
            }
            break;
        }
    }
    Routing(*b, source, matrix, static_cast<DWORD>(Get(*b, kVolumeSlot)));
    // The watcher passes FALSE, so the caller's wish survives a broadcast that cannot meet it.
    // With mode 3 wished and no second language on air, mode 0 is applied; the slot still says 3,
    // and the second language returns with the signal.
    if (remember)
        Set(*b, kModeSlot, mode);
    VTStoreWord(b->TunerState[kAudioOutputModeWord], static_cast<DWORD>(mode));
    VTStoreWord(b->TunerState[kAudioOutputTypeWord], static_cast<DWORD>(type));
    return 1; // done
}

LONG SelectExternalAudio(int board) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    // Takes the default volume, not the current one that ApplyAudioOutput uses. The output mode
    // and type words are left as they were.
    const DWORD volume = static_cast<DWORD>(VTLoadValue(Default(*b, kVolumeSlot)));
    Send(*b, IOCTL_VT2CTRL_AUDIO_MAIN_SOURCE, 2, 32);
    Send(*b, IOCTL_VT2CTRL_AUDIO_MAIN_VOLUME, 0, volume);
    DWORD value = 3072;
    if (b->DisplayFeatures & 0x08) {
        Send(*b, IOCTL_VT2CTRL_AUDIO_SECOND_SOURCE, 2, 32);
        Send(*b, IOCTL_VT2CTRL_AUDIO_VOLUME, 0, volume);
        // Feature bit 0x80 matters only on boards with the second output; without that output the
        // value stays 3072.
        value = (b->DisplayFeatures & 0x80) ? 3072 : 1024;
    }
    Send(*b, IOCTL_VT2CTRL_AUDIO_INPUT_SETTINGS, 0, value);
    return VTAPI_OK;
}

// --- the watcher ---------------------------------------------------------------------------------------------

bool CVTAudioWatcher::Begin(LONG board, LONG state) {
    if (!VTBoardValid(board))
        return false;
    // Must be set before Start, because the new thread reads it in Poll.
    Board = board;
    if (!Start(state))
        return false;
    SetThreadPriority(Thread, THREAD_PRIORITY_NORMAL);
    return true;
}

void CVTAudioWatcher::End() {
    // The order matters: command 1 makes Run return, Join waits for that, and only then is the
    // state cleared to 0, as it was before Begin.
    Signal(1);
    Join();
    SetParam(0);
}

DWORD CVTAudioWatcher::Run() {
    for (;;) {
        // A timeout means the regular two-second poll. A signal with any command other than 1
        // leads to a poll at once.
        if (WaitForSingleObject(CommandEvent, 2000) == WAIT_OBJECT_0) {
            // Reset before the command is read: a signal arriving in between leaves the event set
            // and wakes the next wait, whereas the opposite order could lose it.
            ResetEvent(CommandEvent);
            // Comparing and exchanging 0 with 0 is an atomic read that leaves the command
            // unchanged.
            if (InterlockedCompareExchange(&Command, 0, 0) == 1)
                return 0;
        }
        Poll();
    }
}

// Reads the NICAM status and, for type 2, the stereo ident, reduces the wished mode to what the
// signal offers, and applies the result only when a reading, the mode or the type has changed.
// Unchanged readings leave the routing alone.
void CVTAudioWatcher::Poll() {
    if (State() != 1)
        return;
    VTAPI_BOARD* b = Initialised(Board);
    // The context this watcher belongs to is destroyed only after the thread has ended.
    CVTWindowHandle* context = VTBoardValid(Board) ? g_process.Contexts[Board] : nullptr;
    if (!b || !context)
        return;
    // Held for the whole poll, driver requests included, so anything else that takes this lock may
    // wait for them.
    EnterCriticalSection(&context->Lock);
    Readings& last = g_readings[Board];
    const LONG mode = Get(*b, kModeSlot);
    const LONG fallback = Get(*b, kStandardSlot) == 9 ? 1 : 2;
    DWORD nicam = 0;
    // A refused request counts as no NICAM, and the poll goes on with the fallback type.
    if (!Send(*b, IOCTL_VT2CTRL_AUDIO_NICAM, 0, 0, &nicam))
        nicam = 0;
    const LONG status = static_cast<LONG>(nicam);
    // Any nonzero status selects type 4, including one the switch below does not know.
    const LONG type = status != 0 ? 4 : fallback;
    if (type != Get(*b, kTypeSlot))
        VT_MSPSetAudioType(Board, type); // refused when the standard has no such type
    // Compared with the last values applied, not the last ones seen, so a change stays pending
    // until an apply has taken it up.
    const bool changed = mode != last.LastMode || type != last.LastType;
    bool applied = false;
    DWORD detected = 0;
    if (type == 2) {
        DWORD ident = 0;
        if (!Send(*b, IOCTL_VT2CTRL_AUDIO_STEREO, 0, 0, &ident))
            ident = 0;
        if (static_cast<LONG>(ident) != __atomic_load_n(&last.LastStereoIdent, __ATOMIC_ACQUIRE) || changed) {
            LONG apply = 0;
            if (ident == 1) {
                // Ident 1 offers only mode 1, and ident 2 only mode 3; any other wish becomes mode
                // 0. For example, wish 3 with ident 1 applies mode 0 but reports 1 as detected.
                apply = mode == 1 ? 1 : 0;
                detected = 1;
            } else if (ident == 2) {
                apply = mode == 3 ? 3 : 0;
                detected = 3;
            }
            ApplyAudioOutput(Board, 2, apply, FALSE);
            applied = true;
        }
        __atomic_store_n(&last.LastStereoIdent, static_cast<LONG>(ident), __ATOMIC_RELEASE);
    } else if (type == 4) {
        if (status != __atomic_load_n(&last.LastNicamStatus, __ATOMIC_ACQUIRE) || changed) {
            LONG apply = 0;
            bool known = true;
            switch (status) {
            case 1:
                apply = mode >= 1 && mode <= 3 ? mode : 0;
                detected = 1;
                break;
            case 2:
            case 7:
                apply = mode == 2 || mode == 3 ? mode : 0;
                detected = 3;
                break;
            case 3:
                // The only status that lets mode 4 through.
                apply = mode >= 2 && mode <= 4 ? mode : 0;
                detected = 4;
                break;
            case 5:
                apply = mode == 1 ? 1 : 0;
                detected = 1;
                break;
            case 6:
                apply = mode == 2 ? 2 : 0;
                detected = 2;
                break;
            default:
                // Statuses such as 4 or 8 play the fallback type in mode 0, and the detected mode
                // is reported as 0.
                known = false;
                break;
            }
            if (known)
                ApplyAudioOutput(Board, 4, apply, FALSE);
            else
                ApplyAudioOutput(Board, fallback, 0, FALSE);
            applied = true;
        }
        __atomic_store_n(&last.LastNicamStatus, status, __ATOMIC_RELEASE);
    } else {
        // There is no ident to follow for type 1, so the marker stands in for one: the output is
        // applied once, then again only after a mode or type change or after ForgetReadings.
        if (__atomic_load_n(&last.LastStereoIdent, __ATOMIC_ACQUIRE) != kAmIdent || changed) {
            ApplyAudioOutput(Board, fallback, 0, FALSE);
            __atomic_store_n(&last.LastStereoIdent, kAmIdent, __ATOMIC_RELEASE);
            applied = true;
        }
    }
    if (applied) {
        // Written only after an apply, so between changes VT_MSPGetCurrentAudioMode keeps
        // returning the last finding.
        VTStoreWord(b->TunerState[kDetectedAudioModeWord], detected);
        last.LastMode = mode;
        last.LastType = type;
    }
    LeaveCriticalSection(&context->Lock);
}

// --- exports -----------------------------------------------------------------------------------------------------

extern "C" {

LONG WINAPI VT_MSPReset(LONG board) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    DWORD handle = VTLoadWord(b->DeviceHandle);
    if (!VTDriverCall(kSlotControl, IOCTL_VT2CTRL_AUDIO_RESET, &handle, 4, nullptr, 0))
        return VTAPI_FAILED;
    // A successful reset holds the caller for half a second before it can send anything else.
    Sleep(500);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPSetAttribute(LONG board, DWORD id, LONG value) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    // Indexed by the distance from the first tone id, so the order must follow the ids.
    static const DWORD kFurther[5] = {IOCTL_VT2CTRL_AUDIO_TONE_1, IOCTL_VT2CTRL_AUDIO_TONE_2,
                                      IOCTL_VT2CTRL_AUDIO_TONE_3, IOCTL_VT2CTRL_AUDIO_TONE_4,
                                      IOCTL_VT2CTRL_AUDIO_TONE_5};
    const DWORD v = static_cast<DWORD>(value);
    switch (id) {
    case VTATTR_AUDIO_VOLUME:
        // Volume goes to both outputs without looking at the feature bits, unlike in Routing.
        Send(*b, IOCTL_VT2CTRL_AUDIO_VOLUME, 0, v);
        Send(*b, IOCTL_VT2CTRL_AUDIO_MAIN_VOLUME, 0, v);
        break;
    case VTATTR_AUDIO_BALANCE:
        Send(*b, IOCTL_VT2CTRL_AUDIO_BALANCE, 0, v);
        break;
    case VTATTR_AUDIO_BASS:
        Send(*b, IOCTL_VT2CTRL_AUDIO_BASS, 0, v);
        break;
    case VTATTR_AUDIO_TREBLE:
        Send(*b, IOCTL_VT2CTRL_AUDIO_TREBLE, 0, v);
        break;
    case VTATTR_AUDIO_LOUDNESS:
        Send(*b, IOCTL_VT2CTRL_AUDIO_LOUDNESS, 0, v);
        break;
    case VTATTR_AUDIO_TONE_FIRST:
    case VTATTR_AUDIO_TONE_FIRST + 1:
    case VTATTR_AUDIO_TONE_FIRST + 2:
    case VTATTR_AUDIO_TONE_FIRST + 3:
    case VTATTR_AUDIO_TONE_LAST:
        Send(*b, kFurther[id - VTATTR_AUDIO_TONE_FIRST], 0, v);
        break;
    default:
        return VTAPI_OUT_OF_RANGE;
    }
    // Reached only for ids the switch knows. Attribute 122 lands in slot 22, from which
    // ApplyAudioOutput takes the volume, so the setting outlasts later routing.
    Set(*b, static_cast<int>(id % 100), value);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetAttribute(LONG board, DWORD id, LONG* value) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    // Only the remainder is checked, so ids that differ by a multiple of 100 read the same slot.
    if (id % 100 >= static_cast<DWORD>(kAttributeSlots) || !value)
        return VTAPI_OUT_OF_RANGE;
    *value = Get(*b, static_cast<int>(id % 100));
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetDefaultAttribute(LONG board, DWORD id, LONG* value) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (id % 100 >= static_cast<DWORD>(kAttributeSlots) || !value)
        return VTAPI_OUT_OF_RANGE;
    *value = VTLoadValue(Default(*b, static_cast<int>(id % 100)));
    return VTAPI_OK;
}

LONG WINAPI VT_MSPSetSoundStandard(LONG board, LONG code) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    // The code is stored without a check, and from then on it decides which types
    // VT_MSPSetAudioType accepts. The outputs are not routed again here.
    SetStandard(*b, code);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetSoundStandard(LONG board, LONG* code) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    LONG detected = 0;
    // Asks the chip instead of returning the stored standard, and a successful answer replaces the
    // stored one. On failure *code still receives what was reported, which is 0 if the driver
    // refused.
    const LONG status = Detect(*b, &detected);
    if (code)
        *code = detected;
    return status;
}

LONG WINAPI VT_MSPSetAudioType(LONG board, LONG type) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (!TypeAllowed(type, Get(*b, kStandardSlot)))
        return VTAPI_OUT_OF_RANGE;
    // Only stored; nothing is sent to the chip. A running watcher derives the type from the signal
    // and may replace this value at its next poll.
    Set(*b, kTypeSlot, type);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetAudioType(LONG board, LONG* type) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (!type)
        return VTAPI_OUT_OF_RANGE;
    *type = Get(*b, kTypeSlot);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetCurrentAudioType(LONG board, LONG* type) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (!type)
        return VTAPI_OUT_OF_RANGE;
    *type = static_cast<LONG>(VTLoadWord(b->TunerState[kAudioOutputTypeWord]));
    return VTAPI_OK;
}

LONG WINAPI VT_MSPSetMode(LONG board, LONG mode) {
    // Takes effect at the watcher's next poll. Only the index is checked: the board's state is not.
    VTAPI_BOARD* b = Record(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    // The value is not checked either, but it does no harm in Poll: a mode the signal does not
    // offer, 7 for instance, is applied as 0.
    Set(*b, kModeSlot, mode);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetMode(LONG board, LONG* mode) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (!mode)
        return VTAPI_OUT_OF_RANGE;
    *mode = Get(*b, kModeSlot);
    return VTAPI_OK;
}

LONG WINAPI VT_MSPGetCurrentAudioMode(LONG board, LONG* mode) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (!mode)
        return VTAPI_OUT_OF_RANGE;
    *mode = static_cast<LONG>(VTLoadWord(b->TunerState[kDetectedAudioModeWord]));
    return VTAPI_OK;
}

// The mask adds up the type values a standard can carry: 6 is types 2 and 4, 5 is types 1 and 4.
// It has to agree with TypeAllowed.
LONG WINAPI VT_MSPGetStandardTypes(LONG board, LONG* mask) {
    VTAPI_BOARD* b = Initialised(board);
    if (!b)
        return VTAPI_NOT_INITIALIZED;
    if (!mask)
        return VTAPI_OUT_OF_RANGE;
    LONG code = Get(*b, kStandardSlot);
    // With the automatic standard the chip's finding is used, and Detect also stores it, so the
    // next call reads the slot directly.
    if (code == 1 && Detect(*b, &code) != VTAPI_OK)
        return VTAPI_FAILED;
    switch (code) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 12:
    case 13:
        *mask = 2;
        return VTAPI_OK;
    case 8:
    case 10:
        *mask = 6;
        return VTAPI_OK;
    case 9:
        *mask = 5;
        return VTAPI_OK;
    case 11:
        *mask = 4;
        return VTAPI_OK;
    default:
        return VTAPI_FAILED;
    }
}

} // extern "C"
