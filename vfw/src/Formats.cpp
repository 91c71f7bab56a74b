// The capture input's current format and palette, the private extension of the format record through which a
// cooperating program sets every capture parameter at once, and the 15-bit inverse colour table.
#include "vcap.h"

#include "cardapi/displaychips.h"

#include <cstring>

// The header that VIDEO_CONFIGURE_GET hands out. It can differ from what was asked for: an MJPEG
// request under software compression is stored as YUY2.
BITMAPINFOHEADER g_Format;
DWORD g_ImageSize;
// Palette and inverse table belong together: the table's bytes are indices into these entries, so
// VcapSetPalette replaces both in one call.
VCAP_PALETTE g_Palette;
// Holds 32768 bytes, one palette index for each 15-bit colour. It points into the locked memory of
// g_hInverseTable and is null while there is none.
BYTE* g_InverseTable;
HGLOBAL g_hInverseTable;
// The starting value stays in force if no screen device context can be had.
DWORD g_DisplayDepth = 32;
// g_fExternalControl means that another program drives the card: settings from the extension
// record are then noted but mostly not sent to it.
BOOL g_fExtensionSeen, g_fNoFormatDialog, g_fExternalControl, g_fBlockRegistration = TRUE;

namespace {

// The signatures stand at offset 40, directly after the header, and decide whether a long record
// carries settings or asks a question.
constexpr DWORD kSettingsSignature = 0x00170672;
constexpr DWORD kDetectSignature = 0xD2041998;
// In most fields of the record this value means "leave as it is". As a signed width it reads as
// -1.
constexpr DWORD kUnchanged = 0xFFFFFFFF;
// For MJPEG the image size is this fixed 262144 bytes, whatever the picture size.
constexpr DWORD kMjpegImageSize = 0x40000;

// Indexed by size code, then standard (0 for NTSC, 1 for the others), then width and height. Codes
// 5 and 6 are the same in both standards.
const LONG kSizes[7][2][2] = {
    {{704, 480}, {704, 576}}, {{704, 240}, {704, 288}}, {{352, 480}, {352, 576}}, {{352, 240}, {352, 288}},
    {{176, 120}, {176, 144}}, {{320, 240}, {320, 240}}, {{160, 120}, {160, 120}},
};

// Copying the bytes avoids any demand on the alignment or type of the caller's record.
DWORD Field(const BYTE* record, int offset) {
    DWORD v;
    std::memcpy(&v, record + offset, 4);
    return v;
}

void PutField(BYTE* record, int offset, DWORD v) {
    std::memcpy(record + offset, &v, 4);
}

// Extension attribute: 0-65535 stored on the 0-1000 scale and applied unscaled.
void ApplyAttribute(DWORD value, DWORD* setting, DWORD attribute) {
    // An unchanged field touches neither the setting nor the card. Otherwise 65535 is stored as
    // 65535 * 1001 / 65536 = 1000 and 32768 as 500; the 64-bit product keeps larger values from
    // overflowing.
    if (value == kUnchanged)
        return;
    *setting = static_cast<DWORD>(static_cast<unsigned long long>(value) * 1001 / 65536);
    if (!g_fExternalControl)
        VT(VTSetAttribute)(g_hContext, attribute, static_cast<LONG>(value));
}

// The caller must pass 96 or 144 as the size, with that many bytes behind the pointer. Fields from
// offset 96 on exist only in the long form, hence the checks for 144.
void ApplyExtension(const BYTE* record, DWORD size) {
    VCAP_SETTINGS& s = g_Settings;
    // The flags come first because bit 2 decides whether the input, standard, attributes and
    // channel below go to the card or are just stored.
    const DWORD flags = Field(record, 88);
    if (flags != kUnchanged) {
        g_fNoFormatDialog = (flags & 1) != 0;
        g_fExternalControl = (flags & 2) != 0;
    }
    // Here an unchanged field means zero rather than the earlier value, and the short form
    // likewise resets the second parameter to zero.
    const DWORD a = Field(record, 92);
    g_MjpegParamA = a == kUnchanged ? 0 : a;
    if (size == 144) {
        const DWORD b = Field(record, 108);
        g_MjpegParamB = b == kUnchanged ? 0 : b;
    } else {
        g_MjpegParamB = 0;
    }
    // Values above 2 are ignored. The number is also needed at the end, where the channel depends
    // on it.
    const DWORD input = Field(record, 56);
    if (input != kUnchanged && input <= 2) {
        s.input = input;
        if (!g_fExternalControl)
            VcapSetInput(input);
    }
    const DWORD standard = Field(record, 44);
    if (standard != kUnchanged && standard <= 2) {
        s.standard = standard;
        if (!g_fExternalControl)
            VcapSetStandard(standard);
    }
    ApplyAttribute(Field(record, 60), &s.brightness, VTATTR_BRIGHTNESS);
    ApplyAttribute(Field(record, 64), &s.saturation, VTATTR_SATURATION);
    ApplyAttribute(Field(record, 68), &s.contrast, VTATTR_CONTRAST);
    ApplyAttribute(Field(record, 72), &s.hue, VTATTR_HUE);
    ApplyAttribute(Field(record, 76), &s.sharpness, VTATTR_SHARPNESS);
    if (size == 144) {
        const DWORD denc = Field(record, 96);
        if (denc != kUnchanged)
            s.dencStatus = denc;
        const DWORD registration = Field(record, 100);
        if (registration != kUnchanged) {
            // Zero lifts the block and at once passes the header's width and height to
            // VTSetDestWndAddress; any other value sets the block.
            g_fBlockRegistration = registration != 0;
            if (!registration)
                VT(VTSetDestWndAddress)
            (g_hContext, 0, static_cast<DWORD>(reinterpret_cast<const BITMAPINFOHEADER*>(record)->biWidth), 0,
             static_cast<DWORD>(reinterpret_cast<const BITMAPINFOHEADER*>(record)->biHeight));
        }
        const DWORD quiet = Field(record, 104);
        if (quiet == 0 || quiet == 1)
            s.quiet = quiet;
    }
    // The field is a level, not the quality itself: level 3 becomes 40, and a level above 4 falls
    // back to 20.
    const DWORD quality = Field(record, 84);
    static const DWORD qualities[] = {20, 25, 30, 40, 50};
    if (quality != kUnchanged)
        s.mjpegQuality = quality <= 4 ? qualities[quality] : 20;
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(record);
    // A record may leave the width unchanged to send settings alone. They are applied here, and
    // VcapSetFormat then refuses the header because its width reads as -1.
    if (static_cast<DWORD>(header->biWidth) != kUnchanged)
        s.mjpegSizeCode = VcapMjpegSizeOfWidth(header->biWidth, header->biHeight);
    const DWORD channel = Field(record, 48);
    // The channel counts only if this same record selects input 2, not if that input was already
    // current. It comes last so that input and standard are set before tuning.
    if (channel != kUnchanged && g_fHasTuner && input == 2) {
        s.channel = channel;
        if (!g_fExternalControl)
            VcapSetChannel(channel);
    }
}

// Answers in the caller's own record: the requested standard at offset 44 is overwritten with the
// detected one. An unchanged field there means that nothing is asked.
void DetectionQuery(BYTE* record) {
    DWORD request = Field(record, 44);
    if (request == kUnchanged)
        return;
    DWORD candidates = 0;
    // Bit 0x40 of the record corresponds to bit 0x8000 in the detection call. It is taken off here
    // and put back as 64 in the answer, so the codes can be compared without it.
    if (request & 0x40) {
        candidates |= 0x8000;
        request &= ~0x40u;
    }
    // Requests 0 to 2 and 128 to 130 pass as they are; others are replaced by 5. A request of 0x41
    // thus becomes 0x8001.
    if (request <= 2 || (request >= 128 && request <= 130))
        candidates |= request;
    else
        candidates |= 5;
    LONG result = 0;
    VT(VTIntakaGetStandardState)(0, candidates, &result);
    const DWORD r = static_cast<DWORD>(result);
    DWORD answer = (r & 0x8000) ? 64 : 0;
    const DWORD code = r & ~0x8000u;
    // Folds the detected code into the record's numbering: 3 counts as 0, 4 as 1, 133 becomes 131,
    // and an unknown code gives 3. A result of 0x8004, for example, is answered with 64 + 1 = 65.
    if (code == 0 || code == 3)
        answer += 0;
    else if (code == 1 || code == 4)
        answer += 1;
    else if (code == 2)
        answer += 2;
    else if (code >= 128 && code <= 130)
        answer += code;
    else if (code == 133)
        answer += 131;
    else
        answer += 3;
    PutField(record, 44, answer);
    // Tells the caller that input 2 is not to be had without a tuner.
    if (Field(record, 56) == 2 && !g_fHasTuner)
        PutField(record, 56, kUnchanged);
}

} // namespace

// The reverse of the size table, as far as the width tells: 352 x 288 gives 3, 352 x 576 gives 2,
// and widths other than 176 and 352 give 0.
WORD VcapMjpegSizeOfWidth(LONG width, LONG height) {
    if (width == 176)
        return 4;
    if (width == 352)
        return (height == 240 || height == 288) ? 3 : 2;
    return 0;
}

// MJPEG and YUY2 have coded sizes that depend on the standard; other formats use the free width
// and height of the settings. YUY2 size code 3 under PAL, for example, gives 352 x 288.
void VcapSizeOfCode(WORD formatCode, LONG* width, LONG* height) {
    const int pal = g_Settings.standard != 0;
    WORD size = 0;
    if (formatCode == 4) {
        // MJPEG knows codes 0 to 4 only, while YUY2 also has 5 and 6. A code out of range becomes
        // 3, which keeps the index inside kSizes.
        size = g_Settings.mjpegSizeCode <= 4 ? g_Settings.mjpegSizeCode : 3;
    } else if (formatCode == 5) {
        // Under software compression the user chose the size in the MJPEG dialog, so that code
        // counts although the capture is YUY2.
        size = g_Settings.compressBySoftware ? g_Settings.mjpegSizeCode : g_Settings.yuy2SizeCode;
        if (size > 6)
            size = 3;
    } else {
        *width = static_cast<LONG>(g_Settings.width);
        *height = static_cast<LONG>(g_Settings.height);
        return;
    }
    *width = kSizes[size][pal][0];
    *height = kSizes[size][pal][1];
}

// Turns a format code and the stored sizes into a plain 40-byte header and sends it the same way
// as one from an application, so both pass the same checks.
DWORD VcapBuildAndSetFormat(WORD formatCode) {
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    VcapSizeOfCode(formatCode, &header.biWidth, &header.biHeight);
    header.biPlanes = 1;
    switch (formatCode) {
    case 0:
        header.biBitCount = 8;
        break;
    case 1:
        header.biBitCount = 16;
        break;
    case 2:
        header.biBitCount = 24;
        break;
    case 4:
        header.biBitCount = 24;
        header.biCompression = VCAP_FOURCC('d', 'm', 'b', '1');
        break;
    case 5:
        header.biBitCount = 16;
        header.biCompression = VCAP_FOURCC('Y', 'U', 'Y', '2');
        break;
    case 6:
        header.biBitCount = 16;
        header.biCompression = VCAP_FOURCC('y', 'u', 'v', 'p');
        break;
    case 7:
        header.biBitCount = 16;
        header.biCompression = VCAP_FOURCC('y', 'u', 'v', 'u');
        break;
    default: // "YUV-422" has no format of its own: the card refuses it
        return DV_ERR_BADFORMAT;
    }
    return VcapSetFormat(&header, sizeof header);
}

// Takes either a plain header or one of the two extension forms, then makes the format current: it
// drops the old capture block, records the settings, and prepares the MJPEG parameters or a new
// block.
DWORD VcapSetFormat(const BITMAPINFOHEADER* in, DWORD size) {
    if (!in)
        return DV_ERR_PARAM1;
    // The low word of the size alone selects the form, so extra bits above it do not hide an
    // extension record.
    const DWORD form = size & 0xFFFF;
    BITMAPINFOHEADER header;
    if (form == 144 || form == 96) {
        // The const is cast away because DetectionQuery writes its answer into the caller's
        // record.
        BYTE* record = reinterpret_cast<BYTE*>(const_cast<BITMAPINFOHEADER*>(in));
        const DWORD signature = Field(record, 40);
        // A query ends here, so the current format and a running capture block are untouched.
        if (signature == kDetectSignature) {
            DetectionQuery(record);
            return DV_ERR_OK;
        }
        if (signature == kSettingsSignature) {
            ApplyExtension(record, form);
            g_fExtensionSeen = TRUE;
        } else {
            // Not an extension: only the header part is read.
        }
        std::memcpy(&header, in, sizeof header);
        // What is kept is the bare header, so its size field must not go on counting the
        // extension.
        header.biSize = 40;
        // With a settings record ApplyExtension has already derived the size code from the same
        // header.
        if (signature != kSettingsSignature)
            g_Settings.mjpegSizeCode = VcapMjpegSizeOfWidth(header.biWidth, header.biHeight);
    } else {
        // The copy below reads 40 bytes, so a shorter record must be refused first.
        if (size < sizeof header)
            return DV_ERR_SIZEFIELD;
        std::memcpy(&header, in, sizeof header);
        g_Settings.mjpegSizeCode = VcapMjpegSizeOfWidth(header.biWidth, header.biHeight);
    }
    if (header.biPlanes != 1)
        return DV_ERR_BADFORMAT;
    if (header.biWidth <= 0 || header.biWidth > 4096 || header.biHeight <= 0 || header.biHeight > 4096)
        return DV_ERR_BADFORMAT; // no picture the card can make; and the sizes below must not overflow
    // An RGB layout the driver cannot make is refused before anything changes.
    if (header.biCompression == BI_RGB && header.biBitCount != 8 && header.biBitCount != 16 && header.biBitCount != 24)
        return DV_ERR_BADFORMAT;
    // The old block was made for the previous picture size, so it goes before the new format is
    // stored. Capture mode is switched off first, while the block still exists.
    if (VcapHasBlock()) {
        g_fCaptureMode = FALSE;
        VcapReleaseBlock();
    }
    g_Format = header;
    VCAP_SETTINGS& s = g_Settings;
    const DWORD compression = header.biCompression;
    const LONG width = header.biWidth, height = header.biHeight;
    if (compression == BI_RGB) {
        if (header.biBitCount != 8 && header.biBitCount != 16 && header.biBitCount != 24)
            return DV_ERR_BADFORMAT;
        s.formatCode = header.biBitCount == 8 ? 0 : header.biBitCount == 16 ? 1 : 2;
        s.width = static_cast<DWORD>(width);
        s.height = static_cast<DWORD>(height);
        // Rows are counted without padding: 176 x 144 in 24 bits is 76032 bytes.
        g_ImageSize = static_cast<DWORD>(width) * static_cast<DWORD>(height) * (header.biBitCount / 8);
    } else if (compression == VCAP_FOURCC('d', 'm', 'b', '1') || compression == VCAP_FOURCC('M', 'J', 'P', 'G')) {
        // With software compression the card delivers YUY2 pictures, so the stored header, the
        // format code and the image size all describe YUY2 and not the MJPEG that was asked for.
        if (s.compressBySoftware) {
            s.formatCode = 5;
            s.width = static_cast<DWORD>(width);
            s.height = static_cast<DWORD>(height);
            g_ImageSize = static_cast<DWORD>(width) * 2 * static_cast<DWORD>(height);
            g_Format.biCompression = VCAP_FOURCC('Y', 'U', 'Y', '2');
            g_Format.biBitCount = 16;
        } else if (compression == VCAP_FOURCC('d', 'm', 'b', '1')) {
            // The stored width and height keep their old values here; whoever needs the MJPEG
            // picture size asks VcapSizeOfCode.
            s.formatCode = 4;
            g_ImageSize = kMjpegImageSize;
        }
    } else if (compression == VCAP_FOURCC('Y', 'U', 'Y', '2')) {
        s.formatCode = 5;
        s.width = static_cast<DWORD>(width);
        s.height = static_cast<DWORD>(height);
        g_ImageSize = static_cast<DWORD>(width) * 2 * static_cast<DWORD>(height);
    } else if (compression == VCAP_FOURCC('y', 'u', 'v', 'p')) {
        s.formatCode = 6;
    } else if (compression == VCAP_FOURCC('y', 'u', 'v', 'u')) {
        s.formatCode = 7;
    } else {
        return DV_ERR_BADFORMAT;
    }
    g_Format.biSizeImage = g_ImageSize;
    // The test uses the stored compression, not the requested one, because software MJPEG has
    // become YUY2 above and must not start the card's MJPEG path.
    const DWORD stored = g_Format.biCompression;
    if (stored == VCAP_FOURCC('d', 'm', 'b', '1')) {
        g_fMjpegChanged = TRUE;
        VcapMjpegFini();
        VcapMjpegFillParameters();
        VcapMjpegSendParameters();
        VcapMjpegSendAB(TRUE);
    } else if (stored != VCAP_FOURCC('Y', 'U', 'Y', '2')) {
        // Only formats other than dmb1 and YUY2 get a capture block at this point.
        VcapAllocBlock(static_cast<DWORD>(g_Format.biWidth), static_cast<DWORD>(g_Format.biHeight));
    }
    return DV_ERR_OK;
}

// ---- palettes

int VcapCreateDefaultPalette() {
    // The memory is allocated once and stays locked, so a second call just refills it with the
    // defaults. Returns 0 when there is no memory, with no handle left behind.
    if (!g_hInverseTable) {
        g_hInverseTable = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, 32768);
        if (!g_hInverseTable)
            return 0;
        g_InverseTable = static_cast<BYTE*>(GlobalLock(g_hInverseTable));
        if (!g_InverseTable) {
            GlobalFree(g_hInverseTable);
            g_hInverseTable = nullptr;
            return 0;
        }
    }
    g_Palette.palVersion = 0x300;
    // The entries are 32 greys in steps of 8, from 0 to 248.
    g_Palette.palNumEntries = 32;
    for (int i = 0; i < 32; ++i)
        g_Palette.palPalEntry[i] =
            PALETTEENTRY{static_cast<BYTE>(8 * i), static_cast<BYTE>(8 * i), static_cast<BYTE>(8 * i), 0};
    for (int v = 0; v < 32768; ++v) {
        const int red = (v >> 10) & 31, green = (v >> 5) & 31, blue = v & 31;
        // Brightness with weights of 1, 5 and 2 eighths. White gives (31 + 155 + 62) / 8 = 31, the
        // last entry, and full green alone gives 19, so the index always lies within the 32 greys.
        g_InverseTable[v] = static_cast<BYTE>((red + 5 * green + 2 * blue) / 8);
    }
    return 1;
}

void VcapFreePalette() {
    if (g_hInverseTable) {
        GlobalUnlock(g_hInverseTable);
        GlobalFree(g_hInverseTable);
    }
    // With both cleared, VcapSetPalette reports DV_ERR_NOMEM and VcapCreateDefaultPalette can
    // allocate afresh.
    g_hInverseTable = nullptr;
    g_InverseTable = nullptr;
}

// With a table the caller supplies the inverse mapping, and 32768 bytes must be readable there.
// Without one it is computed from the palette.
DWORD VcapSetPalette(const LOGPALETTE* palette, const BYTE* table) {
    const WORD count = palette->palNumEntries > 256 ? 256 : palette->palNumEntries;
    // Works on a copy, so a failure below leaves the current palette and table as they were.
    // Counts above 256 are cut to what the copy can hold.
    VCAP_PALETTE copy{};
    copy.palVersion = palette->palVersion;
    copy.palNumEntries = count;
    std::memcpy(copy.palPalEntry, palette->palPalEntry, count * sizeof(PALETTEENTRY));
    if (!g_InverseTable)
        return DV_ERR_NOMEM;
    if (table) {
        g_Palette = copy;
        std::memcpy(g_InverseTable, table, 32768);
        return DV_ERR_OK;
    }
    // A temporary GDI palette does the nearest-colour search; it is this function's to delete.
    HPALETTE gdi = CreatePalette(reinterpret_cast<const LOGPALETTE*>(&copy));
    if (!gdi)
        return DV_ERR_CREATEPALETTE;
    for (int v = 0; v < 32768; ++v) {
        // Five-bit parts are widened by 8, so 31 becomes 248, the same steps as in the default
        // greys.
        const BYTE red = static_cast<BYTE>(((v >> 10) & 31) * 8), green = static_cast<BYTE>(((v >> 5) & 31) * 8),
                   blue = static_cast<BYTE>((v & 31) * 8);
        g_InverseTable[v] = static_cast<BYTE>(GetNearestPaletteIndex(gdi, RGB(red, green, blue)));
    }
    g_Palette = copy;
    // Takes the entries back from GDI, so the stored palette is the one the indices were computed
    // against.
    GetPaletteEntries(gdi, 0, count, g_Palette.palPalEntry);
    DeleteObject(gdi);
    return DV_ERR_OK;
}

// ---- configure messages

LRESULT VcapFormatMessage(DWORD flags, LPVIDEOCONFIGPARMS parms) {
    if (!parms)
        return DV_ERR_PARAM2;
    switch (flags) {
    case VIDEO_CONFIGURE_QUERYSIZE:
    case VIDEO_CONFIGURE_QUERYSIZE | VIDEO_CONFIGURE_GET:
        if (!parms->lpdwReturn)
            return DV_ERR_PARAM2;
        *parms->lpdwReturn = sizeof(BITMAPINFOHEADER);
        return DV_ERR_OK;
    // A query asks only whether the request is supported, so nothing is read or changed.
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_GET:
        return DV_ERR_OK;
    case VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT:
        return VcapSetFormat(static_cast<const BITMAPINFOHEADER*>(parms->lpData1), parms->dwSize1);
    case VIDEO_CONFIGURE_GET:
    case VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT:
        // The caller's buffer must hold a whole header. The extension fields are never returned.
        if (parms->dwSize1 < sizeof(BITMAPINFOHEADER))
            return DV_ERR_SIZEFIELD;
        if (!parms->lpData1)
            return DV_ERR_PARAM1;
        std::memcpy(parms->lpData1, &g_Format, sizeof g_Format);
        return DV_ERR_OK;
    default:
        return DV_ERR_NOTSUPPORTED;
    }
}

LRESULT VcapPaletteMessage(DWORD flags, LPVIDEOCONFIGPARMS parms) {
    if (!parms)
        return DV_ERR_PARAM2;
    // Four bytes of version and count plus four per entry: the 32 default greys need 132 bytes.
    const DWORD needed = 4 + 4 * static_cast<DWORD>(g_Palette.palNumEntries);
    switch (flags) {
    case VIDEO_CONFIGURE_QUERYSIZE:
    case VIDEO_CONFIGURE_QUERYSIZE | VIDEO_CONFIGURE_GET:
        if (!parms->lpdwReturn)
            return DV_ERR_PARAM2;
        *parms->lpdwReturn = needed;
        return DV_ERR_OK;
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_GET:
        return DV_ERR_OK;
    case VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT: {
        if (!parms->lpData1)
            return DV_ERR_PARAM1;
        const LOGPALETTE* palette = static_cast<const LOGPALETTE*>(parms->lpData1);
        // The record must hold the entries it counts.
        if (parms->dwSize1 < 4 ||
            parms->dwSize1 < 4 + 4 * static_cast<DWORD>(palette->palNumEntries > 256 ? 256 : palette->palNumEntries))
            return DV_ERR_SIZEFIELD;
        // No table comes with this message, so VcapSetPalette works out the inverse mapping
        // itself.
        return VcapSetPalette(palette, nullptr);
    }
    case VIDEO_CONFIGURE_GET:
    case VIDEO_CONFIGURE_GET | VIDEO_CONFIGURE_CURRENT:
        if (parms->dwSize1 < needed)
            return DV_ERR_SIZEFIELD;
        if (!parms->lpData1)
            return DV_ERR_PARAM1;
        std::memcpy(parms->lpData1, &g_Palette, needed);
        return DV_ERR_OK;
    default:
        return DV_ERR_NOTSUPPORTED;
    }
}

// Sets a palette together with its ready-made inverse table. It can only be set, or queried for
// setting; there is no way to read the table back.
LRESULT VcapPaletteRGB555Message(DWORD flags, LPVIDEOCONFIGPARMS parms) {
    if (!parms)
        return DV_ERR_PARAM2;
    switch (flags) {
    case VIDEO_CONFIGURE_SET:
    case VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT: {
        if (!parms->lpData1)
            return DV_ERR_PARAM1;
        // The size must match exactly, because VcapSetPalette copies 32768 bytes without a check
        // of its own.
        if (!parms->lpData2 || parms->dwSize2 != 32768)
            return DV_ERR_PARAM2;
        const LOGPALETTE* palette = static_cast<const LOGPALETTE*>(parms->lpData1);
        if (parms->dwSize1 < 4 ||
            parms->dwSize1 < 4 + 4 * static_cast<DWORD>(palette->palNumEntries > 256 ? 256 : palette->palNumEntries))
            return DV_ERR_SIZEFIELD;
        return VcapSetPalette(palette, static_cast<const BYTE*>(parms->lpData2));
    }
    case VIDEO_CONFIGURE_QUERY | VIDEO_CONFIGURE_SET:
        return DV_ERR_OK;
    default:
        return DV_ERR_NOTSUPPORTED;
    }
}

// ---- display

void VcapReadDisplayDepth() {
    // A null window stands for the whole screen, and the context must be released again.
    HDC screen = GetDC(nullptr);
    if (screen) {
        g_DisplayDepth = static_cast<DWORD>(GetDeviceCaps(screen, BITSPIXEL));
        ReleaseDC(nullptr, screen);
    }
}

void VcapReadDisplayKind() {
    // Cleared first, so a missing or failing driver call leaves kind 0 instead of an outdated one.
    g_DisplayKind = 0;
    // The entry may be absent from the loaded interface, so it is tested before the call.
    if (g_VcapApi[API_VTGetDisplayDriverInfo]) {
        VTDisplayDriverInfo info{};
        if (VT(VTGetDisplayDriverInfo)(0, &info) == VTAPI_OK)
            g_DisplayKind = VTDisplayKindOf(static_cast<DWORD>(info.Words[1]) & 0xFFFF);
    }
}
