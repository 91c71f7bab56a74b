// The main window of the program, in which live TV, a played file or the channel-preview mosaic is shown: a
// skinned frame from the look library (or an ordinary sizing frame when the skin is off or the window is too
// small), a rounded region, the video rectangle handed to the video device, the aspect-keeping sizing and full
// screen on one display or on all of them. It sends through its own dispatcher, hears the controller's and
// keeps its position under "VideoWindow".
#pragma once

#include <afx.h>

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "messaging/VideoWndMessages.h"
#include "registry/AutoPositionSize.h"
#include "registry/RegistryPersistence.h"
#include "uikit/ToolTipEx.h"
#include "videownd/VideoWndDockingZone.h"

#include "mfc/CRect.h"
#include "mfc/CRgn.h"
#include "mfc/CWnd.h"

#include <map>
#include <memory>

class CImage;
class CMessage;
class CMMenu;
class CQuorvelCtrlEx;
class CPIPWnd;
class CTVPreview;

class CVideoWnd : public CWnd, public CDispatcher, public CReceiver, public CAutoPositionSize {
public:
    // Window sizes below both of these at once lose the skinned frame.
    static constexpr int kBorderMinWidth = 280;
    static constexpr int kBorderMinHeight = 210;
    // Requested sizes below either of these are ignored.
    static constexpr int kMinRequestedSize = 100;
    static constexpr UINT kPreviewCloseButtonId = 1253;
    static constexpr int kContextMenuId = 1;
    // The context menu's items.
    static constexpr int kItemHalfSize = 0;
    static constexpr int kItemNativeSize = 1;
    static constexpr int kItemDoubleSize = 2;
    static constexpr int kItemShowRemote = 3;
    static constexpr int kItemHideRemote = 4;
    static constexpr int kItemReset = 5;
    static constexpr int kItemFront = 6;
    static constexpr UINT_PTR kToolTipTimer = 1;
    static constexpr UINT_PTR kRubberBandTimer = 2;
    // Smallest selections a zoom and a crop take.
    static constexpr int kMinZoomSize = 10;
    static constexpr int kMinCropSize = 100;

    // osFamily: 0 Windows 95, 1 Windows 98, 2 NT family. dispatcher (may be null): the controller's, which the
    // window listens to. Throws CVideoWndException when the window cannot be made, and the look library's
    // exception when the skin is incomplete.
    CVideoWnd(CWnd* pParent, CDispatcher* pDispatcher, int nOSFamily, bool bFirstDisplay, bool bSpanning);
    ~CVideoWnd() override;
    CVideoWnd(const CVideoWnd&) = delete;
    CVideoWnd& operator=(const CVideoWnd&) = delete;

    BOOL PreTranslateMessage(MSG* pMsg) override;
    void Receive(CMessage* message) override;

    // The skin: bitmaps, measures and colour of the current look library.
    void SetLooks();
    // Skinned frame (true) or sizing frame; false when nothing changed.
    bool SetGraphicBorder(bool bOn);
    void SetRoundCorners(int cx, int cy);
    void RecalculateRegion();
    void ResizeInnerTile();
    void ResizeVideo();
    void ComputeDockingZones();
    // The zone under a screen point; 0 when none.
    int FindDockingZone(CPoint point) const;
    void ProcessDockingMsg(CVideoWndDockingMsg& msg);
    // The context menu's remote items: hide (4) and front (6) while the remote is shown, show (3) otherwise.
    void SetRemoteMenuItems(bool bShown);
    void CreateContextMenu();

    // A window rectangle (screen coordinates) to the video rectangle it holds (client coordinates), and back.
    CRect WindowToVideo(const CRect& window);
    CRect VideoToWindow(const CRect& video);

    void SetVideoWindowSize(int width, int height, bool bKeepCropOrigin);
    void MoveRectInWorkArea(CRect& rect);
    // The rectangle of the display the window belongs to: the whole monitor or its work area.
    void GetMonitorRect(CRect& rect, bool bWholeMonitor);
    void SwitchFullScreen();
    void SetFullScreen();
    void SetNormalScreen();
    void ResetFullScreen();
    void MemorizePositionSize();

    // Called by the controller.
    void RemoveResetFromMenu();
    void EnablePIP(bool bShow);

    float GetAspectRatio() const { return m_aspectRatio; }
    bool IsAspectRatio() const { return m_isAspectRatio; }
    bool GetUseVideoBorder() const { return m_useVideoBorder; }
    bool GetFullScreenOnAllDisplays() const { return m_fullScreenOnAllDisplays && m_bSpanningSupported; }

    // The rectangle of the shown video, client coordinates.
    const CRect& GetVideoRect() const { return m_rcVideo; }
    const CRect& GetWindowRectangle() const { return m_rcWindow; }
    const CRect& GetInnerTileRect() const { return m_rcInnerTile; }
    const CRect& GetClientRectangle() const { return m_rcClient; }
    bool IsFullScreen() const { return m_bFullScreen; }
    bool IsGraphicBorderShown() const { return m_bGraphicBorder; }
    int GetLastHitTest() const { return m_nLastHitTest; }
    bool IsDualHeadGeometryFound() const { return m_bDualHeadFound; }
    int GetBandWidth() const { return m_nBandWidth; }
    int GetHitBorder() const { return m_nHitBorder; }
    int GetInnerMargin() const { return m_nInnerMargin; }
    int GetCornerSize() const { return m_nCornerSize; }
    COLORREF GetFillColour() const { return m_crFill; }
    int GetDockedZone() const { return m_nDockedZone; }
    int GetHighlightedZone() const { return m_nHighlightedZone; }
    int GetDockingBand() const { return m_nDockingBand; }
    int GetProgressBarSide() const { return m_nProgressBarSide; }
    const std::map<int, CRect>& GetDockingZones() const { return m_dockingZones; }
    eVideoWndDockingZone GetLastDockingZone() const { return m_lastDockingZone; }
    CMMenu* GetContextMenu() const { return m_contextMenu.get(); }
    bool IsTracking() const { return m_bTracking; }
    int GetResetItemId() const { return m_nResetItemId; }
    bool IsAspectChangedByCrop() const { return m_bAspectChangedByCrop; }
    float GetSavedAspectRatio() const { return m_fSavedAspectRatio; }
    bool IsLiveVideo() const { return !m_bTVPreviewShown && !m_bFilePlaying && !m_bTimeShiftActive; }
    // Shows the size or the playing file's information at the cursor for 3 s, or hides it.
    void ShowVideoSizeTooltip(bool bShow);
    void InitVideoSizeTooltip();
    bool IsToolTipActive() const { return m_bToolTipActive; }
    bool IsFilePlaying() const { return m_bFilePlaying; }
    bool IsTimeShiftActive() const { return m_bTimeShiftActive; }
    bool IsTVPreviewShown() const { return m_bTVPreviewShown; }
    bool IsPIPShown() const { return m_bPIPShown; }
    CWnd* GetPIPWindow() const;
    const CString& GetFileInformationText() const { return m_strFileInformation; }
    CWnd* GetPreviewCloseButton() const;
    // The playing file's information as the tooltip shows it; empty when the controller does not answer.
    CString BuildFileInformation();

protected:
    afx_msg void OnPaint() override;
    // What OnPaint paints; throws CVideoWndException when a painting context cannot be made.
    void PaintWindow();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) override;
    afx_msg LRESULT OnNcHitTest(CPoint point) override;
    afx_msg void OnWindowPosChanging(WINDOWPOS* lpwndpos) override;
    afx_msg void OnWindowPosChanged(WINDOWPOS* lpwndpos) override;
    afx_msg void OnSize(UINT nType, int cx, int cy) override;
    afx_msg void OnSizing(UINT fwSide, LPRECT pRect) override;
    afx_msg void OnMoving(UINT fwSide, LPRECT pRect) override;
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* lpMMI) override;
    afx_msg void OnExitSizeMove() override;
    afx_msg void OnDestroy() override;
    afx_msg void OnSetFocus(CWnd* pOldWnd) override;
    afx_msg void OnKillFocus(CWnd* pNewWnd) override;
    afx_msg void OnActivateApp(BOOL bActive, DWORD dwThreadID) override;
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam) override;
    afx_msg void OnLButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg void OnNcLButtonDblClk(UINT nHitTest, CPoint point) override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnRButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnRButtonDblClk(UINT nFlags, CPoint point) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) override;
    afx_msg void OnDropFiles(HDROP hDropInfo) override;
    afx_msg void OnClose() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    void OnPreviewCloseClick();
    DECLARE_EVENTSINK_MAP()
    DECLARE_MESSAGE_MAP()

private:
    // Reads the window's rectangles and lays the region, inner tile, docking zones and video out again.
    void LayOutFromWindow();
    // The border rule for a video of that size.
    bool BorderAllowed(int width, int height) const;
    bool TopmostCondition() const;
    // The display driver's head query; false when the driver does not answer.
    bool QueryDualHead(CRect& first, CRect& second, bool& bTwoHeads);
    bool QueryDriverMultiDisplay(bool& bActive);
    void DeflateDockedSide(CRect& rect, int amount) const { DeflateSide(rect, m_nDockedZone, amount); }
    static void DeflateSide(CRect& rect, int zone, int amount);
    void InvalidateZone(int zone);
    void PlacePIP();
    void SendTrackerOverlay();
    void StartRubberBand(CPoint point);
    void MovePlainWindow(CPoint point);
    // The zoom or crop undone: the controller shows the whole picture again, and a ratio that a crop set goes.
    void ResetCropPanZoom();
    void OnMenuSelection(int item);
    // The mosaic's own operations while the TV preview is shown.
    void PreviewScroll(int rows);
    void PreviewClick(CPoint point, bool bDouble);
    void EndTVPreview();
    void PlacePreviewCloseButton();
    void SendMessageToDispatcher(CMessage* message);
    static int ReadPlacement(UINT id);
    static COLORREF ReadColour(UINT id);

    std::unique_ptr<CRgn> m_windowRegion;
    CRect m_rcWindow;
    CRect m_rcClient;
    CRect m_rcInnerTile;
    CRect m_rcVideo{0, 0, 0, 0};
    CToolTipEx m_sizeToolTip;
    bool m_bToolTipActive = false;
    int m_nCornerSize = 0;
    int m_nInnerMargin = 0;
    int m_nHitBorder = 0;
    int m_nBandWidth = 1;
    COLORREF m_crFill = 0;
    int m_nDockingBand = 0;
    CSize m_dockedRemoteSize{0, 0};
    std::unique_ptr<CImage> m_outerSkin;
    std::unique_ptr<CImage> m_innerSkin;
    std::unique_ptr<CMMenu> m_contextMenu;
    bool m_bGraphicBorder = true;
    int m_nCornerWidth = 0;
    int m_nCornerHeight = 0;
    bool m_bFullScreen = false;
    bool m_bReapplyAspectAfterFullScreen = false;
    CRegistryPersistence<float> m_aspectRatio;
    CRegistryPersistence<bool> m_isAspectRatio;
    CRegistryPersistence<bool> m_showContentsWhileResizing;
    CRegistryPersistence<bool> m_showContentsWhileDragging;
    CRegistryPersistence<bool> m_useVideoBorder;
    CRegistryPersistence<bool> m_fullScreenOnAllDisplays;
    std::map<int, CRect> m_dockingZones;
    CRegistryPersistence<eVideoWndDockingZone> m_lastDockingZone;
    int m_nDockedZone = 0;
    int m_nHighlightedZone = 0;
    int m_nProgressBarSide = 3;
    std::unique_ptr<CQuorvelCtrlEx> m_previewCloseButton;
    CPoint m_rubberBandStart{0, 0};
    CRect m_rcRubberBand{0, 0, 0, 0};
    int m_nRubberBandTimer = 0;
    int m_nToolTipTimer = 0;
    int m_nRemoteItemId = 0;
    int m_nResetItemId = 0;
    int m_nFrontItemId = 0;
    bool m_bTracking = false;
    CPoint m_panPoint{0, 0};
    float m_fSavedAspectRatio = 1.333f;
    std::unique_ptr<CPIPWnd> m_pPIPWnd;
    bool m_bPIPShown = false;
    bool m_bTVPreviewShown = false;
    bool m_bMouseCaptured = false;
    CTVPreview* m_pTVPreview = nullptr; // the controller's
    bool m_bFrontToggle = false;
    bool m_bButtonDown = false;
    bool m_bFilePlaying = false;
    bool m_bTimeShiftActive = false;
    bool m_bAspectChangedByCrop = false;
    CString m_strFileInformation;
    bool m_bAspectReapplyForced = true;
    bool m_bDualHeadFound = false;
    bool m_bFirstDisplayMode;
    bool m_bSpanningSupported;
    bool m_bAlwaysOnTop = false;
    int m_nOSFamily;
    int m_nLastHitTest = HTCLIENT;
    // Set once the window has its skin and its place: sizes before that are the creation's own.
    bool m_bLaidOut = false;
};
