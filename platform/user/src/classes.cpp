// Window classes: registration, look-up and the class fields.
#include "wm.h"
#include "wndinternal.h"
#include "xproc_directory.h"

#include "user/commctrl.h"

#include <cstring>

namespace telvio::user::wm {

namespace {

// A class may be named by a small number in place of a pointer. Such a value must not be read as
// text, so it becomes a string, 300 giving "#300".
std::string ClassKey(LPCSTR name) {
    if (IS_INTRESOURCE(name))
        return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
    return name;
}

// Call with the lock held. A number is matched against the atoms. A string is looked up among the
// application's classes first and the system's second, so an application class hides a system
// class of the same name. With includeSystem false, system classes are never returned.
std::shared_ptr<WindowClass> FindLocked(LPCSTR name, bool includeSystem) {
    auto& m = M();
    if (IS_INTRESOURCE(name)) {
        const ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto& c : m.classes) {
            if (c->atom == atom && (includeSystem || !c->system))
                return c;
        }
        return nullptr;
    }
    const std::string key = name;
    for (auto& c : m.classes) {
        if (!c->system && SameName(c->name, key))
            return c;
    }
    if (!includeSystem)
        return nullptr;
    for (auto& c : m.classes) {
        if (c->system && SameName(c->name, key))
            return c;
    }
    return nullptr;
}

// Checks the description, then adds a copy of it to the class list and returns its new atom, or 0
// with the last error set. The check for duplicates and the insertion share one lock, so two
// threads cannot both add the same name.
ATOM Register(const WNDCLASSEXA& wc, bool system) {
    // The null test comes first and the number test second, so the name is read as text only when
    // it is a real pointer. Extra bytes may be 0 to 40000.
    if (!wc.lpszClassName || (!IS_INTRESOURCE(wc.lpszClassName) && !*wc.lpszClassName) || wc.cbClsExtra < 0 ||
        wc.cbWndExtra < 0 || wc.cbClsExtra > 40000 || wc.cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lock;
    // An application class collides with other application classes only, so a program may register
    // its own "BUTTON". A system class collides with either kind.
    if (FindLocked(wc.lpszClassName, system)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto& m = M();
    auto c = std::make_shared<WindowClass>();
    c->name = ClassKey(wc.lpszClassName);
    c->atom = m.nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = wc.cbClsExtra;
    c->wndExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    // A numeric menu name is kept as the value it is, while a text is stored in menuName.
    // ClassField and GetClassInfoExA look at menuId first.
    if (wc.lpszMenuName) {
        if (IS_INTRESOURCE(wc.lpszMenuName))
            c->menuId = wc.lpszMenuName;
        else
            c->menuName = wc.lpszMenuName;
    }
    // Class extra bytes start as zeros, and the size of this buffer is the limit that ClassField
    // checks against.
    c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    c->system = system;
    m.classes.push_back(c);
    return c->atom;
}

// The result of Register is not reported, so a class that fails to register shows up only when a
// later look-up misses it.
void RegisterSystem(const char* name, UINT style, WNDPROC proc, int wndExtra, HCURSOR cursor, HBRUSH brush) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style | CS_GLOBALCLASS;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = wndExtra;
    wc.hCursor = cursor;
    wc.hbrBackground = brush;
    wc.lpszClassName = name;
    Register(wc, true);
}

// The pointer is a plain one that holds no share of the class, so callers keep the lock for as
// long as they use it.
WindowClass* ClassOfWindow(HWND hwnd) {
    auto* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w->cls.get();
}

// Reads one class value. An index from 0 up is a byte offset into the extra bytes, and a negative
// one names a field. The pointer form reads a full pointer's width, the other 32 bits. False means
// the index is not valid for that form, and leaves the last error to the caller.
bool ClassField(WindowClass* c, int index, ULONG_PTR* value, bool pointerForm) {
    if (index >= 0) {
        const size_t width = pointerForm ? sizeof(ULONG_PTR) : sizeof(DWORD);
        // The whole value must fit, not just its first byte. With 8 extra bytes and 64-bit
        // pointers, offset 4 works for a DWORD (4 + 4 = 8) but fails for a pointer (4 + 8 = 12).
        if (static_cast<size_t>(index) + width > c->extra.size())
            return false;
        // Starting from zero keeps the upper half clear when only four bytes are copied.
        ULONG_PTR v = 0;
        std::memcpy(&v, c->extra.data() + index, width);
        *value = v;
        return true;
    }
    // These fields fit in 32 bits, so both forms may read them.
    switch (index) {
    case GCL_STYLE:
        *value = c->style;
        return true;
    case GCL_CBWNDEXTRA:
        *value = static_cast<ULONG_PTR>(c->wndExtra);
        return true;
    case GCL_CBCLSEXTRA:
        *value = static_cast<ULONG_PTR>(c->clsExtra);
        return true;
    case GCW_ATOM:
        *value = c->atom;
        return true;
    default:
        break;
    }
    // The remaining fields are handles and pointers, which a 32-bit result could cut short, so the
    // short form stops here.
    if (!pointerForm)
        return false;
    switch (index) {
    case GCLP_WNDPROC:
        *value = reinterpret_cast<ULONG_PTR>(c->proc);
        return true;
    case GCLP_HBRBACKGROUND:
        *value = reinterpret_cast<ULONG_PTR>(c->background);
        return true;
    case GCLP_HCURSOR:
        *value = reinterpret_cast<ULONG_PTR>(c->cursor);
        return true;
    case GCLP_HICON:
        *value = reinterpret_cast<ULONG_PTR>(c->icon);
        return true;
    case GCLP_HICONSM:
        *value = reinterpret_cast<ULONG_PTR>(c->iconSmall);
        return true;
    case GCLP_HMODULE:
        *value = reinterpret_cast<ULONG_PTR>(c->instance);
        // A text menu name is returned as a pointer into the class itself, valid no longer than
        // the class.
        return true;
    case GCLP_MENUNAME:
        *value = c->menuId ? reinterpret_cast<ULONG_PTR>(c->menuId) : reinterpret_cast<ULONG_PTR>(c->menuName.c_str());
        return true;
    default:
        return false;
    }
}

// Reading the old value first also validates the index. After it, an offset is known to lie within
// the extra bytes, and a pointer field has been refused to the 32-bit form.
bool SetClassField(WindowClass* c, int index, ULONG_PTR value, ULONG_PTR* old, bool pointerForm) {
    if (!ClassField(c, index, old, pointerForm))
        return false;
    if (index >= 0) {
        const size_t width = pointerForm ? sizeof(ULONG_PTR) : sizeof(DWORD);
        // Writes as many bytes as were checked, so a DWORD write leaves its neighbours alone.
        std::memcpy(c->extra.data() + index, &value, width);
        return true;
    }
    switch (index) {
    case GCL_STYLE:
        c->style = static_cast<UINT>(value);
        return true;
    case GCLP_WNDPROC:
        c->proc = reinterpret_cast<WNDPROC>(value);
        return true;
    case GCLP_HBRBACKGROUND:
        c->background = reinterpret_cast<HBRUSH>(value);
        return true;
    case GCLP_HCURSOR:
        c->cursor = reinterpret_cast<HCURSOR>(value);
        return true;
    case GCLP_HICON:
        c->icon = reinterpret_cast<HICON>(value);
        return true;
    case GCLP_HICONSM:
        c->iconSmall = reinterpret_cast<HICON>(value);
        return true;
    case GCLP_HMODULE:
        c->instance = reinterpret_cast<HINSTANCE>(value);
        return true;
    default:
        return false; // the sizes, the atom and the menu name stay
    }
}

} // namespace

// The system classes are set up before the lock is taken. Otherwise a thread could hold the lock
// while waiting for the set-up, which needs that same lock in Register. The shared pointer keeps
// the class alive after the lock is released.
std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
    EnsureSystemClasses();
    Lock lock;
    return FindLocked(name, true);
}

void EnsureSystemClasses() {
    // The first caller registers the classes, and threads arriving meanwhile wait until it has
    // finished. Nothing inside may call EnsureSystemClasses again, as call_once would wait for
    // itself.
    static std::once_flag once;
    std::call_once(once, [] {
        // The three slots match the state, font and image offsets that the button code uses. A
        // smaller number would put the last ones outside the window's extra bytes.
        RegisterSystem("BUTTON", CS_DBLCLKS | CS_VREDRAW | CS_HREDRAW | CS_PARENTDC, ButtonProc, 3 * sizeof(LONG_PTR),
                       SystemCursor(32512), nullptr);
        RegisterSystem("STATIC", CS_DBLCLKS | CS_PARENTDC, StaticProc, 2 * sizeof(LONG_PTR), SystemCursor(32512),
                       nullptr);
        RegisterSystem("Edit", CS_DBLCLKS | CS_PARENTDC, EditProc, 2 * sizeof(LONG_PTR), SystemCursor(32513), nullptr);
        RegisterSystem("ListBox", CS_DBLCLKS | CS_PARENTDC, ListBoxProc, 2 * sizeof(LONG_PTR), SystemCursor(32512),
                       nullptr);
        RegisterSystem("ComboLBox", CS_DBLCLKS | CS_SAVEBITS, ComboLBoxProc, 2 * sizeof(LONG_PTR), SystemCursor(32512),
                       nullptr);
        RegisterSystem("ComboBox", CS_DBLCLKS | CS_PARENTDC | CS_VREDRAW | CS_HREDRAW, ComboBoxProc,
                       2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem("ScrollBar", CS_DBLCLKS | CS_PARENTDC | CS_VREDRAW | CS_HREDRAW, ScrollBarProc,
                       2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem("msctls_hotkey32", CS_PARENTDC, HotKeyCtrlProc, 2 * sizeof(LONG_PTR), SystemCursor(32512),
                       nullptr);
        RegisterSystem(WC_HEADERA, CS_DBLCLKS | CS_PARENTDC, HeaderProc, 2 * sizeof(LONG_PTR), SystemCursor(32512),
                       nullptr);
        RegisterSystem(WC_LISTVIEWA, CS_DBLCLKS, ListViewProc, 2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem(TOOLTIPS_CLASSA, CS_SAVEBITS, ToolTipProc, 2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem(TRACKBAR_CLASSA, CS_DBLCLKS, TrackBarProc, 2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem(PROGRESS_CLASSA, CS_VREDRAW | CS_HREDRAW, ProgressProc, 2 * sizeof(LONG_PTR),
                       SystemCursor(32512), nullptr);
        RegisterSystem(MONTHCAL_CLASSA, CS_DBLCLKS, MonthCalProc, 2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem(WC_TREEVIEWA, CS_DBLCLKS, TreeViewProc, 2 * sizeof(LONG_PTR), SystemCursor(32512), nullptr);
        RegisterSystem(UPDOWN_CLASSA, CS_DBLCLKS | CS_VREDRAW | CS_HREDRAW, UpDownProc, 2 * sizeof(LONG_PTR),
                       SystemCursor(32512), nullptr);
        // The background is a system colour number plus one in place of a brush handle. The added
        // one keeps colour 0 apart from a null brush.
        RegisterSystem("#32770", CS_DBLCLKS | CS_SAVEBITS, DefDlgProcA, DLGWINDOWEXTRA, SystemCursor(32512),
                       reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1)));
        RegisterSystem("#32768", CS_SAVEBITS | CS_DROPSHADOW, MenuWindowProc, sizeof(LONG_PTR), SystemCursor(32512),
                       nullptr);
    });
}

} // namespace telvio::user::wm

using namespace telvio::user;

// The common controls are registered along with the standard ones, so this call may be repeated or
// left out before a class is looked up.
void InitCommonControls() {
    wm::EnsureSystemClasses();
}

// A cbSize other than that of this structure is refused before the other fields are read.
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The order matters: RegisterSystem also collides with application classes, so an
    // application's "BUTTON" registered first would keep out the system one.
    wm::EnsureSystemClasses();
    return wm::Register(*wc, false);
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Zero initialisation leaves hIconSm null, the one field that the older structure lacks. The
    // name is checked further down, in Register.
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof(ex);
    ex.style = wc->style;
    ex.lpfnWndProc = wc->lpfnWndProc;
    ex.cbClsExtra = wc->cbClsExtra;
    ex.cbWndExtra = wc->cbWndExtra;
    ex.hInstance = wc->hInstance;
    ex.hIcon = wc->hIcon;
    ex.hCursor = wc->hCursor;
    ex.hbrBackground = wc->hbrBackground;
    ex.lpszMenuName = wc->lpszMenuName;
    ex.lpszClassName = wc->lpszClassName;
    return RegisterClassExA(&ex);
}

// The instance plays no part. System classes are left out of the search, so trying to remove one
// reports that the class does not exist.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    auto c = wm::FindLocked(name, false);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class with live windows stays, since those windows still refer to it.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& classes = wm::M().classes;
    // The search cannot come up empty: c was taken from this list under the same lock.
    classes.erase(std::find(classes.begin(), classes.end(), c));
    return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE, LPCSTR name, LPWNDCLASSEXA out) {
    if (!name || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // FindClass has released its lock on return, so it is taken again below for a consistent copy
    // of the fields.
    auto c = wm::FindClass(name);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    wm::Lock lock;
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = c->clsExtra;
    out->cbWndExtra = c->wndExtra;
    out->hInstance = c->instance;
    out->hIcon = c->icon;
    out->hIconSm = c->iconSmall;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    // The text points into the class and is not a copy, so it must not be used once the class is
    // gone. No menu at all gives null.
    out->lpszMenuName = c->menuId ? c->menuId : (c->menuName.empty() ? nullptr : c->menuName.c_str());
    // This is the caller's own pointer, so it may be a number if the class was asked for by atom.
    out->lpszClassName = name;
    // The atom serves as the true result, and callers may use it in place of the name.
    return c->atom;
}

// A null name is not checked here, because GetClassInfoExA refuses it. The output stays untouched
// on failure.
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WNDCLASSEXA ex{};
    ex.cbSize = sizeof(ex);
    if (!GetClassInfoExA(instance, name, &ex))
        return FALSE;
    out->style = ex.style;
    out->lpfnWndProc = ex.lpfnWndProc;
    out->cbClsExtra = ex.cbClsExtra;
    out->cbWndExtra = ex.cbWndExtra;
    out->hInstance = ex.hInstance;
    out->hIcon = ex.hIcon;
    out->hCursor = ex.hCursor;
    out->hbrBackground = ex.hbrBackground;
    out->lpszMenuName = ex.lpszMenuName;
    out->lpszClassName = ex.lpszClassName;
    return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
    // The name is copied within the inner block, so the lock is already released when the caller's
    // buffer is written.
    std::string name;
    {
        wm::Lock lock;
        // A window of this process gives its class name directly. A handle that is not local is
        // looked up in the shared directory, and the result is 0 if it is missing there too.
        if (auto* c = wm::ClassOfWindow(hwnd))
            name = c->name;
        else if (telvio::user::IsLocalHwnd(hwnd) ||
                 !telvio::user::xproc::WindowNamesInDirectory(hwnd, &name, nullptr)) // another process's window
            return 0;
    }
    if (!buffer || size <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // One byte is kept for the terminator: a size of 16 takes at most 15 characters. The returned
    // count leaves the terminator out, and a cut name is not reported as an error.
    const int n = std::min<int>(size - 1, static_cast<int>(name.size()));
    std::memcpy(buffer, name.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
    wm::Lock lock;
    auto* c = wm::ClassOfWindow(hwnd);
    if (!c)
        return 0;
    // A stored 0 and a failure look the same in the result, and the last error is set only for the
    // failure.
    ULONG_PTR v = 0;
    if (!wm::ClassField(c, index, &v, true)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return v;
}

DWORD GetClassLongA(HWND hwnd, int index) {
    wm::Lock lock;
    auto* c = wm::ClassOfWindow(hwnd);
    if (!c)
        return 0;
    ULONG_PTR v = 0;
    // With false, pointer fields such as GCLP_WNDPROC fail with ERROR_INVALID_INDEX instead of
    // coming back cut to 32 bits.
    if (!wm::ClassField(c, index, &v, false)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<DWORD>(v);
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    wm::Lock lock;
    auto* c = wm::ClassOfWindow(hwnd);
    if (!c)
        return 0;
    ULONG_PTR old = 0;
    if (!wm::SetClassField(c, index, static_cast<ULONG_PTR>(value), &old, true)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    // Clearing the last error lets a caller tell a previous value of 0 from a failure.
    SetLastError(ERROR_SUCCESS);
    return old;
}

DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
    wm::Lock lock;
    auto* c = wm::ClassOfWindow(hwnd);
    if (!c)
        return 0;
    ULONG_PTR old = 0;
    // Going through DWORD prevents sign extension: -1 is passed on as 0xFFFFFFFF, without set bits
    // above the low 32.
    if (!wm::SetClassField(c, index, static_cast<ULONG_PTR>(static_cast<DWORD>(value)), &old, false)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(old);
}
