// The fixture the ActiveX control and container tests share: the test control installed into the prefix and
// registered through its DllRegisterServer, as the system's controls are, and COM initialised on the test thread.
#pragma once

#include "com/objbase.h"
#include "testing/Prefix.h"
#include "win32/module.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace controltest {

class ControlTest : public telvio::testing::PrefixTest {
protected:
    static constexpr char kControlPath[] = "C:\\MfcTest\\TestCtl.ocx";

    void SetUp() override {
        PrefixTest::SetUp();
        CreateDirectoryA("C:\\MfcTest", nullptr);
        ASSERT_NE(telvio::win32::InstallModuleLink(kControlPath, MFC_TEST_CONTROL_PATH),
                  telvio::win32::LinkResult::Failed);
        HMODULE module = LoadLibraryA(kControlPath);
        ASSERT_NE(module, nullptr);
        auto entry =
            reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry(), S_OK);
        FreeLibrary(module);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        PrefixTest::TearDown();
    }
};

} // namespace controltest
