/*
 * Draws a dialog's title bar, tiled background and rounded outline itself. SetLooks drives the
 * set-up: it loads the class-wide colours, fonts and pictures when needed, then LayOutTitle makes
 * room for the title, places the buttons and renders one gradient bitmap per activation state.
 * PaintTitle later copies the matching bitmap to the screen, called from both the erase and the
 * paint handlers. The look is static and shared between dialogs, while regions, title bitmaps and
 * the field brush belong to one instance. Layout needs an existing window and has to come before
 * the corners are rounded, because it changes the height.
 */
#include "uikit/DialogEx.h"

#include "uikit/Tiler.h"

#include "imaging/Image.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"
#include "threads/Win32AutoLock.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CClientDC.h"
#include "mfc/CPaintDC.h"
#include "mfc/CWinApp.h"

#include "user/controls.h"

#include <cstring>

namespace {

// Resource ids within the look library. Colours and sizes are custom resources read by ReadColour
// and ReadSize; the last three are string ids naming font faces, so their small numbers cannot
// clash with the other types.
constexpr UINT kTitleTextActive = 229;
constexpr UINT kTitleTextInactive = 230;
constexpr UINT kTitleSize = 247;
constexpr UINT kTitleInactive = 231;
constexpr UINT kTitleActive = 428;
constexpr UINT kButtonText = 225;
constexpr UINT kButtonTextAlt = 227;
constexpr UINT kButtonSize = 235;
constexpr UINT kText = 228;
constexpr UINT kTextAlt = 451;
constexpr UINT kTextSize = 237;
constexpr UINT kBackgroundBitmap = 100;
constexpr UINT kEditBitmap = 141;
constexpr UINT kButtonFaceString = 2;
constexpr UINT kTitleFaceString = 4;
constexpr UINT kTextFaceString = 5;

// A font description of the face at `size` points, as the controls' font holders take it.
void InitializeFontHolder(CFontHolder& holder, const CString& face, int size) {
    holder.ReleaseFont();
    std::wstring wide;
    // Each byte becomes the character of the same number, without a code page conversion, so only
    // plain ASCII face names are certain to come through unchanged.
    for (const char* c = face; *c; ++c)
        wide.push_back(static_cast<unsigned char>(*c));
    // FONTDESC keeps just a pointer to the name, so this string has to live until InitializeFont
    // has returned.
    std::basic_string<OLECHAR> name(wide.begin(), wide.end());
    FONTDESC desc{};
    desc.cbSizeofstruct = sizeof(FONTDESC); // 32 bytes in the 32-bit layout
    desc.lpstrName = name.data();
    // CY is a fixed-point type scaled by 10000: 9 points are stored as 90000.
    desc.cySize.int64 = static_cast<LONGLONG>(size) * 10000;
    desc.sWeight = 400;
    desc.sCharset = 1;
    desc.fItalic = FALSE;
    desc.fUnderline = FALSE;
    desc.fStrikethrough = FALSE;
    holder.InitializeFont(&desc, nullptr);
}

} // namespace

IMPLEMENT_DYNAMIC(CDialogEx, CDialog)

int CDialogEx::s_nInstances = 0;
// Becomes true only at the very end of LoadSharedLook and false again when the last dialog is
// destroyed.
bool CDialogEx::s_bLooksLoaded = false;
bool CDialogEx::s_bAlwaysOnTop = false;
bool CDialogEx::s_bContextHelpMode = false;
std::unique_ptr<CImage> CDialogEx::s_background;
CFont CDialogEx::s_titleFont;
COLORREF CDialogEx::s_crTitleTextActive = 0;
COLORREF CDialogEx::s_crTitleTextInactive = 0;
COLORREF CDialogEx::s_crTitleInactive = 0;
COLORREF CDialogEx::s_crTitleActive = 0;
CFontHolder CDialogEx::s_buttonFont(nullptr);
COLORREF CDialogEx::s_crButtonText = 0;
COLORREF CDialogEx::s_crButtonTextAlt = 0;
CFontHolder CDialogEx::s_textFont(nullptr);
COLORREF CDialogEx::s_crText = 0;
COLORREF CDialogEx::s_crTextAlt = 0;
CPictureHolder CDialogEx::s_editPicture;

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
ON_WM_ACTIVATE()
ON_WM_DESTROY()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_NCHITTEST()
ON_WM_CTLCOLOR()
ON_MESSAGE(WM_DISPLAYCHANGE, OnDisplayChange)
ON_MESSAGE(WM_HELP, OnHelp)
ON_MESSAGE(WM_COMMANDHELP, OnCommandHelp)
END_MESSAGE_MAP()

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParentWnd, bool bHelpButton, bool bCloseButton)
    : CDialog(nIDTemplate, pParentWnd), m_bHelpButton(bHelpButton), m_bCloseButton(bCloseButton) {
    // An empty rectangle means "not laid out yet": OnActivate skips its repaint, and LayOutTitle
    // takes the old title height as 0.
    m_rcTitle.SetRectEmpty();
    m_nInstance = static_cast<unsigned>(++s_nInstances);
}

CDialogEx::~CDialogEx() {
    // Derived parts are already gone at this point, so messages sent while the window is destroyed
    // reach this class's handlers, not a subclass's.
    if (m_hWnd)
        DestroyWindow();
    DropFieldBrush();
    // The buttons go before the last instance takes the shared font with it.
    m_closeButton.reset();
    m_helpButton.reset();
    if (--s_nInstances == 0) {
        s_titleFont.DeleteObject();
        // The next dialog loads the look again instead of drawing its title without a font.
        s_bLooksLoaded = false;
    }
}

INT_PTR CDialogEx::DoModal() {
    m_bModal = true;
    // Has to stay in scope for the whole modal run, since the base call looks up the template
    // while this object is alive.
    CResourceManager strings(1);
    return CDialog::DoModal();
}

BOOL CDialogEx::OnInitDialog() {
    CDialog::OnInitDialog();
    // The buttons start at the origin without automatic sizing; they must exist before SetLooks,
    // whose layout step gives them their square size, position and pictures.
    if (m_bCloseButton) {
        m_closeButton = std::make_unique<CQuorvelCtrlEx>(this, kCloseButtonId, 0, CPoint(0, 0), true, false, false);
        m_closeButton->SetAutoSize(FALSE);
    }
    if (m_bHelpButton) {
        m_helpButton = std::make_unique<CQuorvelCtrlEx>(this, kHelpButtonId, 0, CPoint(0, 0), true, false, false);
        m_helpButton->SetAutoSize(FALSE);
    }
    SetLooks(false);
    // Comes after SetLooks because the region is cut from the client size, which the title layout
    // has just enlarged.
    SetRoundCorners(kCornerSize, kCornerSize);
    m_bInitialised = true;
    // SetAlwaysOnTop merely records the wish while a dialog is not initialised; it is applied
    // here.
    if (s_bAlwaysOnTop)
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return TRUE;
}

const BYTE* CDialogEx::GetCustomResource(UINT id, LPCTSTR type) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    // Both readers combine four bytes, so a shorter resource is treated like a missing one.
    if (!data || SizeofResource(module, found) < 4) {
        TRACE_ERROR("Custom resource not found in current DLL\n");
        throw CResourceManagerException();
    }
    return static_cast<const BYTE*>(data);
}

COLORREF CDialogEx::ReadColour(UINT id) {
    const BYTE* p = GetCustomResource(id, "RGBCOLOR");
    // The bytes are stored lowest first, which is COLORREF order with red at the bottom: 10 20 30
    // 00 (hex) gives 0x00302010. The top byte is widened to DWORD before the shift so that it
    // cannot run into an int's sign bit.
    return static_cast<COLORREF>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24);
}

int CDialogEx::ReadSize(UINT id) {
    const BYTE* p = GetCustomResource(id, "FONTSIZE");
    return static_cast<int>(static_cast<DWORD>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24));
}

// Replaces the whole shared look. A missing colour or size throws out of the middle, and because
// the loaded flag is set last, a failed first load is tried again by the next SetLooks.
void CDialogEx::LoadSharedLook() {
    CResourceManager look(2);
    s_background = std::make_unique<CImage>(kBackgroundBitmap);
    s_crTitleTextActive = ReadColour(kTitleTextActive);
    s_crTitleTextInactive = ReadColour(kTitleTextInactive);
    const int titleSize = ReadSize(kTitleSize);
    s_crTitleInactive = ReadColour(kTitleInactive);
    s_crTitleActive = ReadColour(kTitleActive);
    CString face;
    face.LoadString(kTitleFaceString);
    s_titleFont.DeleteObject();
    CDC memory;
    // CreatePointFont converts points to pixels using this screen-compatible DC's resolution. It
    // takes tenths of a point, hence the factor 10: size 9 is passed as 90.
    memory.CreateCompatibleDC(nullptr);
    s_titleFont.CreatePointFont(titleSize * 10, face, &memory);

    s_buttonFont.ReleaseFont();
    s_crButtonText = ReadColour(kButtonText);
    s_crButtonTextAlt = ReadColour(kButtonTextAlt);
    const int buttonSize = ReadSize(kButtonSize);
    face.LoadString(kButtonFaceString);
    InitializeFontHolder(s_buttonFont, face, buttonSize);

    s_textFont.ReleaseFont();
    s_crText = ReadColour(kText);
    s_crTextAlt = ReadColour(kTextAlt);
    const int textSize = ReadSize(kTextSize);
    face.LoadString(kTextFaceString);
    InitializeFontHolder(s_textFont, face, textSize);

    s_editPicture.CreateFromBitmap(kEditBitmap);
    s_bLooksLoaded = true;
}

void CDialogEx::SetLooks(bool bForce) {
    TRACE_CALL("CDialogEx::SetLooks\n");
    CWin32AutoLock lock(&m_lock);
    if (!s_bLooksLoaded || bForce)
        LoadSharedLook();
    // The shared picture may just have been replaced, so the brush made from it is dropped here
    // and rebuilt when the field next asks for its colours.
    DropFieldBrush();
    // Without a window this call only loads the look; OnInitDialog calls again once there is
    // something to lay out.
    if (m_hWnd)
        LayOutTitle();
}

// A hot-key field is skinned as the look's edit fields are: their picture stretched over it, the look's text
// colour on it (the field greys its own text when disabled).
HBRUSH CDialogEx::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    char name[32] = {};
    const HWND field = pWnd ? pWnd->GetSafeHwnd() : nullptr;
    if (!field || (nCtlColor != CTLCOLOR_EDIT && nCtlColor != CTLCOLOR_STATIC) ||
        !::GetClassNameA(field, name, sizeof name) || std::strcmp(name, HOTKEY_CLASSA) != 0)
        return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    // Null when the field has no area or the look's picture is not a bitmap; the base class then
    // colours the field as usual.
    HBRUSH brush = FieldBrush(field);
    if (!brush)
        return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    pDC->SetTextColor(s_crText);
    pDC->SetBkMode(TRANSPARENT);
    ::SetBrushOrgEx(pDC->GetSafeHdc(), 0, 0, nullptr);
    // The dialog keeps ownership: the brush is cached for the next request and freed by
    // DropFieldBrush, so callers must not delete it.
    return brush;
}

// Caches a single brush, keyed by the field's client size and the picture's pointer. A change in
// either discards it, so another dialog's reload of the look is noticed through the new pointer.
HBRUSH CDialogEx::FieldBrush(HWND field) {
    CRect client;
    ::GetClientRect(field, &client);
    if (m_fieldBrush && (m_fieldBrushSize != client.Size() || m_fieldBrushPicture != s_editPicture.m_pPict))
        DropFieldBrush();
    if (m_fieldBrush || client.IsRectEmpty() || s_editPicture.GetType() != PICTYPE_BITMAP)
        return m_fieldBrush;
    HDC screen = ::GetDC(nullptr);
    CDC memory;
    memory.Attach(::CreateCompatibleDC(screen));
    // Made compatible with the screen, not with the memory DC, which starts out holding a
    // monochrome bitmap and would yield a monochrome tile.
    HBITMAP tile = ::CreateCompatibleBitmap(screen, client.Width(), client.Height());
    HGDIOBJ old = ::SelectObject(memory.GetSafeHdc(), tile);
    s_editPicture.Render(&memory, client, client);
    ::SelectObject(memory.GetSafeHdc(), old);
    ::ReleaseDC(nullptr, screen);
    m_fieldBrush = ::CreatePatternBrush(tile);
    ::DeleteObject(tile); // the brush keeps its own copy
    m_fieldBrushSize = client.Size();
    m_fieldBrushPicture = s_editPicture.m_pPict;
    return m_fieldBrush;
}

void CDialogEx::DropFieldBrush() {
    if (m_fieldBrush)
        ::DeleteObject(m_fieldBrush);
    m_fieldBrush = nullptr;
    // This pointer is only compared, never dereferenced or released here.
    m_fieldBrushPicture = nullptr;
}

// Paints from right to left in strips of w / 64, darkening by the square of the distance from the
// right edge. For w = 640 and a red of 255, the plain part starts at 533; the first strip, at 523,
// has d = 117 * 117 = 13689 and D = 409600, so red drops by 8 to 247. The loop stops at x = 3, and
// the remaining three pixels are filled black.
void CDialogEx::PaintTitleGradient(CDC* dc, int w, int h, COLORREF c) {
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    int x = 5 * w / 6;
    // At least 1, or a title narrower than 64 pixels would never advance and the loop would not
    // end.
    const int step = w / 64 > 0 ? w / 64 : 1;
    dc->FillSolidRect(x, 0, w - x, h, c);
    // 64-bit arithmetic is needed because 255 * w * w leaves the int range at a width of about
    // 2900.
    const long long D = static_cast<long long>(w) * w;
    while (x > step) {
        x -= step;
        const long long d = static_cast<long long>(w - x) * (w - x);
        const int cr = static_cast<int>((r - r * d / D) & 0xFF);
        const int cg = static_cast<int>((g - g * d / D) & 0xFF);
        const int cb = static_cast<int>((b - b * d / D) & 0xFF);
        dc->FillSolidRect(x, 0, step, h, RGB(cr, cg, cb));
    }
    dc->FillSolidRect(0, 0, x, h, RGB(0, 0, 0));
}

void CDialogEx::LayOutTitle() {
    CClientDC measure(this);
    // An empty title is measured as a space so that the bar still gets a height.
    const CSize text = measure.GetTextExtent(m_strTitle.IsEmpty() ? CString(" ") : m_strTitle);
    const int h = static_cast<int>(1.5 * text.cy);
    CRect client;
    GetClientRect(&client);
    const int W = client.Width(), H = client.Height();
    // The old height must be read before SetRect overwrites it. Only the difference is applied to
    // the window and its children: a first layout with h = 24 shifts them by 24, a repeated one by
    // 0, so calling this again does not push the controls further down.
    const int h0 = m_rcTitle.Height();
    m_rcTitle.SetRect(10, GetSystemMetrics(SM_CYBORDER) + 8, 10 + W - 20, GetSystemMetrics(SM_CYBORDER) + 8 + h);

    const int delta = h - h0;
    SetWindowPos(nullptr, 0, 0, W, H + delta, 0x61E);
    // The title buttons are children too and get shifted here as well, but the block below then
    // gives them their final place.
    for (CWnd* child = GetWindow(GW_CHILD); child; child = child->GetWindow(GW_HWNDNEXT)) {
        CRect r;
        child->GetWindowRect(&r);
        ScreenToClient(&r);
        child->SetWindowPos(nullptr, r.left, r.top + delta, 0, 0, 0x61D);
    }

    // The buttons' pictures lie on the active title colour; keyed out, the title as it is drawn shows
    // through them (the window's erase paints it there), so an inactive title has no squares of the active one.
    if (m_bCloseButton || m_bHelpButton) {
        // With h = 24 and W = 400 the title ends at 390, so the buttons are 19 pixels square, the
        // close button at x = 360 and the help button at 340. Without a close button, help takes
        // the right-hand place.
        const int b = static_cast<int>(0.8 * h);
        int x = static_cast<int>(m_rcTitle.right - 10 - 0.8 * h);
        const int y = static_cast<int>(m_rcTitle.top + 0.1 * h);
        if (m_closeButton) {
            m_closeButton->SetWindowPos(nullptr, x, y, b, b, 0x61C);
            m_closeButton->SetLooks(215, 216, 0, 0, 217, 0, s_crTitleActive, 0, nullptr, static_cast<COLORREF>(-1),
                                    static_cast<COLORREF>(-1), 0);
            x = static_cast<int>(x - 0.8 * h);
        }
        if (m_helpButton) {
            m_helpButton->SetWindowPos(nullptr, x, y, b, b, 0x61C);
            m_helpButton->SetLooks(408, 409, 0, 0, 410, 0, s_crTitleActive, 0, nullptr, static_cast<COLORREF>(-1),
                                   static_cast<COLORREF>(-1), 0);
        }
    }

    m_titleRegion = std::make_unique<CRgn>();
    // Region coordinates exclude the right and bottom edges, hence the + 1. Corner ellipses as
    // tall as the bar give it semicircular ends.
    m_titleRegion->CreateRoundRectRgn(m_rcTitle.left, m_rcTitle.top, m_rcTitle.right + 1, m_rcTitle.bottom + 1, h, h);
    // The same width as m_rcTitle, which is inset by 10 on either side; PaintTitle copies the
    // bitmaps without scaling and depends on this match.
    const int w = W - 20;
    CClientDC window(this);
    CDC memory;
    memory.CreateCompatibleDC(&window);
    m_bmpTitleInactive = std::make_unique<CBitmap>();
    m_bmpTitleInactive->CreateCompatibleBitmap(&window, w, h);
    m_bmpTitleActive = std::make_unique<CBitmap>();
    m_bmpTitleActive->CreateCompatibleBitmap(&window, w, h);
    CBitmap* old = memory.SelectObject(m_bmpTitleInactive.get());
    PaintTitleGradient(&memory, w, h, s_crTitleInactive);
    memory.SelectObject(m_bmpTitleActive.get());
    PaintTitleGradient(&memory, w, h, s_crTitleActive);
    // Both bitmaps must be out of this DC before PaintTitle can select them into another one.
    memory.SelectObject(old);
}

void CDialogEx::SetAlwaysOnTop(bool bOnTop) {
    // The flag is class-wide and so also governs dialogs opened later; other dialogs already open
    // are not touched by this call.
    s_bAlwaysOnTop = bOnTop;
    if (m_bInitialised && m_hWnd)
        ::SetWindowPos(m_hWnd, bOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CDialogEx::SetAppActive(int bActive) {
    m_bAppActive = bActive;
    if (m_hWnd)
        InvalidateRect(&m_rcTitle, FALSE);
}

// The region is fixed at the size the client has now and does not follow later resizing, so this
// has to be called again after a size change.
void CDialogEx::SetRoundCorners(int cx, int cy) {
    if (!m_hWnd)
        return;
    if (cx && cy) {
        CRect client;
        GetClientRect(&client);
        // The window owns the region it is given; the kept object is a copy of the shape.
        SetWindowRgn(CreateRoundRectRgn(0, 0, client.Width() + 1, client.Height() + 1, cx, cy), FALSE);
        auto region = std::make_unique<CRgn>();
        region->CreateRoundRectRgn(0, 0, client.Width() + 1, client.Height() + 1, cx, cy);
        m_windowRegion = std::move(region);
    } else {
        SetWindowRgn(nullptr, FALSE);
        m_windowRegion.reset();
    }
}

void CDialogEx::OnClickClose() {
    // Names the base class explicitly, so a subclass's override of OnCancel is not run by the
    // close button.
    CDialog::OnCancel();
}

LRESULT CDialogEx::OnClickContextHelp() {
    if (s_bContextHelpMode)
        return 0;
    // Set for as long as the SendMessage runs: a help request arriving meanwhile is then answered
    // by HelpUnderCursor instead of starting the mode a second time.
    s_bContextHelpMode = true;
    POINT cursor{};
    GetCursorPos(&cursor);
    const LRESULT result = SendMessage(WM_SYSCOMMAND, SC_CONTEXTHELP, MAKELPARAM(cursor.x, cursor.y));
    s_bContextHelpMode = false;
    return result;
}

void CDialogEx::OnOK() {
    CDialog::OnOK();
}

void CDialogEx::OnCancel() {
    CDialog::OnCancel();
}

void CDialogEx::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
}

void CDialogEx::OnActivate(UINT nState, CWnd*, BOOL) {
    // Selects the gradient bitmap in PaintTitle; the title text additionally needs m_bAppActive
    // for its active colour.
    m_bActive = nState != WA_INACTIVE;
    if (!m_rcTitle.IsRectEmpty()) {
        // Erasing is requested because the erase handler also paints the title that shows through
        // the buttons.
        InvalidateRect(&m_rcTitle, TRUE);
        UpdateWindow();
    }
    Default();
}

void CDialogEx::OnDestroy() {
    SetWindowRgn(nullptr, FALSE);
    m_windowRegion.reset();
    // Lets a window created later from the same object start its layout from height 0 again.
    m_rcTitle.SetRectEmpty();
    Default();
}

BOOL CDialogEx::OnEraseBkgnd(CDC* pDC) {
    CWin32AutoLock lock(&m_lock);
    // Returning TRUE without drawing still tells Windows the background is done, so no default
    // erase follows.
    if (!s_background)
        return TRUE;
    CRect client;
    GetClientRect(&client);
    CTiler tiler;
    tiler.Tile(s_background.get(), pDC, &client, 0);
    // Under the title-bar buttons the title shows, when this window paints one.
    if (m_bPaintsTitle)
        PaintTitle(pDC);
    return TRUE;
}

// Composes gradient and text off screen and copies the result in one step, which avoids flicker,
// clipped to the rounded title shape.
void CDialogEx::PaintTitle(CDC* dc) {
    const int w = m_rcTitle.Width(), h = m_rcTitle.Height();
    CBitmap* source = m_bActive ? m_bmpTitleActive.get() : m_bmpTitleInactive.get();
    if (w <= 0 || h <= 0 || !source || !source->GetSafeHandle())
        return;
    CDC memory, gradient;
    memory.CreateCompatibleDC(dc);
    gradient.CreateCompatibleDC(dc);
    CBitmap composed;
    composed.CreateCompatibleBitmap(dc, w, h);
    CBitmap* oldComposed = memory.SelectObject(&composed);
    CBitmap* oldGradient = gradient.SelectObject(source);
    memory.BitBlt(0, 0, w, h, &gradient, 0, 0, SRCCOPY);
    gradient.SelectObject(oldGradient);

    memory.SetBkMode(TRANSPARENT);
    CFont* oldFont = s_titleFont.GetSafeHandle() ? memory.SelectObject(&s_titleFont) : nullptr;
    memory.SetTextColor(m_bAppActive && m_bActive ? s_crTitleTextActive : s_crTitleTextInactive);
    CRect text(0, 0, w, h);
    // With a 380 by 24 bar and two buttons, the text runs from 6 to 380 - 6 - 50 = 324; longer
    // titles end in an ellipsis.
    text.left += h / 4;
    text.right -= h / 4;
    text.right -= 25 * ((m_closeButton ? 1 : 0) + (m_helpButton ? 1 : 0));
    memory.DrawText(m_strTitle, &text, DT_VCENTER | DT_END_ELLIPSIS);
    // The shared font must not stay selected, since a reload of the look deletes it.
    if (oldFont)
        memory.SelectObject(oldFont);

    // Also drawn into a child's DC whose origin is shifted onto this window: the round shape goes where the
    // origin puts it, within the clip the DC already has.
    const int saved = dc->SaveDC();
    POINT origin{};
    ::GetViewportOrgEx(dc->m_hDC, &origin);
    CRgn shape;
    // CopyRgn needs an existing region to copy into, so an empty one is created first.
    shape.CreateRectRgn(0, 0, 0, 0);
    shape.CopyRgn(m_titleRegion.get());
    shape.OffsetRgn(origin.x, origin.y);
    ::ExtSelectClipRgn(dc->m_hDC, static_cast<HRGN>(shape.GetSafeHandle()), RGN_AND);
    dc->BitBlt(m_rcTitle.left, m_rcTitle.top, w, h, &memory, 0, 0, SRCCOPY);
    dc->RestoreDC(saved);
    // The composed bitmap is destroyed before the memory DC, as locals go in reverse order, and
    // must be deselected by then.
    memory.SelectObject(oldComposed);
}

void CDialogEx::OnPaint() {
    CPaintDC dc(this);
    CWin32AutoLock lock(&m_lock);
    m_bPaintsTitle = true;
    PaintTitle(&dc);
}

LRESULT CDialogEx::OnNcHitTest(CPoint point) {
    CPoint client = point;
    ScreenToClient(&client);
    // Reporting the title as a caption lets Windows move the dialog when it is dragged there.
    if (m_rcTitle.PtInRect(client))
        return HTCAPTION;
    return Default();
}

// Pushes the window back inside the nearest monitor after a resolution change. On a screen 1024
// wide, a window spanning 1100 to 1400 moves left by 376 to 724 to 1024. The right edge is handled
// after the left, so a window wider than the screen ends up aligned on the right.
LRESULT CDialogEx::OnDisplayChange(WPARAM, LPARAM) {
    CRect window;
    GetWindowRect(&window);
    HMONITOR monitor = MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return 0;
    const CRect screen(info.rcMonitor);
    CRect moved = window;
    if (moved.left < screen.left)
        moved.OffsetRect(screen.left - moved.left, 0);
    if (moved.right > screen.right)
        moved.OffsetRect(screen.right - moved.right, 0);
    if (moved.top < screen.top)
        moved.OffsetRect(0, screen.top - moved.top);
    if (moved.bottom > screen.bottom)
        moved.OffsetRect(0, screen.bottom - moved.bottom);
    if (moved != window)
        SetWindowPos(nullptr, moved.left, moved.top, 0, 0, 0x715);
    return 0;
}

LRESULT CDialogEx::HelpUnderCursor(bool skipTransparent) {
    // Outside help mode the request only starts that mode; a further request made during it shows
    // the topic for the control under the cursor.
    if (!s_bContextHelpMode) {
        OnClickContextHelp();
        return TRUE;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    HWND child = ChildWindowFromPointEx(m_hWnd, cursor, skipTransparent ? CWP_SKIPTRANSPARENT : CWP_ALL);
    // Over bare dialog area the call returns the dialog itself, and outside it null; neither shows
    // a topic, nor does a control whose help id is 0.
    if (child && child != m_hWnd) {
        const DWORD id = CWnd::FromHandle(child)->GetWindowContextHelpId();
        if (id && AfxGetApp())
            AfxGetApp()->WinHelp(id, HELP_CONTEXTPOPUP);
    }
    return TRUE;
}

LRESULT CDialogEx::OnHelp(WPARAM, LPARAM) {
    return HelpUnderCursor(true);
}

LRESULT CDialogEx::OnCommandHelp(WPARAM, LPARAM) {
    return HelpUnderCursor(false);
}
