/*
 * Covers the video window with a grid of channel stills, which a worker thread grabs one by one by
 * tuning the single playback device. Activate computes the grid, fills the channel lists and
 * starts the worker; each pass stores one cell's still and asks the window to repaint, and
 * RefreshThumbnails paints what is there. m_deviceLock guards the device for a whole pass and
 * m_lock guards the grid, lists and bitmaps; where both are held, m_deviceLock is taken first.
 * Click, Scroll and ResizeVideo clear m_runEvent before they wait for m_deviceLock, so that the
 * worker pauses after its pass and leaves them the device.
 */
#include "videownd/TVPreview.h"

#include "VideoPlaybackDevice.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "threads/WaitFunctions.h"
#include "threads/Win32AutoLock.h"
#include "videownd/TVPreviewRefreshMsg.h"
#include "videownd/VideoWnd.h"

#include "mfc/CDC.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace {

// The ratio taken for a source that reports no size.
constexpr double kStandardRatio = 4.0 / 3.0;
// How long a worker with nothing to refresh waits before it looks again.
constexpr DWORD kIdlePass = 100;

// Picks the smallest square grid from 2 to 5 a side that holds the channels: 12 channels give 4,
// and 5 favorites out of 40 channels give 3 when favorites are asked for. Above 25 the limit,
// which the caller derives from the area's pixels, decides, up to kMaxGrid. That limit can be 0
// for a tiny area, so callers raise the result to at least 1.
int GridSize(int limit, int channels, int favorites, bool favoritesOnly) {
    for (int n : {2, 3, 4, 5})
        if ((favoritesOnly && favorites <= n * n) || channels <= n * n)
            return n;
    return std::min(CTVPreview::kMaxGrid, limit);
}

// The picture of a still as the device gives it: a 40-byte header and rows of 16, 24 or 32 bits.
bool PlausibleStill(const std::vector<char>& buffer) {
    if (buffer.size() < sizeof(BITMAPINFOHEADER))
        return false;
    // Copied out, because a char buffer need not be aligned for the header's fields.
    BITMAPINFOHEADER header;
    std::memcpy(&header, buffer.data(), sizeof header);
    // A negative height marks a bitmap stored from the top row down and is valid, hence the
    // absolute value; the 4096 bounds also keep the size computed below small.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 ||
        header.biWidth > 4096 || std::abs(header.biHeight) > 4096 ||
        (header.biBitCount != 16 && header.biBitCount != 24 && header.biBitCount != 32))
        return false;
    // Rows are padded to 4 bytes: 101 pixels of 24 bits are 2424 bits, or 303 bytes, and take 304.
    const size_t stride = ((static_cast<size_t>(header.biWidth) * header.biBitCount + 31) / 32) * 4;
    // The bitmap is later created straight from this buffer, so a header that promises more rows
    // than arrived must be turned away here.
    return sizeof(BITMAPINFOHEADER) + stride * static_cast<size_t>(std::abs(header.biHeight)) <= buffer.size();
}

} // namespace

// Works from its arguments alone. An area without width or height returns the default Layout.
CTVPreview::Layout CTVPreview::ComputeLayout(int areaWidth, int areaHeight, int sourceWidth, int sourceHeight,
                                             int channels, int favorites, bool favoritesOnly) {
    Layout l;
    const int W = areaWidth, H = areaHeight;
    if (W <= 0 || H <= 0)
        return l;
    const double a =
        sourceWidth > 0 && sourceHeight > 0 ? static_cast<double>(sourceWidth) / sourceHeight : kStandardRatio;
    const double A = static_cast<double>(W) / H;
    // The relatively shorter side sets the grid. A 1280 by 720 area (1.78) with a 4:3 source is
    // wider than the picture, so the rows are chosen first and the columns are as many as fit; a
    // narrower area goes the other way round.
    if (A >= a) {
        int rows = std::max(1, GridSize(H / 80, channels, favorites, favoritesOnly));
        // An area too low for that many rows takes fewer, at least one pixel each.
        while (rows > 1 && (H - kInitialGap * (rows - 1)) / rows < 1)
            --rows;
        l.rows = rows;
        l.cellHeight = std::max(1, (H - kInitialGap * (rows - 1)) / rows);
        // At least one pixel, or the division for the columns could divide by zero. A height of
        // 100 at 4:3 gives a width of 133.
        l.cellWidth = std::max(1, static_cast<int>(l.cellHeight * a));
        // Six columns of 133 pixels in a width of 900 leave 102 pixels, which become five gaps of
        // 20; the odd pixels stay unused at the right.
        l.columns = std::clamp(W / l.cellWidth, 1, kMaxGrid);
        // A single column has no gap to widen.
        if (l.columns > 1)
            l.horizontalGap = std::max(0, (W - l.columns * l.cellWidth) / (l.columns - 1));
    } else {
        // The mirror case: the columns follow from the channel count, with one column per 100
        // pixels as the limit for long lists, and the rows from the height that results.
        int columns = std::max(1, GridSize(W / 100, channels, favorites, favoritesOnly));
        while (columns > 1 && (W - kInitialGap * (columns - 1)) / columns < 1)
            --columns;
        l.columns = columns;
        l.cellWidth = std::max(1, (W - kInitialGap * (columns - 1)) / columns);
        l.cellHeight = std::max(1, static_cast<int>(l.cellWidth / a));
        l.rows = std::clamp(H / l.cellHeight, 1, kMaxGrid);
        if (l.rows > 1)
            l.verticalGap = std::max(0, (H - l.rows * l.cellHeight) / (l.rows - 1));
    }
    return l;
}

CTVPreview::CTVPreview(CDispatcher* pDispatcher, CVideoPlaybackDevice* pDevice, CVideoWnd* pVideoWnd,
                       CChannelList* pChannelList, bool bShowProgramNumbers)
    : m_pPlaybackDevice(pDevice), m_pVideoWnd(pVideoWnd), m_pChannelList(pChannelList),
      m_bShowProgramNumbers(bShowProgramNumbers ? 1 : 0) {
    TRACE_CALL("CTVPreview::CTVPreview\n");
    try {
        // Selected for this block. Neither failure stops construction: without a placeholder,
        // cells lacking a still are painted black with their label.
        CResourceManager own(0);
        if (!m_placeholder.LoadBitmap(kPlaceholderBitmap))
            TRACE_ERROR("CTVPreview::CTVPreview -> The placeholder picture is missing\n");
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CTVPreview::CTVPreview -> The program's own resources are not selectable\n");
    }
    // Comes last, so that no message can arrive before the members are set up.
    AddToDispatcher(pDispatcher);
}

CTVPreview::~CTVPreview() {
    TRACE_CALL("CTVPreview::~CTVPreview\n");
    // Messages are cut off first, then the worker is waited for without limit because it uses this
    // object's members, and the bitmaps go once nobody can store another.
    RemoveFromAllDispatchers();
    try {
        StopWorker(INFINITE);
    } catch (const CBaseException&) {
        TRACE_ERROR("CTVPreview::~CTVPreview -> The worker could not be stopped\n");
    }
    CWin32AutoLock hold(&m_lock);
    DestroyBitmaps();
}

// ---- the worker

bool CTVPreview::StopWorker(DWORD timeout) {
    // No handle means that no worker was started, or that Activate has closed the handle of one
    // that ended.
    if (!m_handle)
        return true;
    m_stopEvent.Set();
    if (!Wait(timeout)) {
        // The stop event stays set: the worker sees it before it touches the device again.
        TRACE_ERROR("CTVPreview::StopWorker -> The worker is still refreshing a cell, it ends on its own\n");
        return false;
    }
    // Cleared only after the thread has ended, or the next worker would quit on its first wait.
    // The handle stays open until the next Activate.
    m_stopEvent.Reset();
    return true;
}

// The worker's loop: wait until running is allowed, take the device, refresh one cell, let the
// device go. Both events are waited on repeatedly without being set again, so they have to be of
// the kind that stays signalled.
DWORD CTVPreview::Task() {
    m_startedEvent.Set();
    {
        CWin32AutoLock hold(&m_lock);
        m_nNextIndex = m_nFirstVisible;
    }
    CWin32HandleSyncObject* events[2] = {&m_stopEvent, &m_runEvent};
    for (;;) {
        if (WaitForAny(2, events, INFINITE) == &m_stopEvent)
            return 0;
        bool idle = false;
        {
            // Held through the grab and released between passes; that gap is where a waiting
            // Click, Scroll or ResizeVideo gets the device.
            CWin32AutoLock device(&m_deviceLock);
            int index = -1;
            {
                CWin32AutoLock hold(&m_lock);
                // A stop or a pause asked for while this pass waited: the device is the caller's now.
                if (m_stopEvent.Wait(0))
                    return 0;
                // The continue leaves both blocks and so releases both locks before the worker
                // waits again.
                if (!m_runEvent.Wait(0))
                    continue;
                // Wrapping round takes a pass of its own. With cells 0 to 8, the pass after index
                // 8 finds 9, sets 0 and grabs nothing; the next one grabs 0. A scroll that moves
                // the range away from the index is caught here too. The pass counts as idle just
                // for an empty range, such as first 0 and last -1.
                if (m_nNextIndex < m_nFirstVisible || m_nNextIndex > m_nLastVisible) {
                    m_nNextIndex = m_nFirstVisible;
                    idle = m_nLastVisible < m_nFirstVisible;
                } else {
                    index = m_nNextIndex++;
                }
            }
            if (index >= 0)
                NextChannel(index);
        }
        // No cell to refresh: look again later rather than spin.
        if (idle && m_stopEvent.Wait(kIdlePass))
            return 0;
    }
}

// Refreshes one cell, for the worker or for Click; both hold m_deviceLock when they call. The
// index counts in the preview list, so with m_nFirstVisible at 8, index 11 is cell 3.
void CTVPreview::NextChannel(int index) {
    int cell = 0, width = 0, height = 0;
    CChannel* channel = nullptr;
    {
        CWin32AutoLock hold(&m_lock);
        cell = index - m_nFirstVisible;
        if (cell < 0 || cell >= kMaxCells || cell >= static_cast<int>(m_visibleChannels.size()))
            return;
        // Channel and size are copied under the lock, so that the slow grab can run without it.
        channel = m_visibleChannels[static_cast<size_t>(cell)];
        width = m_nCellWidth;
        height = m_nCellHeight;
    }
    // The grab takes a field or two: painting goes on meanwhile.
    HBITMAP picture = GrabStill(channel, width, height);
    CRect rect;
    {
        CWin32AutoLock hold(&m_lock);
        // The grid changes only under the device lock, which this pass holds; the check keeps a still out of a
        // cell that shows another channel all the same.
        const int now = index - m_nFirstVisible;
        if (now != cell || cell >= static_cast<int>(m_visibleChannels.size()) ||
            m_visibleChannels[static_cast<size_t>(cell)] != channel) {
            // A still that goes into no cell has no other owner and is freed here.
            if (picture)
                ::DeleteObject(picture);
            return;
        }
        // A channel that gives no still shows the placeholder.
        if (m_thumbnails[cell])
            ::DeleteObject(m_thumbnails[cell]);
        // The array now owns the bitmap. Painting holds the same lock, so the old one was not
        // selected into a DC when it was deleted.
        m_thumbnails[cell] = picture;
        rect = GetChannelRectangle(cell);
    }
    SendRefresh(rect);
}

// Returns a bitmap the caller must delete, or null. The exceptions caught here end as null, so one
// bad channel does not end the worker's thread.
HBITMAP CTVPreview::GrabStill(CChannel* channel, int width, int height) {
    try {
        const int number = channel->GetChannelNumber();
        // Tuning is skipped when the device is on this channel already, for instance when a live
        // cell is turned back into a still. 0 stands for no known channel.
        if (number != m_nLastTunedChannel) {
            m_nLastTunedChannel = number;
            try {
                m_pPlaybackDevice->SetChannel(number);
            } catch (...) {
                // Not tuned after all: the next pass over this channel tries again.
                m_nLastTunedChannel = 0;
                throw;
            }
        }
        unsigned int size = 0;
        // Called twice: without a buffer it reports the size, then it fills a buffer of that size.
        m_pPlaybackDevice->GetStillImage(&size, nullptr, width, height);
        std::vector<char> buffer(size);
        unsigned int filled = size;
        if (size)
            m_pPlaybackDevice->GetStillImage(&filled, buffer.data(), width, height);
        // Trims to what was written but does not grow: 900 of 1000 bytes give 900, a reported 1200
        // still gives 1000.
        buffer.resize(std::min<size_t>(filled, buffer.size()));
        if (!PlausibleStill(buffer)) {
            TRACE_ERROR("CTVPreview::NextChannel -> The still picture is not usable\n");
            return nullptr;
        }
        const auto* info = reinterpret_cast<const BITMAPINFO*>(buffer.data());
        HDC dc = ::GetDC(m_pVideoWnd->GetSafeHwnd());
        if (!dc)
            return nullptr;
        // Makes a bitmap in the format of the window's DC, with the pixels taken from right behind
        // the 40-byte header. The DC is needed for this call alone.
        HBITMAP picture = ::CreateDIBitmap(dc, &info->bmiHeader, CBM_INIT, buffer.data() + sizeof(BITMAPINFOHEADER),
                                           info, DIB_RGB_COLORS);
        ::ReleaseDC(m_pVideoWnd->GetSafeHwnd(), dc);
        return picture;
    } catch (const CVideoPlaybackDeviceException&) {
        TRACE_ERROR("CTVPreview::NextChannel -> Unable to switch channel\n");
    } catch (const CBaseException&) {
        // The placeholder goes in the cell.
    } catch (const std::exception&) {
    }
    return nullptr;
}

// ---- preview channels and layout

void CTVPreview::FillPreviewChannels() {
    // Activate calls this with m_lock already held, as it does CalcThumbnailSize and others that
    // lock again, so the lock must allow nested entry by its own thread.
    CWin32AutoLock hold(&m_lock);
    m_previewChannels.clear();
    // A favorites preview needs at least two tuned favorites. With one or none the full list is
    // taken and the flag cleared, so that IsFavoritesOnly tells what is really shown.
    if (m_bFavoritesOnly && m_pChannelList->GetNumberOfTunedAndFavoriteChannels() > 1) {
        m_nFavoritesCount = m_pChannelList->GetNumberOfTunedAndFavoriteChannels();
        // The list keeps the position of this walk itself, so no other walk over it may run in
        // between.
        for (CChannel* c = m_pChannelList->GetFirstTunedAndFavoriteChannel(); c;
             c = m_pChannelList->GetNextTunedAndFavoriteChannel())
            m_previewChannels.push_back(c);
    } else {
        m_bFavoritesOnly = 0;
        m_nChannelCount = m_pChannelList->GetNumberOfTunedChannels();
        for (CChannel* c = m_pChannelList->GetFirstTunedChannel(); c; c = m_pChannelList->GetNextTunedChannel())
            m_previewChannels.push_back(c);
    }
}

// Takes its counts from the channel list rather than from m_previewChannels, which Activate fills
// later.
void CTVPreview::CalcThumbnailSize() {
    CWin32AutoLock hold(&m_lock);
    m_rcArea = m_pVideoWnd->GetVideoRect();
    const Layout l = ComputeLayout(m_rcArea.Width(), m_rcArea.Height(), m_sourceSize.cx, m_sourceSize.cy,
                                   m_pChannelList->GetNumberOfTunedChannels(),
                                   m_pChannelList->GetNumberOfTunedAndFavoriteChannels(), m_bFavoritesOnly != 0);
    m_nColumns = l.columns;
    m_nRows = l.rows;
    m_nCellWidth = l.cellWidth;
    m_nCellHeight = l.cellHeight;
    m_nHorizontalGap = l.horizontalGap;
    m_nVerticalGap = l.verticalGap;
    // Compares the full grid with the count in use, which callers trim to the number of channels.
    // A 3 by 4 grid trimmed to 10 cells therefore counts as changed on the next call, and its
    // stills are dropped.
    if (m_nColumns * m_nRows != m_nCellCount) {
        m_nCellCount = m_nColumns * m_nRows;
        ResetBitmaps();
    }
    // Where Activate and ResizeVideo place the hidden video.
    m_rcFirstCell = CRect(m_rcArea.left, m_rcArea.top, m_rcArea.left + m_nCellWidth, m_rcArea.top + m_nCellHeight);
}

CRect CTVPreview::GetChannelRectangle(int cell) {
    CWin32AutoLock hold(&m_lock);
    // Before the first layout there are no columns, and the division below would fail.
    if (m_nColumns <= 0)
        return CRect(0, 0, 0, 0);
    // Cells run row by row: with 4 columns, cell 6 is in column 2 of row 1, both counted from 0.
    const int column = cell % m_nColumns, row = cell / m_nColumns;
    const int left = m_rcArea.left + column * (m_nCellWidth + m_nHorizontalGap);
    const int top = m_rcArea.top + row * (m_nCellHeight + m_nVerticalGap);
    return CRect(left, top, left + m_nCellWidth, top + m_nCellHeight);
}

// Rebuilds the channels on screen from m_nFirstVisible on, so that entry n here and
// m_thumbnails[n] belong to the same cell. It must follow each change of the range or the cell
// count.
void CTVPreview::SetVisibleChannels() {
    CWin32AutoLock hold(&m_lock);
    m_visibleChannels.clear();
    for (int i = m_nFirstVisible; i >= 0 && i < static_cast<int>(m_previewChannels.size()) &&
                                  static_cast<int>(m_visibleChannels.size()) < m_nCellCount;
         ++i)
        m_visibleChannels.push_back(m_previewChannels[static_cast<size_t>(i)]);
}

void CTVPreview::ResetBitmaps() {
    CWin32AutoLock hold(&m_lock);
    DestroyBitmaps();
}

// Takes no lock itself; the caller holds m_lock.
void CTVPreview::DestroyBitmaps() {
    for (HBITMAP& b : m_thumbnails)
        if (b) {
            ::DeleteObject(b);
            b = nullptr;
        }
}

int CTVPreview::FindCell(int x, int y) {
    // The range and the channel list may differ in length, and the shorter one counts. Points in
    // the gaps or on a cell's right or bottom edge belong to no cell.
    const int shown = std::min<int>(m_nLastVisible - m_nFirstVisible + 1, static_cast<int>(m_visibleChannels.size()));
    for (int cell = 0; cell < shown; ++cell)
        if (GetChannelRectangle(cell).PtInRect(CPoint(x, y)))
            return cell;
    return -1;
}

// ---- the controller's calls

void CTVPreview::Activate(bool bFavoritesOnly) {
    TRACE_CALL("CTVPreview::Activate\n");
    // A worker of the last activation that did not end in time must be gone before a new one starts.
    bool previousEnded = true;
    if (m_handle) {
        previousEnded = StopWorker(kStopTimeout);
        if (previousEnded) {
            ::CloseHandle(m_handle);
            // Null again, so that StopWorker and IsWorkerRunning see no worker.
            m_handle = nullptr;
        }
    }
    // A worker still in its pass keeps the device; the preview then opens without touching it.
    const bool device = m_deviceLock.Wait(kStopTimeout);
    if (!device)
        TRACE_ERROR("CTVPreview::Activate -> The device is still busy with the previous worker\n");
    {
        CWin32AutoLock hold(&m_lock);
        m_nColumns = m_nRows = m_nPreviousColumns = m_nPreviousRows = 0;
        m_nCellCount = m_nFirstVisible = m_nLastVisible = 0;
        m_nHorizontalGap = m_nVerticalGap = kInitialGap;
        m_bLive = 0;
        m_nLiveCell = -1;
        m_nNextIndex = 0;
        m_bFavoritesOnly = bFavoritesOnly ? 1 : 0;
        if (device) {
            // Makes the first grab tune, whatever the device was showing before.
            m_nLastTunedChannel = 0;
            m_sourceSize = m_pPlaybackDevice->GetOriginalVideoSize();
        }
        CalcThumbnailSize();
        if (device) {
            m_pPlaybackDevice->SetVisible(false);
            m_pPlaybackDevice->SetVideoDestination(m_rcFirstCell, false);
        }
        m_nPreviousColumns = m_nColumns;
        m_nPreviousRows = m_nRows;
        ResetBitmaps();
        FillPreviewChannels();
        // The grid may have more places than channels: 3 by 3 with 7 channels gives 7 cells, the
        // last being 6. With no channels the last is -1, and the worker idles.
        m_nCellCount = std::min(m_nCellCount, m_bFavoritesOnly ? m_nFavoritesCount : m_nChannelCount);
        m_nLastVisible = m_nCellCount - 1;
        SetVisibleChannels();
    }
    if (device)
        m_deviceLock.Release();
    if (!previousEnded) {
        TRACE_ERROR("CTVPreview::Activate -> The previous worker has not ended, the cells keep their placeholder\n");
        return;
    }
    // Reset before the thread is created, so that the wait below cannot be satisfied by an earlier
    // worker's start.
    m_startedEvent.Reset();
    Create(false);
    SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    m_runEvent.Set();
    // Once the worker runs its task it no longer reads this object's type, so a destruction may begin.
    if (!m_startedEvent.Wait(kStopTimeout))
        TRACE_ERROR("CTVPreview::Activate -> The worker has not started yet\n");
}

// Also works without a worker: StopWorker then reports success and the bitmaps go at once.
void CTVPreview::Deactivate() {
    TRACE_CALL("CTVPreview::Deactivate\n");
    m_runEvent.Reset();
    // A worker that did not end in time may still store the still of its pass: the thumbnails then go with the
    // next activation.
    if (StopWorker(kStopTimeout)) {
        CWin32AutoLock hold(&m_lock);
        DestroyBitmaps();
    }
    CWin32AutoLock hold(&m_lock);
    m_bFavoritesOnly = 0;
}

// A close in either form stops the worker before the message is accepted, with a limited wait;
// other values are accepted and change nothing here.
void CTVPreview::Receive(CMessage* message) {
    if (typeid(*message) != typeid(CCommandTVPreviewMsg))
        return;
    auto* msg = static_cast<CCommandTVPreviewMsg*>(message);
    if (msg->GetValue() == CCommandTVPreviewMsg::kCloseKeepChannel ||
        msg->GetValue() == CCommandTVPreviewMsg::kCloseAndReturn) {
        m_runEvent.Reset();
        StopWorker(kStopTimeout);
    }
    msg->SetAccepted();
}

// ---- the video window's calls

void CTVPreview::Click(int x, int y) {
    TRACE_CALL("CTVPreview::Click\n");
    {
        CWin32AutoLock hold(&m_lock);
        // A first look that leaves the worker alone when the click misses the cells.
        if (FindCell(x, y) < 0)
            return;
    }
    // The worker pauses after its pass and leaves the device to this thread.
    const bool running = m_runEvent.Wait(0);
    m_runEvent.Reset();
    CWin32AutoLock device(&m_deviceLock);
    int cell = -1, index = -1, number = 0;
    bool live = false;
    {
        CWin32AutoLock hold(&m_lock);
        // Looked up again, because m_lock was free while this thread waited for the device.
        cell = FindCell(x, y);
        if (cell < 0) {
            // Resumes only a worker that was running; with a live cell it was paused and has to
            // stay so.
            if (running)
                m_runEvent.Set();
            return;
        }
        // A click on the live cell turns it back into a still. With the first visible at 8 and
        // live cell 3, index 11 is grabbed now and the worker goes on at 12.
        if (cell == m_nLiveCell) {
            m_bLive = 0;
            m_nNextIndex = m_nFirstVisible + m_nLiveCell;
            if (m_nNextIndex < m_nFirstVisible || m_nNextIndex > m_nLastVisible)
                m_nNextIndex = m_nFirstVisible;
            m_nLiveCell = -1;
            index = m_nNextIndex++;
        } else {
            // Any other cell becomes the live one, also when another was live before. This branch
            // leaves m_runEvent cleared, so the worker cannot retune the device under the live
            // picture.
            m_bLive = 1;
            m_nLiveCell = cell;
            number = m_visibleChannels[static_cast<size_t>(cell)]->GetChannelNumber();
        }
        live = m_bLive != 0;
    }
    if (!live) {
        Send(CCommandTVOutMsg(0));
        m_pPlaybackDevice->SetVisible(false);
        // The cell gets its still at once; the refresh goes on from the next one.
        NextChannel(index);
        m_runEvent.Set();
    } else {
        // Hidden while channel and position change, so the old picture does not appear in the new
        // cell.
        m_pPlaybackDevice->SetVisible(false);
        m_nLastTunedChannel = number;
        try {
            m_pPlaybackDevice->SetChannel(number);
        } catch (const CBaseException&) {
            TRACE_ERROR("CTVPreview::Click -> Unable to switch channel\n");
            // Makes a later grab tune again in place of relying on a channel that was not reached.
            m_nLastTunedChannel = 0;
        }
        m_pPlaybackDevice->SetVideoDestination(GetChannelRectangle(cell), false);
        m_pPlaybackDevice->SetVisible(true);
        Send(CCommandTVOutMsg(1));
    }
    Send(CCommandVolumeControlMsg(live ? CCommandVolumeControlMsg::kSoundOn : CCommandVolumeControlMsg::kMute, true));
}

void CTVPreview::DoubleClick(int x, int y) {
    TRACE_CALL("CTVPreview::DoubleClick\n");
    int number = 0;
    {
        CWin32AutoLock hold(&m_lock);
        const int cell = FindCell(x, y);
        if (cell < 0)
            return;
        // Read while the lists are locked; the messages below need just the number.
        number = m_visibleChannels[static_cast<size_t>(cell)]->GetChannelNumber();
    }
    // Outside any delivery: the wait may take one refresh. The device is this thread's afterwards.
    m_runEvent.Reset();
    StopWorker(INFINITE);
    m_pPlaybackDevice->SetVisible(false);
    // The preview is closed before the channel is requested, so the change applies to the main
    // picture.
    Send(CCommandTVPreviewMsg(CCommandTVPreviewMsg::kCloseKeepChannel));
    Send(CCommandChannelControlMsg(CCommandChannelControlMsg::kGoTo, number, false));
}

void CTVPreview::ScrollUp(int rows) {
    TRACE_CALL("CTVPreview::ScrollUp\n");
    {
        CWin32AutoLock hold(&m_lock);
        // At the top already: nothing changes, a live cell stays live.
        if (m_nFirstVisible == 0 || rows <= 0 || m_nColumns <= 0)
            return;
    }
    Scroll([this, rows] {
        // Two rows up from index 3 with 3 columns would be -3 and becomes 0. This runs inside
        // Scroll, under both locks.
        m_nFirstVisible = std::max(0, m_nFirstVisible - rows * m_nColumns);
        m_nLastVisible = m_nFirstVisible + m_nCellCount - 1;
    });
}

void CTVPreview::ScrollDown(int rows) {
    TRACE_CALL("CTVPreview::ScrollDown\n");
    {
        CWin32AutoLock hold(&m_lock);
        // At the end of the list nothing is disturbed, and a live cell stays live.
        if (rows <= 0 || m_nColumns <= 0 || m_nLastVisible >= static_cast<int>(m_previewChannels.size()) - 1)
            return;
    }
    Scroll([this, rows] {
        const int total = static_cast<int>(m_previewChannels.size());
        // The last page stays full: with 20 channels and 9 cells showing 9 to 17, one row down
        // ends at 19 and starts at 11, not at 12.
        m_nLastVisible = std::min(m_nLastVisible + rows * m_nColumns, total - 1);
        m_nFirstVisible = std::max(0, m_nLastVisible - m_nCellCount + 1);
    });
}

// The shared frame of both directions: pause the worker, wait for its pass, hide the video, move
// the range, then let the worker run. It resumes even if a live cell had paused it, since no cell
// is live afterwards.
void CTVPreview::Scroll(const std::function<void()>& move) {
    m_runEvent.Reset();
    bool wasLive = false;
    {
        CWin32AutoLock device(&m_deviceLock);
        m_pPlaybackDevice->SetVisible(false);
        CWin32AutoLock hold(&m_lock);
        move();
        wasLive = AfterScroll();
    }
    // Scrolling turns a live cell's sound off; its TV output stays as it was.
    if (wasLive)
        Send(CCommandVolumeControlMsg(CCommandVolumeControlMsg::kMute, true));
    m_runEvent.Set();
}

// Needs both locks held. Stills belong to cells and not to channels, so after a move they are all
// dropped. Returns whether a cell was live, for the caller to mute once the locks are released.
bool CTVPreview::AfterScroll() {
    ResetBitmaps();
    SetVisibleChannels();
    m_nLiveCell = -1;
    RepaintWindow();
    const bool wasLive = m_bLive != 0;
    m_bLive = 0;
    return wasLive;
}

void CTVPreview::ResizeVideo() {
    TRACE_CALL("CTVPreview::ResizeVideo\n");
    m_runEvent.Reset();
    bool wasLive = false;
    {
        CWin32AutoLock device(&m_deviceLock);
        m_pPlaybackDevice->SetVisible(false);
        CWin32AutoLock hold(&m_lock);
        CalcThumbnailSize();
        const int total = static_cast<int>(m_previewChannels.size());
        // CalcThumbnailSize has just set the full grid, so it is trimmed to the channels again
        // before the range is worked out.
        m_nCellCount = std::min(m_nCellCount, total);
        m_pPlaybackDevice->SetVideoDestination(m_rcFirstCell, false);
        if (m_nFirstVisible + m_nCellCount - 1 < total) {
            m_nLastVisible = m_nFirstVisible + m_nCellCount - 1;
        } else {
            // The grid grew past the end of the list: it ends with the last channel and shows as many as it holds.
            m_nLastVisible = total - 1;
            // With 20 channels, the first at 12 and a grid grown to 9 cells, the range would end
            // at 20; it becomes 11 to 19.
            m_nFirstVisible = std::max(0, m_nLastVisible - m_nCellCount + 1);
        }
        SetVisibleChannels();
        if (m_nColumns != m_nPreviousColumns || m_nRows != m_nPreviousRows) {
            m_nPreviousColumns = m_nColumns;
            m_nPreviousRows = m_nRows;
        }
        RepaintWindow();
        wasLive = m_bLive != 0;
        m_bLive = 0;
        m_nLiveCell = -1;
    }
    // Sent after the locks are released. Unlike a scroll, a resize turns the TV output off as
    // well.
    if (wasLive) {
        Send(CCommandTVOutMsg(0));
        Send(CCommandVolumeControlMsg(CCommandVolumeControlMsg::kMute, true));
    }
    m_runEvent.Set();
}

void CTVPreview::RepaintWindow() {
    CRect client;
    ::GetClientRect(m_pVideoWnd->GetSafeHwnd(), &client);
    SendRefresh(client);
}

void CTVPreview::SendRefresh(const CRect& rect) {
    // Straight to the window, on this thread, outside the dispatcher: the window only invalidates.
    CTVPreviewRefreshMsg refresh(rect.left, rect.top, rect.right, rect.bottom);
    // The message lives on this stack, so the window must be done with it when Receive returns.
    m_pVideoWnd->Receive(&refresh);
}

// Holds m_lock for the whole paint, so the worker cannot replace a bitmap that is being drawn. The
// area is blackened first and cells outside paint are skipped, so pDC is expected to clip to
// paint.
void CTVPreview::RefreshThumbnails(CDC* pDC, const CRect& paint) {
    TRACE_CALL("CTVPreview::RefreshThumbnails\n");
    CWin32AutoLock hold(&m_lock);
    CDC memory;
    if (!memory.CreateCompatibleDC(pDC)) {
        TRACE_ERROR("CTVPreview::RefreshThumbnails -> Failed to create a compatible DC\n");
        throw CTVPreviewException();
    }
    pDC->SetTextColor(kLabelColour);
    pDC->SetBkColor(RGB(0, 0, 0));
    pDC->SetBkMode(OPAQUE);
    // Makes the point given to TextOut the label's lower right corner.
    pDC->SetTextAlign(TA_RIGHT | TA_BOTTOM);
    pDC->FillSolidRect(&m_rcArea, RGB(0, 0, 0));
    const int shown = std::min<int>(m_nLastVisible - m_nFirstVisible + 1, static_cast<int>(m_visibleChannels.size()));
    for (int cell = 0; cell < shown && cell < kMaxCells; ++cell) {
        const CRect rect = GetChannelRectangle(cell);
        CRect common;
        if (!common.IntersectRect(&rect, &paint))
            continue;
        HBITMAP picture = m_thumbnails[cell] ? m_thumbnails[cell] : static_cast<HBITMAP>(m_placeholder);
        BITMAP info{};
        HGDIOBJ old = picture ? ::SelectObject(memory.GetSafeHdc(), picture) : nullptr;
        // Stretched from the bitmap's own size, as stills and the placeholder may differ in size
        // from the cell.
        const bool drawn = old && ::GetObjectA(picture, sizeof info, &info) &&
                           pDC->StretchBlt(rect.left, rect.top, rect.Width(), rect.Height(), &memory, 0, 0,
                                           info.bmWidth, info.bmHeight, SRCCOPY);
        // GDI does not delete a bitmap that is still selected into a DC, so the old object goes
        // back at once.
        if (old)
            ::SelectObject(memory.GetSafeHdc(), old);
        if (!drawn)
            TRACE_ERROR("CTVPreview::RefreshThumbnails -> Couldn't draw the thumbnail\n");
        // The label shows even where the picture could not be drawn.
        const CChannel* channel = m_visibleChannels[static_cast<size_t>(cell)];
        // Room enough for a 32-bit number with its sign and the closing zero, 12 characters at
        // most.
        char label[16];
        std::snprintf(label, sizeof label, "%d",
                      m_bShowProgramNumbers ? channel->GetProgram() : channel->GetChannelNumber());
        pDC->TextOut(rect.right - 2, rect.bottom - 3, label, static_cast<int>(std::strlen(label)));
    }
}

// ---- state

int CTVPreview::GetColumns() {
    return Locked(m_nColumns);
}

int CTVPreview::GetRows() {
    return Locked(m_nRows);
}

int CTVPreview::GetCellCount() {
    return Locked(m_nCellCount);
}

CSize CTVPreview::GetCellSize() {
    // Both values are read under one lock, so they belong to the same layout.
    CWin32AutoLock hold(&m_lock);
    return CSize(m_nCellWidth, m_nCellHeight);
}

int CTVPreview::GetFirstVisible() {
    return Locked(m_nFirstVisible);
}

int CTVPreview::GetLastVisible() {
    return Locked(m_nLastVisible);
}

int CTVPreview::GetLiveCell() {
    return Locked(m_nLiveCell);
}

bool CTVPreview::IsFavoritesOnly() {
    return Locked(m_bFavoritesOnly) != 0;
}

// A paused worker still counts as running; the answer turns false when its thread has ended.
bool CTVPreview::IsWorkerRunning() {
    return m_handle && !Wait(0);
}

std::vector<int> CTVPreview::GetPreviewChannelNumbers() {
    return ChannelNumbers(m_previewChannels);
}

std::vector<int> CTVPreview::GetVisibleChannelNumbers() {
    return ChannelNumbers(m_visibleChannels);
}

// Takes the list by reference, so it is first read after the lock is held.
std::vector<int> CTVPreview::ChannelNumbers(const std::vector<CChannel*>& channels) {
    CWin32AutoLock hold(&m_lock);
    std::vector<int> numbers;
    for (const CChannel* c : channels)
        numbers.push_back(c->GetChannelNumber());
    return numbers;
}

// Counts real stills; cells showing the placeholder hold null.
int CTVPreview::GetThumbnailCount() {
    CWin32AutoLock hold(&m_lock);
    return static_cast<int>(std::count_if(m_thumbnails.begin(), m_thumbnails.end(), [](HBITMAP b) { return b; }));
}
