// The capture settings: one subkey per setting under the driver's key, its default string the value; read at
// the first open, applied to the card, written back when a dialog is accepted.
#include "vcap.h"

#include <cstdio>
#include <cstring>

// Keeps the capture settings in g_Settings and moves them between registry, card and dialogs.
// VcapReadSettings fills the structure, taking the driver's default or a fixed value for what is
// missing; VcapApplySettings then sends it to the card and may correct the standard and the
// format; VcapWriteSettings stores it in the same names. Picture attributes are held on a scale of
// 0 to 1000 and converted at the driver calls. The context in g_hContext must be open before the
// card is asked or set, and the MJPEG and YUY2 flags must be known before the read.
VCAP_SETTINGS g_Settings;
BOOL g_fHasMjpeg, g_fHasYuy2, g_fHasTuner;
int g_DisplayKind;
// Stand until VcapReadSettings asks the system for the real size.
LONG g_ScreenWidth = 1024, g_ScreenHeight = 768;

namespace {

const char kSettingsKey[] = "Software\\Vorkel\\Veltrane\\0\\VidCap\\CurrentValues";
const char kOpenTypeKey[] = "Software\\Vorkel\\Veltrane\\0\\VTVidcap";
const char kDiskResultsKey[] = "Software\\Vorkel\\Quillet\\DiskrateResults";
const char kNoResult[] = "n.a. (Hacer la prueba)";

// The index is the size code, for reading and for writing. Code 1 has no name, so code that walks
// the table must step over the null.
const char* const kYuy2Names[] = {"YUY2FullSize",    nullptr,       "YUY2HalfBothFields", "YUY2HalfSize",
                                  "YUY2QuarterSize", "YUY2320x240", "YUY2160x120"};
// Indexed by mjpegSizeCode; the order must match the codes VcapMjpegFillParameters switches on.
const char* const kMjpegNames[] = {"MjpegFullSize", "MjpegOneField", "MjpegHalfBothFields", "MjpegHalfSize",
                                   "MjpegQuarterSize"};

// The default string of a subkey, at most 40 bytes; FALSE when missing.
BOOL ReadText(HKEY key, const char* name, char* text) {
    LONG size = 41;
    text[0] = 0;
    if (RegQueryValueA(key, name, text, &size) != ERROR_SUCCESS)
        return FALSE;
    text[40] = 0;
    return TRUE;
}

// 0 missing, 1 read, -1 unreadable.
int ReadDecimal(HKEY key, const char* name, DWORD* value) {
    char text[41];
    if (!ReadText(key, name, text))
        return 0;
    return VcapParseDecimal(text, value) ? 1 : -1;
}

// RegSetValueA creates the subkey when it doesn't exist and sets its default string, the form
// ReadText reads.
void WriteText(HKEY key, const char* name, const char* text) {
    RegSetValueA(key, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text)));
}

void WriteDecimal(HKEY key, const char* name, DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
    WriteText(key, name, text);
}

// Brings the driver's 16-bit scale to 0..1000: 65535 gives 1000 and 32768 gives 500. The product
// is formed in 64 bits so that it can't overflow.
DWORD DefaultAttribute(DWORD attribute) {
    LONG value = 0;
    VT(VTGetDefaultAttribute)(g_hContext, attribute, &value);
    return static_cast<DWORD>(static_cast<unsigned long long>(static_cast<DWORD>(value)) * 1001 / 65536);
}

// For attributes that are codes, such as input and standard, where scaling would destroy the
// value.
DWORD DefaultRaw(DWORD attribute) {
    LONG value = 0;
    VT(VTGetDefaultAttribute)(g_hContext, attribute, &value);
    return static_cast<DWORD>(value);
}

// Takes the band from the card and assumes cable when the card doesn't answer.
void ReadBand() {
    LONG value = 0;
    if (VT(VTGetAttribute)(g_hContext, VTATTR_TUNER_BAND, &value) != 0)
        g_Settings.cable = TRUE;
    else
        g_Settings.cable = value != 0;
}

// Both limits are exclusive: a 640 by 480 screen is not large.
BOOL LargeScreen() {
    return g_ScreenWidth > 640 && g_ScreenHeight > 480;
}

// Fills up to 16 lines of text, one per subkey, for display. With no key at all there is a single
// line saying the test has not been run.
void ReadDiskResults() {
    g_Settings.diskResultCount = 0;
    std::memset(g_Settings.diskResults, 0, sizeof g_Settings.diskResults);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDiskResultsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        std::snprintf(g_Settings.diskResults[0], 32, "%s", kNoResult);
        g_Settings.diskResultCount = 1;
        return;
    }
    char name[81];
    for (DWORD index = 0; index < 16 && RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        // A skipped name leaves its entry blank and keeps its index: with a dot name first and a
        // disk second, the disk is entry 1 and the count is 2.
        if (name[0] == '.')
            continue;
        char* entry = g_Settings.diskResults[index];
        DWORD speed = 0;
        char text[41];
        LONG size = 41;
        text[0] = 0;
        if (RegQueryValueA(key, name, text, &size) != ERROR_SUCCESS) {
            std::snprintf(entry, 32, "%s", kNoResult);
        } else {
            text[40] = 0;
            // Speeds are KB/s, beyond the settings' bound of 1000: digits only, read in full.
            bool digits = text[0] != 0;
            // At most nine digits pass, so the sum below fits a DWORD; a tenth digit makes the
            // entry show the no-result text.
            for (const char* c = text; *c && digits; ++c)
                digits = *c >= '0' && *c <= '9' && c - text < 9;
            for (const char* c = text; *c && digits; ++c)
                speed = speed * 10 + static_cast<DWORD>(*c - '0');
            if (digits) {
                char line[128];
                // 5120 is shown as 5.000. The line is built in a larger buffer and then cut to the
                // 31 characters an entry holds.
                std::snprintf(line, sizeof line, "%s %5.3f MB/seg", name, speed / 1024.0);
                std::memcpy(entry, line, 31);
                entry[31] = 0;
            } else
                std::snprintf(entry, 32, "%s", kNoResult);
        }
        if (static_cast<int>(index) + 1 > g_Settings.diskResultCount)
            g_Settings.diskResultCount = static_cast<int>(index) + 1;
    }
    RegCloseKey(key);
}

} // namespace

// Accepts digits only, up to 1000; an empty text counts as 0. The caller's value is left alone on
// failure.
BOOL VcapParseDecimal(const char* text, DWORD* value) {
    DWORD v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return FALSE;
        v = v * 10 + static_cast<DWORD>(*c - '0');
        // Tested after every digit, so a long number is refused long before it could overflow.
        if (v > 1000)
            return FALSE;
    }
    *value = v;
    return TRUE;
}

// Fills the lowest and highest channel for air (band 0) and cable (band 1) and returns the highest
// cable channel. Must run before a channel is checked against the limits.
DWORD VcapChannelRanges() {
    DWORD* ranges[2][2] = {{&g_Settings.minAir, &g_Settings.maxAir}, {&g_Settings.minCable, &g_Settings.maxCable}};
    for (LONG band = 0; band < 2; ++band) {
        DWORD high = 0, low = 0;
        VT(VTGetTVTMaxChannel)(0, band, &high);
        VT(VTGetTVTMinChannel)(0, band, &low);
        // In European mode both limits move down by one, except that 0 stays 0: 1..100 becomes
        // 0..99.
        if (g_fEuropeanMode) {
            if (high)
                --high;
            if (low)
                --low;
        }
        // An empty or reversed range, as when the driver leaves both at 0, is replaced by 2..69
        // for air or 2..125 for cable.
        if (high <= low) {
            low = 2;
            high = band == 0 ? 69 : 125;
        }
        *ranges[band][0] = low;
        *ranges[band][1] = high;
    }
    return g_Settings.maxCable;
}

// Returns 1 on every path. Without the settings key everything comes from defaults, with a size of
// 352 by 240; with the key, each missing entry has its own fallback, which may differ, such as 80
// by 60.
int VcapReadSettings() {
    g_ScreenWidth = GetSystemMetrics(SM_CXSCREEN);
    g_ScreenHeight = GetSystemMetrics(SM_CYSCREEN);
    VCAP_SETTINGS& s = g_Settings;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        s.hue = DefaultAttribute(VTATTR_HUE);
        s.saturation = DefaultAttribute(VTATTR_SATURATION);
        s.brightness = DefaultAttribute(VTATTR_BRIGHTNESS);
        s.contrast = DefaultAttribute(VTATTR_CONTRAST);
        s.sharpness = DefaultAttribute(VTATTR_SHARPNESS);
        s.input = DefaultRaw(114);
        s.standard = DefaultRaw(113);
        ReadBand();
        VcapChannelRanges();
        s.channel = 3;
        s.width = 352;
        s.height = 240;
        s.formatCode = 5;
        s.compressBySoftware = 0;
        s.mjpegSizeCode = 0;
        s.mjpegQuality = 30;
        s.yuy2SizeCode = 3;
        s.dencStatus = 1;
        ReadDiskResults();
        return 1;
    }
    char text[41];
    HKEY openType = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOpenTypeKey, 0, KEY_READ, &openType) == ERROR_SUCCESS) {
        if (ReadText(openType, "VcapOpenType", text)) {
            // This open type ends the read here: g_Settings keeps what it held, and both keys are
            // closed first.
            if (std::strcmp(text, "Quillet") == 0) {
                g_fQuillet = TRUE;
                RegCloseKey(openType);
                RegCloseKey(key);
                return 1;
            }
            // Only suppresses the boxes of VcapMessage; the read goes on.
            if (std::strcmp(text, "DEZUdaz") == 0)
                s.quiet = TRUE;
        }
        RegCloseKey(openType);
    }
    struct {
        const char* name;
        DWORD* value;
        DWORD attribute;
    } attributes[] = {{"Hue", &s.hue, 110},
                      {"Saturation", &s.saturation, 109},
                      {"Brightness", &s.brightness, 108},
                      {"Contrast", &s.contrast, 111},
                      {"Sharpness", &s.sharpness, 112}};
    // A missing entry and an unreadable one are treated alike: the card's default, already scaled,
    // is used.
    for (auto& a : attributes)
        if (ReadDecimal(key, a.name, a.value) != 1)
            *a.value = DefaultAttribute(a.attribute);

    if (!ReadText(key, "InputChannel", text))
        s.input = DefaultRaw(114);
    else if (std::strcmp(text, "ChanComposite") == 0)
        s.input = 0;
    else if (std::strcmp(text, "ChanSVHS") == 0)
        s.input = 1;
    else if (std::strcmp(text, "ChanTvTuner") == 0)
        s.input = 2;
    else
        s.input = DefaultRaw(114);

    if (!ReadText(key, "VideoStandard", text))
        s.standard = DefaultRaw(113);
    else if (std::strcmp(text, "NTSC") == 0)
        s.standard = 0;
    else if (std::strcmp(text, "PAL") == 0)
        s.standard = 1;
    else if (std::strcmp(text, "SECAM") == 0)
        s.standard = 2;
    else
        s.standard = DefaultRaw(113);

    // Ranges and band both come before the channel, which is clamped to the range of the current
    // band.
    VcapChannelRanges();
    ReadBand();
    DWORD channel = 0;
    const int channelRead = ReadDecimal(key, "TVTunerChannel", &channel);
    if (channelRead != 1) {
        s.channel = 2;
    } else {
        const DWORD low = s.cable ? s.minCable : s.minAir;
        const DWORD high = s.cable ? s.maxCable : s.maxAir;
        // With a range of 2..69, a stored 80 becomes 69 and a stored 1 becomes 2.
        s.channel = channel < low ? low : channel > high ? high : channel;
    }

    if (ReadDecimal(key, "DisplayWidth", &s.width) != 1)
        s.width = 80;
    if (ReadDecimal(key, "DisplayHeight", &s.height) != 1)
        s.height = 60;
    // A 640-wide picture would fill or exceed a small screen, so it drops to 80 by 60.
    if ((g_ScreenWidth <= 640 || g_ScreenHeight <= 480) && s.width == 640) {
        s.width = 80;
        s.height = 60;
    }

    s.compressBySoftware = 0;
    if (!ReadText(key, "ColorFormat", text) || std::strcmp(text, "8bitsPalletized") == 0)
        s.formatCode = 0;
    else if (std::strcmp(text, "16bitsRGB") == 0)
        s.formatCode = 1;
    else if (std::strcmp(text, "24bitsRGB") == 0)
        s.formatCode = 2;
    else if (std::strcmp(text, "YUV-422") == 0)
        s.formatCode = 3;
    else if (std::strcmp(text, "Mjpeg") == 0) {
        // Without MJPEG hardware the format becomes YUY2 (5) with software compression on.
        // VcapWriteSettings reverses this, so the choice survives a save.
        s.formatCode = g_fHasMjpeg ? 4 : 5;
        s.compressBySoftware = g_fHasMjpeg ? 0 : 1;
    } else if (std::strcmp(text, "YUY2") == 0)
        s.formatCode = g_fHasYuy2 ? 5 : 1;
    else
        s.formatCode = 0;

    s.yuy2SizeCode = 3;
    if (ReadText(key, "YUY2Format", text)) {
        // Full size needs a large screen and otherwise falls back to code 3.
        if (std::strcmp(text, kYuy2Names[0]) == 0)
            s.yuy2SizeCode = LargeScreen() ? 0 : 3;
        else if (std::strcmp(text, kYuy2Names[2]) == 0)
            s.yuy2SizeCode = (g_ScreenHeight <= 480 || g_DisplayDepth > 23) ? 3 : 2;
        else
            for (WORD code = 3; code <= 6; ++code)
                if (std::strcmp(text, kYuy2Names[code]) == 0)
                    s.yuy2SizeCode = code;
    }
    // Code 3 is the default, so its name needs no test below; an unknown name ends up here too.
    s.mjpegSizeCode = 3;
    if (ReadText(key, "MjpegFormat", text)) {
        if (std::strcmp(text, kMjpegNames[0]) == 0)
            s.mjpegSizeCode = LargeScreen() ? 0 : 3;
        else if (std::strcmp(text, kMjpegNames[2]) == 0)
            s.mjpegSizeCode = (g_ScreenHeight <= 480 || g_DisplayDepth > 23) ? 3 : 2;
        else if (std::strcmp(text, kMjpegNames[1]) == 0)
            s.mjpegSizeCode = 1;
        else if (std::strcmp(text, kMjpegNames[4]) == 0)
            s.mjpegSizeCode = 4;
    }
    if (ReadDecimal(key, "MjpegQuality", &s.mjpegQuality) != 1)
        s.mjpegQuality = 30;
    if (ReadDecimal(key, "DencStatus", &s.dencStatus) != 1)
        s.dencStatus = 1;
    // Reached only when Mjpeg was stored and the card lacks it. The stored value then decides, so
    // a 0 turns software compression off; a missing or unreadable entry leaves it at 1.
    if (s.compressBySoftware) {
        DWORD value = 0;
        const int read = ReadDecimal(key, "CompressBySoftware", &value);
        if (read == 1)
            s.compressBySoftware = value;
        else if (read == -1)
            s.compressBySoftware = 1;
    }
    RegCloseKey(key);
    ReadDiskResults();
    return 1;
}

// Returns 1 even when the key can't be created. Each code is checked against its table before it
// is used as an index, and one out of range is stored under a fallback name.
int VcapWriteSettings() {
    const VCAP_SETTINGS& s = g_Settings;
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS)
        return 1;
    WriteDecimal(key, "Hue", s.hue);
    WriteDecimal(key, "Saturation", s.saturation);
    WriteDecimal(key, "Brightness", s.brightness);
    WriteDecimal(key, "Contrast", s.contrast);
    WriteDecimal(key, "Sharpness", s.sharpness);
    static const char* const inputs[] = {"ChanComposite", "ChanSVHS", "ChanTvTuner"};
    WriteText(key, "InputChannel", inputs[s.input <= 2 ? s.input : 0]);
    // Band and channel are written only for the tuner input; for other inputs the earlier entries
    // stay as they are.
    if (s.input == 2) {
        WriteText(key, "TVTunerBand", s.cable ? "Cable" : "Air");
        WriteDecimal(key, "TVTunerChannel", s.channel);
    }
    static const char* const standards[] = {"NTSC", "PAL", "SECAM"};
    WriteText(key, "VideoStandard", standards[s.standard <= 2 ? s.standard : 0]);
    WriteDecimal(key, "DisplayWidth", s.width);
    WriteDecimal(key, "DisplayHeight", s.height);
    // Codes 6 and 7 come only from a capture program's format; they are stored as the YUY2 they resemble.
    static const char* const formats[] = {"8bitsPalletized", "16bitsRGB", "24bitsRGB", "YUV-422",
                                          "Mjpeg",           "YUY2",      "YUY2",      "YUY2"};
    const char* format = formats[s.formatCode <= 7 ? s.formatCode : 0];
    // The counterpart of the Mjpeg case in VcapReadSettings: format 5 with software compression is
    // stored under the name the user's choice came from.
    if (s.formatCode == 5 && s.compressBySoftware && !g_fHasMjpeg)
        format = "Mjpeg";
    WriteText(key, "ColorFormat", format);
    WriteText(key, "MjpegFormat", kMjpegNames[s.mjpegSizeCode <= 4 ? s.mjpegSizeCode : 3]);
    // Code 1 has no name and is stored as code 3, like a code above 6.
    const char* yuy2 = s.yuy2SizeCode <= 6 ? kYuy2Names[s.yuy2SizeCode] : nullptr;
    WriteText(key, "YUY2Format", yuy2 ? yuy2 : kYuy2Names[3]);
    WriteDecimal(key, "MjpegQuality", s.mjpegQuality);
    WriteDecimal(key, "DencStatus", s.dencStatus);
    WriteDecimal(key, "CompressBySoftware", s.compressBySoftware);
    RegCloseKey(key);
    return 1;
}

// Deletes the listed entries but leaves the key itself. The next VcapReadSettings therefore uses
// the fallbacks for single entries, for example 80 by 60, not those for a missing key.
void VcapDeleteSettings() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    static const char* const names[] = {"Hue",           "Saturation",   "Brightness",    "Contrast",
                                        "Sharpness",     "InputChannel", "VideoStandard", "DisplayWidth",
                                        "DisplayHeight", "ColorFormat",  "MjpegFormat",   "MjpegQuality"};
    for (const char* name : names)
        RegDeleteKeyA(key, name);
    RegCloseKey(key);
}

// Returns the driver's status, which VcapValidateChannel compares with 28. In European mode the
// channel is a program number, looked up in g_SlotByProgram; outside 1..125 the table is not
// touched and 0 is tuned.
LONG VcapSetChannel(DWORD channel) {
    DWORD tuned = channel;
    if (g_fEuropeanMode)
        tuned = (channel >= 1 && channel <= 125) ? static_cast<DWORD>(g_SlotByProgram[channel]) : 0;
    return VT(VTSetTVTChannel)(g_hContext, tuned);
}

// Marks the MJPEG setup as changed, so the next VcapMjpegFrame closes the codec and starts it
// afresh.
void VcapSetInput(DWORD input) {
    g_fMjpegChanged = TRUE;
    VT(VTSetAttribute)(g_hContext, VTATTR_INPUT_CHANNEL, static_cast<LONG>(input));
}

// Asks for the largest source rectangle only after the standard is set, then crops to it, so the
// cropping follows the new standard.
void VcapSetStandard(DWORD standard) {
    VT(VTSetAttribute)(g_hContext, VTATTR_STANDARD, static_cast<LONG>(standard));
    RECT largest{};
    VT(VTGetMaxOverlaySource)(g_hContext, &largest);
    VT(VTChangeWatchWindowSourceCropping)(g_hContext, &largest);
}

// The reverse of DefaultAttribute, rounding down: 1000 becomes 65470 and 500 becomes 32735.
void VcapSetAttribute(DWORD attribute, DWORD value) {
    VT(VTSetAttribute)(g_hContext, attribute, static_cast<LONG>(static_cast<unsigned long long>(value) * 65536 / 1001));
}

// Sends g_Settings to the card and sets the format. Returns 0 only if the small fallback format is
// refused as well.
int VcapApplySettings() {
    VCAP_SETTINGS& s = g_Settings;
    VcapSetChannel(s.channel);
    VT(VTSetAttribute)(g_hContext, VTATTR_INPUT_CHANNEL, static_cast<LONG>(s.input));
    VcapSetAttribute(VTATTR_HUE, s.hue);
    VcapSetAttribute(VTATTR_SATURATION, s.saturation);
    VcapSetAttribute(VTATTR_BRIGHTNESS, s.brightness);
    VcapSetAttribute(VTATTR_CONTRAST, s.contrast);
    VcapSetAttribute(VTATTR_SHARPNESS, s.sharpness);
    LONG detected = 0;
    VT(VTIntakaGetStandardState)(0, 0, &detected);
    // The standard the card detects overrides the stored one; a code outside 0..4 leaves the
    // stored one in force.
    if (detected == 0 || detected == 3)
        s.standard = 0;
    else if (detected == 1 || detected == 4)
        s.standard = 1;
    else if (detected == 2)
        s.standard = 2;
    VT(VTSetAttribute)(g_hContext, VTATTR_STANDARD, static_cast<LONG>(s.standard));
    if (VcapBuildAndSetFormat(s.formatCode) == DV_ERR_OK)
        return 1;
    // The fallback is written into g_Settings too, so a later save stores 40 by 30 with format 0.
    s.width = 40;
    s.height = 30;
    s.formatCode = 0;
    return VcapBuildAndSetFormat(0) == DV_ERR_OK ? 1 : 0;
}

// Checks the channel typed in the dialog and tunes to it, storing it first if asked. The band
// comes from the parameter, so a choice not yet in g_Settings can be tested. TRUE means the driver
// answered 28.
BOOL VcapValidateChannel(HWND dialog, BOOL store, BOOL cable) {
    g_fMjpegChanged = TRUE;
    // Room for three digits and the terminator; longer input is cut.
    char text[4] = {};
    GetDlgItemTextA(dialog, 1028, text, sizeof text);
    const DWORD low = cable ? g_Settings.minCable : g_Settings.minAir;
    const DWORD high = cable ? g_Settings.maxCable : g_Settings.maxAir;
    DWORD channel = 0;
    if (!VcapParseDecimal(text, &channel) || channel < low || channel > high) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "No es v\xE1lido el n\xFAmero del canal.\nLos n\xFAmeros de los canales van de %u..%u",
                      static_cast<unsigned>(low), static_cast<unsigned>(high));
        VcapMessage(message, "Sintonizador de TV", dialog);
        return FALSE;
    }
    if (store)
        g_Settings.channel = channel;
    return VcapSetChannel(channel) == 28;
}

// Shows an error box and returns once it is closed; in quiet mode it does nothing, so callers must
// report failure through their result as well.
void VcapMessage(const char* text, const char* title, HWND owner) {
    if (g_Settings.quiet)
        return;
    MessageBoxA(owner, text, title, MB_SYSTEMMODAL | MB_ICONERROR | MB_OK);
}
