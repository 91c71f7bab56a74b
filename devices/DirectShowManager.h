// CDirectShowManager: one DirectShow filter graph with its control interfaces, and the graph-building, running
// and window-placement operations of every video device. Failures are traced and thrown as
// CDirectShowManagerException with the failing result, except where an operation answers null or false.
#pragma once

#include "ComIntitializer.h"
#include "core/ComInterfacePointer.h"
#include "core/Exceptions.h"
#include "timeshift/ZedevTSBuilder.h"

#include <dshow/control.h>
#include <dshow/strmif.h>
#include <windows.h>

// What ConnectFilterAToFilterB connects: pins by identifier (FindPin of the filter) or by the start of their
// names (the wrapper's own search), with no media type or the first of the output pin's types that matches.
struct FilterConnection {
    IBaseFilter* pOutputFilter;
    LPCWSTR pOutputPin;
    IBaseFilter* pInputFilter;
    LPCWSTR pInputPin;
    GUID majorType;
    BOOL bPinsByName;
    GUID subType;
};

class CDirectShowManager {
public:
    CDirectShowManager();
    ~CDirectShowManager();
    CDirectShowManager(const CDirectShowManager&) = delete;
    CDirectShowManager& operator=(const CDirectShowManager&) = delete;

    // Graph. Pointers handed out carry a reference for the caller.
    IGraphBuilder* GetGraphBuilder();
    // Takes over the caller's reference.
    void SetGraphBuilder(IGraphBuilder* pGraph);
    void SetTSGraphBuilder(IZedevTSBuilder* pBuilder);
    void ReleaseTSGraphBuilder();
    void SetTimeShiftActive(bool active) { m_bTimeShiftActive = active; }
    void SetDecodedView(bool decoded) { m_bDecodedView = decoded; }
    int GetPIPMode() const { return m_nPIPMode; }

    // Filters.
    void AddFilter(IBaseFilter* pFilter);
    void AddFilter(IBaseFilter* pFilter, LPCSTR pName);
    IBaseFilter* FindFilter(LPCSTR pName);
    void RemoveFilter(IBaseFilter* pFilter);
    void RemoveAllFilters();
    void DisconnectAllPins();
    void RemoveUnconnectedFilters();
    IBaseFilter* CreateFilterFromFriendlyName(LPCSTR pName, REFCLSID category);

    // Pins.
    IPin* FindPin(IBaseFilter* pFilter, LPCWSTR pName, bool bUnconnectedOnly);
    bool DisconnectPin(IBaseFilter* pFilter, LPCWSTR pPinName);
    int ConnectFilterAToFilterB(FilterConnection connection);
    bool ConnectFilterMedia(IBaseFilter* pOutput, LPCWSTR pOutputPin, IBaseFilter* pInput, LPCWSTR pInputPin,
                            const AM_MEDIA_TYPE* pType);

    // Running.
    void Start();
    void Pause();
    void Stop();
    void RenderFile(LPCSTR pFileName);

    // Position, in seconds.
    bool CanSeek();
    double GetPosition();
    double GetDuration();
    void Seek(double seconds);
    double GetFrameRate();

    // Video window and picture.
    HWND GetVideoParent();
    void SetVideoParent(HWND hWnd);
    RECT GetVideoDestination();
    void SetVideoDestination(const RECT& rect);
    bool IsVisible();
    void SetVisible(bool visible);
    void GetOriginalVideoSize(LONG* pWidth, LONG* pHeight);
    RECT GetVideoSource();
    void SetVideoSource(const RECT& rect);
    void SetTimeshiftPIPParents(bool bSwap, HWND hMain, HWND hPIP);
    void SetPIPVideoDestination(const RECT& rect);
    COLORREF GetOverlayColorKey();
    void GetStillImage(LONG* pSize, BYTE* pBuffer);

private:
    // The window of rule A (the decode window in decoded view) and of rule B (also while the picture-in-picture
    // mode is 0); null when the decode window cannot be had.
    IVideoWindow* WindowA();
    IVideoWindow* WindowB();
    IVideoWindow* DecodeWindow();
    IVideoWindow* GraphWindow();
    IBasicVideo* GraphBasicVideo();
    void QueryGraphInterfaces();

    CComIntitializer m_comInitializer;
    CComInterfacePointer<IZedevTSBuilder> m_pTSBuilder;
    CComInterfacePointer<IGraphBuilder> m_pGraphBuilder;
    CComInterfacePointer<IMediaControl> m_pMediaControl;
    CComInterfacePointer<IMediaSeeking> m_pMediaSeeking;
    CComInterfacePointer<IMediaPosition> m_pMediaPosition;
    bool m_bDecodedView = false;
    bool m_bTimeShiftActive = false;
    int m_nPIPMode = 2;
};
