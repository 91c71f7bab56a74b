// IUnknown: reference counting and interface discovery, the base of every COM interface.
#pragma once

#include "com/guid.h"
#include "win32/errors.h"
#include "win32/types.h"

#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Interfaces have no virtual destructor: an object is destroyed by its own last Release.
struct IUnknown {
    // S_OK with an added reference in *ppvObject, or E_NOINTERFACE with *ppvObject null.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    // Both return the new reference count (for diagnostics only).
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

protected:
    ~IUnknown() = default;
};

typedef IUnknown* LPUNKNOWN;
