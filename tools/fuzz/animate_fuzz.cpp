// The animation control over arbitrary file contents: the file opens or is refused, and every frame of what
// opens is decoded and painted without reading outside the file or the format.
#include "InputLength.h"
#include "MemoryTemp.h"

#include <windows.h>

#include "user/commctrl.h"

#include "testing/Prefix.h"

#include <cstddef>
#include <cstdint>

namespace {

telvio::testing::ScopedTemporaryPrefix& Prefix() {
    static auto* prefix = new telvio::testing::ScopedTemporaryPrefix;
    return *prefix;
}

// The parent, made once; the control on it is made for each input and goes with it, state and all.
HWND Parent() {
    static const HWND parent = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_ANIMATE_CLASS};
        InitCommonControlsEx(&icc);
        return CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr,
                               nullptr);
    }();
    return parent;
}

} // namespace

// The prefix (in memory) and the parent window once, before the first input. Each frame is decoded and painted
// whole, so a seed of a long animation is cut after its headers and first frames.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::DefaultMaxLength(argc, argv, 32768);
    fuzz::TemporaryFilesInMemory();
    Prefix();
    Parent();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HWND control = CreateWindowExA(0, ANIMATE_CLASSA, nullptr, WS_CHILD | WS_VISIBLE | ACS_CENTER | ACS_TRANSPARENT, 0,
                                   0, 200, 200, Parent(), nullptr, nullptr, nullptr);
    struct Gone {
        HWND control;
        ~Gone() { DestroyWindow(control); }
    } gone{control};
    HANDLE file = CreateFileA("C:\\fuzz.avi", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    if (Animate_Open(control, "C:\\fuzz.avi")) {
        // Each frame in turn, at most eight, painted at once.
        for (int frame = 0; frame < 8 && Animate_Seek(control, frame); ++frame) {
            RedrawWindow(control, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        }
        Animate_Close(control);
    }
    return 0;
}
