// The capture input's dialogs: the video format (200) and the size dialog of each kind of format, RGB (220),
// MJPEG (240) and YUY2 (270). Each works on temporary copies and commits them on OK; the format dialog stores
// the settings and records the picture size for another program of the maker.
#include "vcap.h"

#include "cardapi/displaychips.h"

#include "resource.h"

#include <cstdio>
#include <cstring>

namespace {

// The format dialog's choice, which its size dialogs read.
WORD s_TempFormat;
// When s_TempFormat is 5, this tells its two meanings apart: zero is plain YUY2, nonzero is MJPEG
// made by software from YUY2 capture.
DWORD s_TempSoftware;

// The label doubles as the text of the combo box entry, and RgbSizeProc searches it for "640" on
// small screens.
struct RgbSize {
    DWORD width, height;
    const char* label;
};
// The position in this table is the identity of a size: it is kept in s_RgbIndex, stored as item
// data in the list and written as a number in the button table of RgbSizeProc. Reordering the rows
// therefore means changing those numbers too. Row 0 is a blank that stands for a size not in the
// table, so real entries run from 1 to 18.
const RgbSize kRgbSizes[19] = {
    {0, 0, ""},
    {40, 30, "40 x 30"},
    {80, 60, "80 x 60"},
    {120, 90, "120 x 90"},
    {160, 120, "160 x 120"},
    {200, 150, "200 x 150"},
    {240, 180, "240 x 180"},
    {280, 210, "280 x 210"},
    {320, 240, "320 x 240"},
    {360, 270, "360 x 270"},
    {400, 300, "400 x 300"},
    {440, 330, "440 x 330"},
    {480, 360, "480 x 360"},
    {520, 390, "520 x 390"},
    {560, 420, "560 x 420"},
    {600, 450, "600 x 450"},
    {176, 144, "176 x 144   QCIF"},
    {352, 288, "352 x 288   CIF"},
    {640, 480, "640 x 480"},
};

// Size labels of the MJPEG and YUY2 size codes 0 to 4, by standard (NTSC, then PAL and SECAM).
const char* const kSizeLabels[2][5] = {
    {"704 x 480  (NTSC)", "704 x 240  (NTSC)", "352 x 480  (NTSC)", "352 x 240  (NTSC)", "176 x 120  (NTSC)"},
    {"704 x 576  (PAL)", "704 x 288  (PAL)", "352 x 576  (PAL)", "352 x 288  (PAL)", "176 x 144  (PAL)"},
};

// Both dimensions must be small, whereas ShortScreen looks at the height alone. A 640 x 480 screen
// passes both tests, an 800 x 480 screen only the second.
bool SmallScreen() {
    return GetSystemMetrics(SM_CXSCREEN) <= 640 && GetSystemMetrics(SM_CYSCREEN) <= 480;
}

bool ShortScreen() {
    return GetSystemMetrics(SM_CYSCREEN) <= 480;
}

// Gives the row of kSizeLabels. Standards 1 and 2 share row 1 because their picture sizes are the
// same.
int Pal() {
    return g_Settings.standard != 0 ? 1 : 0;
}

// A control that the dialog template lacks is skipped, so callers need not check for it.
void Show(HWND dialog, int id, bool shown) {
    if (HWND item = GetDlgItem(dialog, id))
        ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}

void Enable(HWND dialog, int id, bool enabled) {
    if (HWND item = GetDlgItem(dialog, id))
        EnableWindow(item, enabled);
}

// ---- RGB size (220)

int s_RgbIndex;

// Shows the data rate of the size being chosen, not yet committed. With index 0 it falls back to
// the stored width and height, so a size set from elsewhere still gets a correct figure.
void RgbTexts(HWND dialog) {
    DWORD width = g_Settings.width, height = g_Settings.height;
    if (s_RgbIndex >= 1 && s_RgbIndex <= 18) {
        width = kRgbSizes[s_RgbIndex].width;
        height = kRgbSizes[s_RgbIndex].height;
    }
    // Format 0 takes one byte per pixel, formats 1, 6 and 7 take two, and the rest count as three.
    const DWORD bytes = s_TempFormat == 0 ? 1 : (s_TempFormat == 1 || s_TempFormat == 6 || s_TempFormat == 7) ? 2 : 3;
    // For example, 320 x 240 in 24 bits under NTSC is 320 * 240 * 3 * 30 = 6912000 bytes per
    // second. Even 4096 x 4096, the largest size VcapSetFormat accepts, stays within 32 bits at
    // three bytes and 30 frames.
    const DWORD rate = width * height * bytes * (g_Settings.standard == 0 ? 30 : 25);
    char text[32];
    VcapRateText(text, sizeof text, rate, 1024000);
    SetDlgItemTextA(dialog, IDC_RGB_RATE, text);
    SetDlgItemTextA(dialog, IDC_RGB_FRAMERATE, VcapFrameRateLabel());
}

// Finds the entry by its item data, because list positions start at 0 and shift when the 640 entry
// is left out. If nothing matches, the selection stays -1, which clears the combo box.
void SelectRgb(HWND dialog) {
    HWND list = GetDlgItem(dialog, IDC_RGB_SIZES);
    const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    LRESULT selection = -1;
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == s_RgbIndex)
            selection = i;
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(selection), 0);
}

// The choice lives in s_RgbIndex until OK. The buttons and the list both write to it, and
// SelectRgb and RgbTexts bring the controls back in step.
INT_PTR CALLBACK RgbSizeProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (VcapEndSession(dialog, msg, wParam))
        return TRUE;
    switch (msg) {
    case WM_INITDIALOG: {
        // Stays 0 if the current size is not in the table; OK then leaves the stored size as it
        // was.
        s_RgbIndex = 0;
        for (int i = 1; i <= 18; ++i)
            if (kRgbSizes[i].width == g_Settings.width && kRgbSizes[i].height == g_Settings.height)
                s_RgbIndex = i;
        HWND list = GetDlgItem(dialog, IDC_RGB_SIZES);
        const bool small = SmallScreen();
        for (int i = 1; i <= 18; ++i) {
            if (small && std::strstr(kRgbSizes[i].label, "640"))
                continue;
            // The position returned by the insertion is used for the item data, so the pairing
            // holds even if the list sorts its strings.
            const LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kRgbSizes[i].label));
            SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), i);
        }
        SelectRgb(dialog);
        if (small)
            Enable(dialog, IDC_RGB_FULL, false);
        VcapPlaceAtOwner(dialog);
        RgbTexts(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        static const struct {
            int id, index;
        } buttons[] = {{IDC_RGB_FULL, 18},  {IDC_RGB_HALF, 8}, {IDC_RGB_QUARTER, 4},
                       {IDC_RGB_EIGHTH, 2}, {IDC_RGB_CIF, 17}, {IDC_RGB_QCIF, 16}};
        // The indices refer to rows of kRgbSizes: 18 is 640 x 480, 8 is 320 x 240, 4 is 160 x 120,
        // 2 is 80 x 60, and 17 and 16 are CIF and QCIF.
        for (const auto& b : buttons)
            if (id == b.id && code == BN_CLICKED) {
                s_RgbIndex = b.index;
                SelectRgb(dialog);
            }
        // The list is read when it loses the focus, not while the user moves through it. A mouse
        // click on a button takes the focus first, so the selection has arrived before that click
        // is handled.
        if (id == IDC_RGB_SIZES && code == CBN_KILLFOCUS) {
            const LRESULT at = SendMessageA(GetDlgItem(dialog, IDC_RGB_SIZES), CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL gives a negative value when nothing is selected; the earlier index is
            // then kept.
            if (at >= 0)
                s_RgbIndex = static_cast<int>(
                    SendMessageA(GetDlgItem(dialog, IDC_RGB_SIZES), CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
        }
        if (id == IDOK) {
            if (s_RgbIndex >= 1 && s_RgbIndex <= 18) {
                g_Settings.width = kRgbSizes[s_RgbIndex].width;
                g_Settings.height = kRgbSizes[s_RgbIndex].height;
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        // Reached by all commands but OK and Cancel, so the rate follows whatever has just
        // changed.
        RgbTexts(dialog);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ---- MJPEG size (240)

WORD s_MjpegSize;
// Counts units of 1024 bytes per coded field at full width, before the PAL increase of one fifth
// that MjpegTexts applies.
DWORD s_Quality;

// Size code 1 (704 wide, one field) has no button. If it is the stored code, no size button is
// checked and it is kept until another is clicked.
const struct {
    int id;
    WORD code;
} kMjpegSizeButtons[] = {{IDC_MJPEG_FULL, 0}, {IDC_MJPEG_HALF, 2}, {IDC_MJPEG_CIF, 3}, {IDC_MJPEG_QCIF, 4}};
// These are the same five values that the extension record's quality levels 0 to 4 select in
// Formats.cpp.
const struct {
    int id;
    DWORD quality;
} kQualityButtons[] = {{IDC_MJPEG_HIGH, 50},
                       {IDC_MJPEG_MEDIUMHIGH, 40},
                       {IDC_MJPEG_MEDIUM, 30},
                       {IDC_MJPEG_MEDIUMLOW, 25},
                       {IDC_MJPEG_LOW, 20}};

// All three tables are indexed by size code. p halves the field rate for the sizes that use one
// field of each frame, r is the share of the quality figure in fifths, and q reduces a full raw
// frame to one field of the chosen size. For code 4, 704 * 480 * 2 / 16 = 42240, which is 176 *
// 120 * 2.
void MjpegTexts(HWND dialog) {
    static const DWORD p[5] = {1, 2, 1, 2, 2}, q[5] = {2, 2, 4, 4, 16}, r[5] = {5, 5, 4, 4, 2};
    // Codes above 4 would run past the tables, so they are shown as code 3, as VcapSizeOfCode also
    // treats them for MJPEG.
    const WORD code = s_MjpegSize <= 4 ? s_MjpegSize : 3;
    const int pal = Pal();
    SetDlgItemTextA(dialog, IDC_MJPEG_SIZELABEL, kSizeLabels[pal][code]);
    const DWORD fields = pal ? 50 : 60;
    // Quality 50 at code 0 under NTSC gives 50 * 1024 * 60 * 5 / 5 / 1 = 3072000 bytes per second.
    // PAL has fewer but larger fields: 2560000 * 6 / 5 is again 3072000.
    DWORD rate = s_Quality * 1024 * fields * r[code] / 5 / p[code];
    if (pal)
        rate = rate * 6 / 5;
    char text[32];
    VcapRateText(text, sizeof text, rate, 1048576);
    SetDlgItemTextA(dialog, IDC_MJPEG_RATE, text);
    const DWORD fullWidth = 704, fullHeight = pal ? 576 : 480;
    const DWORD quality = pal ? s_Quality * 6 / 5 : s_Quality;
    // The ratio compares one coded field with one raw field. Quality 50 at code 0 under NTSC gives
    // 51200 coded bytes against 704 * 480 * 2 / 2 = 337920 raw ones, shown as 6.6:1.
    const DWORD coded = quality * 1024 * r[code] / 5;
    const DWORD raw = fullWidth * fullHeight * 2 / q[code];
    // A quality of zero shows 0.0 instead of dividing by zero.
    std::snprintf(text, sizeof text, "%3.1f:1", coded ? static_cast<double>(raw) / coded : 0.0);
    SetDlgItemTextA(dialog, IDC_MJPEG_RATIO, text);
    SetDlgItemTextA(dialog, IDC_MJPEG_FRAMERATE, VcapFrameRateLabel());
}

// Size and quality are two independent groups of buttons, both held in s_MjpegSize and s_Quality
// until OK copies them to the settings.
INT_PTR CALLBACK MjpegSizeProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (VcapEndSession(dialog, msg, wParam))
        return TRUE;
    switch (msg) {
    case WM_INITDIALOG: {
        HWND list = GetDlgItem(dialog, IDC_MJPEG_DISKRESULTS);
        // The list takes at most 16 results, whatever the count says, and leaves out empty ones.
        for (int i = 0; i < g_Settings.diskResultCount && i < 16; ++i)
            if (g_Settings.diskResults[i][0])
                SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_Settings.diskResults[i]));
        s_MjpegSize = g_Settings.mjpegSizeCode;
        s_Quality = g_Settings.mjpegQuality;
        for (const auto& b : kMjpegSizeButtons)
            CheckDlgButton(dialog, b.id, b.code == s_MjpegSize ? BST_CHECKED : BST_UNCHECKED);
        for (const auto& b : kQualityButtons)
            CheckDlgButton(dialog, b.id, b.quality == s_Quality ? BST_CHECKED : BST_UNCHECKED);
        if (SmallScreen())
            Enable(dialog, IDC_MJPEG_FULL, false);
        // Sizes 0 and 2 have 480 or 576 lines, which leave no room on a screen of 480 lines or
        // fewer.
        if (ShortScreen()) {
            Enable(dialog, IDC_MJPEG_FULL, false);
            Enable(dialog, IDC_MJPEG_HALF, false);
        }
        VcapPlaceAtOwner(dialog);
        MjpegTexts(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            g_Settings.mjpegSizeCode = s_MjpegSize;
            g_Settings.mjpegQuality = s_Quality;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        // Other notifications, such as those of the results list, must not be taken for a choice.
        if (HIWORD(wParam) != BN_CLICKED)
            return TRUE;
        for (const auto& b : kMjpegSizeButtons)
            if (id == b.id)
                s_MjpegSize = b.code;
        for (const auto& b : kQualityButtons)
            if (id == b.id)
                s_Quality = b.quality;
        MjpegTexts(dialog);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ---- YUY2 size (270)

WORD s_Yuy2Size;

// Codes 1 and 6 have no button here, though Yuy2Texts can describe both.
const struct {
    int id;
    WORD code;
} kYuy2Buttons[] = {{IDC_YUY2_FULL, 0}, {IDC_YUY2_HALF, 2}, {IDC_YUY2_CIF, 3}, {IDC_YUY2_QCIF, 4}, {IDC_YUY2_320, 5}};

// Codes 5 and 6 are fixed sizes outside the television standards, so their label does not depend
// on the standard but their frame rate does.
void Yuy2Texts(HWND dialog) {
    DWORD rate;
    if (s_Yuy2Size == 5 || s_Yuy2Size == 6) {
        const bool large = s_Yuy2Size == 5;
        SetDlgItemTextA(dialog, IDC_YUY2_SIZELABEL, large ? "320 x 240" : "160 x 120");
        // The constants are bytes per picture at two bytes per pixel: 320 * 240 * 2 = 153600 and
        // 160 * 120 * 2 = 38400. Under NTSC the larger one gives 4608000 bytes per second.
        rate = (large ? 153600 : 38400) * (g_Settings.standard == 0 ? 30 : 25);
    } else {
        const WORD code = s_Yuy2Size <= 4 ? s_Yuy2Size : 3;
        static const DWORD divisor[5] = {1, 2, 2, 4, 16};
        SetDlgItemTextA(dialog, IDC_YUY2_SIZELABEL, kSizeLabels[Pal()][code]);
        // One constant serves both standards, since 704 * 480 * 2 * 30 and 704 * 576 * 2 * 25 are
        // both 20275200. The divisor is the share of the full picture: code 3 is half as wide and
        // half as high, so a quarter.
        rate = 20275200 / divisor[code];
    }
    char text[32];
    VcapRateText(text, sizeof text, rate, 1048576);
    SetDlgItemTextA(dialog, IDC_YUY2_RATE, text);
    SetDlgItemTextA(dialog, IDC_YUY2_FRAMERATE, VcapFrameRateLabel());
}

INT_PTR CALLBACK Yuy2SizeProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (VcapEndSession(dialog, msg, wParam))
        return TRUE;
    switch (msg) {
    case WM_INITDIALOG: {
        s_Yuy2Size = g_Settings.yuy2SizeCode;
        // Code 5 relies on this starting value, which is why the loop below passes over its
        // button. Code 6 sets the id to 0, which matches no button, so none is checked.
        int checked = IDC_YUY2_320;
        if (s_Yuy2Size == 6)
            checked = 0;
        for (const auto& b : kYuy2Buttons)
            if (b.code == s_Yuy2Size && b.id != IDC_YUY2_320)
                checked = b.id;
        for (const auto& b : kYuy2Buttons)
            CheckDlgButton(dialog, b.id, b.id == checked ? BST_CHECKED : BST_UNCHECKED);
        if (SmallScreen())
            Enable(dialog, IDC_YUY2_FULL, false);
        if (ShortScreen()) {
            Enable(dialog, IDC_YUY2_FULL, false);
            Enable(dialog, IDC_YUY2_HALF, false);
        }
        VcapPlaceAtOwner(dialog);
        Yuy2Texts(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            g_Settings.yuy2SizeCode = s_Yuy2Size;
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        if (HIWORD(wParam) != BN_CLICKED)
            return TRUE;
        for (const auto& b : kYuy2Buttons)
            if (id == b.id)
                s_Yuy2Size = b.code;
        Yuy2Texts(dialog);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// ---- video format (200)

int FormatButton(WORD code, DWORD software) {
    // Code 5 appears under the button the user would have pressed for it: MJPEG when software
    // compresses, YUY2 otherwise. Codes without a button give 0, and the caller then checks
    // nothing.
    switch (code) {
    case 0:
        return IDC_FORMAT_RGB8;
    case 1:
        return IDC_FORMAT_RGB16;
    case 2:
        return IDC_FORMAT_RGB24;
    case 4:
        return IDC_FORMAT_MJPEG;
    case 5:
        return software ? IDC_FORMAT_MJPEG : IDC_FORMAT_YUY2;
    default:
        return 0;
    }
}

// Picks the size dialog from the uncommitted choice, so the user can set a size for a format
// before accepting it. Codes such as 6 and 7 have no size dialog and return at once.
void Configure(HWND dialog) {
    int id = 0;
    DLGPROC proc = nullptr;
    if (s_TempFormat <= 2) {
        id = IDD_RGBSIZE;
        proc = RgbSizeProc;
    } else if (s_TempFormat == 4 || (s_TempFormat == 5 && s_TempSoftware)) {
        id = IDD_MJPEGSIZE;
        proc = MjpegSizeProc;
    } else if (s_TempFormat == 5) {
        id = IDD_YUY2SIZE;
        proc = Yuy2SizeProc;
    }
    if (!id)
        return;
    // DialogBoxParamA returns only when the size dialog has closed, so the format dialog is hidden
    // for exactly that time. The chosen size is by then in g_Settings, where Accept picks it up.
    ShowWindow(dialog, SW_HIDE);
    DialogBoxParamA(g_hModule, MAKEINTRESOURCEA(id), dialog, proc, 0);
    ShowWindow(dialog, SW_SHOW);
}

void Accept(HWND dialog) {
    VCAP_SETTINGS& s = g_Settings;
    // The format code and the software flag must be stored before the format is built, because
    // VcapSizeOfCode and VcapSetFormat read the flag. VcapSetFormat in turn updates the width and
    // height, so the settings are written after it.
    s.formatCode = s_TempFormat;
    s.compressBySoftware = s_TempSoftware;
    VcapBuildAndSetFormat(s.formatCode);
    VcapWriteSettings();
    char width[16], height[16];
    // For format 4 VcapSetFormat leaves the stored width and height alone, so the picture size has
    // to come from the size code. The other branch can use the stored values: YUY2 size code 5,
    // for instance, has put 320 and 240 there.
    if (s.formatCode == 4) {
        LONG w = 0, h = 0;
        VcapSizeOfCode(4, &w, &h);
        std::snprintf(width, sizeof width, "%ld", static_cast<long>(w));
        std::snprintf(height, sizeof height, "%ld", static_cast<long>(h));
        g_fMjpegChanged = TRUE;
        VcapMjpegFini();
        VcapMjpegFillParameters();
        VcapMjpegSendParameters();
    } else {
        std::snprintf(width, sizeof width, "%u", static_cast<unsigned>(s.width));
        std::snprintf(height, sizeof height, "%u", static_cast<unsigned>(s.height));
    }
    VcapWriteIni("Project File Setting", "ProjectWidth", "PreviewWidth", width, 3);
    VcapWriteIni("Project File Setting", "ProjectHeight", "PreviewHeight", height, 3);
    EndDialog(dialog, IDOK);
}

} // namespace

// Button clicks change only s_TempFormat and s_TempSoftware; Accept makes them current, and Cancel
// drops them.
INT_PTR CALLBACK VcapFormatDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (VcapEndSession(dialog, msg, wParam))
        return TRUE;
    switch (msg) {
    case WM_INITDIALOG:
        if (!g_fHasMjpeg)
            Show(dialog, IDC_FORMAT_MJPEG, false);
        // YUY2 needs both an input that delivers it and a display kind that does not hide it;
        // VcapReadDisplayKind supplies the kind.
        if (!g_fHasYuy2 || VTDisplayKindHidesYuy2(g_DisplayKind))
            Show(dialog, IDC_FORMAT_YUY2, false);
        s_TempFormat = g_Settings.formatCode;
        s_TempSoftware = g_Settings.compressBySoftware;
        // CheckRadioButton clears the whole id range before it sets one button, so the ids of the
        // format buttons must lie between these two.
        if (int button = FormatButton(s_TempFormat, s_TempSoftware))
            CheckRadioButton(dialog, IDC_FORMAT_RGB8, IDC_FORMAT_YUY2, button);
        VcapCentreDialog(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_FORMAT_RGB8:
        case IDC_FORMAT_RGB16:
        case IDC_FORMAT_RGB24:
            // The code is the distance from the first id, so the three RGB ids must stay
            // consecutive and in this order: the 24-bit button gives 2.
            s_TempFormat = static_cast<WORD>(LOWORD(wParam) - IDC_FORMAT_RGB8);
            s_TempSoftware = 0;
            return TRUE;
        case IDC_FORMAT_YUY2:
            s_TempFormat = 5;
            s_TempSoftware = 0;
            return TRUE;
        case IDC_FORMAT_MJPEG:
            // Without MJPEG on the card the choice becomes YUY2 capture with the software flag,
            // the pair that FormatButton and Configure recognise as MJPEG.
            s_TempFormat = g_fHasMjpeg ? 4 : 5;
            s_TempSoftware = g_fHasMjpeg ? 0 : 1;
            return TRUE;
        case IDC_FORMAT_CONFIGURE:
            Configure(dialog);
            return TRUE;
        case IDOK:
            Accept(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        default:
            return TRUE;
        }
    default:
        return FALSE;
    }
}
