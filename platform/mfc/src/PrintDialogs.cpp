// The page-setup and print dialog classes over the common dialogs.
#include "mfc/CPageSetupDialog.h"
#include "mfc/CPrintDialog.h"

#include "mfc/CWnd.h"

#include <cstring>

namespace {

CString DeviceOf(HGLOBAL devNames) {
    if (!devNames)
        return CString();
    const auto* names = static_cast<const DEVNAMES*>(GlobalLock(devNames));
    if (!names)
        return CString();
    // The offset counts characters from the start of the structure, which are bytes in this ANSI
    // form. The name is copied into the CString before the unlock, as the pointer is not valid
    // after it.
    CString device(reinterpret_cast<const char*>(names) + names->wDeviceOffset);
    GlobalUnlock(devNames);
    return device;
}

HDC DcOf(HGLOBAL devNames) {
    const CString device = DeviceOf(devNames);
    // Without a chosen printer the name is empty and the result null. Otherwise each call makes a
    // new DC, which the caller deletes.
    return device.IsEmpty() ? nullptr : CreateDCA("WINSPOOL", device, nullptr, nullptr);
}

HWND OwnerOf(CWnd* parent) {
    return parent ? parent->GetSafeHwnd() : nullptr;
}

} // namespace

CPageSetupDialog::CPageSetupDialog(DWORD dwFlags, CWnd* pParentWnd) {
    // The zeroed handles let the dialog start from the default printer, and tell the destructor
    // that there is nothing to free.
    std::memset(&m_psd, 0, sizeof m_psd);
    m_psd.lStructSize = sizeof m_psd;
    m_psd.Flags = dwFlags;
    m_psd.hwndOwner = OwnerOf(pParentWnd);
}

CPageSetupDialog::~CPageSetupDialog() {
    // The common dialog allocates these two blocks and leaves them to its caller, so they live as
    // long as this object.
    if (m_psd.hDevNames)
        GlobalFree(m_psd.hDevNames);
    if (m_psd.hDevMode)
        GlobalFree(m_psd.hDevMode);
}

INT_PTR CPageSetupDialog::DoModal() {
    // A failure of the dialog looks the same as a cancel.
    return PageSetupDlg(&m_psd) ? IDOK : IDCANCEL;
}

HDC CPageSetupDialog::CreatePrinterDC() {
    return DcOf(m_psd.hDevNames);
}

void CPageSetupDialog::GetMargins(LPRECT lpRectMargins, LPRECT lpRectMinMargins) const {
    if (lpRectMargins)
        *lpRectMargins = m_psd.rtMargin;
    if (lpRectMinMargins)
        *lpRectMinMargins = m_psd.rtMinMargin;
}

CString CPageSetupDialog::GetDeviceName() const {
    return DeviceOf(m_psd.hDevNames);
}

CPrintDialog::CPrintDialog(BOOL bPrintSetupOnly, DWORD dwFlags, CWnd* pParentWnd) {
    std::memset(&m_pd, 0, sizeof m_pd);
    m_pd.lStructSize = sizeof m_pd;
    // A setup-only dialog asks for no DC; the full one gets it in hDC, and the destructor deletes
    // it.
    m_pd.Flags = dwFlags | (bPrintSetupOnly ? PD_PRINTSETUP : PD_RETURNDC);
    m_pd.hwndOwner = OwnerOf(pParentWnd);
    m_pd.nCopies = 1;
}

CPrintDialog::~CPrintDialog() {
    if (m_pd.hDevNames)
        GlobalFree(m_pd.hDevNames);
    if (m_pd.hDevMode)
        GlobalFree(m_pd.hDevMode);
    if (m_pd.hDC)
        DeleteDC(m_pd.hDC);
}

INT_PTR CPrintDialog::DoModal() {
    return PrintDlg(&m_pd) ? IDOK : IDCANCEL;
}

BOOL CPrintDialog::GetDefaults() {
    const DWORD flags = m_pd.Flags;
    // Fills in the default printer without showing a dialog and without making a DC. The flags are
    // put back afterwards so that a later DoModal still shows its own.
    m_pd.Flags = (flags | PD_RETURNDEFAULT) & ~PD_RETURNDC;
    const BOOL ok = PrintDlg(&m_pd);
    m_pd.Flags = flags;
    return ok;
}

HDC CPrintDialog::CreatePrinterDC() {
    return DcOf(m_pd.hDevNames);
}

CString CPrintDialog::GetDeviceName() const {
    return DeviceOf(m_pd.hDevNames);
}
