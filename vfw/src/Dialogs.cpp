// The channels' dialogs (DVM_DIALOG) and what they share: where they appear, the rate texts, the private ini
// file another program of the maker reads, and the end of the session.
#include "vcap.h"

#include "resource.h"

#include <cstdio>
#include <cstring>

// The channel type picks both template and procedure before the flags are looked at, so a query on
// any other type still gets DV_ERR_NOTSUPPORTED, while a supported one gets 0 with nothing shown.
LRESULT VcapDialog(VCAP_CHANNEL* channel, HWND owner, DWORD flags) {
    int id;
    DLGPROC proc;
    switch (channel->type) {
    case VIDEO_EXTERNALIN:
        id = IDD_VIDEOSOURCE;
        proc = VcapSourceDialogProc;
        break;
    case VIDEO_EXTERNALOUT:
        id = IDD_PICTURE;
        proc = VcapPictureDialogProc;
        break;
    case VIDEO_IN:
        id = IDD_VIDEOFORMAT;
        proc = VcapFormatDialogProc;
        break;
    default:
        return DV_ERR_NOTSUPPORTED;
    }
    if (flags & VIDEO_DLG_QUERY)
        return 0;
    if (channel->type == VIDEO_IN && g_fNoFormatDialog)
        return 0;
    // Modal, and its result is dropped: OK, cancel and a dialog that could not be created all
    // return 0.
    DialogBoxParamA(g_hModule, MAKEINTRESOURCEA(id), owner, proc, 0);
    return 0;
}

void VcapCentreDialog(HWND dialog) {
    RECT r{};
    GetWindowRect(dialog, &r);
    const LONG width = r.right - r.left, height = r.bottom - r.top;
    // Adding 4 and clearing the low three bits rounds x to the nearest multiple of 8: screen 1024,
    // dialog 300 gives 362, then 360.
    const LONG x = ((GetSystemMetrics(SM_CXSCREEN) - width) / 2 + 4) & ~7L;
    const LONG y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void VcapPlaceAtOwner(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT r{};
    if (!owner || !GetWindowRect(owner, &r))
        return;
    SetWindowPos(dialog, nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The caller's threshold picks the unit: 1536000 bytes reads 1500.0 KB/seg below it, otherwise
// 1.465 MB/seg.
void VcapRateText(char* text, size_t size, DWORD bytesPerSecond, DWORD threshold) {
    if (bytesPerSecond < threshold)
        std::snprintf(text, size, "%5.1f KB/seg", bytesPerSecond / 1024.0);
    else
        std::snprintf(text, size, "%5.3f MB/seg", bytesPerSecond / 1048576.0);
}

const char* VcapFrameRateLabel() {
    return g_Settings.standard == 0 ? "@ 30 fotogramas/seg" : "@ 25 fotogramas/seg";
}

void VcapWriteIni(const char* section, const char* name1, const char* name2, const char* value, size_t length) {
    char cut[8] = {};
    // The size counts the terminator, so at most length characters are kept, and never more than
    // seven: "12345" with length 3 becomes "123".
    std::snprintf(cut, length + 1 < sizeof cut ? length + 1 : sizeof cut, "%s", value);
    WritePrivateProfileStringA(section, name1, cut, "Corvane.ini");
    WritePrivateProfileStringA(section, name2, cut, "Corvane.ini");
}

BOOL VcapEndSession(HWND dialog, UINT msg, WPARAM wParam) {
    // A zero wParam means the session is not ending after all, so the dialog stays open.
    if (msg != WM_ENDSESSION || !wParam)
        return FALSE;
    EndDialog(dialog, IDCANCEL);
    return TRUE;
}
