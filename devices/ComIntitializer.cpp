/*
 * Ties CoInitialize and CoUninitialize to one object's lifetime; when initialisation fails the
 * constructor throws, so the destructor does not run and the calls stay paired.
 */
#include "ComIntitializer.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <com/objbase.h>

CComIntitializer::CComIntitializer() {
    TRACE_CALL("CComIntitializer::CComIntitializer\n");
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        TRACE_ERROR("CComIntitializer::CComIntitializer -> HRESULT = %X", static_cast<unsigned>(hr));
        throw CComIntitializerException();
    }
}

CComIntitializer::~CComIntitializer() {
    CoUninitialize();
}
