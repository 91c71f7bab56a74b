// A snapshot of the graph's filters at the time of the call, each held with a reference.
#pragma once

#include "dshow/strmif.h"

#include <atomic>
#include <utility>
#include <vector>

// Walks a fixed list, so filters added to or removed from the graph later do not disturb an
// enumeration in progress. A filter removed meanwhile is still returned, and stays alive through
// the reference held here.
class CEnumFiltersSnapshot final : public IEnumFilters {
public:
    // Takes its own reference to each filter; those of the caller are not used up. Clone depends
    // on this when it passes a copy of the list.
    explicit CEnumFiltersSnapshot(std::vector<IBaseFilter*> filters, size_t pos = 0)
        : m_filters(std::move(filters)), m_pos(pos) {
        for (IBaseFilter* f : m_filters)
            f->AddRef();
    }
    ~CEnumFiltersSnapshot() {
        for (IBaseFilter* f : m_filters)
            f->Release();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumFilters)) {
            *ppv = static_cast<IEnumFilters*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = --m_ref;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP Next(ULONG c, IBaseFilter** pp, ULONG* fetched) override {
        if (!pp)
            return E_POINTER;
        // Without a count the caller could not tell how many of several slots were filled; for a
        // single one the return code is enough.
        if (c > 1 && !fetched)
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < c && m_pos < m_filters.size()) {
            pp[n] = m_filters[m_pos++];
            pp[n]->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG c) override {
        // Landing exactly on the end is a success. With three filters and the position at 1,
        // Skip(2) gives S_OK, while Skip(3) stops at the end and gives S_FALSE.
        if (m_pos + c > m_filters.size()) {
            m_pos = m_filters.size();
            return S_FALSE;
        }
        m_pos += c;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFilters** pp) override {
        if (!pp)
            return E_POINTER;
        *pp = new CEnumFiltersSnapshot(m_filters, m_pos);
        return S_OK;
    }

private:
    std::vector<IBaseFilter*> m_filters;
    size_t m_pos;
    // Starts at 1, so the creator owns the object without calling AddRef.
    std::atomic<LONG> m_ref{1};
};
