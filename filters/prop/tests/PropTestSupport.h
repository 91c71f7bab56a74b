// The property pages as a host sees them: the system installed into the test's prefix by the install step,
// pages created by class identifier from Prop.dll, shown in a window of the test.
#pragma once

#include "com/objbase.h"
#include "com/oleauto.h"
#include "com/olectl.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/dialogs.h"
#include "vtfilters/CaptureInterfaces.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

namespace proptest {

inline bool InstallSystem() {
    return telvio::testing::InstallPrefix();
}

// What ImageMagick's identify reads from a picture file: "PNG 341x166", or empty when it cannot.
inline std::string Identify(const std::string& path) {
    const std::string command = "identify -format '%m %wx%h' '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

inline std::string Text(HWND dialog, int id) {
    char text[256] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

inline POINT CentreOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

inline void ClickOn(HWND hwnd) {
    const POINT p = CentreOf(hwnd);
    telvio::testing::Click(p.x, p.y);
    telvio::testing::PumpMessages();
}

// A fresh prefix with the system installed, COM up, and a top-level window for pages to live in.
class PageHostTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(InstallSystem());
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        host_ = CreateWindowExA(0, "#32770", "Pages", WS_POPUP | WS_VISIBLE | WS_CAPTION, 40, 40, 360, 200, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(host_, nullptr);
        SetWindowLongPtrA(host_, GWL_EXSTYLE, GetWindowLongPtrA(host_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    }
    void TearDown() override {
        if (host_)
            DestroyWindow(host_);
        CoUninitialize();
        PrefixTest::TearDown();
    }

    static IPropertyPage* CreatePage(REFCLSID clsid) {
        IPropertyPage* page = nullptr;
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, reinterpret_cast<void**>(&page)),
            S_OK);
        return page;
    }

    // Activates and shows the page in the host; the page's dialog.
    HWND Show(IPropertyPage* page) {
        const RECT area{0, 0, 341, 166};
        if (page->Activate(host_, &area, TRUE) != S_OK)
            return nullptr;
        page->Show(SW_SHOW);
        UpdateWindow(host_);
        telvio::testing::PumpMessages();
        return GetWindow(host_, GW_CHILD);
    }

    HWND host_ = nullptr;
};

} // namespace proptest

#pragma pop_macro("TranslateAccelerator")
