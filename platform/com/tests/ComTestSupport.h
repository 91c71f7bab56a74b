// Shared by the tests: the test server installed into the prefix and registered through its
// DllRegisterServer, as the install step does with the system's servers.
#pragma once

#include "TestServer.h"

#include "com/objbase.h"
#include "com/oleauto.h"
#include "win32/file.h"
#include "win32/module.h"

#include <gtest/gtest.h>

namespace comtest {

inline constexpr char kServerPath[] = "C:\\ComTest\\ComTest.dll";

inline HRESULT CallServerEntry(const char* name) {
    HMODULE module = LoadLibraryA(kServerPath);
    if (!module)
        return E_FAIL;
    using Entry = HRESULT (*)();
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    HRESULT hr = entry ? entry() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

inline void InstallTestServer() {
    CreateDirectoryA("C:\\ComTest", nullptr);
    ASSERT_NE(telvio::win32::InstallModuleLink(kServerPath, COM_TEST_SERVER_PATH), telvio::win32::LinkResult::Failed);
    ASSERT_EQ(CallServerEntry("DllRegisterServer"), S_OK);
}

// A VARIANT that clears itself.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    explicit Var(LONG v) : Var() {
        vt = VT_I4;
        lVal = v;
    }
    explicit Var(const char* text) : Var() {
        vt = VT_BSTR;
        bstrVal = telvio::com::AnsiToBstr(text);
    }
    ~Var() { VariantClear(this); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

} // namespace comtest
