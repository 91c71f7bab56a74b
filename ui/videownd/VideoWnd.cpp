#include "videownd/VideoWnd.h"

#include "uikit/MMenu.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "Image.h"

namespace {
const char kVideoWindowKey[] = "Software\\Vorkel\\Telvio\\VideoWindow";
}

BEGIN_MESSAGE_MAP(CVideoWnd, CWnd)
END_MESSAGE_MAP()

CVideoWnd::CVideoWnd(CWnd*, CDispatcher*, int nOSFamily, bool bFirstDisplay, bool bSpanning)
    : CAutoPositionSize(kVideoWindowKey, CRect(400, 200, 800, 600)),
      m_aspectRatio(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "AspectRatio", 1.333f),
      m_isAspectRatio(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "IsAspectRatio", true),
      m_showContentsWhileResizing(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey,
                                  "Show contents while resizing", false),
      m_showContentsWhileDragging(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey,
                                  "Show contents while dragging", true),
      m_useVideoBorder(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "Use Video Border", true),
      m_fullScreenOnAllDisplays(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey,
                                "Full Screen On All Displays", false),
      m_lastDockingZone(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "Last docking zone", kDockTop),
      m_bFirstDisplayMode(bFirstDisplay), m_bSpanningSupported(bSpanning), m_nOSFamily(nOSFamily) {}

CVideoWnd::~CVideoWnd() { RemoveFromAllDispatchers(); }

BOOL CVideoWnd::PreTranslateMessage(MSG* pMsg) { return CWnd::PreTranslateMessage(pMsg); }
void CVideoWnd::Receive(CMessage*) {}
void CVideoWnd::SetLooks() {}
bool CVideoWnd::SetGraphicBorder(bool) { return false; }
void CVideoWnd::SetRoundCorners(int, int) {}
void CVideoWnd::RecalculateRegion() {}
void CVideoWnd::ResizeInnerTile() {}
void CVideoWnd::ResizeVideo() {}
void CVideoWnd::ComputeDockingZones() {}
CRect CVideoWnd::WindowToVideo(const CRect& window) { return window; }
CRect CVideoWnd::VideoToWindow(const CRect& video) { return video; }
void CVideoWnd::SetVideoWindowSize(int, int, bool) {}
void CVideoWnd::MoveRectInWorkArea(CRect&) {}
void CVideoWnd::GetMonitorRect(CRect&, bool) {}
void CVideoWnd::SwitchFullScreen() {}
void CVideoWnd::SetFullScreen() {}
void CVideoWnd::SetNormalScreen() {}
void CVideoWnd::ResetFullScreen() {}
void CVideoWnd::MemorizePositionSize() {}
void CVideoWnd::RemoveResetFromMenu() {}
void CVideoWnd::EnablePIP(bool) {}
