// Every entry the filters and the capture driver bind is there by name; the fixed-result ones answer their
// constant for any arguments, null pointers included.
#include "CardApiFixture.h"
#include "FixedResults.h"
#include "LaterParts.h"

#include "windows.h"

namespace {

using namespace cardapi_test;

// Calls an entry through a function type with as many parameters as the table gives. ULONG_PTR is
// as wide as a pointer, so one zero serves both as a null pointer and as the number 0. An entry's
// count must therefore match its real parameter list, or the call goes through the wrong type.
LONG CallWithZeros(FARPROC f, int arguments) {
    void* p = reinterpret_cast<void*>(f);
    switch (arguments) {
    case 0:
        return reinterpret_cast<LONG (*)()>(p)();
    case 1:
        return reinterpret_cast<LONG (*)(ULONG_PTR)>(p)(0);
    case 2:
        return reinterpret_cast<LONG (*)(ULONG_PTR, ULONG_PTR)>(p)(0, 0);
    case 3:
        return reinterpret_cast<LONG (*)(ULONG_PTR, ULONG_PTR, ULONG_PTR)>(p)(0, 0, 0);
    case 4:
        return reinterpret_cast<LONG (*)(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR)>(p)(0, 0, 0, 0);
    case 5:
        return reinterpret_cast<LONG (*)(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR)>(p)(0, 0, 0, 0, 0);
    case 6:
        return reinterpret_cast<LONG (*)(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR)>(p)(0, 0, 0,
                                                                                                               0, 0, 0);
    // Any count outside 0 to 6 ends here and is called through a variadic type with two int zeros,
    // whatever the count was.
    default:
        return reinterpret_cast<LONG (*)(...)>(p)(0, 0);
    }
}

TEST_F(CardApi, FixedResultEntriesAnswerTheirConstantWithNullArguments) {
    Load();
    // Pins the size of the table, so a row lost from it fails here instead of silently going
    // untested. Adding or removing a row means changing this number too.
    ASSERT_EQ(std::size(kFixedResults), 67u);
    SharedView shared;
    // The count is compared with its own earlier value, not with 0, so the check holds whatever
    // was open at the start.
    const LONG contexts = shared.Word(kOpenContextsAt);
    for (const auto& e : kFixedResults) {
        FARPROC f = GetProcAddress(api_.Module(), e.name);
        // This has to be an ASSERT: the next line calls through the pointer, and a missing entry
        // would crash the run instead of naming itself. The lookup goes by name; the ordinal
        // appears only in the failure message.
        ASSERT_NE(f, nullptr) << e.name;
        EXPECT_EQ(CallWithZeros(f, e.arguments), e.result) << e.name << " (" << e.ordinal << ")";
    }
    EXPECT_EQ(shared.Word(kOpenContextsAt), contexts) << "they touch nothing";
}

TEST_F(CardApi, EntriesOfTheLaterPartsAreBoundAndAnswerNotSupported) {
    Load();
    for (const auto& e : kUnsupported) {
        FARPROC f = GetProcAddress(api_.Module(), e.name);
        ASSERT_NE(f, nullptr) << e.name;
        // The expected answer comes from each table row, so entries may differ in what they
        // return. A wrong answer does not stop the loop, while a missing entry does.
        EXPECT_EQ(CallWithZeros(f, e.arguments), e.result) << e.name;
    }
    // And every entry of this part is bound too.
    for (const char* name : {"VTGetReferenceCount",
                             "VTGetDeviceCount",
                             "VTGetDeviceHandle",
                             "VTGetBoardInfo",
                             "VTGetVsyncCtr",
                             "VTGetDisplayDriverInfo",
                             "VTQueryDeviceCapability",
                             "VTGetWindowHandle",
                             "VTReleaseWindowHandle",
                             "VTFindWindowHandle",
                             "VTGetDeviceId",
                             "VTGetWindowId",
                             "VTGetWindowHandleIdx",
                             "VTQueryWndCapability",
                             "VTQueryResSwitch",
                             "VTSetBoardConfig",
                             "VTGetBoardConfig",
                             "VTSetAttribute",
                             "VTGetAttribute",
                             "VTGetDefaultAttribute",
                             "VTIntakaGetStandardState",
                             "VTSetTrackingSpeed",
                             "VTGetTrackingSpeed",
                             "VTGetDwBoardConfig",
                             "MJPGOpenDevice",
                             "MJPGCloseDevice",
                             "MJPGCommand",
                             "VTSetMjpegMemSize",
                             "VTNotifyResSwitch",
                             "VTRegisterResSwitchEndEvent",
                             "VTUnregisterResSwitchEndEvent",
                             "VTRegResSwitchCBRoutines",
                             "VTAllocateR0Memory",
                             "VTFreeR0Memory",
                             "VTSetDencAttribute",
                             "VTGetDencAttribute",
                             "VTGetDencDefaultAttribute",
                             "VTResetDesktopEncode"})
        EXPECT_NE(GetProcAddress(api_.Module(), name), nullptr) << name;
}

TEST_F(CardApi, BoardQueriesAndCapabilities) {
    Load();
    auto capability = api_.Get<LONG (*)(LONG, LONG)>("VTQueryDeviceCapability");
    EXPECT_EQ(capability(0, 0), 1) << "a decoder on a chip other than type 4";
    EXPECT_EQ(capability(0, 2), 1) << "tuner type";
    EXPECT_EQ(capability(0, 4), 1) << "hardware MJPEG";
    // Capability 2 was answered with 1 for board 0 above, so the 0 here comes from the board
    // number. An unknown capability on a real board, as in the next line, gives 0 as well, so the
    // two cases look the same to a caller.
    EXPECT_EQ(capability(1, 2), 0) << "no board 1";
    EXPECT_EQ(capability(0, 9), 0);
    VTDisplayDriverInfo info{};
    EXPECT_EQ(api_.Get<LONG (*)(LONG, VTDisplayDriverInfo*)>("VTGetDisplayDriverInfo")(0, &info), VTAPI_OK);
    // Only the low 16 bits are compared: a word of 0x00010D06 would pass as well as 0x00000D06.
    EXPECT_EQ(info.Words[1] & 0xFFFF, 0x0D06) << "the chip's device identifier";
    EXPECT_EQ(info.Words[11], 1024) << "mode width";
    EXPECT_EQ(info.Words[15], 32) << "mode depth";
    EXPECT_EQ(api_.Get<LONG (*)(LONG, VTDisplayDriverInfo*)>("VTGetDisplayDriverInfo")(5, &info), VTAPI_FAILED);
    EXPECT_EQ(api_.Get<LONG (*)(LONG)>("VTQueryResSwitch")(0), 0);
    auto reg = api_.Get<LONG (*)(HANDLE)>("VTRegisterResSwitchEndEvent");
    // The event is just a valid handle to register; nothing in this test signals it or waits on
    // it.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(reg(e), VTAPI_OK);
    // One registration is held at a time, and even the same handle is refused while it stands.
    // Unregistering frees the place, which the third call proves by succeeding with that handle
    // again.
    EXPECT_EQ(reg(e), VTAPI_FAILED);
    EXPECT_EQ(api_.Get<LONG (*)()>("VTUnregisterResSwitchEndEvent")(), VTAPI_OK);
    EXPECT_EQ(reg(e), VTAPI_OK);
    CloseHandle(e);
    // The address itself varies, so only nonzero is checked; 0 is the answer for a board that does
    // not exist, as board 2 shows.
    EXPECT_NE(api_.Get<DWORD (*)(LONG)>("VTGetVsyncCtr")(0), 0u) << "the address of the field counter";
    EXPECT_EQ(api_.Get<DWORD (*)(LONG)>("VTGetVsyncCtr")(2), 0u);
}

} // namespace
