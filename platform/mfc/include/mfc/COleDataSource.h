// COleDataSource: data offered for a drag (or transfer): the items cached in it, served through its
// IDataObject. It owns what is cached and frees it on Empty or destruction.
#pragma once

#include "mfc/CCmdTarget.h"
#include "mfc/CRect.h"

#include "com/dragdrop.h"

#include <vector>

class COleDropSource;

class COleDataSource : public CCmdTarget {
public:
    COleDataSource();
    ~COleDataSource() override;

    // Takes the global block over (the data source frees it).
    void CacheGlobalData(CLIPFORMAT cfFormat, HGLOBAL hGlobal, LPFORMATETC lpFormatEtc = nullptr);
    // Takes the medium over.
    void CacheData(CLIPFORMAT cfFormat, LPSTGMEDIUM lpStgMedium, LPFORMATETC lpFormatEtc = nullptr);
    void Empty();

    // A drag of this data: the drop source's OnBeginDrag first (the start rectangle is lpRectStartDrag, or the
    // press point widened by the minimum drag distance), then the drag. The drop's effect, DROPEFFECT_NONE
    // when there was no drag, no drop or a cancel. pDropSource null: a standard drop source.
    DROPEFFECT DoDragDrop(DWORD dwEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK,
                          LPCRECT lpRectStartDrag = nullptr, COleDropSource* pDropSource = nullptr);

    LPDATAOBJECT GetDataObject() { return &m_xDataObject; }

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    struct Item {
        FORMATETC format;
        STGMEDIUM medium;
    };
    const Item* Find(const FORMATETC* wanted) const;

    struct XDataObject final : IDataObject {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
        STDMETHODIMP GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) override;
        STDMETHODIMP QueryGetData(FORMATETC* pformatetc) override;
        STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* pformatectIn, FORMATETC* pformatetcOut) override;
        STDMETHODIMP SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium, BOOL fRelease) override;
        STDMETHODIMP EnumFormatEtc(DWORD dwDirection, IEnumFORMATETC** ppenumFormatEtc) override;
        STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override;
        STDMETHODIMP DUnadvise(DWORD) override;
        STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override;
        COleDataSource* owner = nullptr;
    } m_xDataObject;

    std::vector<Item> m_items;
};
