// The OLE interfaces of a control: one object behind COleControl whose IUnknown is the control's controlling
// unknown. Each interface family is implemented in the COleControl file of its concern.
#pragma once

#include "mfc/CException.h"
#include "mfc/COleControl.h"

#include "com/ocidl.h"

#include <vector>

#pragma push_macro("GetClassInfo")
#undef GetClassInfo

// The interfaces are bases of one object, so a method that several of them declare with the same
// signature has one override here that serves them together. The object keeps no reference count
// of its own and lives with its owner.
struct COleControl::Impl final : IOleObject,
                                 IOleInPlaceObject,
                                 IOleControl,
                                 IViewObject2,
                                 IPersistStreamInit,
                                 IPersistPropertyBag,
                                 IConnectionPointContainer,
                                 IProvideClassInfo2,
                                 ISpecifyPropertyPages {
    // notifyPoint refers to an entry of points, so it is not released separately. eventPoint stays
    // null here, and FireEventArgs drops events until it is set.
    explicit Impl(COleControl* owner) : owner(owner), points(this) {
        notifyPoint = &points.Add(IID_IPropertyNotifySink);
    }
    // The two sinks are held with a reference, so the code that stores one must have added it and
    // must release the one it replaces.
    ~Impl() {
        if (adviseSink)
            adviseSink->Release();
        if (viewSink)
            viewSink->Release();
    }

    // Identity and counting go to the owner. COM requires the same IUnknown from each interface of
    // an object, and a count kept here could end apart from the control's.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->ExternalQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner->ExternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner->ExternalRelease(); }

    // IOleObject
    STDMETHODIMP SetClientSite(IOleClientSite* pClientSite) override;
    STDMETHODIMP GetClientSite(IOleClientSite** ppClientSite) override;
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override;
    STDMETHODIMP Close(DWORD dwSaveOption) override;
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override;
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** ppmk) override;
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override;
    STDMETHODIMP GetClipboardData(DWORD, IDataObject** ppDataObject) override;
    STDMETHODIMP DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                        LPCRECT lprcPosRect) override;
    STDMETHODIMP EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) override;
    STDMETHODIMP Update() override;
    STDMETHODIMP IsUpToDate() override;
    STDMETHODIMP GetUserClassID(CLSID* pClsid) override;
    STDMETHODIMP GetUserType(DWORD, LPOLESTR* pszUserType) override;
    STDMETHODIMP SetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, SIZEL* psizel) override;
    STDMETHODIMP Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) override;
    STDMETHODIMP Unadvise(DWORD dwConnection) override;
    STDMETHODIMP EnumAdvise(IEnumSTATDATA** ppenumAdvise) override;
    STDMETHODIMP GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) override;
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override;

    // IOleInPlaceObject
    STDMETHODIMP GetWindow(HWND* phwnd) override;
    STDMETHODIMP ContextSensitiveHelp(BOOL) override;
    STDMETHODIMP InPlaceDeactivate() override;
    STDMETHODIMP UIDeactivate() override;
    STDMETHODIMP SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;
    STDMETHODIMP ReactivateAndUndo() override;

    // IOleControl
    STDMETHODIMP GetControlInfo(CONTROLINFO* pCI) override;
    STDMETHODIMP OnMnemonic(MSG*) override;
    STDMETHODIMP OnAmbientPropertyChange(DISPID dispID) override;
    STDMETHODIMP FreezeEvents(BOOL bFreeze) override;

    // IViewObject2
    STDMETHODIMP Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw, LPCRECTL lprcBounds, LPCRECTL,
                      BOOL (*pfnContinue)(ULONG_PTR), ULONG_PTR dwContinue) override;
    STDMETHODIMP GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) override;
    STDMETHODIMP Freeze(DWORD, LONG, void*, DWORD* pdwFreeze) override;
    STDMETHODIMP Unfreeze(DWORD) override;
    STDMETHODIMP SetAdvise(DWORD, DWORD, IAdviseSink* pAdvSink) override;
    STDMETHODIMP GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override;
    // The longer parameter list tells this apart from IOleObject's GetExtent above; they are
    // separate overrides, one for each interface.
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) override;

    // IPersistStreamInit, IPersistPropertyBag
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(LPSTREAM pStm) override;
    STDMETHODIMP Save(LPSTREAM pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pCbSize) override;
    // Declared by both persistence interfaces with the same signature, so a new control starts the
    // same way whichever of them the container uses.
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag* pPropBag, IErrorLog*) override;
    STDMETHODIMP Save(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override;

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    // COleControlSite::Advise comes through here twice, for the event interface and for
    // IPropertyNotifySink.
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IProvideClassInfo2
    STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override;
    // A host asks this for GUIDKIND_DEFAULT_SOURCE_DISP_IID to learn which event interface to
    // connect to.
    STDMETHODIMP GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // ---- helpers ----
    IOleInPlaceSite* InPlaceSite() {
        // Returns a counted reference that the caller must release, or null when there is no
        // client site or it has no in-place interface. The pointer is reset on failure in case the
        // site left something in it.
        IOleInPlaceSite* site = nullptr;
        if (owner->m_pClientSite &&
            FAILED(owner->m_pClientSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))))
            site = nullptr;
        return site;
    }

    // Runs the property exchange in the direction px was made for. MFC exceptions must not leave a
    // COM method, so they end here as E_FAIL; values exchanged before the exception are not rolled
    // back.
    HRESULT Exchange(CPropExchange& px) {
        try {
            owner->DoPropExchange(&px);
        } catch (CException* e) {
            e->Delete();
            return E_FAIL;
        }
        return S_OK;
    }

    // Save and GetSizeMax both build their data here, so the size reported is that of the bytes a
    // save would write at that moment.
    HRESULT SaveToBytes(std::vector<BYTE>& bytes) {
        auto px = telvio::mfc::CreateArchivePropExchange(FALSE, &bytes);
        return Exchange(*px);
    }

    // Not counted: the owner holds this object, and a reference back would keep both alive for
    // good.
    COleControl* owner;
    telvio::com::ConnectionPointList points;
    telvio::com::ConnectionPoint* notifyPoint = nullptr;
    telvio::com::ConnectionPoint* eventPoint = nullptr;
    IID eventIid = IID_NULL;
    IID primaryIid = IID_NULL;
    // One pointer for each kind of sink, so at most one of each is held at a time.
    IAdviseSink* adviseSink = nullptr;
    IAdviseSink* viewSink = nullptr;
};

#pragma pop_macro("GetClassInfo")
