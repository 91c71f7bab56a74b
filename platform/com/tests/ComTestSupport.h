// Shared by the tests: the test server installed into the prefix and registered through its
// DllRegisterServer, as the install step does with the system's servers.
#pragma once

#include "TestServer.h"

#include "testing/TestCleanup.h"

#include "com/objbase.h"
#include "com/oleauto.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Deletes a key with everything under it (the registry deletes only keys without subkeys).
inline void DeleteKeyTree(HKEY root, const std::string& key) {
    std::vector<std::string> subkeys;
    HKEY h;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return;
    char name[256];
    for (DWORD i = 0, size = sizeof name;
         RegEnumKeyExA(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i, size = sizeof name)
        subkeys.emplace_back(name);
    RegCloseKey(h);
    for (const std::string& sub : subkeys)
        DeleteKeyTree(root, key + "\\" + sub);
    RegDeleteKeyA(root, key.c_str());
}

// What the tests register lives in the process's prefix, which every test of the binary shares: after each
// test the test server and the classes and instances the tests wrote are gone again.
inline const bool kRegistrationsCleared = [] {
    telvio::testing::AddTestCleanup(nullptr, [] {
        CallServerEntry("DllUnregisterServer"); // E_FAIL when the server was never installed
        for (const char* key :
             {"CLSID\\{11111111-2222-3333-4444-555555555555}", "CLSID\\{11111111-2222-3333-4444-666666666666}",
              "CLSID\\{11111111-2222-3333-4444-777777777777}"})
            DeleteKeyTree(HKEY_CLASSES_ROOT, key);
        DeleteKeyTree(HKEY_CURRENT_USER, "Software\\ComTest");
    });
    return true;
}();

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
