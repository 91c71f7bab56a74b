// Video-input attributes: the per-board tables, their registry defaults, set and get, standard detection and
// the tracking speed.
#include "Caption.h"
#include "Escape.h"
#include "WindowHandle.h"
#include "tuner/Tuner.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vt2vbi/vt2vbi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Ties a registry value name to a slot of a board's attribute table. VTLoadRegistryDefaults walks
// these pairs for each group key it finds; a slot without a pair, such as the field mode (35) or
// the decoder option (36), gets nothing from the registry. The backslash in names like
// "TVTuner\Band" is part of the value name, since RegQueryValueExA does not descend into subkeys.
struct AttributeName {
    const char* name;
    int slot;
};

#define VPU_NAMES                                                                                                      \
    {"VPU\\Brightness", 0}, {"VPU\\Saturation", 1}, {"VPU\\Hue", 2}, {"VPU\\Contrast", 3}, {"VPU\\Standard", 4},       \
        {"VPU\\Fields", 5}, {                                                                                          \
        "VPU\\HighQuality", 6                                                                                          \
    }

const AttributeName kIntaka[] = {VPU_NAMES,
                                 {"Brightness", 8},
                                 {"Saturation", 9},
                                 {"Hue", 10},
                                 {"Contrast", 11},
                                 {"Sharpness", 12},
                                 {"Standard", 13},
                                 {"InputChannel", 14},
                                 {"Tracking", 37},
                                 {"TVTuner\\Band", 15},
                                 {"TVTuner\\Channel", 16},
                                 {"TVTuner\\AudioStandard", 19},
                                 {"TVTuner\\AudioType", 20},
                                 {"TVTuner\\AudioMode", 21},
                                 {"TVTuner\\AudioVolume", 22},
                                 {"TVTuner\\AudioBalance", 23},
                                 {"TVTuner\\AudioTreble", 25},
                                 {"TVTuner\\AudioBass", 24},
                                 {"TVTuner\\AudioLoudness", 26}};
const AttributeName kVpuOnly[] = {VPU_NAMES};
const AttributeName kMjpeg[] = {VPU_NAMES,
                                {"Brightness", 8},
                                {"Saturation", 9},
                                {"Hue", 10},
                                {"Contrast", 11},
                                {"Sharpness", 12},
                                {"Standard", 13},
                                {"InputChannel", 14},
                                {"TVTuner\\Band", 15},
                                {"TVTuner\\Channel", 16},
                                {"TVTuner\\AudioVolume", 22},
                                {"TVTuner\\AudioBalance", 23},
                                {"TVTuner\\AudioTreble", 25},
                                {"TVTuner\\AudioBass", 24},
                                {"TVTuner\\AudioLoudness", 26}};
const AttributeName kVideoOut[] = {{"Flicker", 8}, {"HDelay", 9}, {"VDelay", 10}};
const AttributeName kDenc[] = {
    {"HDelay", 9},      {"VDelay", 10},          {"UGain", 11},          {"VGain", 12},     {"BlackLevel", 13},
    {"BlankLevel", 14}, {"FirstActiveLine", 15}, {"LastActiveLine", 16}, {"Frequency", 17}, {"Output", 18},
    {"Mode", 19},       {"ColorBar", 20},        {"Color", 21}};

// One registry group: its key name, the index of its table in AttributeTables, and the names that
// may stand under its DefaultValues key. The names pointer refers to the static arrays above, so
// nothing has to be freed.
struct Group {
    const char* name;
    int table;
    const AttributeName* names;
    std::size_t count;
};
// VTLoadRegistryDefaults indexes its volumeRead array by the position in this list, while the
// attribute tables are indexed by the table member.
const Group kGroups[] = {
    {"Intaka", 0, kIntaka, std::size(kIntaka)},       {"MPEG", 1, kVpuOnly, std::size(kVpuOnly)},
    {"Mjpeg", 2, kMjpeg, std::size(kMjpeg)},          {"FrameBuffer", 3, kVpuOnly, std::size(kVpuOnly)},
    {"VideoOut", 4, kVideoOut, std::size(kVideoOut)}, {"DENC", 5, kDenc, std::size(kDenc)},
};

// The audio processor's outputs are silent at volume 0: a board whose volume default is missing or unusable
// starts at three quarters of the range instead, and the log says why.
constexpr LONG kVolumeDefault = 49152;

// Sets current and default alike to 49152, three quarters of 65536, and reports the reason to both
// the error log and the debugger. A line longer than the buffer is cut by snprintf, not overrun.
void VolumeFallback(VTAPI_BOARD& b, int board, const Group& group, const char* why) {
    VTAPI_ATTRIBUTE& a = b.AttributeTables[group.table][VTSLOT_AUDIO_VOLUME];
    a.Current = a.Default = kVolumeDefault;
    char line[160];
    std::snprintf(line, sizeof line, "TVTuner\\AudioVolume of board %d, %s: %s, volume %ld used", board, group.name,
                  why, static_cast<long>(kVolumeDefault));
    VTErrorLog(VTLOG_WARNING, line, "INITIALIZATION");
    std::string debug = std::string("VTAPI: ") + line + "\n";
    OutputDebugStringA(debug.c_str());
}

// Reads the volume default of a group that has one; true when the stored value is a usable volume.
bool ReadVolume(HKEY defaults, VTAPI_BOARD& b, int board, const Group& group) {
    LONG v = 0;
    DWORD size = 4, type = 0;
    const LONG rc =
        RegQueryValueExA(defaults, "TVTuner\\AudioVolume", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    const char* why = nullptr;
    // ERROR_MORE_DATA is let through to the type and size tests: the query then reports the size
    // it would need, which is not 4, so a longer value ends up as "not a 4-byte DWORD". The value
    // is read as signed, so a stored 0xFFFFFFFF becomes -1 and is turned down as out of range.
    if (rc == ERROR_FILE_NOT_FOUND)
        why = "missing";
    else if ((rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) || type != REG_DWORD || size != 4)
        why = "not a 4-byte DWORD";
    else if (v < 0 || v > 65535)
        why = "outside 0..65535";
    if (!why) {
        VTAPI_ATTRIBUTE& a = b.AttributeTables[group.table][VTSLOT_AUDIO_VOLUME];
        a.Current = a.Default = v;
        return true;
    }
    VolumeFallback(b, board, group, why);
    return false;
}

// True for the Intaka and Mjpeg groups, whose name lists carry slot 22; the groups without it must
// not get a volume written into their tables.
bool HasVolume(const Group& group) {
    for (std::size_t n = 0; n < group.count; ++n)
        if (group.names[n].slot == static_cast<int>(VTSLOT_AUDIO_VOLUME))
            return true;
    return false;
}

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop stops at the end of the shorter string, so the two are equal only if both end here:
    // "DENC" against "DENC2" compares 0 with '2' and fails.
    return *a == *b;
}

// Turns the short identifiers 0 to 5 into full ones, for example 4 into 113 and 5 into 135, and
// leaves larger ones as they are. The callers deal with 6 and 7 beforehand, as these stand for no
// attribute.
DWORD Alias(DWORD id) {
    static const DWORD kAliases[] = {VTATTR_BRIGHTNESS, VTATTR_SATURATION, VTATTR_HUE,
                                     VTATTR_CONTRAST,   VTATTR_STANDARD,   VTATTR_FIELD_MODE};
    return id < 6 ? kAliases[id] : id;
}

// Sends one value to the control driver as three words: device handle, value, zero. The outcome is
// not handed back, so callers go on the same way whatever the driver answers.
void Send(const VTAPI_BOARD& b, DWORD code, LONG value) {
    DWORD request[3] = {b.DeviceHandle, static_cast<DWORD>(value), 0};
    DWORD answer = 0;
    VTDriverCall(kSlotControl, code, request, 12, &answer, 4);
}

void TunerSound(const VTAPI_BOARD& b, bool on) {
    // Bits 16 to 18 of the board configuration tell the tuner kind; at 0 there is no tuner to
    // mute. In the request below, word 3 is 1 to mute and 0 to let the sound through.
    if (((b.BoardConfig >> 16) & 7) == 0)
        return;
    DWORD mute[8] = {b.DeviceHandle, 0, 0, on ? 0u : 1u, 0, 0, 0, 0};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_TUNER_MUTE, mute, 32, nullptr, 0);
}

// Carries a new standard through to the display once VTSetAttribute has sent and stored it: stops
// the video, makes surfaces and video port anew, then starts capture and video again. Its status
// becomes the result of VTSetAttribute, so a set can report a display error although the standard
// itself is already the current one.
LONG StandardChange(CVTWindowHandle* c, LONG standard) {
    VTAPI_BOARD& b = c->BoardRecord();
    const bool desktopOut = b.AttributeTables[5][VTSLOT_DENC_CRTC2_OUTPUT].Current != 0;
    if (desktopOut)
        VTSetDencAttribute(c->Board, VT_DENC_CRTC2_OUTPUT, 0);
    // Word 1 is 2 for standard 0 and 1 for every other standard; the request at the end of the
    // rebuild carries 0 there.
    DWORD request[3] = {b.DeviceHandle, standard != 0 ? 1u : 2u, 0};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_STANDARD_CHANGE, request, 12, request, 12);
    // The fields change size with the standard: the display's surfaces are made again.
    CVTDDrawDeviceSet& d = c->Display;
    // Without a surface for either field there is nothing to rebuild.
    if (d.GetFieldSurfaceAddress(1) == 0 && d.GetFieldSurfaceAddress(2) == 0)
        return VTAPI_OK;
    // Field mode and surface count are read before DestroySurfaces, because CreateSurfaces needs
    // them to make the same set again.
    const DWORD flags = static_cast<DWORD>(d.GetFieldMode());
    const LONG count = d.GetSurfaceCount();
    // The video stops first, then the VBI capture, and only then are the surfaces destroyed, so
    // neither is still running on them.
    d.StartVideo(FALSE, FALSE);
    const bool vbi = VTVbiSelection(b) != 0;
    if (vbi)
        StopVbiForRebuild(c);
    d.DestroySurfaces();
    LONG status = VTAPI_OK;
    if (d.CreateSurfaces(flags, static_cast<DWORD>(count)) != VTAPI_OK)
        status = VTAPI_SURFACE_FAILED;
    else if (d.CreateVideoPort() != VTAPI_OK)
        status = VTAPI_VPE_FAILED;
    if (status == VTAPI_OK) {
        // VBI capture is switched on before the video starts, and only when surfaces and video
        // port both came up.
        if (VTVbiSelection(b) != 0)
            SwitchVbiCapture(c, TRUE);
        if (d.StartVideo(TRUE, FALSE) != VTAPI_OK)
            status = VTAPI_VPE_START_FAILED;
    }
    // The first call used this array for its answer as well, so all three words are filled in
    // again. This request goes out whether or not the rebuild succeeded.
    request[0] = b.DeviceHandle;
    request[1] = 0;
    request[2] = 0;
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_STANDARD_CHANGE, request, 12, request, 12);
    return status;
}

// A device handle of 0 marks a board that was not initialised; no driver request may be built from
// it.
bool Initialised(const CVTWindowHandle* c) {
    return c->BoardRecord().DeviceHandle != 0;
}

// Shared by VTGetAttribute and VTGetDefaultAttribute, with current choosing the field. The table
// comes from the context and only the slot from the identifier, so 108 and 308 read the same entry
// through one context. On an unknown handle, a missing board or a bad attribute, the caller's
// value is left untouched.
LONG GetSlot(VTHANDLE handle, DWORD attribute, LONG* value, bool current) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    // Reading 6 or 7 gives 0 together with a failure, whereas setting them succeeds without doing
    // anything.
    if (attribute == 6 || attribute == 7) {
        *value = 0;
        return VTAPI_FAILED;
    }
    const DWORD id = Alias(attribute);
    if (id % 100 >= static_cast<DWORD>(kAttributeSlots) || id >= 700)
        return VTAPI_BAD_ATTRIBUTE;
    // A wanted channel may not be on the tuner yet, so it is tuned before the status slot is read.
    // A read of the default leaves the tuner alone.
    if (current && (id == VTATTR_VIDEO_INPUT + VTSLOT_TUNER_STATUS || id == VTATTR_MJPEG + VTSLOT_TUNER_STATUS))
        VTTuneWantedChannel(c->Board); // the tuner's status word
    const VTAPI_ATTRIBUTE& a = c->Table()[id % 100];
    // Another thread (a property page, the capture filter) may be setting the value meanwhile.
    *value = __atomic_load_n(current ? &a.Current : &a.Default, __ATOMIC_RELAXED);
    return VTAPI_OK;
}

} // namespace

// Pushes a context's whole table, current values or defaults, to the hardware through
// VTSetAttribute. It does nothing and answers VTAPI_OK when apply is false, for types other than 0
// and 2, and for type 2 while configuration 4 or 5 is selected.
LONG VTApplyAttributes(CVTWindowHandle* c, bool apply, bool current) {
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    if (!apply || (c->Type == 2 && (c->BoardRecord().SelectedConfig == 4 || c->BoardRecord().SelectedConfig == 5)))
        return VTAPI_OK;
    if (c->Type != 0 && c->Type != 2)
        return VTAPI_OK;
    const VTAPI_ATTRIBUTE& channel = c->Table()[16];
    // The opener may know the channel the program will show: that one is wanted instead of the registry's, so
    // that the program's own tuning of it finds the tuner settling on it already.
    const DWORD shown = VTThreadOpenChannel();
    VTWantChannel(c, shown != 0 ? shown : static_cast<DWORD>(current ? channel.Current : channel.Default));
    // The loop runs over 108 to 137 for both context types, since VTSetAttribute stores into the
    // context's own table anyway. Results are ignored on purpose of the range: slots such as 112
    // or 122 are simply refused, and the channel slot is accepted without effect, which is why the
    // channel is requested separately above.
    for (DWORD id = VTATTR_BRIGHTNESS; id <= VTATTR_TRACKING; ++id) {
        const VTAPI_ATTRIBUTE& a = c->Table()[id % 100];
        VTSetAttribute(c->Token, id, current ? a.Current : a.Default);
    }
    return VTAPI_OK;
}

// Fills the boards' attribute tables in three layers: middle values for picture attributes, then
// whatever the registry holds, and last the volume fallback. The boards in g_shared must have
// their device handles by now, because boards with handle 0 are passed over when the registry and
// the volumes are handled.
void VTLoadRegistryDefaults() {
    // Which groups with a volume gave one, per board; the others fall back to the default volume at the end.
    bool volumeRead[kMaxBoards][std::size(kGroups)] = {};
    // The check sits in a destructor so that it runs on every way out, also when the root key
    // cannot be opened. It holds a reference to volumeRead, which must therefore be declared
    // before it.
    struct VolumeCheck {
        bool (&read)[kMaxBoards][std::size(kGroups)];
        ~VolumeCheck() {
            for (int board = 0; board < kMaxBoards && board < g_shared->BoardCount; ++board) {
                VTAPI_BOARD& b = g_shared->Boards[board];
                if (b.DeviceHandle == 0)
                    continue;
                for (std::size_t g = 0; g < std::size(kGroups); ++g)
                    if (HasVolume(kGroups[g]) && !read[board][g])
                        VolumeFallback(b, board, kGroups[g], "missing");
            }
        }
    } check{volumeRead};
    // A picture attribute the registry gives no default for starts in the middle of its range, as the
    // installer's defaults do: at 0 the decoder would send a black, flat, grey picture.
    for (int board = 0; board < kMaxBoards && board < g_shared->BoardCount; ++board) {
        VTAPI_BOARD& b = g_shared->Boards[board];
        // Tables 0 to 3 only: in VideoOut and DENC the same slots mean other things, such as
        // delays. This runs before the registry is read, so a 0 stored there on purpose still
        // replaces the 0x8000.
        for (int table = 0; table <= 3; ++table)
            for (int slot : {0, 1, 2, 3, 8, 9, 10, 11}) {
                VTAPI_ATTRIBUTE& a = b.AttributeTables[table][slot];
                if (a.Current == 0 && a.Default == 0)
                    a.Current = a.Default = 0x8000;
            }
    }
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane", 0, KEY_READ, &root) != ERROR_SUCCESS)
        return;
    // A switch counts as on only for a nonzero REG_DWORD; a missing value or another type reads as
    // off.
    auto flag = [root](const char* name) {
        DWORD v = 0, size = 4, type = 0;
        return RegQueryValueExA(root, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
               type == REG_DWORD && v != 0;
    };
    g_process.UseSwCodec = flag("UseSwCODEC");
    g_process.UseAgpClock = flag("UseAGPClock");
    g_process.UseAutoChroma = flag("UseAutoChroma");
    for (DWORD i = 0; i < 4; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        int board = 0;
        // The leading digits of the subkey name give the board index, so the key "1" holds the
        // values of board 1.
        for (const char* p = name; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            board = board * 10 + (*p - '0');
        if (board >= kMaxBoards || board >= g_shared->BoardCount || g_shared->Boards[board].DeviceHandle == 0)
            continue;
        HKEY boardKey = nullptr;
        if (RegOpenKeyExA(root, name, 0, KEY_READ, &boardKey) != ERROR_SUCCESS)
            break;
        VTAPI_BOARD& b = g_shared->Boards[board];
        // No name in the DENC list leads to this slot, so the registry cannot turn the output on;
        // it starts at 0.
        b.AttributeTables[5][VTSLOT_DENC_CRTC2_OUTPUT].Current =
            b.AttributeTables[5][VTSLOT_DENC_CRTC2_OUTPUT].Default = 0;
        for (DWORD g = 0;; ++g) {
            char groupName[256];
            DWORD groupLength = sizeof groupName;
            if (RegEnumKeyExA(boardKey, g, groupName, &groupLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            const Group* group = nullptr;
            for (const Group& candidate : kGroups)
                if (EqualNoCase(candidate.name, groupName))
                    group = &candidate;
            if (!group)
                continue;
            HKEY defaults = nullptr;
            const std::string path = std::string(groupName) + "\\DefaultValues";
            if (RegOpenKeyExA(boardKey, path.c_str(), 0, KEY_READ, &defaults) != ERROR_SUCCESS)
                break;
            for (std::size_t n = 0; n < group->count; ++n) {
                // The volume has its own reader because it is checked for type and range, which
                // the other values are not.
                if (group->names[n].slot == static_cast<int>(VTSLOT_AUDIO_VOLUME)) {
                    ReadVolume(defaults, b, board, *group);
                    // Marked even if the stored value was unusable: ReadVolume has then already
                    // set and logged the fallback, and the final check would otherwise log it
                    // again as missing.
                    volumeRead[board][group - kGroups] = true;
                    continue;
                }
                LONG v = 0;
                DWORD size = 4, type = 0;
                // Any value of exactly 4 bytes is taken, whatever its type. A missing one leaves
                // the entry as it was, so the picture attributes keep their middle value.
                if (RegQueryValueExA(defaults, group->names[n].name, nullptr, &type, reinterpret_cast<BYTE*>(&v),
                                     &size) == ERROR_SUCCESS &&
                    size == 4) {
                    VTAPI_ATTRIBUTE& a = b.AttributeTables[group->table][group->names[n].slot];
                    a.Current = a.Default = v;
                }
            }
            RegCloseKey(defaults);
        }
        RegCloseKey(boardKey);
    }
    RegCloseKey(root);
}

extern "C" {

// Sends one attribute to the drivers and then records it as current. Only the video-input and
// MJPEG groups can be set here. The switch picks the control code and the value to send, which may
// differ from the value stored; a changed standard ends in StandardChange.
LONG WINAPI VTSetAttribute(VTHANDLE handle, DWORD attribute, LONG value) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (!Initialised(c))
        return VTAPI_NO_BOARD;
    if (__atomic_load_n(&c->Flags, __ATOMIC_ACQUIRE) & 0x200) // set by the display's watch thread
        return VTAPI_FAILED;
    if (attribute == 6 || attribute == 7)
        return VTAPI_OK;
    const DWORD id = Alias(attribute);
    VTAPI_BOARD& b = c->BoardRecord();
    const DWORD group = id / 100, slot = id % 100;
    if (slot >= static_cast<DWORD>(kAttributeSlots) ||
        (group != VTATTR_VIDEO_INPUT / 100 && group != VTATTR_MJPEG / 100))
        return VTAPI_BAD_ATTRIBUTE;
    // The MJPEG group takes only slots 8 to 11 and 13 to 16: 313 passes, while 312 and 335 are
    // refused.
    if (group == VTATTR_MJPEG / 100 && !((slot >= VTSLOT_BRIGHTNESS && slot <= VTSLOT_CONTRAST) ||
                                         (slot >= VTSLOT_STANDARD && slot <= VTSLOT_TUNER_CHANNEL)))
        return VTAPI_BAD_ATTRIBUTE;
    DWORD code = 0;
    LONG sent = value;
    bool standardChange = false;
    switch (slot) {
    case VTSLOT_BRIGHTNESS:
        code = IOCTL_VT2CTRL_BRIGHTNESS;
        // While captions or teletext are captured on boards whose configuration bits 22 and 23 are
        // not 1, the decoder stays at the middle brightness. The table still keeps the requested
        // value, and the VBI driver receives it further down.
        if (((b.BoardConfig >> 22) & 3) != 1 && (b.CaptionCapture != 0 || b.TeletextCapture != 0))
            sent = 0x8000;
        break;
    case VTSLOT_SATURATION:
        code = IOCTL_VT2CTRL_SATURATION;
        break;
    case VTSLOT_HUE:
        code = IOCTL_VT2CTRL_HUE;
        break;
    case VTSLOT_CONTRAST:
        code = IOCTL_VT2CTRL_CONTRAST;
        break;
    case VTSLOT_STANDARD: {
        // The comparison is with the video-input table, also when the set comes through an MJPEG
        // context.
        standardChange = value != b.AttributeTables[0][VTSLOT_STANDARD].Current;
        const DWORD config = b.SelectedConfig;
        // Here a changed field swap alone forces the rebuild, even if the standard stays the same.
        // With value 3 and configuration 0 the swap is wanted, so if it was off, it is turned on
        // and the surfaces are made again.
        if (((b.BoardConfig >> 22) & 3) == 1) {
            const bool plainConfig = config == 0 || config == 1 || config == 2 || config == 8;
            const BOOL wanted = (value == 0 || value == 3) && plainConfig ? TRUE : FALSE;
            if (!(value == 0 || value == 3) && (config == 4 || config == 5))
                c->Display.SetVbiLineCount(29);
            if (wanted != c->Display.GetFieldSwap()) {
                c->Display.SetFieldSwap(wanted);
                standardChange = true;
            }
        } else {
            // On the other boards the swap goes with standards 1, 2 and 4, and only in
            // configurations 1, 2 and 8; changing it does not trigger a rebuild by itself.
            const bool vbiConfig = config == 1 || config == 2 || config == 8;
            c->Display.SetFieldSwap((value == 1 || value == 2 || value == 4) && vbiConfig ? TRUE : FALSE);
        }
        code = IOCTL_VT2CTRL_SET_STANDARD;
        break;
    }
    case VTSLOT_INPUT_CHANNEL:
        // Done before the shortcut below, so the tuner's sound follows the input even when the
        // input is already selected. During a resolution switch the shortcut is off and the same
        // input is sent again.
        TunerSound(b, value == VTINPUT_TUNER);
        if (!VTResSwitchInProgress() && value == b.AttributeTables[0][VTSLOT_INPUT_CHANNEL].Current)
            return VTAPI_OK;
        code = IOCTL_VT2CTRL_SET_INPUT;
        break;
    case VTSLOT_TUNER_BAND:
    case VTSLOT_TUNER_CHANNEL:
        // Accepted but neither sent nor stored; a caller cannot tune through these two slots.
        return VTAPI_OK;
    case VTSLOT_FIELD_MODE:
    case VTSLOT_TRACKING:
        // The code stays 0, so these two are only stored.
        break;
    case VTSLOT_DECODER_OPTION:
        if (value != 0 && value != 1)
            return VTAPI_BAD_ATTRIBUTE;
        code = IOCTL_VT2CTRL_DECODER_OPTION;
        // The driver is sent 3 for 0 and 8 for 1, while the table keeps the caller's 0 or 1.
        sent = value == 0 ? 3 : 8;
        break;
    default:
        return VTAPI_BAD_ATTRIBUTE;
    }
    // Looked at a second time because the other thread may have raised the flag during the switch.
    // Leaving here keeps the value out of the driver and the table, though a field swap or the
    // tuner's sound may already have changed.
    if (__atomic_load_n(&c->Flags, __ATOMIC_ACQUIRE) & 0x200) // set by the display's watch thread
        return VTAPI_FAILED;
    if (code != 0)
        Send(b, code, sent);
    if (slot == VTSLOT_BRIGHTNESS) {
        DWORD vbi[6] = {b.DeviceHandle, 0, 0, static_cast<DWORD>(value), 0, 0};
        VTDriverCall(kSlotVbi, IOCTL_VT2VBI_LEVEL_OFFSET, vbi, 24, vbi, 24);
    }
    // Stored ahead of StandardChange, so the new standard stays current even if the rebuild fails.
    __atomic_store_n(&c->Table()[slot].Current, value, __ATOMIC_RELAXED);
    if (standardChange)
        return StandardChange(c, value);
    return VTAPI_OK;
}

LONG WINAPI VTGetAttribute(VTHANDLE handle, DWORD attribute, LONG* value) {
    return GetSlot(handle, attribute, value, true);
}

LONG WINAPI VTGetDefaultAttribute(VTHANDLE handle, DWORD attribute, LONG* value) {
    return GetSlot(handle, attribute, value, false);
}

// Answers the video standard of the selected input: for the tuner it is derived from the country's
// standards text, for other inputs the decoder is asked. 5 means that none was found, which still
// returns VTAPI_OK.
LONG WINAPI VTIntakaGetStandardState(LONG board, DWORD flags, LONG* standard) {
    if (!VTBoardValid(board))
        return VTAPI_OUT_OF_RANGE;
    VTAPI_BOARD& b = g_shared->Boards[board];
    if (b.DeviceHandle == 0)
        return VTAPI_NO_BOARD;
    if (b.AttributeTables[0][VTSLOT_INPUT_CHANNEL].Current == VTINPUT_TUNER) {
        const DWORD tuner = (b.BoardConfig >> 16) & 7;
        const bool pal = std::strstr(b.CountryStandards, "PAL") != nullptr;
        // Tuner kinds 1 and 4 give 1 when the text contains "PAL" and 0 otherwise; the other kinds
        // give 2 for "_L_" and 1 for the rest.
        if (tuner == 1 || tuner == 4)
            *standard = pal ? 1 : 0;
        else
            *standard = std::strstr(b.CountryStandards, "_L_") != nullptr ? 2 : 1;
        // With bit 0x80 the caller also wants a signal check. The wanted channel is tuned first,
        // then the low three bits of status word 7 must lie between 1 and 3; anything else, or a
        // failed call, turns the answer into 5.
        if (flags & 0x80) {
            VTTuneWantedChannel(board);
            DWORD status[8] = {b.DeviceHandle, 0, 0, 0, 0, 0, 0, 0};
            const DWORD window =
                VTDriverCall(kSlotControl, IOCTL_VT2CTRL_TUNER_STATUS, status, 32, status, 32) ? (status[7] & 7) : 0;
            if (window < 1 || window > 3)
                *standard = 5;
        }
        return VTAPI_OK;
    }
    // The low byte of flags goes to the driver as it is. Values up to 5 wait a second first, while
    // 0x80, for example, is asked at once.
    const DWORD candidate = flags & 0xFF;
    if (candidate <= 5)
        Sleep(1000); // the decoder settles after a switch
    DWORD request[3] = {b.DeviceHandle, candidate, 0};
    DWORD answer[3] = {};
    LONG detected = 5;
    if (VTDriverCall(kSlotControl, IOCTL_VT2CTRL_DETECT_STANDARD, request, 12, answer, 12)) {
        const DWORD s = answer[1];
        // Only these codes are passed on; any other answer, like a failed call, leaves the result
        // at 5.
        if (s <= 4 || s == 128 || s == 129 || s == 130 || s == 133)
            detected = static_cast<LONG>(s);
    }
    *standard = detected;
    return VTAPI_OK;
}

// Handle 0 is allowed and means board 0's video-input table; a nonzero handle that does not
// resolve is an error. The table is updated before the registry, so VTAPI_FAILED from the registry
// part still leaves the new speed in force.
LONG WINAPI VTSetTrackingSpeed(VTHANDLE handle, DWORD speed) {
    CVTWindowHandle* c = handle ? VTResolveContext(handle) : nullptr;
    if (handle && !c)
        return VTAPI_FAILED;
    if (!g_shared || g_shared->BoardCount == 0)
        return VTAPI_NO_BOARD;
    VTAPI_BOARD& b = c ? c->BoardRecord() : g_shared->Boards[0];
    // The control driver has no tracking request (its code of that number copies memory), so the speed is
    // kept and stored only.
    VTAPI_ATTRIBUTE* table = c ? c->Table() : b.AttributeTables[0];
    table[VTSLOT_TRACKING].Current = table[VTSLOT_TRACKING].Default = static_cast<LONG>(speed);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\Intaka\\DefaultValues", 0,
                      KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return VTAPI_FAILED;
    // VTLoadRegistryDefaults reads this same value back into slot 37 of the video-input table at
    // the next load.
    const LONG rc = RegSetValueExA(key, "Tracking", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&speed), 4);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? VTAPI_OK : VTAPI_FAILED;
}

// Follows the handle rule of VTSetTrackingSpeed and reads the table only, not the registry.
LONG WINAPI VTGetTrackingSpeed(VTHANDLE handle, LONG* speed) {
    CVTWindowHandle* c = handle ? VTResolveContext(handle) : nullptr;
    if (handle && !c)
        return VTAPI_FAILED;
    if (!g_shared || g_shared->BoardCount == 0)
        return VTAPI_NO_BOARD;
    *speed = (c ? c->Table() : g_shared->Boards[0].AttributeTables[0])[VTSLOT_TRACKING].Current;
    return VTAPI_OK;
}

// An unknown handle gives 0, which a caller cannot tell from a configuration word of 0.
DWORD WINAPI VTGetDwBoardConfig(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    return c ? c->BoardRecord().BoardConfig : 0;
}

} // extern "C"
