// The IUnknown of an interface table: everything goes to the object that carries the table.
#pragma once

#include "com/unknown.h"

// Gives a class the three IUnknown methods by forwarding them to the owner expression, which is
// evaluated anew on each call. The table thus has no reference count of its own: a reference taken
// on it keeps the owner alive, and QueryInterface gives the same answers through the table as
// through the owner, as COM identity requires.
#define INTAKA_TABLE_IUNKNOWN(owner)                                                                                   \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                                    \
        return (owner)->QueryInterface(riid, ppv);                                                                     \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override {                                                                           \
        return (owner)->AddRef();                                                                                      \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Release() override {                                                                          \
        return (owner)->Release();                                                                                     \
    }
