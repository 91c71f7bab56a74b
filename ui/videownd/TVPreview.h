// The channel-preview mosaic: while the preview is on, the video window shows a grid of still pictures, one per
// tuned channel. A worker tunes the channels in turn, grabs a still of each at its cell's size and asks the
// window to repaint that cell; a right click plays a cell live, a right double click switches to its channel.
//
// Threads: the user-interface thread makes every call but Task; the worker tunes and grabs. The state lock
// guards the layout, the indexes, the channel sequences and the thumbnails and is held only briefly, never over a
// grab, so painting never waits for the tuner. The device lock makes one thread at a time the device's user: the
// worker over one refresh, the user-interface thread over a click, a scroll or a resize, each of which pauses
// the worker first. Neither lock is held while dispatching. A wait made inside a delivery (a close request,
// Deactivate) is bounded: a worker that has not ended by then ends on its own at its next pass, without touching
// the device again, and is joined by the next Activate, Deactivate or the destructor.
//
// Destruction: only the user-interface thread destroys the preview, which joins the worker without a time limit
// first (Activate returns once the worker runs its task, so a destruction never meets a worker still starting); the
// playback device, the video window and the channel list (not owned) must outlive it, and the video window must have
// been told that the preview ended (it keeps a pointer while the preview is shown).
#pragma once

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "threads/MFCThread.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32CriticalSection.h"
#include "threads/Win32Event.h"
#include "threads/Win32Mutex.h"

#include <afx.h>

#include "mfc/CBitmap.h"
#include "mfc/CRect.h"

#include <array>
#include <functional>
#include <vector>

class CChannel;
class CChannelList;
class CDC;
class CMessage;
class CVideoPlaybackDevice;
class CVideoWnd;

class CTVPreview : public CMFCThread, public CDispatcher, public CReceiver {
public:
    static constexpr int kMaxCells = 36;
    static constexpr int kMaxGrid = 6;
    static constexpr int kInitialGap = 3;
    // The placeholder picture of the program's own resources.
    static constexpr UINT kPlaceholderBitmap = 148;
    static constexpr COLORREF kLabelColour = RGB(50, 255, 50);
    // How long a close inside a delivery waits for the worker.
    static constexpr DWORD kStopTimeout = 2000;

    // The grid for an area, a source picture and the channel counts.
    struct Layout {
        int columns = 0;
        int rows = 0;
        int cellWidth = 0;
        int cellHeight = 0;
        int horizontalGap = kInitialGap;
        int verticalGap = kInitialGap;
    };
    // area: width x height of the video area; source: the picture's native size (0 takes 4:3); channels: tuned
    // and accessible channels; favorites: those of them that are favourites.
    static Layout ComputeLayout(int areaWidth, int areaHeight, int sourceWidth, int sourceHeight, int channels,
                                int favorites, bool favoritesOnly);

    // Registers its receiver on the controller's dispatcher.
    CTVPreview(CDispatcher* pDispatcher, CVideoPlaybackDevice* pDevice, CVideoWnd* pVideoWnd,
               CChannelList* pChannelList, bool bShowProgramNumbers);
    ~CTVPreview() override;
    CTVPreview(const CTVPreview&) = delete;
    CTVPreview& operator=(const CTVPreview&) = delete;

    void Activate(bool bFavoritesOnly);
    void Deactivate();
    void Click(int x, int y);
    void DoubleClick(int x, int y);
    void ScrollUp(int rows);
    void ScrollDown(int rows);
    void ResizeVideo();
    void RefreshThumbnails(CDC* pDC, const CRect& paint);

    void Receive(CMessage* message) override;
    DWORD Task() override;

    // State, read under the lock.
    int GetColumns();
    int GetRows();
    int GetCellCount();
    CSize GetCellSize();
    int GetFirstVisible();
    int GetLastVisible();
    int GetLiveCell();
    bool IsFavoritesOnly();
    bool IsWorkerRunning();
    // The channel numbers of the preview channels and of the visible ones.
    std::vector<int> GetPreviewChannelNumbers();
    std::vector<int> GetVisibleChannelNumbers();
    CRect GetChannelRectangle(int cell);
    // Cells that show a still of their own (not the placeholder).
    int GetThumbnailCount();

protected:
    void FillPreviewChannels();
    void CalcThumbnailSize();
    void SetVisibleChannels();
    // Tunes the channel at that index of the preview list, grabs its still and stores it; the caller holds the
    // device lock and not the state lock.
    void NextChannel(int index);
    // The still of a channel at a cell's size, or null (the placeholder shows).
    HBITMAP GrabStill(CChannel* channel, int width, int height);
    void ResetBitmaps();
    void DestroyBitmaps();
    // The cell holding a client point, or -1.
    int FindCell(int x, int y);
    // Sets the stop event and waits for the worker; true once it has ended (or there was none), then the stop
    // event is reset and the thread handle closed so that the next Activate starts a new worker.
    bool StopWorker(DWORD timeout);
    // Scrolled: placeholders, visible channels, no live cell and a full repaint; true when a cell was live
    // (its sound goes off).
    bool AfterScroll();
    // Pauses the worker and, holding both locks, moves the visible range (`move`) and scrolls; a live cell's
    // sound goes off.
    void Scroll(const std::function<void()>& move);
    // A member's value, read under the state lock.
    template <class T> T Locked(const T& member) {
        CWin32AutoLock hold(&m_lock);
        return member;
    }
    std::vector<int> ChannelNumbers(const std::vector<CChannel*>& channels);
    void RepaintWindow();
    void SendRefresh(const CRect& rect);
    void Send(CMessage&& message) { Dispatch(&message); }

    CVideoPlaybackDevice* m_pPlaybackDevice; // not owned
    CVideoWnd* m_pVideoWnd;                  // not owned
    CChannelList* m_pChannelList;            // not owned
    int m_nCellWidth = 100;
    int m_nCellHeight = 80;
    CRect m_rcFirstCell{0, 0, 100, 80};
    CRect m_rcArea{0, 0, 0, 0};
    CSize m_sourceSize{0, 0};
    int m_nColumns = 0;
    int m_nRows = 0;
    int m_nPreviousColumns = 0;
    int m_nPreviousRows = 0;
    int m_nHorizontalGap = kInitialGap;
    int m_nVerticalGap = kInitialGap;
    int m_nCellCount = 0;
    int m_nFirstVisible = 0;
    int m_nLastVisible = 0;
    int m_nNextIndex = 0;
    int m_nLiveCell = -1;
    int m_nFavoritesCount = 0;
    int m_nChannelCount = 0;
    BYTE m_bLive = 0;
    BYTE m_bFavoritesOnly = 0;
    BYTE m_bShowProgramNumbers;
    std::vector<CChannel*> m_previewChannels;
    std::vector<CChannel*> m_visibleChannels;
    CWin32CriticalSection m_lock;
    // The device's user: the worker over one refresh, the user-interface thread over its own calls, which pause
    // the worker first so that it gives the device up after its pass.
    CWin32Mutex m_deviceLock;
    CWin32Event m_runEvent{true};
    CWin32Event m_stopEvent{true};
    // Set by the worker as its task begins.
    CWin32Event m_startedEvent{true};
    // A null thumbnail shows the placeholder.
    std::array<HBITMAP, kMaxCells> m_thumbnails{};
    CBitmap m_placeholder;
    // The channel the preview tuned last; 0 at each activation.
    int m_nLastTunedChannel = 0;
};
