// CBaseStreamConfig: IAMStreamConfig for an output pin with one current format and a fixed list of
// capabilities. The pin says what its format is, checks and takes a new one, and fills the capability structure
// of an index; the pointer checks, the index range and the copies handed out are done here, so that every pin
// answers the interface alike.
#pragma once

#include "dshow/axextend.h"
#include "dshow/mtype.h"

class CBaseStreamConfig : public IAMStreamConfig {
public:
    // cbCaps: the size of one capability structure (VIDEO_STREAM_CONFIG_CAPS or AUDIO_STREAM_CONFIG_CAPS).
    explicit CBaseStreamConfig(int cbCaps) : m_cbCaps(cbCaps) {}
    virtual ~CBaseStreamConfig() = default;

    // E_POINTER without a type; a type the pin refuses returns the pin's check result.
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    // A copy of the current format, for the caller to delete.
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    // S_FALSE for an index outside the list; the capabilities are written only with the format.
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

protected:
    // The format the pin delivers now.
    virtual HRESULT GetConfigFormat(CMediaType* pmt) = 0;
    // S_OK for a type the pin can take, otherwise what SetFormat returns.
    virtual HRESULT CheckConfigFormat(const CMediaType* pmt) = 0;
    // Takes a checked type (and reconnects where the pin does so); what SetFormat returns.
    virtual HRESULT SetConfigFormat(const CMediaType* pmt) = 0;
    virtual int GetConfigCapsCount() = 0;
    // Fills the capability structure of an index below the count (m_cbCaps bytes).
    virtual void GetConfigCaps(int iIndex, BYTE* pSCC) = 0;

private:
    const int m_cbCaps;
};
