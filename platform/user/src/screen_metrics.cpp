// System metrics and system parameters. Sizes are those of the classic look at 96 dots per inch.
#include "screen_layout.h"

#include "user/winuser.h"
#include "win32/registry.h"
#include "xproc_shared.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace telvio::user {
namespace {

// Answers queries for window and screen sizes, and reads and changes a small set of session
// settings. Sizes come from the fixed constants below or are worked out from a snapshot of the
// screen layout. Settings live in a record in the shared segment, which is filled from the
// registry on first use, with built-in defaults for what the registry lacks. A change goes to that
// record first, then to the registry and out as a broadcast if the caller's flags ask for it.
// Access to the shared record is made under the segment lock, while registry work happens outside
// it.
constexpr int kBorder = 1;
constexpr int kFixedFrame = 3;
constexpr int kSizingFrame = 4;
constexpr int kEdge = 2;
constexpr int kCaption = 19;
constexpr int kSmallCaption = 15;
constexpr int kMenu = 19;
constexpr int kScrollBar = 16;
constexpr int kCaptionButton = 18;

// A negative height asks for a character height instead of a cell height, so -11 means characters
// 11 pixels high, about 8 points at 96 dots per inch. Fields not set here stay zero.
LOGFONTA Font(int height, LONG weight) {
    LOGFONTA f{};
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfCharSet = 0; // ANSI_CHARSET
    f.lfQuality = 0;
    std::snprintf(f.lfFaceName, sizeof f.lfFaceName, "%s", "Tahoma");
    return f;
}

// ---- the system parameters of the session

constexpr const char* kDesktopKey = "Control Panel\\Desktop";

// Ties a registry value name to the record member that holds it. The pointer to member lets one
// loop load every listed setting and one search find the name to store under.
struct SettingName {
    const char* value;
    std::int32_t xproc::SettingsRecord::*field;
};

// LoadSettings and StoreSetting both work from this table. A setting without an entry would keep
// its default on load, and StoreSetting would return false for it.
constexpr SettingName kSettingNames[] = {
    {"ScreenSaveActive", &xproc::SettingsRecord::screenSaveActive},
    {"ScreenSaveTimeOut", &xproc::SettingsRecord::screenSaveTimeout},
    {"LowPowerActive", &xproc::SettingsRecord::lowPowerActive},
    {"LowPowerTimeOut", &xproc::SettingsRecord::lowPowerTimeout},
    {"PowerOffActive", &xproc::SettingsRecord::powerOffActive},
    {"PowerOffTimeOut", &xproc::SettingsRecord::powerOffTimeout},
    {"DragFullWindows", &xproc::SettingsRecord::dragFullWindows},
};

// The record comes back with loaded already set to 1. LoadSettings builds on it and ReadSetting
// copies the result whole into the segment, so that one assignment also marks the session's values
// as present.
xproc::SettingsRecord DefaultSettings() {
    xproc::SettingsRecord s{};
    s.loaded = 1;
    s.screenSaveActive = 1;
    s.screenSaveTimeout = 600;
    s.lowPowerActive = 1;
    s.lowPowerTimeout = 900;
    s.powerOffActive = 1;
    s.powerOffTimeout = 1200;
    s.dragFullWindows = 1;
    return s;
}

// The user's stored settings over the defaults.
xproc::SettingsRecord LoadSettings() {
    xproc::SettingsRecord s = DefaultSettings();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return s;
    // Each value is handled on its own: one that is missing, too long for the buffer or not a
    // REG_SZ string leaves its default in place and does not stop the others.
    for (const SettingName& name : kSettingNames) {
        char text[32] = {};
        DWORD type = 0;
        // One byte is held back so that the zeroed buffer still ends in a null when the stored
        // string has none, since registry data need not be terminated.
        DWORD size = sizeof text - 1;
        if (RegQueryValueExA(key, name.value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            char* end = nullptr;
            long v = std::strtol(text, &end, 10);
            // When no digits were read, strtol leaves end at text and the default stays. Text
            // after a number is ignored, so "600 s" gives 600.
            if (end != text)
                s.*name.field = static_cast<std::int32_t>(v);
        }
    }
    RegCloseKey(key);
    return s;
}

// Writes the value as decimal text, the form LoadSettings parses. Returns false if the field is
// not in the table, the key cannot be opened or created, or the write fails.
bool StoreSetting(std::int32_t xproc::SettingsRecord::*field, std::int32_t value) {
    for (const SettingName& name : kSettingNames) {
        if (name.field != field)
            continue;
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        char text[32];
        int n = std::snprintf(text, sizeof text, "%d", value);
        // The size counts the terminating null, as REG_SZ data should: 600 is written as four
        // bytes, n being 3.
        LONG r =
            RegSetValueExA(key, name.value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(n + 1));
        RegCloseKey(key);
        return r == ERROR_SUCCESS;
    }
    return false;
}

// The result is always true, and *value is always filled. Without a segment the value is the
// built-in default, and the registry is not consulted.
bool ReadSetting(std::int32_t xproc::SettingsRecord::*field, std::int32_t* value) {
    xproc::Segment* segment = xproc::Segment::Current();
    if (!segment) {
        *value = DefaultSettings().*field;
        return true;
    }
    bool loaded = false;
    {
        // The inner block ends this lock before LoadSettings runs and before the lock is taken
        // again below.
        xproc::SegmentLock lock(*segment);
        loaded = segment->header().settings.loaded != 0;
        if (loaded)
            *value = segment->header().settings.*field;
    }
    if (loaded)
        return true;
    // The registry is read outside the lock; the first process to finish sets the session's values.
    const xproc::SettingsRecord stored = LoadSettings();
    xproc::SegmentLock lock(*segment);
    // The flag is tested again because another process may have loaded the record, and even
    // changed a setting, while the lock was free. Copying over it would lose that change.
    if (!segment->header().settings.loaded)
        segment->header().settings = stored;
    *value = segment->header().settings.*field;
    return true;
}

// Loading first matters because a write into a record still marked as not loaded would be
// overwritten by the next ReadSetting, which copies the whole stored record in. The shared value
// changes before the registry is tried, so after a false result the session already uses the new
// value.
bool WriteSetting(std::int32_t xproc::SettingsRecord::*field, std::int32_t value, UINT action, UINT flags) {
    std::int32_t ignored = 0;
    ReadSetting(field, &ignored); // the session's values are loaded before one is changed
    if (xproc::Segment* segment = xproc::Segment::Current()) {
        xproc::SegmentLock lock(*segment);
        segment->header().settings.*field = value;
    }
    // Without SPIF_UPDATEINIFILE the change lasts only as long as the shared record. A failed
    // store returns here, so no broadcast is sent.
    if ((flags & SPIF_UPDATEINIFILE) && !StoreSetting(field, value))
        return false;
    // The message is posted, so the caller does not wait for other windows to handle it. Receivers
    // get the SPI action code in wParam and no section name in lParam.
    if (flags & SPIF_SENDWININICHANGE)
        PostMessageA(HWND_BROADCAST, WM_SETTINGCHANGE, action, 0);
    return true;
}

// Reduces any nonzero stored number to TRUE, as the registry text may hold a value other than 0 or
// 1.
BOOL GetBool(std::int32_t xproc::SettingsRecord::*field, PVOID pvParam) {
    if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int32_t v = 0;
    ReadSetting(field, &v);
    *static_cast<BOOL*>(pvParam) = v != 0 ? TRUE : FALSE;
    return TRUE;
}

BOOL GetInt(std::int32_t xproc::SettingsRecord::*field, PVOID pvParam) {
    if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int32_t v = 0;
    ReadSetting(field, &v);
    *static_cast<int*>(pvParam) = v;
    return TRUE;
}

} // namespace
} // namespace telvio::user

using namespace telvio::user;

int GetSystemMetrics(int nIndex) {
    // One snapshot feeds all the rectangles below, so they agree with each other within a call
    // even if the layout changes meanwhile.
    const ScreenLayout layout = ReadScreenLayout();
    const RECT primary = layout.monitors[0].rect;
    const RECT work = WorkArea(layout, 0);
    const RECT virt = VirtualScreen(layout);
    switch (nIndex) {
    case SM_CXSCREEN:
        return primary.right - primary.left;
    case SM_CYSCREEN:
        return primary.bottom - primary.top;
    case SM_CXVIRTUALSCREEN:
        return virt.right - virt.left;
    case SM_CYVIRTUALSCREEN:
        return virt.bottom - virt.top;
    // The origin can be negative when a monitor lies left of or above the primary. With one
    // spanning -1280 to 0 beside a primary of 0 to 1024, this is -1280 and the virtual width is
    // 2304.
    case SM_XVIRTUALSCREEN:
        return virt.left;
    case SM_YVIRTUALSCREEN:
        return virt.top;
    case SM_CMONITORS:
        return layout.count;
    case SM_SAMEDISPLAYFORMAT:
        return 1;
    case SM_CXFULLSCREEN:
        return work.right - work.left;
    // The client height of a maximized window, hence the caption is taken off: a work area 738
    // high gives 719.
    case SM_CYFULLSCREEN:
        return work.bottom - work.top - kCaption;
    // A maximized window's sizing frame hangs over the work area on both sides, so a width of 1024
    // gives 1024 + 2 * 4 = 1032.
    case SM_CXMAXIMIZED:
        return work.right - work.left + 2 * kSizingFrame;
    case SM_CYMAXIMIZED:
        return work.bottom - work.top + 2 * kSizingFrame;
    // The tracking limit is based on the virtual screen, so a window can be sized across all
    // monitors.
    case SM_CXMAXTRACK:
        return virt.right - virt.left + 2 * kSizingFrame;
    case SM_CYMAXTRACK:
        return virt.bottom - virt.top + 2 * kSizingFrame;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorder;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return kFixedFrame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return kSizingFrame;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return kEdge;
    case SM_CXFOCUSBORDER:
    case SM_CYFOCUSBORDER:
        return 1;
    case SM_CYCAPTION:
        return kCaption;
    case SM_CYSMCAPTION:
        return kSmallCaption;
    case SM_CYMENU:
        return kMenu;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
        return kScrollBar;
    case SM_CXSIZE:
    case SM_CYSIZE:
    case SM_CXMENUSIZE:
    case SM_CYMENUSIZE:
        return kCaptionButton;
    case SM_CXSMSIZE:
    case SM_CYSMSIZE:
        return 12;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING:
        return 75;
    case SM_CXMIN:
    case SM_CXMINTRACK:
        return 112;
    // Room for the caption and the two sizing frames with no client area: 19 + 2 * 4 = 27.
    case SM_CYMIN:
    case SM_CYMINTRACK:
        return kCaption + 2 * kSizingFrame;
    case SM_CXMINIMIZED:
        return 160;
    case SM_CYMINIMIZED:
        return 24;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
    case SM_CXDRAG:
    case SM_CYDRAG:
        return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
        return 13;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
        return 1;
    case SM_CMOUSEBUTTONS:
        return 3;
    case SM_SWAPBUTTON:
    case SM_DEBUG:
    case SM_NETWORK:
    case SM_CLEANBOOT:
    case SM_SHOWSOUNDS:
    case SM_MENUDROPALIGNMENT:
    case SM_CYKANJIWINDOW:
    case SM_REMOTESESSION:
        return 0;
    // An unknown index gives 0 without setting an error, so a caller cannot tell it from a metric
    // that really is 0.
    default:
        return 0;
    }
}

BOOL SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
    using S = telvio::user::xproc::SettingsRecord;
    // Binds the caller's action and flags, so each SPI_SET case names just the field and its new
    // value.
    const auto set = [&](std::int32_t S::*field, std::int32_t value) -> BOOL {
        return telvio::user::WriteSetting(field, value, uiAction, fWinIni) ? TRUE : FALSE;
    };
    switch (uiAction) {
    case SPI_GETWORKAREA: {
        if (!pvParam) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *static_cast<RECT*>(pvParam) = WorkArea(ReadScreenLayout(), 0);
        return TRUE;
    }
    case SPI_GETBORDER:
        if (!pvParam) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *static_cast<int*>(pvParam) = 1;
        return TRUE;
    case SPI_GETNONCLIENTMETRICS: {
        auto* m = static_cast<NONCLIENTMETRICSA*>(pvParam);
        // Two structure sizes are accepted: the full one, and the older one that ends before
        // iPaddedBorderWidth. Any other cbSize is refused before anything is written.
        if (!m ||
            (m->cbSize != sizeof(NONCLIENTMETRICSA) && m->cbSize != offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const UINT size = m->cbSize;
        // The answer is built in a full local structure and only the caller's size is copied out,
        // so a caller with the shorter structure is not written past its end. iPaddedBorderWidth
        // stays zero.
        NONCLIENTMETRICSA v{};
        v.cbSize = size;
        v.iBorderWidth = kBorder;
        v.iScrollWidth = kScrollBar;
        v.iScrollHeight = kScrollBar;
        v.iCaptionWidth = kCaptionButton;
        v.iCaptionHeight = kCaptionButton;
        v.lfCaptionFont = Font(-11, FW_BOLD);
        v.iSmCaptionWidth = 12;
        v.iSmCaptionHeight = kSmallCaption - 1;
        v.lfSmCaptionFont = Font(-11, FW_BOLD);
        v.iMenuWidth = kCaptionButton;
        v.iMenuHeight = kCaptionButton;
        v.lfMenuFont = Font(-11, FW_NORMAL);
        v.lfStatusFont = Font(-11, FW_NORMAL);
        v.lfMessageFont = Font(-11, FW_NORMAL);
        std::memcpy(m, &v, size);
        return TRUE;
    }
    case SPI_GETSCREENSAVEACTIVE:
        return GetBool(&S::screenSaveActive, pvParam);
    case SPI_SETSCREENSAVEACTIVE:
        // Switches are stored as 0 or 1, so a uiParam of 5 is kept, and written to the registry,
        // as 1. Timeouts are stored as given.
        return set(&S::screenSaveActive, uiParam ? 1 : 0);
    case SPI_GETSCREENSAVETIMEOUT:
        return GetInt(&S::screenSaveTimeout, pvParam);
    case SPI_SETSCREENSAVETIMEOUT:
        return set(&S::screenSaveTimeout, static_cast<std::int32_t>(uiParam));
    case SPI_GETLOWPOWERACTIVE:
        return GetBool(&S::lowPowerActive, pvParam);
    case SPI_SETLOWPOWERACTIVE:
        return set(&S::lowPowerActive, uiParam ? 1 : 0);
    case SPI_GETLOWPOWERTIMEOUT:
        return GetInt(&S::lowPowerTimeout, pvParam);
    case SPI_SETLOWPOWERTIMEOUT:
        return set(&S::lowPowerTimeout, static_cast<std::int32_t>(uiParam));
    case SPI_GETPOWEROFFACTIVE:
        return GetBool(&S::powerOffActive, pvParam);
    case SPI_SETPOWEROFFACTIVE:
        return set(&S::powerOffActive, uiParam ? 1 : 0);
    case SPI_GETPOWEROFFTIMEOUT:
        return GetInt(&S::powerOffTimeout, pvParam);
    case SPI_SETPOWEROFFTIMEOUT:
        return set(&S::powerOffTimeout, static_cast<std::int32_t>(uiParam));
    case SPI_GETDRAGFULLWINDOWS:
        return GetBool(&S::dragFullWindows, pvParam);
    case SPI_SETDRAGFULLWINDOWS:
        return set(&S::dragFullWindows, uiParam ? 1 : 0);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}
