/*
 * Runs a set of pages as one modal dialog, either tabbed with OK, Cancel and Apply or as a wizard
 * with Back, Next and Finish. DoModal prepares the page templates, builds an empty dialog in
 * memory and lets OnInitDialog measure the pages, lay out the buttons and show the start page.
 * Page windows are created only when first activated, and changes of page go through ActivatePage,
 * which keeps m_nCurPage. The button handlers ask the active page's hooks before moving on or
 * calling EndDialog, which records the result that DoModal returns after destroying the window.
 */
#include "mfc/CPropertySheet.h"

#include "DialogCreation.h"

#include "resources/winres.h"
#include "user/modal.h"

#include <algorithm>
#include <cstring>
#include <string>

IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
ON_COMMAND(IDOK, OnOKButton)
ON_COMMAND(IDCANCEL, OnCancelButton)
ON_COMMAND(ID_APPLY_NOW, OnApplyButton)
ON_COMMAND(ID_WIZBACK, OnBackButton)
ON_COMMAND(ID_WIZNEXT, OnNextButton)
ON_COMMAND(ID_WIZFINISH, OnFinishButton)
ON_COMMAND_RANGE(AFX_IDC_TAB_FIRST, AFX_IDC_TAB_LAST, OnTab)
ON_WM_DRAWITEM()
END_MESSAGE_MAP()

namespace {

// Layout in dialog units of the sheet's font.
constexpr int kMargin = 7;
constexpr int kGap = 4;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kTabWidth = 56;
constexpr int kTabHeight = 14;

// Plain callback for CreateFrameworkDialog. The downcast holds because DoModal passes it together
// with its own this pointer.
BOOL InitSheet(CWnd* wnd) {
    return static_cast<CPropertySheet*>(wnd)->OnInitDialog();
}

// An empty dialog template (no controls) with the font of the pages.
std::vector<WORD> SheetTemplate(DWORD style, const std::string& faceName, WORD pointSize) {
    // The words follow the plain DLGTEMPLATE layout: header, menu, class, title, then point size
    // and face name, which are read only because the style has DS_SETFONT. The header's item count
    // stays zero, as the buttons are created by hand later.
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    DLGTEMPLATE header{};
    header.style = style;
    header.dwExtendedStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
    std::memcpy(words.data(), &header, sizeof header);
    words.push_back(0); // no menu
    words.push_back(0); // the dialog class
    words.push_back(0); // no title: the caption is set once the sheet exists
    words.push_back(pointSize);
    // Each byte becomes one UTF-16 unit. Going through unsigned char keeps bytes above 127 from
    // being sign-extended.
    for (unsigned char ch : faceName)
        words.push_back(ch);
    words.push_back(0);
    return words;
}

// Converts one length from dialog units to pixels. The axis matters because horizontal units are
// quarters of the font's base width and vertical ones eighths of its height: with a base width of
// 6, 50 units across give 50 * 6 / 4 = 75 pixels.
int Dlu(HWND dialog, int x, bool vertical) {
    RECT r{0, 0, vertical ? 0 : x, vertical ? x : 0};
    ::MapDialogRect(dialog, &r);
    return vertical ? r.bottom : r.right;
}

} // namespace

CPropertySheet::CPropertySheet() {
    m_psh.dwSize = sizeof m_psh;
}

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage) : CPropertySheet() {
    Construct(nIDCaption, pParentWnd, iSelectPage);
}

CPropertySheet::CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) : CPropertySheet() {
    Construct(pszCaption, pParentWnd, iSelectPage);
}

CPropertySheet::~CPropertySheet() {
    // The window goes first, while the page list is still whole. Then the pages, which the sheet
    // does not own, forget it, so that their destructors do not call into a dead sheet.
    if (m_hWnd)
        DestroyWindow();
    for (CPropertyPage* page : m_pages)
        page->m_pSheet = nullptr;
}

void CPropertySheet::Construct(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage) {
    std::string text;
    telvio::resources::LoadResourceString(AfxGetResourceHandle(), nIDCaption, text);
    Construct(text.c_str(), pParentWnd, iSelectPage);
}

void CPropertySheet::Construct(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) {
    m_strCaption = pszCaption;
    // The header keeps a pointer into m_strCaption, so it has to be set again after each change of
    // the string, as SetTitle also does.
    m_psh.pszCaption = m_strCaption;
    m_pParentWnd = pParentWnd;
    m_psh.nStartPage = iSelectPage;
}

// ---- pages ---------------------------------------------------------------------------------------------------

void CPropertySheet::AddPage(CPropertyPage* pPage) {
    // A null page or one already in this sheet is ignored, so a page never appears twice in the
    // list.
    if (!pPage || GetPageIndex(pPage) >= 0)
        return;
    // A page belongs to one sheet at a time; leaving the old one also destroys its window there.
    if (pPage->m_pSheet)
        pPage->m_pSheet->RemovePage(pPage);
    pPage->m_pSheet = this;
    m_pages.push_back(pPage);
    m_psh.nPages = static_cast<UINT>(m_pages.size());
    // Before DoModal this work is left to DoModal itself. On a running sheet only the caption,
    // template and tab are made now; the page window waits until the page is activated.
    if (m_hWnd) {
        pPage->LoadCaption(m_hInstance);
        pPage->PrepareTemplate(m_hInstance);
        RebuildTabs();
    }
}

void CPropertySheet::RemovePage(CPropertyPage* pPage) {
    int index = GetPageIndex(pPage);
    if (index >= 0)
        RemovePage(index);
}

void CPropertySheet::RemovePage(int nPage) {
    if (nPage < 0 || nPage >= GetPageCount())
        return;
    CPropertyPage* page = m_pages[static_cast<std::size_t>(nPage)];
    // The neighbour must be activated while both pages are still in the list, since ActivatePage
    // works with indexes and hides the old page. The following page is preferred, the preceding
    // one is used at the end of the list.
    if (m_hWnd && nPage == m_nCurPage) {
        // Another page takes its place first, without asking the one that goes.
        int other = nPage + 1 < GetPageCount() ? nPage + 1 : nPage - 1;
        if (other < 0 || !ActivatePage(other, 0, true))
            m_nCurPage = -1;
    }
    if (page->m_hWnd)
        page->DestroyWindow();
    page->m_pSheet = nullptr;
    page->m_bFirstSetActive = true;
    m_pages.erase(m_pages.begin() + nPage);
    m_psh.nPages = static_cast<UINT>(m_pages.size());
    // Later pages have moved down by one. Removing page 1 of three while it is current first
    // activates page 2, which then becomes index 1 here.
    if (m_nCurPage > nPage)
        --m_nCurPage;
    if (static_cast<int>(m_psh.nStartPage) >= GetPageCount())
        m_psh.nStartPage = 0;
    if (m_hWnd)
        RebuildTabs();
}

int CPropertySheet::GetPageCount() const {
    return static_cast<int>(m_pages.size());
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const {
    if (nPage < 0 || nPage >= GetPageCount())
        return nullptr;
    return m_pages[static_cast<std::size_t>(nPage)];
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), pPage);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return GetPage(GetActiveIndex());
}

int CPropertySheet::GetActiveIndex() const {
    // Without a window there is no current page yet, so the page that DoModal would start with is
    // reported.
    return m_hWnd ? m_nCurPage : static_cast<int>(m_psh.nStartPage);
}

BOOL CPropertySheet::SetActivePage(int nPage) {
    if (nPage < 0 || nPage >= GetPageCount())
        return FALSE;
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(nPage);
        return TRUE;
    }
    return ActivatePage(nPage, 0, false);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) {
    // A page that is not in this sheet gives index -1, which the other overload turns into FALSE.
    return SetActivePage(GetPageIndex(pPage));
}

// ---- caption and modes ---------------------------------------------------------------------------------------

void CPropertySheet::SetTitle(LPCTSTR lpszText, UINT nStyle) {
    m_strCaption = lpszText;
    if (nStyle & PSH_PROPTITLE)
        m_strCaption += " Properties";
    m_psh.pszCaption = m_strCaption;
    if (m_hWnd)
        SetWindowText(m_strCaption);
}

void CPropertySheet::SetWizardMode() {
    m_psh.dwFlags |= PSH_WIZARD;
}

void CPropertySheet::SetWizardButtons(DWORD dwFlags) {
    // The flags are stored even before the window exists; OnInitDialog applies them once the
    // buttons are there.
    m_dwWizButtons = dwFlags;
    if (m_hWnd && IsWizard())
        UpdateWizardButtons();
}

void CPropertySheet::PressButton(int nButton) {
    // The position in this table is the PSBTN_ number of the button, so the order must not change:
    // 1 gives Next, 5 gives Cancel.
    static const int ids[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL};
    if (!m_hWnd || nButton < 0 || nButton >= static_cast<int>(sizeof ids / sizeof ids[0]))
        return;
    int id = ids[nButton];
    // Posted rather than sent, so a page can press a button from inside a hook and the handler
    // runs only after that hook has returned.
    PostMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Button(id)));
}

// ---- running -------------------------------------------------------------------------------------------------

INT_PTR CPropertySheet::DoModal() {
    // A sheet that is already open or has no pages cannot run.
    if (m_hWnd || m_pages.empty())
        return -1;
    m_hInstance = AfxGetResourceHandle();
    std::string faceName = "MS Sans Serif";
    WORD pointSize = 8;
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        CPropertyPage* page = m_pages[i];
        page->LoadCaption(m_hInstance);
        // All templates are prepared before any window exists, so a failure here needs no cleanup.
        if (!page->PrepareTemplate(m_hInstance))
            return -1;
        // The first page's font becomes the sheet's font, which sets the dialog units for the
        // whole layout. The defaults above stay in force if that template names none.
        if (i == 0) {
            telvio::resources::DialogTemplate parsed;
            if (telvio::resources::ParseDialogTemplate(page->m_template.data(),
                                                       static_cast<DWORD>(page->m_template.size()), parsed) &&
                parsed.hasFont) {
                faceName = parsed.faceName;
                pointSize = parsed.pointSize;
            }
        }
    }

    // Takes charge of the parent for the modal run; the finish step below gives it back through
    // Restore.
    telvio::mfc::ModalOwner owner(m_pParentWnd);
    // Shared ending for the normal and the exception path. It also resets the page state, so that
    // the same sheet object can be run again.
    auto finish = [&] {
        m_bRunningModal = false;
        // Enabled and active again before the sheet hides, so the hiding hands the activation to no other window.
        owner.Restore(m_hWnd);
        if (m_hWnd)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
        if (m_hWnd)
            DestroyWindow();
        m_nCurPage = -1;
        for (CPropertyPage* page : m_pages)
            page->m_bFirstSetActive = true;
    };

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_CLIPCHILDREN;
    std::vector<WORD> sheetTemplate = SheetTemplate(style, faceName, pointSize);
    // These must be set before the dialog is created, because OnInitDialog and the page hooks it
    // calls may already call EndDialog. IDCANCEL is the result if the loop ends without it.
    m_bRunningModal = true;
    m_bEndRequested = false;
    m_nEndResult = IDCANCEL;
    int result = -1;
    try {
        if (telvio::mfc::CreateFrameworkDialog(
                this, m_hInstance, reinterpret_cast<LPCDLGTEMPLATE>(sheetTemplate.data()), owner.Get(), &InitSheet)) {
            if (m_nCurPage < 0)
                result = -1; // no page could be shown
            else if (m_bEndRequested)
                result = m_nEndResult;
            else if (!telvio::user::SomeoneSeesWindows()) {
                telvio::user::TellUnseenDialog(telvio::mfc::WindowTitle(m_hWnd).c_str());
                result = IDCANCEL;
            } else {
                // The sheet was created without WS_VISIBLE; this flag has the loop show it once
                // the message queue is empty, with sizing and centring already done.
                RunModalLoop(MLF_SHOWONIDLE);
                result = m_nEndResult;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return result;
}

void CPropertySheet::EndDialog(int nEndID) {
    // Only records the result and stops the loop. The window is hidden here but destroyed by
    // DoModal, so a handler that calls this still has a valid window when it returns.
    if (m_bRunningModal) {
        m_bEndRequested = true;
        m_nEndResult = nEndID;
        EndModalLoop(nEndID);
    }
    if (m_hWnd)
        ::ShowWindow(m_hWnd, SW_HIDE);
}

HWND CPropertySheet::CreateButton(int id, LPCSTR text, const RECT& rect, DWORD extraStyle) {
    HWND button = ::CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extraStyle, rect.left,
                                    rect.top, rect.right - rect.left, rect.bottom - rect.top, m_hWnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_hInstance, nullptr);
    // A new control starts with the system font, so it is given the sheet's font to match the
    // pages.
    if (button)
        ::SendMessageA(button, WM_SETFONT, static_cast<WPARAM>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)), FALSE);
    return button;
}

BOOL CPropertySheet::OnInitDialog() {
    SetWindowText(m_strCaption);
    const int margin = Dlu(m_hWnd, kMargin, false);
    const int marginY = Dlu(m_hWnd, kMargin, true);
    const int gap = Dlu(m_hWnd, kGap, false);
    const int buttonW = Dlu(m_hWnd, kButtonWidth, false);
    const int buttonH = Dlu(m_hWnd, kButtonHeight, true);
    // A wizard has no tabs, so its page area moves up by the height of the tab row.
    const int tabH = IsWizard() ? 0 : Dlu(m_hWnd, kTabHeight, true);

    // The page area takes the greatest width and the greatest height over all pages, which may
    // come from different pages. Template sizes are in dialog units and are mapped with the
    // sheet's own font.
    SIZE largest{0, 0};
    for (CPropertyPage* page : m_pages) {
        RECT r{0, 0, page->m_templateSize.cx, page->m_templateSize.cy};
        ::MapDialogRect(m_hWnd, &r);
        largest.cx = std::max(largest.cx, r.right);
        largest.cy = std::max(largest.cy, r.bottom);
    }
    m_rcPage = {margin, marginY + tabH, margin + largest.cx, marginY + tabH + largest.cy};

    struct Planned {
        int id;
        const char* text;
    };
    std::vector<Planned> buttons;
    if (IsWizard())
        buttons = {{ID_WIZBACK, "< &Back"}, {ID_WIZNEXT, "&Next >"}, {IDCANCEL, "Cancel"}};
    else if (m_psh.dwFlags & PSH_NOAPPLYNOW)
        buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    else
        buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {ID_APPLY_NOW, "&Apply"}};
    // Every button but the last is followed by a gap: three buttons of 75 with a gap of 6 take 3 *
    // 81 - 6 = 237 pixels.
    const int rowWidth = static_cast<int>(buttons.size()) * (buttonW + gap) - gap;
    // The wider of page and button row decides. With margins of 10 and a row of 237, a page of 200
    // gives max(220, 257) = 257 and the row starts at 10; a page of 400 gives 420 and the row
    // starts at 173, flush right.
    const int clientW = std::max<int>(m_rcPage.right + margin, rowWidth + 2 * margin);
    const int buttonTop = m_rcPage.bottom + marginY;
    const int clientH = buttonTop + buttonH + marginY;
    int x = clientW - margin - rowWidth;
    for (const Planned& b : buttons) {
        RECT r{x, buttonTop, x + buttonW, buttonTop + buttonH};
        CreateButton(b.id, b.text, r, b.id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        // Finish shares Next's place and shows instead of it.
        if (b.id == ID_WIZNEXT)
            ::ShowWindow(CreateButton(ID_WIZFINISH, "Finish", r), SW_HIDE);
        x += buttonW + gap;
    }

    // Grows the wanted client area by the caption and borders. The left and top edges may become
    // negative, hence the differences used as width and height.
    RECT frame{0, 0, clientW, clientH};
    ::AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindow();

    // Needs m_rcPage and must come before a page is activated, as activation repaints the tabs.
    RebuildTabs();
    if (IsWizard())
        UpdateWizardButtons();
    else
        UpdateApplyButton();

    int start = static_cast<int>(m_psh.nStartPage);
    if (start >= GetPageCount())
        start = 0;
    if (!ActivatePage(start, 0, true)) {
        // The start page refused: the first page that accepts.
        for (int i = 0; i < GetPageCount() && m_nCurPage < 0; ++i)
            ActivatePage(i, 0, true);
    }
    // No page accepted, so there is nothing to show; DoModal sees the negative m_nCurPage and
    // returns -1.
    if (m_nCurPage < 0)
        EndDialog(-1);
    // FALSE tells the dialog code to leave the focus alone, as ActivatePage has dealt with it.
    return FALSE;
}

BOOL CPropertySheet::PreTranslateMessage(MSG* pMsg) {
    if (!m_hWnd || !pMsg)
        return FALSE;
    if (CWnd::PreTranslateMessage(pMsg))
        return TRUE;
    // Only messages from the keyboard range up to the mouse range go to the dialog navigation.
    // Using the sheet's window there lets Tab run through page controls and buttons alike, since
    // pages are control parents.
    if (pMsg->message < WM_KEYFIRST || pMsg->message > WM_MOUSELAST)
        return FALSE;
    return ::IsDialogMessageA(m_hWnd, pMsg);
}

// ---- page changes --------------------------------------------------------------------------------------------

bool CPropertySheet::CreatePage(CPropertyPage* page) {
    if (page->m_hWnd)
        return true;
    // Normally prepared by DoModal or AddPage; this second try covers a page whose copy is still
    // empty.
    if (page->m_template.empty() && !page->PrepareTemplate(m_hInstance))
        return false;
    // Creating the window fills the controls, so the first OnSetActive must not do it again.
    page->m_bFirstSetActive = true;
    if (!page->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(page->m_template.data()), this))
        return false;
    ::SetWindowPos(page->m_hWnd, HWND_TOP, m_rcPage.left, m_rcPage.top, m_rcPage.right - m_rcPage.left,
                   m_rcPage.bottom - m_rcPage.top, SWP_NOACTIVATE | SWP_HIDEWINDOW);
    return true;
}

// Makes the page at index current. A direction of 1 or -1 skips pages that refuse to be entered,
// going on that way to the end of the list; 0 tries just the one page. With leaveChecked the old
// page is not asked, because the caller has done so or it has no say. On failure the old page
// stays visible and current.
BOOL CPropertySheet::ActivatePage(int index, int direction, bool leaveChecked) {
    CPropertyPage* old = GetPage(m_nCurPage);
    if (old && index == m_nCurPage)
        return TRUE;
    if (old && !leaveChecked && !old->OnKillActive())
        return FALSE;
    HWND focus = ::GetFocus();
    // The focus moves into the new page only if it was in the old page, on the sheet itself or
    // nowhere. A user working with the tabs or buttons keeps it there.
    const bool focusInOld = !focus || focus == m_hWnd || (old && old->m_hWnd && ::IsChild(old->m_hWnd, focus));
    for (; index >= 0 && index < GetPageCount(); index += direction) {
        CPropertyPage* page = GetPage(index);
        if (!CreatePage(page))
            return FALSE;
        // The old page is hidden only after the new one has accepted, so a refusal leaves the
        // display as it was.
        if (page->OnSetActive()) {
            if (old && old != page && old->m_hWnd)
                ::ShowWindow(old->m_hWnd, SW_HIDE);
            ::ShowWindow(page->m_hWnd, SW_SHOW);
            m_nCurPage = index;
            if (focusInOld) {
                HWND first = ::GetNextDlgTabItem(page->m_hWnd, nullptr, FALSE);
                ::SetFocus(first ? first : m_hWnd);
            }
            // Tabs are drawn by their owner and their look depends on m_nCurPage, so they must be
            // repainted after it changes.
            for (int i = 0; i < GetPageCount(); ++i)
                if (HWND tab = ::GetDlgItem(m_hWnd, AFX_IDC_TAB_FIRST + i))
                    ::InvalidateRect(tab, nullptr, TRUE);
            return TRUE;
        }
        if (direction == 0)
            break;
    }
    return FALSE;
}

int CPropertySheet::IndexOfTemplate(LRESULT templateId) const {
    for (int i = 0; i < GetPageCount(); ++i) {
        LPCTSTR name = m_pages[static_cast<std::size_t>(i)]->m_lpszTemplateName;
        // A template given by a string name has no number to compare, so such a page cannot be
        // reached through this lookup.
        if (IS_INTRESOURCE(name) && static_cast<LRESULT>(reinterpret_cast<ULONG_PTR>(name)) == templateId)
            return i;
    }
    return -1;
}

// Takes over the active page's data, then applies the pages in order. The first refusal stops the
// run and brings that page to the front, but pages before it have already applied their changes.
bool CPropertySheet::ApplyChanges() {
    CPropertyPage* active = GetPage(m_nCurPage);
    if (active && !active->OnKillActive())
        return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = GetPage(i);
        // A page without a window was never shown, so the user cannot have changed anything on it.
        if (!page->m_hWnd)
            continue;
        if (!page->OnApply()) {
            ActivatePage(i, 0, true);
            return false;
        }
    }
    // Cleared only when every page has applied; after a refusal all marks remain and Apply stays
    // enabled.
    for (CPropertyPage* page : m_pages)
        page->m_bModified = FALSE;
    UpdateApplyButton();
    return true;
}

// ---- buttons -------------------------------------------------------------------------------------------------

HWND CPropertySheet::Button(int id) const {
    return m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
}

bool CPropertySheet::IsButtonUsable(int id) const {
    HWND button = Button(id);
    // The handlers test this because a command can arrive without a click: PressButton posts one
    // whatever the state of the button.
    return button && ::IsWindowVisible(button) && ::IsWindowEnabled(button);
}

void CPropertySheet::UpdateApplyButton() {
    HWND apply = Button(ID_APPLY_NOW);
    // Wizards and sheets with PSH_NOAPPLYNOW have no such button.
    if (!apply)
        return;
    bool modified = std::any_of(m_pages.begin(), m_pages.end(), [](CPropertyPage* p) { return p->m_bModified; });
    // A disabled button cannot keep the focus: the keys would reach no window.
    if (!modified && ::GetFocus() == apply)
        ::SetFocus(Button(IDOK));
    ::EnableWindow(apply, modified);
}

void CPropertySheet::UpdateWizardButtons() {
    const DWORD flags = m_dwWizButtons;
    // PSWIZB_DISABLEDFINISH also swaps Next for Finish but leaves it greyed, as only PSWIZB_FINISH
    // enables it. The default button follows the swap, so Enter presses the one on view.
    const bool finishShown = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    if (HWND back = Button(ID_WIZBACK))
        ::EnableWindow(back, (flags & PSWIZB_BACK) != 0);
    if (HWND next = Button(ID_WIZNEXT)) {
        ::EnableWindow(next, (flags & PSWIZB_NEXT) != 0);
        ::ShowWindow(next, finishShown ? SW_HIDE : SW_SHOW);
    }
    if (HWND finish = Button(ID_WIZFINISH)) {
        ::EnableWindow(finish, (flags & PSWIZB_FINISH) != 0);
        ::ShowWindow(finish, finishShown ? SW_SHOW : SW_HIDE);
    }
    ::SendMessageA(m_hWnd, DM_SETDEFID, finishShown ? ID_WIZFINISH : ID_WIZNEXT, 0);
}

void CPropertySheet::RebuildTabs() {
    // Tab IDs run without gaps from AFX_IDC_TAB_FIRST, so the first missing one ends the old row.
    // The tabs are built anew because IDs follow the page order, which an added or removed page
    // changes.
    for (int id = AFX_IDC_TAB_FIRST; id <= AFX_IDC_TAB_LAST; ++id) {
        HWND tab = ::GetDlgItem(m_hWnd, id);
        if (!tab)
            break;
        ::DestroyWindow(tab);
    }
    if (IsWizard())
        return;
    const int tabW = Dlu(m_hWnd, kTabWidth, false);
    const int top = m_rcPage.top - Dlu(m_hWnd, kTabHeight, true);
    // Pages beyond the ID range get no tab. With the page area at 10 and tabs 84 wide, tab 1 runs
    // from 94 to 178.
    for (int i = 0; i < GetPageCount() && AFX_IDC_TAB_FIRST + i <= AFX_IDC_TAB_LAST; ++i) {
        RECT r{m_rcPage.left + i * tabW, top, m_rcPage.left + (i + 1) * tabW, m_rcPage.top};
        CreateButton(AFX_IDC_TAB_FIRST + i, m_pages[static_cast<std::size_t>(i)]->m_strCaption, r, BS_OWNERDRAW);
    }
}

void CPropertySheet::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct) {
    if (nIDCtl < AFX_IDC_TAB_FIRST || nIDCtl > AFX_IDC_TAB_LAST || !lpDrawItemStruct) {
        CWnd::OnDrawItem(nIDCtl, lpDrawItemStruct);
        return;
    }
    // The active tab stands out in the window colour, joined to its page; the others are button-coloured.
    const bool active = nIDCtl - AFX_IDC_TAB_FIRST == m_nCurPage;
    HDC dc = lpDrawItemStruct->hDC;
    RECT r = lpDrawItemStruct->rcItem;
    ::FillRect(dc, &r, ::GetSysColorBrush(active ? COLOR_WINDOW : COLOR_BTNFACE));
    HBRUSH frame = ::GetSysColorBrush(COLOR_BTNSHADOW);
    RECT edges[] = {{r.left, r.top, r.right, r.top + 1},
                    {r.left, r.top, r.left + 1, r.bottom},
                    {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& e : edges)
        ::FillRect(dc, &e, frame);
    // Only inactive tabs get a bottom line; leaving it out opens the active tab towards its page.
    if (!active) {
        RECT bottom{r.left, r.bottom - 1, r.right, r.bottom};
        ::FillRect(dc, &bottom, frame);
    }
    // Captions longer than 127 characters are cut, the last byte being the terminator.
    char text[128] = {};
    ::GetWindowTextA(lpDrawItemStruct->hwndItem, text, sizeof text);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    ::DrawTextA(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CPropertySheet::OnOKButton() {
    // A wizard has no OK button, but the command can still come in, for instance through
    // PressButton.
    if (IsWizard())
        return;
    if (ApplyChanges())
        EndDialog(IDOK);
}

void CPropertySheet::OnCancelButton() {
    // A Cancel button that is disabled or hidden blocks the command, including the one the Escape
    // key sends; if there is no such button at all, cancelling goes on.
    if (!IsButtonUsable(IDCANCEL) && Button(IDCANCEL))
        return;
    CPropertyPage* active = GetPage(m_nCurPage);
    if (active && !active->OnQueryCancel())
        return;
    // Only pages that were created have something to reset.
    for (CPropertyPage* page : m_pages)
        if (page->m_hWnd)
            page->OnReset();
    EndDialog(IDCANCEL);
}

void CPropertySheet::OnApplyButton() {
    if (IsButtonUsable(ID_APPLY_NOW))
        ApplyChanges();
}

void CPropertySheet::OnBackButton() {
    CPropertyPage* active = GetPage(m_nCurPage);
    if (!IsWizard() || !active || !IsButtonUsable(ID_WIZBACK))
        return;
    LRESULT next = active->OnWizardBack();
    // The page answers -1 to stay, 0 for the neighbouring page, or the template ID of the page to
    // go to.
    if (next == -1)
        return;
    int target = next == 0 ? m_nCurPage - 1 : IndexOfTemplate(next);
    // The target is checked before OnKillActive, so the page's data is not taken over for a move
    // that cannot happen. From page 2 an answer of 0 gives target 1, and if page 1 refuses, page 0
    // is tried.
    if (target < 0 || !active->OnKillActive())
        return;
    ActivatePage(target, -1, true);
}

void CPropertySheet::OnNextButton() {
    CPropertyPage* active = GetPage(m_nCurPage);
    if (!IsWizard() || !active || !IsButtonUsable(ID_WIZNEXT))
        return;
    LRESULT next = active->OnWizardNext();
    if (next == -1)
        return;
    int target = next == 0 ? m_nCurPage + 1 : IndexOfTemplate(next);
    // On the last page an answer of 0 gives a target equal to the page count, and nothing happens.
    // Otherwise pages that refuse are skipped forwards.
    if (target < 0 || target >= GetPageCount() || !active->OnKillActive())
        return;
    ActivatePage(target, 1, true);
}

void CPropertySheet::OnFinishButton() {
    CPropertyPage* active = GetPage(m_nCurPage);
    if (!IsWizard() || !active || !IsButtonUsable(ID_WIZFINISH))
        return;
    // The last page keeps what was entered on it.
    if (!active->OnKillActive() || !active->OnWizardFinish())
        return;
    // DoModal returns ID_WIZFINISH, not IDOK, for a completed wizard.
    EndDialog(ID_WIZFINISH);
}

void CPropertySheet::OnTab(UINT nID) {
    // Goes through SetActivePage so that the page being left is asked first; if it refuses, the
    // selection stays.
    SetActivePage(static_cast<int>(nID) - AFX_IDC_TAB_FIRST);
}
