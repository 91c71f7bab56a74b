// mjpgholder: holds board 0's MJPEG device context through the card API, as another program would, and answers
// the hand-over request the way it is told:
//
//   mjpgholder [--answer-after MS | --answer-when-told | --never | --no-watcher] [--seconds S]
//
//   --answer-after MS  keeps "Vtrun_MJPG_Handle_Watcher_Event"; once it is set, waits MS milliseconds, releases
//                      the context, sets "Vtrun_MJPG_Handle_Answer_Event" and ends (the default, MS 0)
//   --answer-when-told as --answer-after, but answers when a line arrives on its standard input rather than
//                      after a time of its own, so that a requester in virtual time decides when the answer comes
//   --never            keeps the watcher event but never gives the codec up
//   --no-watcher       holds the codec without any watcher event
//   --seconds S        ends after S seconds in any case (default 60), releasing what it holds
//
// It prints "holding <context>" once the codec is its own and the watcher (if any) exists, "asked" when the
// watcher is set, "answered" after the answer; "failed <status>" (exit 2) when the codec cannot be opened.
#include "cardapi/vtapi.h"
#include "vtmjpg/HandOver.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class Mode { Answer, AnswerWhenTold, Never, NoWatcher };

template <class F> bool Bind(HMODULE library, F& entry, const char* name) {
    entry = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return entry != nullptr;
}

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    Mode mode = Mode::Answer;
    DWORD delay = 0;
    DWORD lifetime = 60000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--answer-after" && i + 1 < argc) {
            mode = Mode::Answer;
            delay = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--answer-when-told") {
            mode = Mode::AnswerWhenTold;
        } else if (a == "--never") {
            mode = Mode::Never;
        } else if (a == "--no-watcher") {
            mode = Mode::NoWatcher;
        } else if (a == "--seconds" && i + 1 < argc) {
            lifetime = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10)) * 1000;
        } else {
            std::fprintf(stderr, "usage: mjpgholder [--answer-after MS | --answer-when-told | --never | --no-watcher] "
                                 "[--seconds S]\n");
            return 1;
        }
    }

    HMODULE api = LoadLibraryA("VTAPI.dll");
    decltype(&VTGetWindowHandle) getWindowHandle = nullptr;
    decltype(&VTReleaseWindowHandle) releaseWindowHandle = nullptr;
    if (api == nullptr || !Bind(api, getWindowHandle, "VTGetWindowHandle") ||
        !Bind(api, releaseWindowHandle, "VTReleaseWindowHandle")) {
        Say("failed no card API");
        return 2;
    }
    VTHANDLE context = 0;
    const LONG status = getWindowHandle(0, VT_CONTEXT_MJPEG, &context);
    if (status != VTAPI_OK) {
        std::printf("failed %ld\n", static_cast<long>(status));
        std::fflush(stdout);
        FreeLibrary(api);
        return 2;
    }
    HANDLE watcher = nullptr;
    if (mode != Mode::NoWatcher)
        watcher = CreateEventA(nullptr, FALSE, FALSE, vtmjpg::kMjpegWatcherEventName);
    std::printf("holding %lu\n", static_cast<unsigned long>(context));
    std::fflush(stdout);

    const DWORD started = GetTickCount();
    auto left = [&]() -> DWORD {
        const DWORD gone = GetTickCount() - started;
        return gone < lifetime ? lifetime - gone : 0;
    };
    if (watcher != nullptr && WaitForSingleObject(watcher, left()) == WAIT_OBJECT_0) {
        Say("asked");
        bool answers = mode == Mode::Answer;
        if (mode == Mode::Answer) {
            Sleep(delay);
        } else if (mode == Mode::AnswerWhenTold) {
            char line[64];
            answers = std::fgets(line, sizeof line, stdin) != nullptr; // not at the end of the input
        }
        if (answers) {
            releaseWindowHandle(context);
            context = 0;
            if (HANDLE answer = OpenEventA(EVENT_MODIFY_STATE, FALSE, vtmjpg::kMjpegAnswerEventName)) {
                SetEvent(answer);
                CloseHandle(answer);
                Say("answered");
            } else {
                Say("no answer event");
            }
        }
    }
    if (context != 0)
        Sleep(left());
    if (context != 0)
        releaseWindowHandle(context);
    if (watcher != nullptr)
        CloseHandle(watcher);
    FreeLibrary(api);
    return 0;
}
