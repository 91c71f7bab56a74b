// The skinned dialog: a caption-less popup whose background is a tiled skin picture, with a rounded title bar
// painted in a colour gradient, optional close (1005) and context-help (1228) buttons, and rounded corners.
// The look (colours, fonts, pictures) is read from the look library once per process into class-wide values
// that every dialog and the panels' controls share, and read again on a new look.
#pragma once

#include <afx.h>

#include "threads/Win32CriticalSection.h"

#include "mfc/CBitmap.h"
#include "mfc/CDialog.h"
#include "mfc/CFont.h"
#include "mfc/CFontHolder.h"
#include "mfc/CPictureHolder.h"
#include "mfc/CRgn.h"

#include <memory>

class CImage;
class CQuorvelCtrlEx;

class CDialogEx : public CDialog {
    DECLARE_DYNAMIC(CDialogEx)

public:
    static constexpr UINT kCloseButtonId = 1005;
    static constexpr int kCornerSize = 32; // the round corners of the window's shape
    static constexpr UINT kHelpButtonId = 1228;

    // Template id 0 for dialogs created later with an explicit template (tool panels, the menu).
    CDialogEx(UINT nIDTemplate, CWnd* pParentWnd, bool bHelpButton, bool bCloseButton);
    ~CDialogEx() override;

    // Runs the dialog with the string library as the resource module, so its template comes from there.
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;

    // Loads the shared look when it is not loaded yet or when forced, then lays out this dialog's title bar.
    // A missing colour or size of the look library throws (values read before stay).
    void SetLooks(bool bForce);
    void SetAlwaysOnTop(bool bOnTop);
    void SetAppActive(int bActive);
    // Both non-zero: a rounded window region with corner ellipses of cx by cy; otherwise none.
    void SetRoundCorners(int cx, int cy);
    CString& GetTitle() { return m_strTitle; }
    CString TitleShown() const override { return m_strTitle.IsEmpty() ? CDialog::TitleShown() : m_strTitle; }
    const CRect& GetTitleRect() const { return m_rcTitle; }
    CQuorvelCtrlEx* GetCloseButton() const { return m_closeButton.get(); }
    CQuorvelCtrlEx* GetHelpButton() const { return m_helpButton.get(); }
    bool IsModal() const { return m_bModal; }

    // Handlers that subclasses bind to the Click events of their close and help buttons.
    afx_msg void OnClickClose();
    afx_msg LRESULT OnClickContextHelp();

    // The shared look: a custom resource of the current resource module ("RGBCOLOR", "FONTSIZE"); its data, or a
    // trace and CResourceManagerException when it is missing.
    static const BYTE* GetCustomResource(UINT id, LPCTSTR type);
    static COLORREF ReadColour(UINT id);
    static int ReadSize(UINT id);
    // The title gradient of width w and height h in colour c: plain in the right sixth, fading quadratically to
    // black towards the left.
    static void PaintTitleGradient(CDC* dc, int w, int h, COLORREF c);

    static int s_nInstances;
    static bool s_bLooksLoaded;
    static bool s_bAlwaysOnTop;
    static bool s_bContextHelpMode;
    static std::unique_ptr<CImage> s_background;
    static CFont s_titleFont;
    static COLORREF s_crTitleTextActive;
    static COLORREF s_crTitleTextInactive;
    static COLORREF s_crTitleInactive;
    static COLORREF s_crTitleActive;
    static CFontHolder s_buttonFont;
    static COLORREF s_crButtonText;
    static COLORREF s_crButtonTextAlt;
    static CFontHolder s_textFont;
    static COLORREF s_crText;
    static COLORREF s_crTextAlt;
    static CPictureHolder s_editPicture;

protected:
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange* pDX) override;

    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) override;
    afx_msg void OnDestroy() override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) override;
    afx_msg void OnPaint() override;
    afx_msg LRESULT OnNcHitTest(CPoint point) override;
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) override;
    using CDialog::OnDisplayChange;
    afx_msg LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnHelp(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnCommandHelp(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

    CRect m_rcTitle;
    CString m_strTitle;
    std::unique_ptr<CQuorvelCtrlEx> m_closeButton;
    std::unique_ptr<CQuorvelCtrlEx> m_helpButton;
    unsigned m_nInstance = 0;
    int m_bAppActive = 1;
    bool m_bHelpButton = false;
    bool m_bCloseButton = false;
    bool m_bModal = false;
    std::unique_ptr<CRgn> m_windowRegion;
    std::unique_ptr<CRgn> m_titleRegion;
    std::unique_ptr<CBitmap> m_bmpTitleInactive;
    std::unique_ptr<CBitmap> m_bmpTitleActive;
    CWin32CriticalSection m_lock;
    bool m_bActive = false;
    bool m_bPaintsTitle = false; // this window's paint draws the title (a derived one may draw none)
    bool m_bInitialised = false;

private:
    static void LoadSharedLook();
    void LayOutTitle();
    void PaintTitle(CDC* dc);
    LRESULT HelpUnderCursor(bool skipTransparent);
    HBRUSH FieldBrush(HWND field);
    void DropFieldBrush();

    // The look's field picture at the size of the dialog's key field, and the picture it was made from.
    HBRUSH m_fieldBrush = nullptr;
    CSize m_fieldBrushSize;
    LPPICTURE m_fieldBrushPicture = nullptr;
};
