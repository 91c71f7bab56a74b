// The seeking object of the splitter base's output pins.
#pragma once

#include "codeckit/BaseSplitter.h"
#include "dshow/ctlutil.h"

// Seeking of an output pin: the splitter's duration and a byte-proportional seek.
class CSplitterSeeking : public CPosPassThru {
public:
    // The splitter is held as a bare pointer with no reference taken, so it must outlive this
    // object. The overrides below answer from it and from m_current rather than asking a pin
    // upstream.
    CSplitterSeeking(CBaseSplitterFilter* splitter, LPUNKNOWN pUnk, HRESULT* phr, IPin* pin)
        : CPosPassThru(TEXT("splitter seeking"), pUnk, phr, pin), m_splitter(splitter) {}
    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        if (!caps)
            return E_POINTER;
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override {
        if (!caps)
            return E_POINTER;
        DWORD mine = 0;
        GetCapabilities(&mine);
        // The asked flags are kept aside because *caps is overwritten with the part that is
        // supported. Asking for CanSeekAbsolute and CanPlayBackwards leaves only CanSeekAbsolute
        // and returns S_FALSE; asking for CanPlayBackwards alone leaves 0 and returns E_FAIL.
        DWORD asked = *caps;
        *caps &= mine;
        return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
    }
    STDMETHODIMP IsFormatSupported(const GUID* format) override {
        return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* format) override {
        if (!format)
            return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* format) override { return QueryPreferredFormat(format); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    STDMETHODIMP SetTimeFormat(const GUID* format) override {
        return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG* d) override {
        if (!d)
            return E_POINTER;
        *d = m_splitter->GetDuration();
        return S_OK;
    }
    // The stop position is the duration, since SetPositions takes no stop of its own.
    STDMETHODIMP GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
        if (!c)
            return E_POINTER;
        *c = m_current;
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
        if (c)
            *c = m_current;
        if (s)
            *s = m_splitter->GetDuration();
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override {
        if (e)
            *e = 0;
        if (l)
            *l = m_splitter->GetDuration();
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
        if (!target)
            return E_POINTER;
        // A null format stands for the current one, which can only be media time, so the
        // conversion is a plain copy.
        if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *target = source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        (void)stop;
        (void)stopFlags;
        // This test comes before the null check, so a caller that leaves the position alone may
        // pass a null current.
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning)
            return S_OK;
        if (!current)
            return E_POINTER;
        // A relative move counts from the last target. With m_current at 30,000,000 (3 s), a move
        // of -50,000,000 gives -20,000,000, which is raised to 0. There is no upper limit here.
        LONGLONG target = *current;
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning)
            target += m_current;
        if (target < 0)
            target = 0;
        m_current = target;
        return m_splitter->SeekTime(target);
    }

private:
    CBaseSplitterFilter* m_splitter;
    // The last target asked for, in 100 ns units. Only SetPositions changes it; it does not
    // advance as samples flow.
    LONGLONG m_current = 0;
};
