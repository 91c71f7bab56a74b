// CDirectShowManager: one DirectShow filter graph with its control interfaces, and the running and
// window-placement operations the video devices use.
#pragma once

#include "core/ComInterfacePointer.h"
#include "core/Exceptions.h"

#include <dshow/control.h>
#include <dshow/strmif.h>
#include <windows.h>

class CDirectShowManager {
public:
    // Initialises COM for the thread and creates the graph; a failure releases what was made and throws.
    CDirectShowManager();
    // Detaches the video window (failures ignored), releases the graph and ends COM.
    ~CDirectShowManager();
    CDirectShowManager(const CDirectShowManager&) = delete;
    CDirectShowManager& operator=(const CDirectShowManager&) = delete;

    IGraphBuilder* GetGraphBuilder() const { return m_pGraph; }
    void AddFilter(IBaseFilter* pFilter, LPCWSTR pName);
    void RemoveAllFilters();
    // With a window: the video window's owner, child styles and message drain; null hides it and clears both.
    void SetVideoParent(HWND hWnd);
    void SetVideoDestination(const RECT& rect);
    void SetVisible(bool visible);
    void Start();
    // Stops and waits without limit for the stopped state.
    void Stop();
    double GetPosition();
    // False without seeking when the graph cannot seek.
    bool Seek(double seconds);
    // Sets the current position without asking whether the graph can seek.
    void SetPosition(double seconds);
    IMediaEventEx* GetMediaEvent() const { return m_pEvent; }

private:
    void Check(HRESULT hr, const char* what);
    void ReleaseAll();

    bool m_bComInitialized = false;
    IGraphBuilder* m_pGraph = nullptr;
    IMediaControl* m_pControl = nullptr;
    IMediaEventEx* m_pEvent = nullptr;
    IMediaPosition* m_pPosition = nullptr;
    IVideoWindow* m_pVideoWindow = nullptr;
};
