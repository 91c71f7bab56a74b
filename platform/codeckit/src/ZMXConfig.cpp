// The settings library: records in the registry and their edit dialog.
#include "codeckit/ZMXConfig.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards g_key alone; registry calls run outside it.
std::mutex g_lock;
std::string g_key; // "Software\<company>\<application>\ZMXConfig"; empty until the names are set

// A name has 1 to 127 characters. A backslash is refused because it would add a further level to
// the registry path.
bool ValidName(const char* s) {
    if (!s || !*s || std::strlen(s) > 127)
        return false;
    return std::strchr(s, '\\') == nullptr;
}

// Returns a copy, so the lock is free again before the registry is touched.
std::string Key() {
    std::lock_guard lock(g_lock);
    return g_key;
}

bool Read(const char* value, void* record, DWORD size) {
    // Cleared before anything can fail, so a false return leaves a record of zeros, never old or
    // partial contents.
    std::memset(record, 0, size);
    std::string key = Key();
    if (key.empty())
        return false;
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    // The buffer has one byte to spare. For a 20-byte record, a stored value of 21 bytes still
    // fits but reports 21 and is refused; a longer one makes the query itself fail.
    std::vector<BYTE> data(size + 1);
    DWORD type = 0, got = size + 1;
    LONG rc = RegQueryValueExA(h, value, nullptr, &type, data.data(), &got);
    RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_BINARY || got != size)
        return false; // absent, or of another type or size: the record counts as unset
    std::memcpy(record, data.data(), size);
    return true;
}

bool Write(const char* value, const void* record, DWORD size) {
    // Nothing can be stored until SetRegistryNames has succeeded. Missing levels of the key are
    // then created on the way.
    std::string key = Key();
    if (key.empty() || !record)
        return false;
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(h, value, 0, REG_BINARY, static_cast<const BYTE*>(record), size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// ---- the dialog ----

std::vector<BYTE> BuildTemplate() {
    // The bytes form a Windows DLGTEMPLATE followed by its items, so the order and width of each
    // write below are fixed by that layout. Words go in low byte first.
    std::vector<BYTE> t;
    auto word = [&](WORD w) {
        t.push_back(static_cast<BYTE>(w & 0xFF));
        t.push_back(static_cast<BYTE>(w >> 8));
    };
    auto dword = [&](DWORD d) {
        word(static_cast<WORD>(d & 0xFFFF));
        word(static_cast<WORD>(d >> 16));
    };
    // Each character is widened to a 16-bit one, which is right for the ASCII texts used here. An
    // empty text is a single zero word.
    auto text = [&](const char* s) {
        for (; *s; ++s)
            word(static_cast<BYTE>(*s));
        word(0);
    };
    // Each item must start on a 4-byte boundary. The header takes 22 bytes and the caption 44, so
    // the first item moves from offset 66 to 68.
    auto align = [&] {
        while (t.size() % 4)
            t.push_back(0);
    };
    struct Item {
        const char* cls;
        const char* title;
        WORD id;
        DWORD style;
        short x, y, cx, cy;
    };
    const Item items[] = {
        {"STATIC", "Video bit rate (bit/s):", 0xFFFF, SS_LEFT, 7, 9, 90, 8},
        {"EDIT", "", IDC_ZMX_BITRATE, ES_LEFT | WS_BORDER | WS_TABSTOP, 100, 7, 70, 12},
        {"STATIC", "Pictures in a group:", 0xFFFF, SS_LEFT, 7, 25, 90, 8},
        {"EDIT", "", IDC_ZMX_GOP, ES_LEFT | WS_BORDER | WS_TABSTOP, 100, 23, 70, 12},
        {"STATIC", "Anchor distance:", 0xFFFF, SS_LEFT, 7, 41, 90, 8},
        {"EDIT", "", IDC_ZMX_SUBGROUP, ES_LEFT | WS_BORDER | WS_TABSTOP, 100, 39, 70, 12},
        {"STATIC", "Frame-rate code:", 0xFFFF, SS_LEFT, 7, 57, 90, 8},
        {"EDIT", "", IDC_ZMX_FRAMERATE, ES_LEFT | WS_BORDER | WS_TABSTOP, 100, 55, 70, 12},
        {"STATIC", "Audio bit-rate index:", 0xFFFF, SS_LEFT, 7, 73, 90, 8},
        {"EDIT", "", IDC_ZMX_AUDIORATE, ES_LEFT | WS_BORDER | WS_TABSTOP, 100, 71, 70, 12},
        {"BUTTON", "Variable bit rate", IDC_ZMX_VBR, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 89, 120, 10},
        {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 66, 106, 50, 14},
        {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 120, 106, 50, 14},
    };
    // DS_SETFONT is absent, so no font size or face name follows the caption; adding the style
    // would require writing both there.
    dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    dword(0);
    // The count comes from the table, so a new row needs no change here.
    word(static_cast<WORD>(sizeof items / sizeof items[0]));
    // Position and size are in dialog units, not pixels, as are those of the items.
    word(0), word(0), word(178), word(127);
    word(0); // no menu
    word(0); // the dialog class
    text("MPEG Encoder Settings");
    for (const Item& i : items) {
        align();
        dword(WS_CHILD | WS_VISIBLE | i.style);
        dword(0);
        word(static_cast<WORD>(i.x)), word(static_cast<WORD>(i.y)), word(static_cast<WORD>(i.cx)),
            word(static_cast<WORD>(i.cy));
        word(i.id);
        text(i.cls);
        text(i.title);
        word(0); // no creation data
    }
    return t;
}

// One per open dialog. It holds the whole records, so fields the dialog does not show are stored
// again as they were read.
struct Edit {
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
};

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has run, and again after WM_DESTROY.
    auto* e = reinterpret_cast<Edit*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG:
        e = new Edit;
        SetWindowLongPtrA(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(e));
        // Records that are unset come back as zeros, so the fields then show 0, which OK refuses
        // until valid numbers are typed.
        RetrieveAudioAndVideoParams(&e->audio, &e->video);
        RetrieveBitRateParams(&e->rate);
        SetDlgItemInt(dlg, IDC_ZMX_BITRATE, static_cast<UINT>(e->video.bitRate), FALSE);
        SetDlgItemInt(dlg, IDC_ZMX_GOP, static_cast<UINT>(e->video.framesInGroup), FALSE);
        SetDlgItemInt(dlg, IDC_ZMX_SUBGROUP, static_cast<UINT>(e->video.framesInSubgroup), FALSE);
        SetDlgItemInt(dlg, IDC_ZMX_FRAMERATE, static_cast<UINT>(e->video.frameRateCode), FALSE);
        SetDlgItemInt(dlg, IDC_ZMX_AUDIORATE, static_cast<UINT>(e->audio.bitRateIndex), FALSE);
        // In this field 2 stands for a variable rate and 1 for a constant one; an unset 0 shows as
        // unchecked.
        CheckDlgButton(dlg, IDC_ZMX_VBR, e->rate.Constant == 2 ? BST_CHECKED : BST_UNCHECKED);
        (void)lParam;
        return TRUE;
    case WM_COMMAND:
        if (!e)
            return FALSE;
        if (LOWORD(wParam) == IDOK) {
            // Each flag turns false when its field is empty, is not a number or is too large.
            // Reading as unsigned also refuses a minus sign.
            BOOL ok[5] = {};
            UINT bitRate = GetDlgItemInt(dlg, IDC_ZMX_BITRATE, &ok[0], FALSE);
            UINT gop = GetDlgItemInt(dlg, IDC_ZMX_GOP, &ok[1], FALSE);
            UINT sub = GetDlgItemInt(dlg, IDC_ZMX_SUBGROUP, &ok[2], FALSE);
            UINT rate = GetDlgItemInt(dlg, IDC_ZMX_FRAMERATE, &ok[3], FALSE);
            UINT audio = GetDlgItemInt(dlg, IDC_ZMX_AUDIORATE, &ok[4], FALSE);
            // Out-of-range entries keep the dialog open with nothing stored.
            if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !ok[4] || bitRate < 64000 || bitRate > 80000000 || gop < 1 ||
                gop > 1000 || sub < 1 || sub > gop || rate < 1 || rate > 8 || audio < 1 || audio > 14) {
                // The anchor distance may not exceed the group: 12 pictures with a distance of 3
                // pass, while 2 with 3 end here.
                MessageBeep(0);
                return TRUE;
            }
            // The records change only after all five numbers have passed. The largest one allowed,
            // 80,000,000, fits a signed 32-bit field.
            e->video.bitRate = static_cast<std::int32_t>(bitRate);
            e->video.framesInGroup = static_cast<std::int32_t>(gop);
            e->video.framesInSubgroup = static_cast<std::int32_t>(sub);
            e->video.frameRateCode = static_cast<std::int32_t>(rate);
            e->audio.bitRateIndex = static_cast<std::int32_t>(audio);
            e->rate.Constant = IsDlgButtonChecked(dlg, IDC_ZMX_VBR) == BST_CHECKED ? 2 : 1;
            StoreAudioAndVideoParams(&e->audio, &e->video);
            StoreBitRateParams(&e->rate);
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            // Nothing is written on this path; the Edit object is freed in WM_DESTROY, as it is
            // after OK.
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        delete e;
        // Clearing the pointer makes a later command stop at the null check instead of using the
        // freed object.
        SetWindowLongPtrA(dlg, DWLP_USER, 0);
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

BOOL SetRegistryNames(const char* company, const char* application) {
    // Both names are checked before the key is touched, so a refused call leaves the earlier key
    // in use.
    if (!ValidName(company) || !ValidName(application))
        return FALSE;
    std::lock_guard lock(g_lock);
    g_key = std::string("Software\\") + company + "\\" + application + "\\ZMXConfig";
    return TRUE;
}

BOOL RetrieveAudioAndVideoParams(ZMX_AUDIO_PARAMS_* audio, ZMX_VIDEO_PARAMS_* video) {
    if (!audio || !video)
        return FALSE;
    // Both reads run before the results are combined. Joining the calls with && would skip the
    // second when the first fails and leave the video record uncleared.
    bool a = Read("Audio", audio, sizeof *audio);
    bool v = Read("Video", video, sizeof *video);
    return a && v;
}

BOOL StoreAudioAndVideoParams(const ZMX_AUDIO_PARAMS_* audio, const ZMX_VIDEO_PARAMS_* video) {
    if (!audio || !video)
        return FALSE;
    // Audio is written first: if it fails, video is not tried; if video fails, the new audio
    // record stays.
    return Write("Audio", audio, sizeof *audio) && Write("Video", video, sizeof *video);
}

BOOL RetrieveBitRateParams(ZMX_BITRATE_CONTROL_PARAMS_* bitRate) {
    return bitRate && Read("BitRateControl", bitRate, sizeof *bitRate);
}

BOOL StoreBitRateParams(const ZMX_BITRATE_CONTROL_PARAMS_* bitRate) {
    return bitRate && Write("BitRateControl", bitRate, sizeof *bitRate);
}

// Blocks until the dialog closes and returns IDOK or IDCANCEL; -1 means that it could not be
// created.
INT_PTR EditAudioAndVideoParams(HWND parent) {
    auto t = BuildTemplate();
    return DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), parent, DialogProc, 0);
}

// Returns at once. The template has no WS_VISIBLE, so the caller has to show the window and run
// the message loop for it.
HWND CreateAudioAndVideoParamsDialog(HWND parent) {
    auto t = BuildTemplate();
    return CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), parent, DialogProc, 0);
}
