// vfwcap: captures from an installed capture driver of the current prefix through a capture window, as the
// classic capture tool does.
//
//   vfwcap [--list] [--driver N] [--format rgb8|rgb16|rgb24|yuy2|dmb1] [--size WxH] [--rate FPS]
//          [--seconds S | --frames N] [--sound on|off] [--audio RATExBITSxCHANNELS] [--avi FILE] [--bmp FILE]
//          [--copy] [--dialog source|format|picture|rgb|mjpeg|yuy2] [--shot PNG] [--answer ok|cancel]
//          [--window [--overlay]] [--channel N]
//
//   --list         lists the installed capture drivers and ends
//   --driver N     the driver to connect (0-9, default 0)
//   --avi FILE     captures a sequence into FILE (a Windows path): S seconds (default 10) or N frames at FPS
//                  (default 15), with the wave-in device's sound unless --sound off (format: --audio)
//   --bmp FILE     grabs one frame into FILE (a 24-bit DIB); --copy puts it on the clipboard as well
//   --dialog WHICH shows the driver's dialog (source, picture: display, format; rgb, mjpeg and yuy2: the format
//                  dialog's size dialog of that format); with --window, source and picture stand over the
//                  running preview, and an answer waits for a few of its pictures
//   --shot PNG     saves the dialog as it waits for the user (a host path) and answers it (OK unless --answer);
//                  with --window, the window once its preview runs
//   --answer A     answers the dialog at once, as a user who presses A; without it nor --shot the user answers
//   --window       opens a window with the capture window in it and previews (or with --overlay keys the
//                  driver's overlay) for S seconds, or until it is closed when no length is given
//   --channel N    captures the tuner on channel N: the source the driver's source dialog would store (without it,
//                  the driver's stored source, by default the tuner on channel 2)
//
// It prints what it did and what the capture window reported, one line each, and ends with 0, or 1 on an error.
#include "desktop/desktop.h"
#include "gdi/surface.h"
#include "user/testhooks_user.h"
#include "vfw/capture.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::atomic<DWORD> g_frameLimit{0};
std::atomic<int> g_errors{0};
// The session ended (a log-off, SIGTERM): the preview's end is the session's, not a fault of the capture.
std::atomic<bool> g_sessionEnded{false};

LRESULT CALLBACK OnError(HWND, int id, LPCSTR text) {
    if (id && text && *text) {
        ++g_errors;
        std::printf("error %d: %s\n", id, text);
        std::fflush(stdout);
    }
    return TRUE;
}

LRESULT CALLBACK OnStatus(HWND, int id, LPCSTR text) {
    if (id && text && *text) {
        std::printf("status %d: %s\n", id, text);
        std::fflush(stdout);
    }
    return TRUE;
}

// A sequence of N frames: the capture window counts seconds, so the frames are counted here.
LRESULT CALLBACK OnVideoStream(HWND window, LPVIDEOHDR) {
    static std::atomic<DWORD> seen{0};
    const DWORD limit = g_frameLimit.load();
    if (limit && ++seen == limit)
        PostMessageA(window, WM_CAP_STOP, 0, 0);
    return TRUE;
}

// Plays the user of the dialogs when asked to: it acts each time a dialog waits for input (WM_ENTERIDLE to its
// owner, the capture window; a dialog that owns the waiting one passes it on).
struct DialogPlay {
    std::string which, shot, answer;
    int stage = 0;
    std::map<HWND, WNDPROC> procs;
    // With a window the preview runs behind the dialog, and the user answers once a few pictures came.
    bool behindPreview = false;
    bool inDialog = false;
    std::atomic<int> framesBehind{0};
    bool waitedLongest = false;
    UINT_PTR lateTimer = 0;
    HWND lateDialog = nullptr;
};
DialogPlay g_play;

constexpr int kFramesBeforeAnswer = 3;
constexpr DWORD kLongestWaitMs = 3000;

void Waiting(HWND dialog);

void CALLBACK AnswerLate(HWND, UINT, UINT_PTR, DWORD) {
    KillTimer(nullptr, g_play.lateTimer);
    g_play.waitedLongest = true;
    if (g_play.inDialog && IsWindow(g_play.lateDialog))
        Waiting(g_play.lateDialog);
}

// The preview's pictures can keep the dialog's queue from ever emptying, so the dialog may never tell that it
// waits: the user acts on it once enough pictures came behind it.
LRESULT CALLBACK OnFrame(HWND, LPVIDEOHDR) {
    if (g_play.inDialog && ++g_play.framesBehind == kFramesBeforeAnswer)
        if (HWND dialog = GetActiveWindow(); dialog && GetWindowLongPtrA(dialog, DWLP_DLGPROC))
            Waiting(dialog);
    return TRUE;
}

void Press(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool Shoot(HWND window, const std::string& png) {
    RECT r{};
    GetWindowRect(window, &r);
    const POINT origin = telvio::desktop::ScreenOrigin();
    const RECT area{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
    auto screen = telvio::desktop::Composite();
    const bool ok = screen && telvio::gdi::WritePng(*screen, png, &area);
    std::printf("shot %s%s\n", png.c_str(), ok ? "" : " failed");
    return ok;
}

LRESULT CALLBACK Forward(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ENTERIDLE)
        Waiting(reinterpret_cast<HWND>(lParam));
    return CallWindowProcA(g_play.procs[window], window, msg, wParam, lParam);
}

void Subclass(HWND window) {
    if (!g_play.procs.count(window))
        g_play.procs[window] =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Forward)));
}

void Waiting(HWND dialog) {
    if (g_play.answer.empty())
        return;
    Subclass(dialog);
    if (!GetWindowLongPtrA(dialog, DWLP_DLGPROC)) { // a message box: read it and go on
        char text[512] = {};
        GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
        std::printf("message: %s\n", text);
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        return;
    }
    if (g_play.behindPreview && g_play.framesBehind.load() < kFramesBeforeAnswer && !g_play.waitedLongest) {
        // Pictures that never come leave the dialog idle: the user acts after the longest wait all the same.
        if (!g_play.lateTimer) {
            g_play.lateDialog = dialog;
            g_play.lateTimer = SetTimer(nullptr, 0, kLongestWaitMs, &AnswerLate);
        }
        return;
    }
    const bool sizeDialog = g_play.which == "rgb" || g_play.which == "mjpeg" || g_play.which == "yuy2";
    const int stage = g_play.stage++;
    if (sizeDialog && stage == 0) {
        Press(dialog, g_play.which == "rgb" ? 203 : g_play.which == "mjpeg" ? 204 : 205);
        Press(dialog, 206);
        return;
    }
    if ((stage == 0 || (sizeDialog && stage == 1)) && !g_play.shot.empty())
        Shoot(dialog, g_play.shot);
    PostMessageA(dialog, WM_COMMAND, g_play.answer == "cancel" ? IDCANCEL : IDOK, 0);
}

LRESULT CALLBACK FrameProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIZE) {
        if (HWND child = GetWindow(window, GW_CHILD))
            MoveWindow(child, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    }
    // At log-off the driver lets the card go: the live picture stops first, and the window closes as the
    // session ends, so that the program ends by itself.
    if (msg == WM_QUERYENDSESSION) {
        if (HWND child = GetWindow(window, GW_CHILD)) {
            capPreview(child, FALSE);
            capOverlay(child, FALSE);
        }
        return TRUE;
    }
    if (msg == WM_ENDSESSION) {
        if (wParam) {
            g_sessionEnded = true;
            DestroyWindow(window);
        }
        return 0;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

// Runs the window's messages for `ms` (0: until the window closes), one message a turn with the clock read
// before each: a preview whose frames come faster than they are drawn keeps the queue from ever emptying.
void Run(DWORD ms, HWND shotOf, const std::string& shot) {
    const DWORD start = GetTickCount();
    bool shotTaken = shot.empty();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (ms && elapsed >= ms)
            return;
        if (!shotTaken && elapsed >= 2000) {
            shotTaken = true;
            Shoot(shotOf, shot);
        }
        MSG m;
        if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            continue;
        }
        if (m.message == WM_QUIT)
            return;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: vfwcap [--list] [--driver N] [--format rgb8|rgb16|rgb24|yuy2|dmb1] [--size WxH] "
                     "[--rate FPS] [--seconds S | --frames N] [--sound on|off] [--audio RATExBITSxCHANNELS] "
                     "[--avi FILE] [--bmp FILE] [--copy] [--dialog source|format|picture|rgb|mjpeg|yuy2] "
                     "[--shot PNG] [--answer ok|cancel] [--window [--overlay]] [--channel N]\n");
}

// What the source dialog stores when the user picks the tuner and a channel (each setting the text of a subkey of
// the driver's key); the driver reads it at connect.
bool StoreTunerChannel(DWORD channel) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\VidCap\\CurrentValues", 0, nullptr, 0,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::string text = std::to_string(channel);
    const bool ok =
        RegSetValueA(key, "InputChannel", REG_SZ, "ChanTvTuner", 11) == ERROR_SUCCESS &&
        RegSetValueA(key, "TVTunerChannel", REG_SZ, text.c_str(), static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// Reads a whole decimal number from `min` to `max`; anything else (a sign, a fraction, trailing text, a number
// past max) is refused.
bool ReadNumber(const char* text, unsigned long min, unsigned long max, DWORD* out) {
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    *out = static_cast<DWORD>(value);
    return true;
}

// Reads "AxB" or "AxBxC": each part a number as ReadNumber reads it, each within its own range.
bool ReadParts(const char* text, const std::vector<std::pair<unsigned long, unsigned long>>& ranges,
               std::vector<DWORD>* out) {
    const std::string all = text ? text : "";
    out->clear();
    std::size_t from = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::size_t x = i + 1 < ranges.size() ? all.find('x', from) : all.size();
        if (x == std::string::npos)
            return false;
        DWORD value = 0;
        if (!ReadNumber(all.substr(from, x - from).c_str(), ranges[i].first, ranges[i].second, &value))
            return false;
        out->push_back(value);
        from = x + 1;
    }
    return true;
}

int BadArgument(const std::string& option, const char* value, const char* wanted) {
    if (value)
        std::fprintf(stderr, "vfwcap: %s wants %s, not \"%s\"\n", option.c_str(), wanted, value);
    else
        std::fprintf(stderr, "vfwcap: %s wants %s\n", option.c_str(), wanted);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string formatName = "rgb24", avi, bmp, dialog, sound = "on";
    LONG width = 320, height = 240;
    DWORD rate = 15, frames = 0, seconds = 0, driver = 0, channel = 0;
    DWORD audioRate = 0, audioBits = 0, audioChannels = 0;
    bool list = false, copy = false, window = false, overlay = false;
    // The options that take a number: its variable, its range and how the error names it.
    struct NumberOption {
        DWORD* value;
        unsigned long min, max;
        const char* wanted;
    };
    const std::map<std::string, NumberOption> numbers = {
        {"--driver", {&driver, 0, 9, "a driver number from 0 to 9"}},
        {"--rate", {&rate, 1, 60, "frames a second from 1 to 60"}},
        {"--frames", {&frames, 1, 1000000, "a number of frames from 1 to 1000000"}},
        {"--seconds", {&seconds, 1, 3600, "seconds from 1 to 3600"}},
        {"--channel", {&channel, 1, 999, "a channel from 1 to 999"}},
    };
    const std::map<std::string, std::string*> texts = {
        {"--format", &formatName},
        {"--sound", &sound},
        {"--avi", &avi},
        {"--bmp", &bmp},
        {"--dialog", &dialog},
        {"--shot", &g_play.shot},
        {"--answer", &g_play.answer},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--copy") {
            copy = true;
        } else if (a == "--window") {
            window = true;
        } else if (a == "--overlay") {
            overlay = true;
        } else if (auto n = numbers.find(a); n != numbers.end()) {
            if (!ReadNumber(value, n->second.min, n->second.max, n->second.value))
                return BadArgument(a, value, n->second.wanted);
            ++i;
        } else if (auto t = texts.find(a); t != texts.end()) {
            if (!value)
                return BadArgument(a, value, "a value");
            *t->second = value;
            ++i;
        } else if (a == "--size") {
            std::vector<DWORD> parts;
            if (!ReadParts(value, {{1, 1024}, {1, 1024}}, &parts))
                return BadArgument(a, value, "WIDTHxHEIGHT, each from 1 to 1024");
            width = static_cast<LONG>(parts[0]);
            height = static_cast<LONG>(parts[1]);
            ++i;
        } else if (a == "--audio") {
            std::vector<DWORD> parts;
            if (!ReadParts(value, {{8000, 48000}, {8, 16}, {1, 2}}, &parts) || (parts[1] != 8 && parts[1] != 16))
                return BadArgument(a, value,
                                   "RATExBITSxCHANNELS: 8000-48000 samples a second, 8 or 16 bits, 1 or "
                                   "2 channels (44100x16x2)");
            audioRate = parts[0];
            audioBits = parts[1];
            audioChannels = parts[2];
            ++i;
        } else {
            std::fprintf(stderr, "vfwcap: unknown option \"%s\" (vfwcap --help lists them)\n", a.c_str());
            return 2;
        }
    }
    if (!g_play.shot.empty() && g_play.answer.empty() && !dialog.empty())
        g_play.answer = "ok";
    if (!g_play.answer.empty() && g_play.answer != "ok" && g_play.answer != "cancel")
        return BadArgument("--answer", g_play.answer.c_str(), "ok or cancel");
    // The tool is the one who answers its dialogs then: they wait for it without a display too.
    if (!g_play.answer.empty())
        telvio::user::SetSomeoneSeesWindowsForTesting(true);
    if (sound != "on" && sound != "off")
        return BadArgument("--sound", sound.c_str(), "on or off");
    if (frames && seconds) {
        std::fprintf(stderr, "vfwcap: --seconds and --frames each end a capture; give one of them\n");
        return 2;
    }
    if (!dialog.empty() && dialog != "source" && dialog != "picture" && dialog != "format" && dialog != "rgb" &&
        dialog != "mjpeg" && dialog != "yuy2")
        return BadArgument("--dialog", dialog.c_str(), "source, format, picture, rgb, mjpeg or yuy2");
    if (formatName != "rgb8" && formatName != "rgb16" && formatName != "rgb24" && formatName != "yuy2" &&
        formatName != "dmb1")
        return BadArgument("--format", formatName.c_str(), "rgb8, rgb16, rgb24, yuy2 or dmb1");
    if (channel != 0 && !StoreTunerChannel(channel)) {
        std::fprintf(stderr, "vfwcap: channel %lu cannot be stored for the driver\n",
                     static_cast<unsigned long>(channel));
        return 1;
    }
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    if (formatName == "rgb8" || formatName == "rgb16" || formatName == "rgb24") {
        format.biBitCount = static_cast<WORD>(std::atoi(formatName.c_str() + 3));
    } else if (formatName == "yuy2") {
        format.biBitCount = 16;
        format.biCompression = mmioFOURCC('Y', 'U', 'Y', '2');
    } else if (formatName == "dmb1") {
        format.biBitCount = 24;
        format.biCompression = mmioFOURCC('d', 'm', 'b', '1');
    }

    if (list) {
        int found = 0;
        for (UINT i = 0; i < 10; ++i) {
            char name[80], version[80];
            if (capGetDriverDescriptionA(i, name, sizeof name, version, sizeof version)) {
                std::printf("driver %u: %s %s\n", i, name, version);
                ++found;
            }
        }
        return found ? 0 : 1;
    }

    telvio::desktop::Start();
    HWND frame = nullptr;
    HWND capture = nullptr;
    if (window) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = "vfwcap";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassA(&wc);
        RECT r{0, 0, width, height};
        AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
        frame = CreateWindowExA(0, "vfwcap", "vfwcap", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        capture = capCreateCaptureWindowA("capture", WS_CHILD | WS_VISIBLE, 0, 0, width, height, frame, 1);
    } else {
        capture = capCreateCaptureWindowA("vfwcap", WS_OVERLAPPED, 0, 0, width, height, nullptr, 0);
    }
    if (!capture) {
        std::printf("no capture window\n");
        return 1;
    }
    capSetCallbackOnError(capture, OnError);
    capSetCallbackOnStatus(capture, OnStatus);
    capSetCallbackOnVideoStream(capture, OnVideoStream);
    auto finish = [&](int status) {
        DestroyWindow(frame ? frame : capture);
        return status;
    };
    if (!capDriverConnect(capture, driver))
        return finish(1);
    char name[80] = {};
    capDriverGetName(capture, name, sizeof name);
    std::printf("driver %lu: %s\n", static_cast<unsigned long>(driver), name);
    if (!capSetVideoFormat(capture, &format, sizeof format))
        return finish(1);
    BITMAPINFOHEADER got{};
    capGetVideoFormat(capture, &got, sizeof got);
    std::printf("format %ldx%ld %u bits, %lu bytes a frame\n", static_cast<long>(got.biWidth),
                static_cast<long>(got.biHeight), got.biBitCount, static_cast<unsigned long>(got.biSizeImage));

    int status = 0;
    if (!dialog.empty()) {
        g_play.which = dialog;
        // The dialogs belong to the top-level window, which hears that they wait.
        if (!g_play.answer.empty())
            Subclass(frame ? frame : capture);
        // In a window the live picture stays behind the source and picture dialogs, so that what they change
        // is seen as it changes.
        if (window && !overlay && (dialog == "source" || dialog == "picture")) {
            capSetCallbackOnFrame(capture, OnFrame);
            g_play.behindPreview = capPreviewRate(capture, 1000 / rate) && capPreview(capture, TRUE);
        }
        g_play.inDialog = true;
        const BOOL shown = dialog == "source"    ? capDlgVideoSource(capture)
                           : dialog == "picture" ? capDlgVideoDisplay(capture)
                                                 : capDlgVideoFormat(capture);
        g_play.inDialog = false;
        std::printf("dialog %s: %s\n", dialog.c_str(), shown ? "closed" : "failed");
        if (g_play.behindPreview) {
            std::printf("preview behind the dialog: %d frames\n", g_play.framesBehind.load());
            capPreview(capture, FALSE);
        }
        if (!shown)
            status = 1;
    }

    if (!bmp.empty() && status == 0) {
        Sleep(200); // a few fields into the driver's block
        if (!capGrabFrame(capture) || !capFileSaveDIB(capture, bmp.c_str()) || (copy && !capEditCopy(capture)))
            status = 1;
        else
            std::printf("frame %s%s\n", bmp.c_str(), copy ? " (and the clipboard)" : "");
    }

    if (!avi.empty() && status == 0) {
        CAPTUREPARMS parms{};
        capCaptureGetSetup(capture, &parms, sizeof parms);
        parms.dwRequestMicroSecPerFrame = rate == 30 ? 33367 : 1000000 / rate;
        parms.fCaptureAudio = sound == "on";
        parms.fLimitEnabled = frames == 0;
        parms.wTimeLimit = frames == 0 ? (seconds ? seconds : 10) : 0;
        parms.fYield = window ? TRUE : FALSE;
        if (!window)
            parms.fAbortLeftMouse = parms.fAbortRightMouse = FALSE; // headless, nobody holds the mouse
        g_frameLimit = frames;
        if (audioRate) {
            WAVEFORMATEX wave{};
            wave.wFormatTag = WAVE_FORMAT_PCM;
            wave.nChannels = static_cast<WORD>(audioChannels);
            wave.nSamplesPerSec = audioRate;
            wave.wBitsPerSample = static_cast<WORD>(audioBits);
            wave.nBlockAlign = static_cast<WORD>(audioChannels * audioBits / 8);
            wave.nAvgBytesPerSec = audioRate * wave.nBlockAlign;
            if (!capSetAudioFormat(capture, &wave, sizeof wave))
                return finish(1);
        }
        if (!capCaptureSetSetup(capture, &parms, sizeof parms) || !capFileSetCaptureFile(capture, avi.c_str()))
            return finish(1);
        if (!capCaptureSequence(capture)) {
            status = 1;
        } else if (window) {
            CAPSTATUS s{};
            do {
                Run(100, frame, std::string());
                capGetStatus(capture, &s, sizeof s);
            } while (s.fCapturingNow && IsWindow(capture));
        }
        CAPSTATUS s{};
        capGetStatus(capture, &s, sizeof s);
        std::printf("avi %s: %lu frames, %lu dropped, %lu audio samples\n", avi.c_str(),
                    static_cast<unsigned long>(s.dwCurrentVideoFrame),
                    static_cast<unsigned long>(s.dwCurrentVideoFramesDropped),
                    static_cast<unsigned long>(s.dwCurrentWaveSamples));
        if (s.dwReturn || !s.dwCurrentVideoFrame)
            status = 1;
    }

    if (window && status == 0) {
        if (overlay ? !capOverlay(capture, TRUE) : !(capPreviewRate(capture, 1000 / rate) && capPreview(capture, TRUE)))
            return finish(1);
        std::printf("%s in the window\n", overlay ? "overlay" : "preview");
        std::fflush(stdout);
        const int errorsBefore = g_errors.load();
        Run(avi.empty() ? seconds * 1000 : 3000, frame, dialog.empty() ? g_play.shot : std::string());
        // The driver lets the card go as the session ends, and a grab between that and this window hearing of
        // the end is refused: that is the session's end, not the preview's fault.
        if (g_sessionEnded.load())
            g_errors = errorsBefore;
    }
    if (g_errors.load())
        status = 1;
    if (frame && IsWindow(frame))
        DestroyWindow(frame);
    else if (IsWindow(capture))
        DestroyWindow(capture);
    return status;
}
