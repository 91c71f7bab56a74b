// CForceBppFilter, "Vorkel ForceBpp": an in-place filter that lets only 16-bit RGB 5:6:5 video through, so that
// the filter upstream is made to deliver that format. Samples pass unchanged.
#pragma once

#include "depthor/ForceBpp.h"
#include "dshow/transip.h"

#include "com/olectl.h"

extern const AMOVIESETUP_FILTER g_ForceBppSetup;

class CForceBppFilter : public CTransInPlaceFilter, public IForceBppSettings, public ISpecifyPropertyPages {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CForceBppFilter(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IForceBppSettings
    STDMETHODIMP get_IPin(IPin** ppPin) override;
    STDMETHODIMP get_State(FILTER_STATE* pState) override;
    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    CBasePin* GetPin(int n) override;
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
    HRESULT Transform(IMediaSample*) override { return S_OK; }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ForceBppSetup; }

    // The last RGB 5:6:5 type the input accepted (empty before): the output takes its subtype only.
    void SetForcedType(const CMediaType& mt);
    GUID ForcedSubtype();

private:
    CMediaType m_mtForced;
    CCritSec m_csSettings;
};
