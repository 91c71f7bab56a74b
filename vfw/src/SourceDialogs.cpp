// The external channels' dialogs: the video source (300), which checks each choice of input, channel and
// standard against the signal at once, and the picture attributes (400), which the card takes live.
#include "vcap.h"

#include "resource.h"

#include <cstdio>

namespace {

void Enable(HWND dialog, int id, bool enabled) {
    // An id that the dialog lacks gives a null handle and is passed over, so callers need not know
    // which controls exist.
    if (HWND item = GetDlgItem(dialog, id))
        EnableWindow(item, enabled);
}

// ---- video source (300)

DWORD s_Input, s_Standard, s_Channel;
// Together with the three values above this is the dialog's working copy: InitSource fills it from
// g_Settings, the choices change it, and only AcceptSource writes it back.
BOOL s_Cable;
// Nonzero while SourceCommand handles a choice of input or standard; a further click that arrives
// meanwhile is dropped instead of starting a second detection.
int s_Reentry;
// Set while the dialog writes the channel field itself, so that only typing enables "&Definir".
BOOL s_WritingChannel;

// The literals break after some hex escapes because \x takes every hex digit that follows: the F1
// and the next "a" would otherwise be read as one escape.
const char kNoSignal[] = "O no hay se\xF1"
                         "al de entrada de v\xED"
                         "deo, o la se\xF1"
                         "al es inestable.";
const char kNoSignalTitle[] = "Se\xF1"
                              "al de origen de v\xED"
                              "deo";

void ShowChannel(HWND dialog, DWORD channel) {
    // SetDlgItemInt makes the edit control send EN_CHANGE before it returns, so the flag has to be
    // up only around this one call.
    s_WritingChannel = TRUE;
    SetDlgItemInt(dialog, IDC_SOURCE_CHANNEL, channel, FALSE);
    s_WritingChannel = FALSE;
}

// Brings the controls in line with the working copy. With apply 1 or 2 the standard also goes to
// the card; 0 leaves it unsent, as after a failed detection. The value can also come as the wParam
// of WM_VCAP_REFRESH.
void Refresh(HWND dialog, WPARAM apply) {
    static const int inputs[3] = {IDC_SOURCE_COMPOSITE, IDC_SOURCE_SVIDEO, IDC_SOURCE_TUNER};
    // The table is indexed by input number, 0 being composite; a number above 2 is shown as
    // composite too.
    CheckRadioButton(dialog, IDC_SOURCE_SVIDEO, IDC_SOURCE_TUNER, inputs[s_Input <= 2 ? s_Input : 0]);
    g_Settings.dencStatus = 0;
    VT(VTSetDencAttribute)(0, 618, 0);
    if (g_fHasTuner) {
        const bool tuner = s_Input == 2;
        for (int id : {IDC_SOURCE_ANTENNA, IDC_SOURCE_CABLE, IDC_SOURCE_SPIN, IDC_SOURCE_CHANNEL})
            Enable(dialog, id, tuner);
        Enable(dialog, IDC_SOURCE_DEFINE, false);
    }
    // The three ids must be consecutive in the order NTSC, PAL, SECAM: standard 2 checks
    // IDC_SOURCE_NTSC + 2. The remainder keeps the result inside the group, so 3 would check NTSC.
    CheckRadioButton(dialog, IDC_SOURCE_NTSC, IDC_SOURCE_SECAM, IDC_SOURCE_NTSC + static_cast<int>(s_Standard % 3));
    if (apply == 1 || apply == 2)
        VcapSetStandard(s_Standard);
}

// Detects the standard on the input just chosen: a known one is taken and applied.
void DetectStandard(HWND dialog) {
    LONG detected = 0;
    VT(VTIntakaGetStandardState)(0, 0, &detected);
    // 0 and 3 both select NTSC, 1 and 4 both PAL, and 2 SECAM; 128 keeps the standard in use
    // without a message, and other results are reported as no signal.
    switch (detected) {
    case 0:
    case 3:
        s_Standard = 0;
        Refresh(dialog, 1);
        break;
    case 1:
    case 4:
        s_Standard = 1;
        Refresh(dialog, 1);
        break;
    case 2:
        s_Standard = 2;
        Refresh(dialog, 1);
        break;
    case 128:
        break;
    default:
        VcapMessage(kNoSignal, kNoSignalTitle, dialog);
        Refresh(dialog, 0);
        break;
    }
}

// The card is switched before anything is tested, since the detection looks at the input in use. A
// failure leaves the new input selected; only Cancel goes back to the stored one.
void ChooseInput(HWND dialog, DWORD input) {
    s_Input = input;
    VcapSetInput(input);
    if (input != 2) {
        DetectStandard(dialog);
        return;
    }
    // The tuner needs a channel that validates before a standard can be looked for. FALSE keeps
    // that channel out of the settings, which change on OK.
    if (VcapValidateChannel(dialog, FALSE, s_Cable)) {
        DetectStandard(dialog);
    } else {
        VcapMessage(kNoSignal, kNoSignalTitle, dialog);
        Refresh(dialog, 0);
    }
}

void ChooseStandard(HWND dialog, DWORD standard) {
    const DWORD previous = s_Standard;
    s_Standard = standard;
    // -1 is in none of the accepted rows, so a call that leaves the value alone counts as not
    // detected.
    LONG detected = -1;
    VT(VTIntakaGetStandardState)(0, standard == 0 ? 3 : 4, &detected);
    // Each row holds the answers that confirm the standard of that index. For PAL (1) the card is
    // asked with 4, and 4, 1 or 128 will do; an answer of 2 brings the message and the previous
    // standard.
    static const LONG accepted[3][3] = {{3, 0, 128}, {4, 1, 128}, {4, 2, 128}};
    bool ok = false;
    for (LONG a : accepted[standard])
        ok = ok || detected == a;
    if (ok) {
        Refresh(dialog, 1);
        return;
    }
    static const char* const names[3] = {"NTSC", "PAL", "SECAM"};
    char text[160];
    std::snprintf(text, sizeof text,
                  "O no se detecta %s en la se\xF1"
                  "al de entrada de v\xED"
                  "deo, o la se\xF1"
                  "al es inestable.",
                  names[standard]);
    VcapMessage(text,
                "Est\xE1ndar de v\xED"
                "deo",
                dialog);
    // Put back before Refresh, which checks the radio button from s_Standard, so that the earlier
    // choice shows again.
    s_Standard = previous;
    Refresh(dialog, 0);
}

void AcceptSource(HWND dialog) {
    VCAP_SETTINGS& s = g_Settings;
    s.input = s_Input;
    s.standard = s_Standard;
    s.channel = s_Channel;
    s.cable = s_Cable;
    // The && chain stops before VcapValidateChannel unless the tuner is the input, so a leftover
    // channel number cannot hold up composite or S-video. TRUE lets the validated channel become
    // the setting.
    if (!(s.input == 2 && g_fHasTuner && !VcapValidateChannel(dialog, TRUE, s_Cable))) {
        VcapSetStandard(s.standard);
        s.dencStatus = 0;
        VT(VTSetDencAttribute)(0, 618, 0);
        VcapBuildAndSetFormat(s.formatCode);
        VcapWriteSettings();
        // PAL and SECAM share the second rate. The 4 passed below is the length of either text and
        // must follow it if the texts change.
        const char* rate = s.standard == 0 ? "3000" : "2500";
        VcapWriteIni("Wizard Capture", "VideoFrameRate", "PreviewFrameRate", rate, 4);
    }
    EndDialog(dialog, IDOK);
}

// The choices already reached the card while the dialog was open, so cancelling has to send the
// stored input and standard again rather than just close.
void CancelSource(HWND dialog) {
    const VCAP_SETTINGS& s = g_Settings;
    if (s_Input != s.input)
        VcapSetInput(s.input);
    VcapSetStandard(s.standard);
    g_Settings.dencStatus = 0;
    VT(VTSetDencAttribute)(0, 618, 0);
    if (s.input == 2 && g_fHasTuner && s_Channel != s.channel) {
        // VcapValidateChannel is given no number and works on the dialog's field, so the stored
        // channel must be shown there first.
        ShowChannel(dialog, s.channel);
        if (!VcapValidateChannel(dialog, FALSE, s.cable))
            return; // stays open until a channel that the card takes is back
    }
    EndDialog(dialog, IDCANCEL);
}

void InitSource(HWND dialog) {
    VcapCentreDialog(dialog);
    const VCAP_SETTINGS& s = g_Settings;
    s_Input = s.input;
    // A stored standard above 2 becomes NTSC, so the working copy starts with one that has a radio
    // button.
    s_Standard = s.standard <= 2 ? s.standard : 0;
    s_Cable = s.cable;
    s_Channel = s.channel;
    s_Reentry = 0;
    Enable(dialog, IDC_SOURCE_SVIDEO, true);
    Enable(dialog, IDC_SOURCE_COMPOSITE, true);
    Enable(dialog, IDC_SOURCE_DEFINE, false);
    for (int id : {IDC_SOURCE_TUNER, IDC_SOURCE_ANTENNA, IDC_SOURCE_CABLE, IDC_SOURCE_SPIN, IDC_SOURCE_CHANNEL})
        Enable(dialog, id, g_fHasTuner != 0);
    if (g_fHasTuner) {
        CheckRadioButton(dialog, IDC_SOURCE_ANTENNA, IDC_SOURCE_CABLE, s_Cable ? IDC_SOURCE_CABLE : IDC_SOURCE_ANTENNA);
        ShowChannel(dialog, s_Channel);
    }
    Enable(dialog, IDC_SOURCE_NTSC, true);
    Enable(dialog, IDC_SOURCE_PAL, true);
    // Comes last because it narrows the enabling above: on a card with a tuner the channel
    // controls stay live only while input 2 is selected.
    Refresh(dialog, 0);
}

void SourceCommand(HWND dialog, int id, int code) {
    switch (id) {
    case IDC_SOURCE_SVIDEO:
    case IDC_SOURCE_COMPOSITE:
    case IDC_SOURCE_TUNER:
        if (code != BN_CLICKED || s_Reentry || (id == IDC_SOURCE_TUNER && !g_fHasTuner))
            return;
        ++s_Reentry;
        // Turns the control id into the numbering of g_Settings.input: composite 0, S-video 1,
        // tuner 2.
        ChooseInput(dialog, id == IDC_SOURCE_SVIDEO ? 1 : id == IDC_SOURCE_COMPOSITE ? 0 : 2);
        --s_Reentry;
        return;
    case IDC_SOURCE_NTSC:
    case IDC_SOURCE_PAL:
    case IDC_SOURCE_SECAM:
        if (code != BN_CLICKED || s_Reentry)
            return;
        ++s_Reentry;
        // The reverse of the mapping in Refresh. The result indexes ChooseStandard's tables of
        // three, so it must stay within 0 to 2.
        ChooseStandard(dialog, static_cast<DWORD>(id - IDC_SOURCE_NTSC));
        --s_Reentry;
        return;
    case IDC_SOURCE_ANTENNA:
    case IDC_SOURCE_CABLE:
        if (code != BN_CLICKED)
            return;
        s_Cable = id == IDC_SOURCE_CABLE;
        // Going from cable to antenna can leave a number the air band lacks: with a range of 2 to
        // 69, channel 90 is replaced by 3. For cable the number is kept and left to the
        // validation.
        if (!s_Cable && (s_Channel < g_Settings.minAir || s_Channel > g_Settings.maxAir)) {
            s_Channel = 3;
            ShowChannel(dialog, s_Channel);
        }
        VcapValidateChannel(dialog, FALSE, s_Cable);
        return;
    case IDC_SOURCE_CHANNEL:
        if (code == EN_CHANGE && !s_WritingChannel)
            Enable(dialog, IDC_SOURCE_DEFINE, true);
        return;
    case IDC_SOURCE_DEFINE: {
        if (code != BN_CLICKED)
            return;
        BOOL read = FALSE;
        // read stays FALSE for an empty field or text that is no unsigned number, and s_Channel
        // then keeps its last value.
        const UINT typed = GetDlgItemInt(dialog, IDC_SOURCE_CHANNEL, &read, FALSE);
        if (read)
            s_Channel = typed;
        VcapValidateChannel(dialog, FALSE, s_Cable);
        Enable(dialog, IDC_SOURCE_DEFINE, false);
        return;
    }
    case IDOK:
        AcceptSource(dialog);
        return;
    case IDCANCEL:
        CancelSource(dialog);
        return;
    default:
        return;
    }
}

// ---- picture attributes (400)

struct PictureRow {
    int bar, edit;
    DWORD attribute;
    // The member pointer lets the loops load and store differently named settings by row:
    // g_Settings.*kRows[0].setting is g_Settings.hue.
    DWORD VCAP_SETTINGS::*setting;
};
// The row number is also the index into s_Values. The loops count to 5 by themselves, so another
// row means changing them and s_Values too.
const PictureRow kRows[5] = {
    {IDC_PICTURE_HUEBAR, IDC_PICTURE_HUE, 110, &VCAP_SETTINGS::hue},
    {IDC_PICTURE_SATURATIONBAR, IDC_PICTURE_SATURATION, 109, &VCAP_SETTINGS::saturation},
    {IDC_PICTURE_BRIGHTNESSBAR, IDC_PICTURE_BRIGHTNESS, 108, &VCAP_SETTINGS::brightness},
    {IDC_PICTURE_CONTRASTBAR, IDC_PICTURE_CONTRAST, 111, &VCAP_SETTINGS::contrast},
    {IDC_PICTURE_SHARPNESSBAR, IDC_PICTURE_SHARPNESS, 112, &VCAP_SETTINGS::sharpness},
};
// The values on trial, on a scale of 0 to 1000. ShowRow sends them to the card at once, but
// g_Settings gets them only on OK.
DWORD s_Values[5];
BOOL s_PreviewAtStart;
// Set once OK or Cancel ran: an edit that loses the focus while the dialog goes away changes nothing then.
BOOL s_PictureEnding;

void ShowRow(HWND dialog, int row) {
    if (HWND bar = GetDlgItem(dialog, kRows[row].bar))
        SetScrollPos(bar, SB_CTL, static_cast<int>(s_Values[row]), TRUE);
    SetDlgItemInt(dialog, kRows[row].edit, s_Values[row], FALSE);
    VcapSetAttribute(kRows[row].attribute, s_Values[row]);
}

void RefreshPicture(HWND dialog) {
    for (int row = 0; row < 5; ++row) {
        // SetScrollPos keeps the thumb inside the current range, so the range has to be set before
        // ShowRow; FALSE leaves the redraw to that call.
        if (HWND bar = GetDlgItem(dialog, kRows[row].bar))
            SetScrollRange(bar, SB_CTL, 0, 1000, FALSE);
        ShowRow(dialog, row);
    }
}

// Takes the id of either control of a row, so scrolling and typing share one lookup; -1 means a
// control outside the table, such as a button.
int RowOf(int id) {
    for (int row = 0; row < 5; ++row)
        if (kRows[row].bar == id || kRows[row].edit == id)
            return row;
    return -1;
}

void Scroll(HWND dialog, HWND bar, int code, int position) {
    const int row = RowOf(GetDlgCtrlID(bar));
    if (row < 0)
        return;
    // Signed, so that a step below zero can be seen and clamped: a page left from 30 gives -20 and
    // ends at 0, where a DWORD would wrap to a huge number and end at 1000.
    long value = static_cast<long>(s_Values[row]);
    switch (code) {
    case SB_LINELEFT:
        value -= 1;
        break;
    case SB_LINERIGHT:
        value += 1;
        break;
    case SB_PAGELEFT:
        value -= 50;
        break;
    case SB_PAGERIGHT:
        value += 50;
        break;
    case SB_THUMBTRACK:
        value = position;
        break;
    default:
        return;
    }
    s_Values[row] = static_cast<DWORD>(value < 0 ? 0 : value > 1000 ? 1000 : value);
    ShowRow(dialog, row);
}

} // namespace

INT_PTR CALLBACK VcapSourceDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (VcapEndSession(dialog, msg, wParam))
        return TRUE;
    switch (msg) {
    case WM_INITDIALOG:
        InitSource(dialog);
        return TRUE;
    case WM_VCAP_REFRESH:
        Refresh(dialog, wParam);
        return TRUE;
    case WM_VSCROLL: {
        if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != IDC_SOURCE_SPIN)
            return FALSE;
        const int code = LOWORD(wParam);
        // Other codes, such as the SB_ENDSCROLL after a click, must not step the channel again.
        if (code != SB_LINEUP && code != SB_LINEDOWN)
            return TRUE;
        // Adding the largest DWORD wraps round and so subtracts one: 5 becomes 4.
        s_Channel += code == SB_LINEUP ? 1 : static_cast<DWORD>(-1);
        ShowChannel(dialog, s_Channel);
        VcapValidateChannel(dialog, FALSE, s_Cable);
        Enable(dialog, IDC_SOURCE_DEFINE, false);
        return TRUE;
    }
    case WM_COMMAND:
        SourceCommand(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK VcapPictureDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (VcapEndSession(dialog, msg, wParam))
        return TRUE;
    switch (msg) {
    case WM_INITDIALOG:
        for (int row = 0; row < 5; ++row)
            s_Values[row] = g_Settings.*kRows[row].setting;
        s_PreviewAtStart = g_fPreviewOn;
        s_PictureEnding = FALSE;
        // With SECAM the hue can't be changed here, but its stored value is still shown and sent
        // with the others.
        if (g_Settings.standard == 2) {
            Enable(dialog, IDC_PICTURE_HUEBAR, false);
            Enable(dialog, IDC_PICTURE_HUE, false);
        }
        RefreshPicture(dialog);
        VcapCentreDialog(dialog);
        return TRUE;
    case WM_VCAP_REFRESH:
        RefreshPicture(dialog);
        return TRUE;
    case WM_HSCROLL:
        // The position travels in 16 bits, enough for 0 to 1000; the cast to short keeps a sign,
        // which Scroll then clamps.
        Scroll(dialog, reinterpret_cast<HWND>(lParam), LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        const int row = RowOf(id);
        if (s_PictureEnding)
            return TRUE;
        // A typed number is taken when the field loses the focus, so 500 reaches the card once and
        // not as 5, 50 and 500.
        if (row >= 0 && code == EN_KILLFOCUS) {
            BOOL read = FALSE;
            const UINT typed = GetDlgItemInt(dialog, id, &read, FALSE);
            // The card's scale ends at 1000; a larger number would be stored as a setting no later read takes.
            if (read)
                s_Values[row] = typed > 1000 ? 1000 : typed;
            // Rewrites the field as well: 1500 turns into 1000, and unreadable text gives way to
            // the last value.
            RefreshPicture(dialog);
        } else if (id == IDC_PICTURE_DEFAULTS && code == BN_CLICKED) {
            for (int r = 0; r < 5; ++r) {
                LONG value = 0;
                VT(VTGetDefaultAttribute)(g_hContext, kRows[r].attribute, &value);
                // Brings a 16-bit default to the scale of 1000: 32768 gives 500, and 65535 * 1001
                // / 65536 is 1000.98, cut to 1000; a factor of 1000 would stop at 999. The product
                // is formed in 64 bits so that it cannot wrap.
                s_Values[r] =
                    static_cast<DWORD>(static_cast<unsigned long long>(static_cast<DWORD>(value)) * 1001 / 65536);
            }
            RefreshPicture(dialog);
        } else if (id == IDOK) {
            s_PictureEnding = TRUE;
            for (int r = 0; r < 5; ++r)
                g_Settings.*kRows[r].setting = s_Values[r];
            VcapWriteSettings();
            EndDialog(dialog, IDOK);
        } else if (id == IDCANCEL) {
            s_PictureEnding = TRUE;
            if (!s_PreviewAtStart)
                g_fPreviewOn = FALSE;
            // The card still shows the values on trial, so the stored ones are sent to it again.
            for (int r = 0; r < 5; ++r)
                VcapSetAttribute(kRows[r].attribute, g_Settings.*kRows[r].setting);
            EndDialog(dialog, IDCANCEL);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}
