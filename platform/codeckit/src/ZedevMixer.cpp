// The mixer: decoded pictures pass from "Input" to "Output"; while live is on, the last live picture handed
// in through IVuzidEzera replaces them. Whether an overlay exists is the per-user value "NoOverlay" under
// "Software\Zedev\Mixer" (non-zero: none, and SetFormat answers 2).
#include "codeckit/codeckit.h"
#include "dshow/transip.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes}};

bool NoOverlayConfigured() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\Mixer", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, "NoOverlay", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

class CZedevMixer : public CTransInPlaceFilter, public IVuzidEzera {
public:
    CZedevMixer(LPUNKNOWN pUnk, HRESULT* phr) : CTransInPlaceFilter(TEXT("Zedev Mixer"), pUnk, CLSID_ZedevMixer, phr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IVuzidEzera)
            return GetInterface(static_cast<IVuzidEzera*>(this), ppv);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ZedevMixerSetup; }
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Video && *mt->FormatType() == FORMAT_VideoInfo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG bytes = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        std::lock_guard lock(m_mutex);
        if (m_live && !m_livePicture.empty() && static_cast<LONG>(m_livePicture.size()) == bytes)
            std::memcpy(data, m_livePicture.data(), m_livePicture.size());
        if (m_callback)
            m_callback(data, bytes, start, m_callbackContext);
        return S_OK;
    }

    // IVuzidEzera
    STDMETHODIMP GetVersion(LONG* version) override {
        if (!version)
            return E_POINTER;
        *version = 0x00010000;
        return S_OK;
    }
    STDMETHODIMP GetOverlay() override { return NoOverlayConfigured() ? 2 : S_OK; }
    STDMETHODIMP SetFormat(LONG width, LONG height, DWORD fourcc) override {
        if (NoOverlayConfigured())
            return 2;
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        m_width = width;
        m_height = height;
        m_fourcc = fourcc;
        return S_OK;
    }
    STDMETHODIMP DeliverLive(const BYTE* picture, LONG bytes, LONGLONG) override {
        if (!picture || bytes <= 0)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        m_livePicture.assign(picture, picture + bytes);
        ++m_liveCount;
        return S_OK;
    }
    STDMETHODIMP GetLiveCount(LONGLONG* count) override {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *count = m_liveCount;
        return S_OK;
    }
    STDMETHODIMP SetLive(LONG on) override {
        std::lock_guard lock(m_mutex);
        m_live = on != 0;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* width, LONG* height, DWORD* fourcc) override {
        if (!width || !height || !fourcc)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *width = m_width;
        *height = m_height;
        *fourcc = m_fourcc;
        return S_OK;
    }
    STDMETHODIMP SetRate(LONG factor) override {
        std::lock_guard lock(m_mutex);
        m_rate = factor;
        return S_OK;
    }
    STDMETHODIMP SetFrameCallback(FRAME_CALLBACK callback, void* context) override {
        std::lock_guard lock(m_mutex);
        m_callback = callback;
        m_callbackContext = context;
        return S_OK;
    }

private:
    std::mutex m_mutex;
    LONG m_width = 0, m_height = 0;
    DWORD m_fourcc = 0;
    bool m_live = false;
    std::vector<BYTE> m_livePicture;
    LONGLONG m_liveCount = 0;
    LONG m_rate = 1;
    FRAME_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;
};

} // namespace

const AMOVIESETUP_FILTER g_ZedevMixerSetup = {&CLSID_ZedevMixer, u"Zedev Mixer", MERIT_DO_NOT_USE, 2, kPins, nullptr};

CUnknown* CreateZedevMixer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CZedevMixer(pUnk, phr);
}
