/*
 * Implements the content of one property sheet tab or wizard step: a child dialog created from a
 * restyled copy of its template. PrepareTemplate makes that copy and LoadCaption the tab text;
 * afterwards the sheet calls the hooks below as the page is entered, left, applied or cancelled,
 * and those that return a value can stop the sheet from going on. Page and sheet hold raw pointers
 * to each other, and the link is cut when either is destroyed.
 */
#include "mfc/CPropertyPage.h"

#include "mfc/CPropertySheet.h"

#include "resources/winres.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

namespace {

// The memcpy lets a DWORD be read at any byte offset without alignment trouble.
DWORD ReadDword(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void WriteDword(BYTE* p, DWORD v) {
    std::memcpy(p, &v, sizeof v);
}

// A page is a control-parent child of the sheet whatever frame its template asks for.
constexpr DWORD kDroppedStyles = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | WS_DISABLED |
                                 DS_MODALFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD kAddedStyles = WS_CHILD | DS_CONTROL;
constexpr DWORD kDroppedExStyles = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_APPWINDOW;

} // namespace

CPropertyPage::CPropertyPage() = default;

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) : CDialog(nIDTemplate), m_nIDCaption(nIDCaption) {}

CPropertyPage::CPropertyPage(LPCTSTR lpszTemplateName, UINT nIDCaption)
    : CDialog(lpszTemplateName), m_nIDCaption(nIDCaption) {}

CPropertyPage::~CPropertyPage() {
    // The sheet lists its pages without owning them, so a dying page must take itself off that
    // list.
    if (m_pSheet)
        m_pSheet->RemovePage(this);
}

void CPropertyPage::Construct(UINT nIDTemplate, UINT nIDCaption) {
    SetTemplateName(MAKEINTRESOURCE(nIDTemplate));
    m_nIDHelp = nIDTemplate;
    m_nIDCaption = nIDCaption;
}

void CPropertyPage::Construct(LPCTSTR lpszTemplateName, UINT nIDCaption) {
    SetTemplateName(lpszTemplateName);
    m_nIDCaption = nIDCaption;
}

bool CPropertyPage::PrepareTemplate(HINSTANCE instance) {
    m_template.clear();
    DWORD size = 0;
    LPCDLGTEMPLATE found = telvio::resources::FindDialogTemplate(instance, m_lpszTemplateName, &size);
    telvio::resources::DialogTemplate parsed;
    if (!found || !telvio::resources::ParseDialogTemplate(found, size, parsed))
        return false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(found);
    // The styles are patched in a private copy, which must live until the sheet has created the
    // page from it.
    m_template.assign(bytes, bytes + size);
    BYTE* data = m_template.data();
    // An extended template begins with 8 bytes of version, signature and help ID, so its extended
    // style is at 8 and its style at 12. A plain one has the style at 0 and the extended style at
    // 4.
    std::size_t styleAt = parsed.extended ? 12 : 0;
    std::size_t exStyleAt = parsed.extended ? 8 : 4;
    WriteDword(data + styleAt, (ReadDword(data + styleAt) & ~kDroppedStyles) | kAddedStyles);
    WriteDword(data + exStyleAt, (ReadDword(data + exStyleAt) & ~kDroppedExStyles) | WS_EX_CONTROLPARENT);
    m_templateSize = {parsed.cx, parsed.cy};
    // The template's title is only a fallback for a page without a caption.
    if (m_strCaption.IsEmpty())
        m_strCaption = parsed.title.c_str();
    return true;
}

void CPropertyPage::LoadCaption(HINSTANCE instance) {
    if (m_nIDCaption == 0)
        return;
    std::string text;
    if (telvio::resources::LoadResourceString(instance, m_nIDCaption, text))
        m_strCaption = text.c_str();
}

void CPropertyPage::SetModified(BOOL bChanged) {
    m_bModified = bChanged;
    if (m_pSheet && m_pSheet->m_hWnd)
        m_pSheet->UpdateApplyButton();
}

BOOL CPropertyPage::OnSetActive() {
    // The first time, OnInitDialog has just shown the data.
    if (m_bFirstSetActive)
        m_bFirstSetActive = false;
    else
        UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive() {
    // FALSE from the data exchange, as when validation fails, keeps the user on this page.
    return UpdateData(TRUE);
}

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() {
    OnCancel();
}

BOOL CPropertyPage::OnQueryCancel() {
    return TRUE;
}

LRESULT CPropertyPage::OnWizardBack() {
    return 0;
}

LRESULT CPropertyPage::OnWizardNext() {
    return 0;
}

BOOL CPropertyPage::OnWizardFinish() {
    return TRUE;
}

// Empty on purpose for a page: ending the dialog is the sheet's business.
void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::PreTranslateMessage(MSG* pMsg) {
    return CWnd::PreTranslateMessage(pMsg);
}
