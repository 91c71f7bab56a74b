#include "DirectShowManager.h"

#include "core/LogError.h"

#include <com/objbase.h>
#include <dshow/uuids.h>

namespace {

constexpr LONG kChildStyles = 0x46000000; // WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN

} // namespace

CDirectShowManager::CDirectShowManager() {
    TRACE_CALL("CDirectShowManager::CDirectShowManager\n");
    HRESULT hr = CoInitialize(nullptr);
    m_bComInitialized = SUCCEEDED(hr);
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&m_pGraph));
    if (SUCCEEDED(hr))
        hr = m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
    if (SUCCEEDED(hr))
        hr = m_pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pEvent));
    if (SUCCEEDED(hr))
        hr = m_pGraph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pPosition));
    if (SUCCEEDED(hr))
        hr = m_pGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&m_pVideoWindow));
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::CDirectShowManager -> HRESULT = %X\n", static_cast<unsigned>(hr));
        ReleaseAll();
        throw CDirectShowManagerException(hr);
    }
}

CDirectShowManager::~CDirectShowManager() {
    if (m_pVideoWindow) {
        m_pVideoWindow->put_Visible(0);
        m_pVideoWindow->put_MessageDrain(0);
        m_pVideoWindow->put_Owner(0);
    }
    ReleaseAll();
}

void CDirectShowManager::ReleaseAll() {
    if (m_pVideoWindow)
        m_pVideoWindow->Release();
    if (m_pPosition)
        m_pPosition->Release();
    if (m_pEvent)
        m_pEvent->Release();
    if (m_pControl)
        m_pControl->Release();
    if (m_pGraph)
        m_pGraph->Release();
    m_pVideoWindow = nullptr;
    m_pPosition = nullptr;
    m_pEvent = nullptr;
    m_pControl = nullptr;
    m_pGraph = nullptr;
    if (m_bComInitialized)
        CoUninitialize();
    m_bComInitialized = false;
}

void CDirectShowManager::Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        TRACE_ERROR("CDirectShowManager::%s -> HRESULT = %X\n", what, static_cast<unsigned>(hr));
        throw CDirectShowManagerException(hr);
    }
}

void CDirectShowManager::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    Check(m_pGraph->AddFilter(pFilter, pName), "AddFilter");
}

void CDirectShowManager::RemoveAllFilters() {
    IEnumFilters* filters = nullptr;
    Check(m_pGraph->EnumFilters(&filters), "RemoveAllFilters");
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        m_pGraph->RemoveFilter(filter);
        filter->Release();
        filters->Reset();
    }
    filters->Release();
}

void CDirectShowManager::SetVideoParent(HWND hWnd) {
    if (hWnd) {
        Check(m_pVideoWindow->put_Owner(reinterpret_cast<OAHWND>(hWnd)), "SetVideoParent");
        Check(m_pVideoWindow->put_WindowStyle(kChildStyles), "SetVideoParent");
        Check(m_pVideoWindow->put_MessageDrain(reinterpret_cast<OAHWND>(hWnd)), "SetVideoParent");
        return;
    }
    Check(m_pVideoWindow->put_Visible(0), "SetVideoParent");
    Check(m_pVideoWindow->put_MessageDrain(0), "SetVideoParent");
    Check(m_pVideoWindow->put_Owner(0), "SetVideoParent");
}

void CDirectShowManager::SetVideoDestination(const RECT& rect) {
    Check(m_pVideoWindow->SetWindowPosition(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
          "SetVideoDestination");
}

void CDirectShowManager::SetVisible(bool visible) {
    Check(m_pVideoWindow->put_Visible(visible ? -1 : 0), "SetVisible");
}

void CDirectShowManager::Start() {
    Check(m_pControl->Run(), "Start");
}

void CDirectShowManager::Stop() {
    Check(m_pControl->Stop(), "Stop");
    OAFilterState state = 0;
    Check(m_pControl->GetState(INFINITE, &state), "Stop");
    if (state != State_Stopped) {
        TRACE_ERROR("CDirectShowManager::Stop -> the graph did not stop\n");
        throw CDirectShowManagerException(E_FAIL);
    }
}

double CDirectShowManager::GetPosition() {
    REFTIME position = 0;
    Check(m_pPosition->get_CurrentPosition(&position), "GetPosition");
    return position;
}

bool CDirectShowManager::Seek(double seconds) {
    LONG canSeek = 0;
    if (FAILED(m_pPosition->CanSeekForward(&canSeek)) || !canSeek)
        return false;
    REFTIME now = 0;
    Check(m_pPosition->get_CurrentPosition(&now), "Seek");
    Check(m_pPosition->put_CurrentPosition(now), "Seek");
    Check(m_pPosition->put_CurrentPosition(seconds), "Seek");
    return true;
}

void CDirectShowManager::SetPosition(double seconds) {
    Check(m_pPosition->put_CurrentPosition(seconds), "SetPosition");
}
