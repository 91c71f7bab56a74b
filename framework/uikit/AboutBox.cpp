/*
 * Runs the About dialog from inside its constructor, so the box has already closed when the object
 * is ready and only its result is left to read. While DoModal runs, OnInitDialog creates the
 * picture buttons, starts the animation from the program's folder and writes two product versions,
 * read from version resources, into the text control. OnCtlColor matches the picture buttons and
 * the version text to the dialog's skin. The closing handlers end the animation before the base
 * class ends the dialog.
 */
#include "uikit/AboutBox.h"

#include "uikit/MessageSkin.h"

#include "resources/ResourceManager.h"

#include "imaging/Image.h"
#include "mfc/CDC.h"
#include "mfc/EventSinkMap.h"

#include "win32/version.h"
#include "win32/virtualmem.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

constexpr UINT kTemplate = 267;
constexpr UINT kOk = 1386, kLogo = 1244, kExtra = 1588, kVersion = 1387, kAnimation = 1382;
// The value 1382 is also kAnimation, without a clash: that one is a control's id, this one a
// string's.
constexpr UINT kTitle = 1382, kVersionFormat = 1384, kOkText = 16;
constexpr int kMaxVersion = 24;

// Language and code page of the string tables tried, in this order; the first that answers is taken.
constexpr DWORD kTranslations[] = {
    0x040904e4, 0x000004e4, 0x040004e4, 0x080004e4, 0x040204e4, 0x040404e4, 0x080404e4, 0x0c0404e4, 0x100404e4,
    0x041a04e4, 0x040504e4, 0x040604e4, 0x041304e4, 0x081304e4, 0x080904e4, 0x0c0904e4, 0x100904e4, 0x140904e4,
    0x180904e4, 0x040b04e4, 0x040c04e4, 0x080c04e4, 0x0c0c04e4, 0x100c04e4, 0x040704e4, 0x080704e4, 0x0c0704e4,
    0x040804e4, 0x040e04e4, 0x040f04e4, 0x041004e4, 0x081004e4, 0x041004e4, 0x041204e4, 0x041404e4, 0x081404e4,
    0x041504e4, 0x041604e4, 0x081604e4, 0x041804e4, 0x041904e4, 0x041b04e4, 0x042404e4, 0x040a04e4, 0x080a04e4,
    0x0c0a04e4, 0x041d04e4, 0x041f04e4, 0x041104e4, 0x041e04e4, 0x042404e2, 0x040804e5, 0x040504e2, 0x041504e2,
    0x041904e3, 0x041f04e6, 0x040e04e2, 0x040904b0};
// A change to the table's length must be made here too, or the build stops.
static_assert(sizeof kTranslations / sizeof kTranslations[0] == 58);

// The folder of the program's file.
CString ProgramFolder() {
    char path[MAX_PATH] = "";
    const DWORD length = GetModuleFileNameA(AfxGetInstanceHandle(), path, sizeof path);
    // The call returns 0 on failure and the buffer's size when the path was cut short; both give
    // an empty folder, not a wrong one.
    if (length == 0 || length >= sizeof path)
        return CString();
    CString folder(path);
    // The backslash itself is dropped: "C:\App\Telvio.exe" gives "C:\App", and the caller adds the
    // separator again.
    const int backslash = folder.ReverseFind('\\');
    return backslash < 0 ? CString() : folder.Left(backslash);
}

// The mean colour of a picture, from a grid of its pixels.
COLORREF MeanColour(CImage* image) {
    if (!image || !image->GetBitmap()->GetSafeHandle())
        return CLR_INVALID;
    const CSize size = image->GetBitmapSize();
    if (size.cx <= 0 || size.cy <= 0)
        return CLR_INVALID;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image->GetBitmap()->GetSafeHandle());
    unsigned long r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Sixteen steps each way, always inside the picture: a width of 320 is read at 0, 20,
            // 40 up to 300. A width of 8 reads each column twice, which leaves the mean sound.
            const COLORREF c = GetPixel(dc, x * size.cx / 16, y * size.cy / 16);
            if (c == CLR_INVALID)
                continue;
            r += GetRValue(c);
            g += GetGValue(c);
            b += GetBValue(c);
            ++n;
        }
    // The bitmap belongs to the image, so it is taken out of the device context before that is
    // deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    // With no readable pixel n is 0, and the test avoids the division.
    return n ? RGB(r / n, g / n, b / n) : CLR_INVALID;
}

// The string library's format with its "%s" places filled in order and "%%" as a percent sign; anything else
// stays as it is, so a translated text cannot make the formatting read what was not given.
CString FillIn(const CString& format, const std::vector<CString>& values) {
    CString text;
    std::size_t next = 0;
    for (int i = 0; i < format.GetLength(); ++i) {
        const char ch = format[i];
        // With the values "1.2" and "3.4", "%s / %s, 100%%" becomes "1.2 / 3.4, 100%". A "%s"
        // beyond the last value yields nothing, and a lone percent sign, also at the very end, is
        // copied as it is.
        if (ch == '%' && i + 1 < format.GetLength()) {
            if (format[i + 1] == '%') {
                text += '%';
                ++i;
                continue;
            }
            if (format[i + 1] == 's') {
                if (next < values.size())
                    text += values[next++];
                ++i;
                continue;
            }
        }
        text += ch;
    }
    return text;
}

} // namespace

// The button clicks arrive as control events through the event sink map, not as window messages,
// so their handlers are listed there.
BEGIN_MESSAGE_MAP(CAboutBox, CDialogEx)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CAboutBox, CDialogEx)
ON_EVENT(CAboutBox, kOk, DISPID_CLICK, OnClickOk, VTS_NONE)
ON_EVENT(CAboutBox, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickClose, VTS_NONE)
END_EVENTSINK_MAP()

CAboutBox::CAboutBox(bool bExtraButton) : CDialogEx(kTemplate, nullptr, false, true), m_bExtraButton(bExtraButton) {
    // Loaded first, because DoModal does not return until the box has closed.
    m_strTitle = uikit::LoadLibraryString(kTitle);
    // Members are already built here, so the handlers called from DoModal can use them. Overrides
    // in a class derived from this one would not be reached yet.
    m_nResult = DoModal();
}

CAboutBox::~CAboutBox() {
    if (m_hWnd)
        DestroyWindow();
}

CString CAboutBox::GetProductVersion(LPCTSTR fileName) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(fileName, &handle);
    if (size == 0)
        return CString();
    // The block is read whole into committed memory, released when done.
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        return CString();
    CString version;
    if (GetFileVersionInfo(fileName, handle, size, block)) {
        for (DWORD translation : kTranslations) {
            char query[64];
            // Eight digits with leading zeros, as the block's keys are written: 0x040904e4 gives
            // "\StringFileInfo\040904e4\ProductVersion".
            std::snprintf(query, sizeof query, "\\StringFileInfo\\%08lx\\%s", static_cast<unsigned long>(translation),
                          "ProductVersion");
            LPVOID value = nullptr;
            UINT length = 0;
            if (VerQueryValue(block, query, &value, &length) && value) {
                // The value points into the block, so the text is copied before the block is
                // freed.
                version = static_cast<const char*>(value);
                break;
            }
        }
    }
    // MEM_RELEASE requires a size of 0 and frees the whole allocation.
    VirtualFree(block, 0, MEM_RELEASE);
    return version.Left(kMaxVersion);
}

BOOL CAboutBox::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // Worked out once, before the picture buttons exist, since OnCtlColor needs it whenever they
    // ask for their colours.
    m_crSkin = MeanColour(s_background.get());
    m_ok = std::make_unique<CQuorvelCtrlEx>(this, kOk, 0, CPoint(0, 0), true, false, true);
    m_ok->SetLooks(240, 242, 0, 238, 246, 0, static_cast<COLORREF>(-1), kOkText, &s_buttonFont, s_crButtonText,
                   s_crButtonTextAlt, 0);
    m_logo = std::make_unique<CQuorvelCtrlEx>(this, kLogo, 0, CPoint(0, 0), true, false, false);
    m_logo->SetLooks(446, 446, 0, 0, 446, 0, RGB(255, 0, 255), 0, nullptr, static_cast<COLORREF>(-1),
                     static_cast<COLORREF>(-1), 0);
    m_extra = std::make_unique<CQuorvelCtrlEx>(this, kExtra, 0, CPoint(0, 0), true, false, false);
    m_extra->SetLooks(683, 683, 0, 0, 683, 0, RGB(255, 0, 255), 0, nullptr, static_cast<COLORREF>(-1),
                      static_cast<COLORREF>(-1), 0);
    if (!m_bExtraButton)
        m_extra->ShowWindow(SW_HIDE);

    m_animation.SubclassDlgItem(kAnimation, this);
    const CString movie = ProgramFolder() + "\\Vorkel.AVI";
    // A film that cannot be opened is no error; the box just shows without it. The arguments play
    // it from frame 0 to the last one and repeat it without end.
    if (m_animation.Open(movie))
        m_animation.Play(0, static_cast<UINT>(-1), static_cast<UINT>(-1));

    // The program is found by the system's search for its name; the card API lies in the system folder.
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, sizeof system);
    const CString program = GetProductVersion("Telvio.exe");
    const CString cardApi = GetProductVersion(CString(system) + "\\vtapi.dll");
    CString format;
    {
        CResourceManager strings(1);
        format.LoadString(kVersionFormat);
    }
    // The order counts: the first place in the format takes the card API's version, the second the
    // program's. A version that was not found is empty and leaves its place blank.
    const CString text = FillIn(format, {cardApi, program});
    m_version.SubclassDlgItem(kVersion, this);
    // Selecting everything first makes ReplaceSel replace the text already in the control, not
    // insert into it.
    m_version.SetSel(0, -1);
    m_version.ReplaceSel(text);
    SetRoundCorners(32, 32);
    return TRUE;
}

HBRUSH CAboutBox::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    const int id = pWnd ? pWnd->GetDlgCtrlID() : 0;
    if ((id == static_cast<int>(kLogo) || id == static_cast<int>(kExtra)) && m_crSkin != CLR_INVALID) {
        // The base class goes first, so that the skin's colour set afterwards is the one that
        // holds. Without a known skin colour these controls take the plain base handling below.
        HBRUSH brush = CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
        pDC->SetBkColor(m_crSkin);
        return brush;
    }
    if (id != static_cast<int>(kVersion))
        return CDialogEx::OnCtlColor(pDC, pWnd, nCtlColor);
    // The versions lie on the dialog's skin: the skin is painted into the text's box where it lies in the
    // dialog, and the text drawn over it without a box of its own.
    CRect r;
    pWnd->GetWindowRect(&r);
    ScreenToClient(&r);
    // With the text at (40, 200) in the dialog, the origin moves by (-40, -200), so the skin's
    // point (40, 200) lands on the control's (0, 0). The old origin is put back before the control
    // draws its text.
    POINT old{};
    ::OffsetViewportOrgEx(pDC->GetSafeHdc(), -r.left, -r.top, &old);
    OnEraseBkgnd(pDC);
    ::SetViewportOrgEx(pDC->GetSafeHdc(), old.x, old.y, nullptr);
    pDC->SetTextColor(s_crText);
    pDC->SetBkMode(TRANSPARENT);
    // The null brush keeps the control from painting over the skin, and a stock object needs no
    // deleting.
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

// Called while the control's window still exists, so before the base class ends the dialog;
// without a window it does nothing.
void CAboutBox::EndAnimation() {
    if (m_animation.m_hWnd) {
        m_animation.Stop();
        m_animation.Close();
    }
}

void CAboutBox::OnClickOk() {
    EndAnimation();
    CDialogEx::OnOK();
}

void CAboutBox::OnClickClose() {
    EndAnimation();
    CDialogEx::OnClickClose();
}

void CAboutBox::OnCancel() {
    EndAnimation();
    CDialogEx::OnCancel();
}
