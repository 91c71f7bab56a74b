#include "LayoutCheck.h"
#include "DrawnCheck.h"

#include "resources/PictureHolderMgr.h"

#include "uikit/DialogEx.h"

#include "mfc/AfxGlobals.h"
#include "resources/winres.h"
#include "testing/Screen.h"
#include "testsupport/ProgramModules.h"
#include "user/commctrl.h"
#include "win32/debug.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <strings.h>

namespace layoutcheck {

namespace {

constexpr char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio\\";
constexpr char kSystemFolder[] = "C:\\WINDOWS\\SYSTEM32\\";

double Channel(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(COLORREF c) {
    return 0.2126 * Channel(GetRValue(c)) + 0.7152 * Channel(GetGValue(c)) + 0.0722 * Channel(GetBValue(c));
}

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// The class name, the standard ones in one spelling ("STATIC" and "Static" are one class).
std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    std::string s = name;
    for (const char* standard : {"Static", "Button", "Edit"}) {
        if (strcasecmp(s.c_str(), standard) == 0)
            return standard;
    }
    return s;
}

} // namespace

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string ControlName(HWND control) {
    std::string text = TextOf(control);
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    std::string cls = ClassOf(control);
    if (cls.rfind("Afx:", 0) == 0)
        cls = "control";
    return Format("%d %s \"%s\"", GetDlgCtrlID(control), cls.c_str(), text.c_str());
}

namespace {

std::string Name(HWND control) {
    return ControlName(control);
}

bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

RECT RectIn(HWND control, HWND dialog) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// How a control lays out its text: the room it leaves around it and whether it wraps.
struct TextLayout {
    bool checked = false; // false: the control draws no caption of its own (lists, pictures, frames)
    bool wraps = false;
    bool ellipsis = false; // the control shortens what does not fit with an ellipsis
    bool prefix = true;    // '&' marks a mnemonic
    int marginX = 0;       // each side
    int leftExtra = 0;     // a check box or radio glyph
    int marginY = 0;
};

TextLayout LayoutOf(HWND control) {
    TextLayout t;
    const std::string cls = ClassOf(control);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    if (cls == "Static") {
        const DWORD type = style & SS_TYPEMASK;
        if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
            t.checked = true;
            t.wraps = (style & SS_ELLIPSISMASK) == 0;
        } else if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) {
            t.checked = true;
        }
        t.ellipsis = (style & SS_ELLIPSISMASK) != 0;
        t.prefix = (style & SS_NOPREFIX) == 0;
    } else if (cls == "Button") {
        const DWORD type = style & BS_TYPEMASK;
        switch (type) {
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            t.checked = true;
            t.marginX = 3;
            t.marginY = 2;
            break;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
        case BS_3STATE:
        case BS_AUTO3STATE:
            t.checked = true;
            t.leftExtra = 16;
            break;
        case BS_GROUPBOX:
            t.checked = true;
            t.marginX = 6;
            break;
        default:
            break;
        }
        t.wraps = (style & BS_MULTILINE) != 0;
    } else if (cls == "Edit") {
        // What is typed scrolls: the line must fit in height, and be readable.
        t.checked = (style & ES_MULTILINE) == 0;
        t.ellipsis = true;
        t.prefix = false;
        t.marginX = 1;
    } else if (cls == HOTKEY_CLASSA) {
        // The key it holds, drawn one pixel in from its left edge; a long one is judged by what the field drew.
        t.checked = true;
        t.prefix = false;
        t.marginX = 1;
    } else if (cls.rfind("Afx:", 0) == 0) {
        // The outside controls draw their caption on one line, or wrapped when they mark themselves multi-line.
        t.checked = true;
        t.marginX = 2;
        t.prefix = false;
        t.wraps = (style & ES_MULTILINE) != 0;
    }
    return t;
}

void CheckTextFits(HWND control, std::vector<Fault>& faults) {
    const std::string text = TextOf(control);
    const TextLayout t = LayoutOf(control);
    if (text.empty() || !t.checked)
        return;
    RECT client;
    GetClientRect(control, &client);
    const int width = client.right - t.marginX * 2 - t.leftExtra;
    const int height = client.bottom - t.marginY * 2;
    HDC dc = GetDC(control);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    RECT need{0, 0, std::max(width, 1), 0};
    const UINT flags = DT_CALCRECT | (t.wraps ? DT_WORDBREAK : DT_SINGLELINE) | (t.prefix ? 0u : DT_NOPREFIX);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &need, flags);
    SelectObject(dc, old);
    ReleaseDC(control, dc);

    const bool path = text.find('\\') != std::string::npos;
    if (need.right > width && ClassOf(control) == HOTKEY_CLASSA) {
        CheckCutKey(control, need.right, width, faults);
    } else if (need.right > width && !t.wraps && DrawsItself(control)) {
        // A control that paints its caption is judged by what it drew: shortened inside, or cut.
        CheckCutCaption(control, need.right, width, faults);
    } else if (need.right > width && !t.ellipsis) {
        faults.push_back(
            {Name(control), "text fits",
             Format("%s %ld px wide in %d px%s", t.wraps ? "a word" : "the text", static_cast<long>(need.right), width,
                    path ? ", a path cut without an ellipsis" : "")});
    }
    const long lines = t.wraps ? std::max<long>(1, need.bottom / std::max<long>(1, tm.tmHeight)) : 1;
    const long tall = t.wraps ? need.bottom : tm.tmHeight;
    if (tall > height) {
        faults.push_back({Name(control), "text fits",
                          Format("%ld line(s) %ld px tall in %d px: a clipped line", lines, tall, height)});
    }
}

void Repaint(HWND control) {
    RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    telvio::testing::PumpMessages();
}

// A control that draws a value of its own rather than its window text: the text is what stands apart from the
// colour most of its client area has.
void CheckDrawnValueContrast(HWND control, std::vector<Fault>& faults) {
    Repaint(control);
    auto shot = telvio::testing::CaptureWindow(control);
    RECT window, client;
    GetWindowRect(control, &window);
    GetClientRect(control, &client);
    POINT origin{0, 0};
    ClientToScreen(control, &origin);
    const int left = origin.x - window.left, top = origin.y - window.top;
    if (!shot || client.right <= 0 || client.bottom <= 0 || left + client.right > shot->Width() ||
        top + client.bottom > shot->Height())
        return;
    std::map<COLORREF, long> counts;
    for (int y = top; y < top + client.bottom; ++y)
        for (int x = left; x < left + client.right; ++x)
            ++counts[telvio::gdi::ColorFromPixel(shot->Pixel(x, y)) & 0xFFFFFF];
    const auto face = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    double best = 1.0;
    for (const auto& [colour, count] : counts)
        best = std::max(best, ContrastRatio(colour, face->first));
    if (best < kMinimumContrast)
        faults.push_back({Name(control), "contrast",
                          Format("%.2f:1 against the field's face, below %.1f:1", best, kMinimumContrast)});
}

// The text's pixels are those that change when the text goes; its contrast is that of the glyphs' cores
// against what was there without them.
void CheckContrast(HWND control, std::vector<Fault>& faults) {
    const std::string text = TextOf(control);
    if (text.empty() || !IsWindowEnabled(control) || !LayoutOf(control).checked)
        return;
    if (ClassOf(control) == HOTKEY_CLASSA) {
        CheckDrawnValueContrast(control, faults);
        return;
    }
    Repaint(control);
    auto with = telvio::testing::CaptureWindow(control);
    SetWindowTextA(control, "");
    Repaint(control);
    auto without = telvio::testing::CaptureWindow(control);
    SetWindowTextA(control, text.c_str());
    Repaint(control);
    if (!with || !without || with->Width() != without->Width() || with->Height() != without->Height())
        return;
    double best = 1.0;
    long changed = 0;
    for (int y = 0; y < with->Height(); ++y) {
        for (int x = 0; x < with->Width(); ++x) {
            const auto a = with->Pixel(x, y), b = without->Pixel(x, y);
            if ((a & 0xFFFFFF) == (b & 0xFFFFFF))
                continue;
            ++changed;
            best = std::max(best, ContrastRatio(telvio::gdi::ColorFromPixel(a), telvio::gdi::ColorFromPixel(b)));
        }
    }
    // A handful of changed pixels is a repaint's detail (a focus mark), not the text.
    if (changed < 8) {
        // A standard control always draws its window text: unchanged pixels mean a text in the colour of what
        // is behind it. An outside control that draws a value of its own (a time) is not measured this way.
        if (ClassOf(control).rfind("Afx:", 0) != 0)
            faults.push_back(
                {Name(control), "contrast", "1.00:1: no pixel of the text differs from what is behind it"});
        return;
    }
    if (best < kMinimumContrast) {
        faults.push_back({Name(control), "contrast",
                          Format("%.2f:1 over %ld text pixels, below %.1f:1", best, changed, kMinimumContrast)});
    }
}

} // namespace

double ContrastRatio(COLORREF a, COLORREF b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<Fault> CheckDialog(HWND dialog) {
    std::vector<Fault> faults;
    RECT client;
    GetClientRect(dialog, &client);
    std::vector<HWND> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child))
            controls.push_back(child);
    }
    for (size_t i = 0; i < controls.size(); ++i) {
        const RECT r = RectIn(controls[i], dialog);
        if (!Contains(client, r)) {
            faults.push_back(
                {Name(controls[i]), "inside",
                 Format("(%ld,%ld)-(%ld,%ld) outside the dialog's (0,0)-(%ld,%ld)", static_cast<long>(r.left),
                        static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom),
                        static_cast<long>(client.right), static_cast<long>(client.bottom))});
        }
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const RECT s = RectIn(controls[j], dialog);
            RECT common;
            if (!IntersectRect(&common, &r, &s) || Contains(r, s) || Contains(s, r))
                continue;
            faults.push_back({Name(controls[i]), "overlap",
                              Format("%ldx%ld px under %s", static_cast<long>(common.right - common.left),
                                     static_cast<long>(common.bottom - common.top), Name(controls[j]).c_str())});
        }
        CheckTextFits(controls[i], faults);
        CheckContrast(controls[i], faults);
        if (DrawsItself(controls[i]))
            CheckMarks(controls[i], faults);
        CheckListItems(controls[i], faults);
        // A control's own parts (the field of an edit control) are read as well.
        for (HWND part = GetWindow(controls[i], GW_CHILD); part; part = GetWindow(part, GW_HWNDNEXT)) {
            if (!IsWindowVisible(part))
                continue;
            CheckTextFits(part, faults);
            CheckContrast(part, faults);
        }
    }
    CheckSkin(dialog, controls, faults);
    return faults;
}

std::string Describe(const std::string& dialogName, const std::vector<Fault>& faults) {
    std::string out;
    for (const Fault& f : faults)
        out += dialogName + ": control " + f.control + ": " + f.rule + ": " + f.figure + "\n";
    return out;
}

std::string TemplateRef::Name() const {
    std::string base = module.substr(0, module.find('.'));
    return base + "-" + std::to_string(id);
}

namespace {

struct ModuleRef {
    const char* folder;
    const char* file;
    bool skinned;
};
// The modules that hold dialog templates: the string library (every skinned dialog and panel of the programs),
// the capture driver, the filters' property pages and the controls' own pages.
constexpr ModuleRef kModules[] = {
    {kProgramFolder, "KestoStr.dll", true}, {kSystemFolder, "VTVCAP32.dll", false},
    {kProgramFolder, "Prop.dll", false},    {kProgramFolder, "Depthor.ax", false},
    {kProgramFolder, "Pictra.ocx", false},  {kProgramFolder, "Raxen.ocx", false},
    {kProgramFolder, "Tempio.ocx", false},
};

HMODULE LoadAsData(const ModuleRef& m) {
    // A code module keeps its resources beside it, where only a real load finds them.
    const std::string path = std::string(m.folder) + m.file;
    return m.skinned ? LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE) : LoadLibraryA(path.c_str());
}

// A skinned dialog built from any template, as the panels and the string library's dialogs are.
class CCheckedDialog : public CDialogEx {
public:
    CCheckedDialog() : CDialogEx(0, nullptr, true, true) {}
    void OnOK() override {}
    void OnCancel() override {}
};

class CPlainDialog : public CDialog {
public:
    void OnOK() override {}
    void OnCancel() override {}
};

} // namespace

std::vector<TemplateRef> AllTemplates() {
    std::vector<TemplateRef> out;
    for (const ModuleRef& m : kModules) {
        HMODULE module = LoadAsData(m);
        if (!module)
            continue;
        for (UINT id = 1; id < 0x8000; ++id) {
            if (FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG))
                out.push_back({m.file, id, m.skinned});
        }
        FreeLibrary(module);
    }
    return out;
}

// The classes templates name beyond the standard ones, registered once as the programs register them.
void RegisterClasses() {
    static const bool done = [] {
        INITCOMMONCONTROLSEX all{sizeof(INITCOMMONCONTROLSEX), ICC_ANIMATE_CLASS | ICC_BAR_CLASSES | ICC_DATE_CLASSES};
        InitCommonControlsEx(&all);
        LoadLibraryA("RichEd32.dll");
        return true;
    }();
    (void)done;
}

bool WithTemplateDialog(const TemplateRef& ref, const std::function<void(HWND)>& use, std::string* error) {
    RegisterClasses();
    const ModuleRef* m = nullptr;
    for (const ModuleRef& candidate : kModules) {
        if (ref.module == candidate.file)
            m = &candidate;
    }
    HMODULE module = m ? LoadAsData(*m) : nullptr;
    if (!module) {
        if (error)
            *error = "cannot load " + ref.module;
        return false;
    }
    DWORD size = 0;
    LPCDLGTEMPLATEA dialogTemplate = telvio::resources::FindDialogTemplate(module, MAKEINTRESOURCEA(ref.id), &size);
    const HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(module);
    std::unique_ptr<CDialog> dialog;
    if (ref.skinned)
        dialog = std::make_unique<CCheckedDialog>();
    else
        dialog = std::make_unique<CPlainDialog>();
    // A page (a child template) is shown in a frame of its own size, as a property sheet shows it.
    telvio::resources::DialogTemplate parsed;
    const bool child = dialogTemplate && telvio::resources::ParseDialogTemplate(dialogTemplate, size, parsed) &&
                       (parsed.style & WS_CHILD);
    std::unique_ptr<CWnd> frame;
    if (child) {
        // Sized to the page once the page exists.
        frame = std::make_unique<CWnd>();
        frame->CreateEx(0, "Static", "", WS_POPUP | WS_VISIBLE, 20, 20, 600, 400, nullptr, 0);
    }
    const BOOL made = dialogTemplate && dialog->CreateIndirect(dialogTemplate, frame ? frame.get() : nullptr);
    AfxSetResourceHandle(previous);
    if (made && frame) {
        RECT r;
        ::GetWindowRect(dialog->m_hWnd, &r);
        frame->SetWindowPos(nullptr, 20, 20, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
        ::SetWindowPos(dialog->m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    if (!made) {
        if (error)
            *error = "cannot build " + ref.Name() + ": " + telvio::win32::DebugOutputForTesting();
        FreeLibrary(module);
        return false;
    }
    if (!frame)
        ::SetWindowPos(dialog->m_hWnd, HWND_TOP, 20, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    ::UpdateWindow(dialog->m_hWnd);
    telvio::testing::PumpMessages();
    use(dialog->m_hWnd);
    dialog->DestroyWindow();
    dialog.reset();
    if (frame)
        frame->DestroyWindow();
    telvio::testing::PumpMessages();
    FreeLibrary(module);
    return true;
}

void SwitchLook(const char* file) {
    moduletest::SwitchLook(file);
    // The pictures of the last look are dropped, so that every face is drawn from the new one.
    CPictureHolderMgr::RemoveAll();
    CDialogEx::s_bLooksLoaded = false;
}

} // namespace layoutcheck
