// The windows the card API talks to: the desktop manager it stops and restarts, and its own hidden window that
// follows standby.
#include "CardApiFixture.h"

#include "windows.h"

#include <vector>

namespace {

using namespace cardapi_test;

// Global because a window procedure gets no test object. It outlives a test run, so the test
// clears it first.
std::vector<LPARAM> g_fernacNotes;

LRESULT CALLBACK FernacProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Other messages, such as those of window creation, are not recorded, so the exact size checks
    // count these notes alone.
    if (message == 5684 && wParam == 0)
        g_fernacNotes.push_back(lParam);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(CardApi, TheDesktopManagerIsStoppedAtTheFirstLoadAndRestartedAtTheLast) {
    g_fernacNotes.clear();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &FernacProc;
    wc.lpszClassName = "Omniva_BG_CLASS";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // The class goes with the test, so that the test can run again in the process.
    struct Unregister {
        ~Unregister() { UnregisterClassA("Omniva_BG_CLASS", nullptr); }
    } unregister;
    // The window must stand before Load. The test pumps no messages itself, so each note has to be
    // recorded by the time Load or Free returns.
    HWND fernac = CreateWindowExA(0, "Omniva_BG_CLASS", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(fernac, nullptr);
    Load();
    ASSERT_EQ(g_fernacNotes.size(), 1u);
    EXPECT_EQ(g_fernacNotes[0], 2);
    api_.Free();
    ASSERT_EQ(g_fernacNotes.size(), 2u);
    // The notes differ in lParam: 2 came with the load, 1 comes with the last free.
    EXPECT_EQ(g_fernacNotes[1], 1);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("Fernac found, stop it!"), std::string::npos);
    EXPECT_NE(log.find("VTAPI: TRACE=>Fernac found, restart it! in UNINITIALIZATION"), std::string::npos);
    EXPECT_NE(log.find("VTAPI: TRACE=>Final clean up in UNINITIALIZATION"), std::string::npos);
    // Goes before unregister's destructor runs, as Windows refuses to unregister a class that
    // still has a window.
    DestroyWindow(fernac);
}

TEST_F(CardApi, TheHiddenWindowFollowsStandbyAndResume) {
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    HWND window = FindWindowA("Window message handler", "VTAPI Message Window");
    ASSERT_NE(window, nullptr);
    // For WM_POWERBROADCAST, wParam 4 is suspend and 7 is resume after a suspend; they are sent in
    // that order, with the context open throughout.
    EXPECT_EQ(SendMessageA(window, WM_POWERBROADCAST, 4, 0), TRUE);
    EXPECT_EQ(SendMessageA(window, WM_POWERBROADCAST, 7, 0), TRUE);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("standby message receive... uninitialize of directdraw called in CWndMsgHandlerWndProc"),
              std::string::npos);
    EXPECT_NE(log.find("return from standby message receive... initialize of directdraw called"), std::string::npos);
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
    EXPECT_EQ(FindWindowA("Window message handler", "VTAPI Message Window"), nullptr) << "the release destroys it";
}

} // namespace

namespace {

// A program that ends with the library still loaded: the detach runs at its exit.
TELVIO_CHILD_MAIN(cardapi_exit_loaded) {
    cardapi_test::Api api;
    if (!api.Load())
        return 10;
    VTHANDLE h = 0;
    // Returns with the context unreleased and the library not freed; 10 means the load failed, 11
    // the open.
    return api.Open(0, 0, &h) == VTAPI_OK ? 0 : 11;
}

TEST_F(CardApi, AProgramEndingWithTheLibraryLoadedDetachesAtExit) {
    // This load stays in place while the child comes and goes, so the count must end at 1; 2 would
    // mean the child's reference outlived it.
    Load();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_exit_loaded");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // A value the child never returns, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(api_.ReferenceCount(), 1);
    SharedView shared;
    EXPECT_EQ(shared.Word(kOpenContextsAt), 0) << "its context went with it";
}

} // namespace
