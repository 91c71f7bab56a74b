// CClipPlayback: one playback of a video and an audio cut list through a source filter into the host's window;
// its thread watches the graph's events and tells the host when the playback ends.
#pragma once

#include "DirectShowManager.h"
#include "plavo/Plavo.h"
#include "threads/CLibThread.h"
#include "threads/Win32CriticalSection.h"
#include "threads/Win32Event.h"

#include <dshow/amvideo.h>

#include <atomic>

class CClipList;

class CClipPlayback : public CCLibThread {
public:
    // Creates the graph, the events, the source filter and the lists, and starts the watcher.
    CClipPlayback(HWND hWnd, const BITMAPINFOHEADER& video, const WAVEFORMATEX& audio, double rate);
    // Stops and empties the graph and ends the watcher; called on the watcher itself it leaves the join to
    // the thread that reaps it.
    ~CClipPlayback() override;

    // Stops the graph, detaches and deletes the lists, tells the watcher to quit; never waits for the watcher.
    void Shutdown();

    bool AddFile(int type, LPCSTR name, UINT in, UINT out);
    bool Prepare(UPB_END_CALLBACK callback);
    void Play(UINT frame, bool loop);
    void Stop();
    int GetCurPos();
    void FitVideo();

    bool OnWatcherThread() const { return GetCurrentThreadId() == GetThreadId(); }
    CWin32CriticalSection* Lock() { return &m_lock; }

protected:
    DWORD Task() override;

private:
    LONGLONG FrameTime(UINT frame) const;
    // Stops the graph; no completion of it is reported any more.
    void StopGraph();
    // Drops every event the graph has queued.
    void DiscardEvents();
    // Positions and starts the graph as a new play, whose end the watcher reports.
    void StartAt(double seconds);
    void ReleaseGraphInterfaces();
    // Sets the position as asked, without asking whether the graph can seek.
    void SetPosition(double seconds);

    HWND m_hWnd;
    double m_rate;
    UPB_END_CALLBACK m_callback = nullptr;
    bool m_bLoop = false;
    // A play is running whose end is to be reported; under the lock.
    bool m_bPlaying = false;
    CClipList* m_pVideoList = nullptr;
    CClipList* m_pAudioList = nullptr;
    bool m_bClipFilter;
    IBaseFilter* m_pSource = nullptr;
    CDirectShowManager* m_pGraph = nullptr;
    // The graph's event and position interfaces, held beside the wrapper for the watcher and exact positioning.
    IMediaEventEx* m_pEvents = nullptr;
    IMediaPosition* m_pPosition = nullptr;
    CWin32Event m_quit{true};
    RECT m_rcApplied = {};
    CWin32CriticalSection m_lock;
    std::atomic<bool> m_bShutDown{false};
};
