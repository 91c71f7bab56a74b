// Device contexts: who gets one, who shares it, who is refused, and what a release leaves behind.
#include "CardApiFixture.h"

#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;

// The steps form one sequence on board 0, and each relies on the users and board configuration the
// step before left behind, so none can be moved or dropped alone.
TEST_F(CardApi, ContextsOpenShareAndReleaseWithTheirStatuses) {
    Load();
    SharedView shared;
    VTHANDLE first = 0, second = 0, other = 0;
    struct Step {
        const char* what;
        LONG board, type;
        VTHANDLE* out;
        LONG expected;
    };
    // Row order matters: the first two rows leave video input open with two users, which is why
    // the next two are refused. Refused rows write through other, so first and second stay intact
    // for the comparison below.
    const Step opening[] = {
        {"the video-input filter", 0, 0, &first, VTAPI_OK},
        {"the scaler of the same graph shares it", 0, 0, &second, VTAPI_SHARED},
        {"a third user", 0, 0, &other, VTAPI_NO_HANDLE},
        {"MJPEG while video input is open", 0, 2, &other, VTAPI_NO_HANDLE},
        {"an unknown type", 0, 1, &other, VTAPI_BAD_TYPE},
        {"a board that does not exist", 1, 0, &other, VTAPI_OUT_OF_RANGE},
        {"a negative board", -1, 0, &other, VTAPI_OUT_OF_RANGE},
    };
    for (const Step& s : opening)
        EXPECT_EQ(api_.Open(s.board, s.type, s.out), s.expected) << s.what;
    EXPECT_EQ(first, second) << "the second user gets the same context";
    // The word counts users, not distinct contexts: it is 2 although both handles are equal, and
    // the five refused opens added nothing.
    EXPECT_EQ(shared.Word(kOpenContextsAt), 2);
    EXPECT_EQ(shared.Word(kReinitPendingAt), 0);
    EXPECT_EQ(api_.Get<LONG (*)(VTHANDLE)>("VTGetDeviceId")(first), 0);
    EXPECT_EQ(api_.Get<LONG (*)(VTHANDLE)>("VTGetWindowId")(first), 0);
    EXPECT_EQ(api_.Get<VTHANDLE (*)(LONG)>("VTFindWindowHandle")(0), first);
    EXPECT_EQ(api_.Get<LONG (*)(VTHANDLE, LONG)>("VTQueryWndCapability")(first, 4), 1);

    // Both variables hold the same handle, so this takes the count from 2 to 1 and the next
    // release from 1 to 0. Only then does a further release of that value fail.
    EXPECT_EQ(api_.Release(first), VTAPI_OK);
    EXPECT_EQ(shared.Word(kOpenContextsAt), 1) << "still shared";
    EXPECT_EQ(api_.Release(second), VTAPI_OK);
    EXPECT_EQ(shared.Word(kOpenContextsAt), 0);
    EXPECT_EQ(shared.Word(kReinitPendingAt), 1) << "the boards were uninitialised";
    EXPECT_EQ(api_.Release(first), VTAPI_FAILED) << "a released context is not one";
    EXPECT_EQ(api_.Release(12345), VTAPI_FAILED) << "nor is a made-up handle";

    // MJPEG: shared only while the board's configuration is 2.
    VTHANDLE mjpeg = 0, again = 0;
    EXPECT_EQ(api_.Open(0, 2, &mjpeg), VTAPI_OK);
    EXPECT_EQ(shared.Word(kReinitPendingAt), 0) << "the first context initialised the boards again";
    EXPECT_EQ(shared.Word(kDriverUsersAt + 4 * 3), 1) << "MJPEG driver users of board 0";
    EXPECT_EQ(api_.Open(0, 2, &again), VTAPI_NO_HANDLE);
    EXPECT_EQ(api_.Open(0, 0, &again), VTAPI_NO_HANDLE) << "video input while MJPEG is open";
    // The same Open was refused just above; the only successful call in between is this one, so
    // configuration 2 alone turns the answer into VTAPI_SHARED.
    EXPECT_EQ(api_.SetBoardConfig(mjpeg, 2), VTAPI_OK);
    EXPECT_EQ(api_.Open(0, 2, &again), VTAPI_SHARED);
    EXPECT_EQ(again, mjpeg);
    EXPECT_EQ(api_.Open(0, 2, &other), VTAPI_NO_HANDLE) << "two users already share it";
    EXPECT_EQ(api_.Release(again), VTAPI_OK);
    EXPECT_EQ(api_.Release(mjpeg), VTAPI_OK);
    EXPECT_EQ(shared.Word(kDriverUsersAt + 4 * 3), 0) << "the MJPEG count went down with the handle";
}

TEST_F(CardApi, BoardConfigurationIsCheckedAndKept) {
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    EXPECT_EQ(api_.GetBoardConfig(h), 0);
    EXPECT_EQ(api_.SetBoardConfig(h, 2), VTAPI_OK);
    EXPECT_EQ(api_.SetBoardConfig(h, 2), VTAPI_OK) << "already selected";
    // Zero is what GetBoardConfig reports before a selection, yet it cannot be selected. The read
    // after the loop shows that refused values leave the earlier 2 in place.
    for (LONG bad : {0, 16, -1})
        EXPECT_EQ(api_.SetBoardConfig(h, bad), VTAPI_OUT_OF_RANGE) << bad;
    EXPECT_EQ(api_.GetBoardConfig(h), 2);
    EXPECT_EQ(api_.SetBoardConfig(h, 7), VTAPI_OK);
    EXPECT_EQ(api_.GetBoardConfig(h), 7);
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

TEST_F(CardApi, ADesktopDepthTheBoardCannotShowRefusesTheContext) {
    Load();
    Machine::Get()->Display().SetModeForTesting(1024, 768, 24);
    VTHANDLE h = 0;
    EXPECT_EQ(api_.Open(0, 0, &h), VTAPI_BAD_PIXEL_DEPTH);
    // A depth of 32 bits is not enough by itself: 1920x1200 is refused and 1280x1024 accepted. The
    // mode is examined at each Open, so no reload is needed between the changes.
    Machine::Get()->Display().SetModeForTesting(1920, 1200, 32);
    EXPECT_EQ(api_.Open(0, 0, &h), VTAPI_BAD_PIXEL_DEPTH) << "wider than the newest chip shows at 32 bits";
    Machine::Get()->Display().SetModeForTesting(1280, 1024, 32);
    EXPECT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
    Machine::Get()->Display().SetModeForTesting(1024, 768, 32);
    EXPECT_NE(ErrorLog().find("VTAPI: ERROR=>Wrong pixel depth in GETWINDOWHANDLE"), std::string::npos);
}

// A detaching process gives back the contexts it still holds.
TELVIO_CHILD_MAIN(cardapi_holder) {
    cardapi_test::Api api;
    // The exit code is all the parent learns from this process: 10 for a failed load, 11 for a
    // failed open, 0 once the library was freed.
    if (!api.Load())
        return 10;
    VTHANDLE h = 0, s = 0;
    if (api.Open(0, 0, &h) != VTAPI_OK || api.Open(0, 0, &s) != VTAPI_SHARED)
        return 11;
    api.Free(); // without releasing
    return 0;
}

TEST_F(CardApi, ADetachingProcessReleasesItsOwnContexts) {
    // The parent opens no context until the child has ended, so a count other than 0 afterwards
    // could only come from what the child left.
    Load();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_holder");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // 99 is a value the child's code does not return, so a failed GetExitCodeProcess cannot pass
    // for success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    SharedView shared;
    EXPECT_EQ(shared.Word(kOpenContextsAt), 0);
    VTHANDLE h = 0;
    // VTAPI_OK rather than VTAPI_SHARED is the point: a leftover user of the child would have made
    // this the second one.
    EXPECT_EQ(api_.Open(0, 0, &h), VTAPI_OK) << "the card is free again";
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

} // namespace
