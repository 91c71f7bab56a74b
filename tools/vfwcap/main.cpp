// vfwcap: captures from the installed capture driver ("msvideo") of the current prefix.
//
//   vfwcap [--format rgb8|rgb16|rgb24|yuy2|dmb1] [--size WxH] [--rate FPS] [--frames N] [--avi FILE]
//          [--bmp FILE] [--dialog source|format|picture|rgb|mjpeg|yuy2 [--shot PNG] [--answer ok|cancel]]
//
//   --avi FILE     streams N frames (default 100) at FPS (default 15) into FILE (a Windows path) through AVIFile
//   --bmp FILE     grabs one frame (DVM_FRAME) of an RGB format into FILE
//   --dialog WHICH shows the channel's dialog (source: external input, picture: external output, format: capture;
//                  rgb, mjpeg and yuy2: the format dialog's size dialog of that format)
//   --shot PNG     saves the dialog as it waits for the user (a host path) and answers it (OK unless --answer)
//   --answer A     answers the dialog at once, as a user who presses A; without it nor --shot the user answers
//
// It prints what it did, one line each, and ends with 0, or 1 with the driver's error.
#include "desktop/desktop.h"
#include "gdi/surface.h"
#include "vfw/msvideo.h"

#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LPVIDEOHDR> done;
};

void CALLBACK OnDriverMessage(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MM_DRVM_DATA)
        return;
    auto* q = reinterpret_cast<Queue*>(user);
    std::lock_guard<std::mutex> guard(q->mutex);
    q->done.push_back(reinterpret_cast<LPVIDEOHDR>(p1));
    q->changed.notify_all();
}

HDRVR Open(DWORD type) {
    VIDEO_OPEN_PARMS parms{};
    parms.dwSize = sizeof parms;
    parms.fccType = mmioFOURCC('v', 'c', 'a', 'p');
    parms.dwVersion = 4;
    parms.dwFlags = type;
    HDRVR driver = OpenDriverA("msvideo", "Drivers32", reinterpret_cast<LPARAM>(&parms));
    if (!driver)
        std::printf("open channel %lu failed: error %lu\n", static_cast<unsigned long>(type),
                    static_cast<unsigned long>(parms.dwError));
    return driver;
}

int Fail(const char* what, LRESULT result) {
    std::printf("%s failed: %ld\n", what, static_cast<long>(result));
    return 1;
}

bool WriteBmp(const char* path, const BITMAPINFOHEADER& format, const BYTE* bits) {
    const DWORD stride = ((format.biWidth * format.biBitCount / 8) + 3) & ~3u;
    const DWORD row = format.biWidth * format.biBitCount / 8;
    const DWORD colours = format.biBitCount == 8 ? 256 : 0;
    BITMAPINFOHEADER info = format;
    info.biSizeImage = stride * format.biHeight;
    info.biClrUsed = colours;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info + colours * 4;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok =
        WriteFile(out, &file, sizeof file, &written, nullptr) && WriteFile(out, &info, sizeof info, &written, nullptr);
    for (DWORD i = 0; ok && i < colours; ++i) {
        const BYTE grey = static_cast<BYTE>(i < 32 ? i * 8 : 0); // the driver's default palette
        const BYTE entry[4] = {grey, grey, grey, 0};
        ok = WriteFile(out, entry, 4, &written, nullptr);
    }
    std::vector<BYTE> line(stride, 0);
    for (LONG y = 0; ok && y < format.biHeight; ++y) {
        std::memcpy(line.data(), bits + static_cast<std::size_t>(y) * row, row);
        ok = WriteFile(out, line.data(), stride, &written, nullptr);
    }
    CloseHandle(out);
    return ok;
}

// Plays the user of the dialogs when asked to: it acts each time a dialog waits for input (WM_ENTERIDLE to its
// owner; a dialog that owns the waiting one passes it on).
struct DialogPlay {
    std::string which, shot, answer;
    int stage = 0;
    std::map<HWND, WNDPROC> procs;
};
DialogPlay g_play;

void Press(HWND dialog, int id) {
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void Shoot(HWND dialog) {
    if (g_play.shot.empty())
        return;
    RECT r{};
    GetWindowRect(dialog, &r);
    const POINT origin = telvio::desktop::ScreenOrigin();
    const RECT area{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
    auto screen = telvio::desktop::Composite();
    if (screen && telvio::gdi::WritePng(*screen, g_play.shot, &area))
        std::printf("shot %s\n", g_play.shot.c_str());
    else
        std::printf("shot %s failed\n", g_play.shot.c_str());
}

void Answer(HWND dialog) {
    PostMessageA(dialog, WM_COMMAND, g_play.answer == "cancel" ? IDCANCEL : IDOK, 0);
}

void Waiting(HWND dialog);

LRESULT CALLBACK Forward(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ENTERIDLE)
        Waiting(reinterpret_cast<HWND>(lParam));
    return CallWindowProcA(g_play.procs[window], window, msg, wParam, lParam);
}

LRESULT CALLBACK OwnerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ENTERIDLE)
        Waiting(reinterpret_cast<HWND>(lParam));
    return DefWindowProcA(window, msg, wParam, lParam);
}

void Waiting(HWND dialog) {
    if (g_play.answer.empty())
        return;
    if (!g_play.procs.count(dialog))
        g_play.procs[dialog] =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Forward)));
    if (!GetWindowLongPtrA(dialog, DWLP_DLGPROC)) { // a message box: read it and go on
        char text[512] = {};
        GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
        std::printf("message: %s\n", text);
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        return;
    }
    const bool sizeDialog = g_play.which == "rgb" || g_play.which == "mjpeg" || g_play.which == "yuy2";
    const int stage = g_play.stage++;
    if (sizeDialog && stage == 0) {
        Press(dialog, g_play.which == "rgb" ? 203 : g_play.which == "mjpeg" ? 204 : 205);
        Press(dialog, 206);
        return;
    }
    if (stage == 0 || (sizeDialog && stage == 1))
        Shoot(dialog);
    Answer(dialog);
}

} // namespace

int main(int argc, char** argv) {
    std::string formatName = "rgb24", avi, bmp, dialog;
    LONG width = 320, height = 240;
    DWORD rate = 15, frames = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--format" && more)
            formatName = argv[++i];
        else if (a == "--size" && more && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2)
            continue;
        else if (a == "--rate" && more)
            rate = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--frames" && more)
            frames = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--avi" && more)
            avi = argv[++i];
        else if (a == "--bmp" && more)
            bmp = argv[++i];
        else if (a == "--dialog" && more)
            dialog = argv[++i];
        else if (a == "--shot" && more)
            g_play.shot = argv[++i];
        else if (a == "--answer" && more)
            g_play.answer = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: vfwcap [--format rgb8|rgb16|rgb24|yuy2|dmb1] [--size WxH] [--rate FPS] "
                         "[--frames N] [--avi FILE] [--bmp FILE] [--dialog source|format|picture|rgb|mjpeg|yuy2 "
                         "[--shot PNG] [--answer ok|cancel]]\n");
            return 2;
        }
    }
    if (!g_play.shot.empty() && g_play.answer.empty())
        g_play.answer = "ok";
    if (!g_play.answer.empty() && g_play.answer != "ok" && g_play.answer != "cancel") {
        std::fprintf(stderr, "vfwcap: --answer ok or cancel\n");
        return 2;
    }
    if (rate == 0 || rate > 60 || width <= 0 || height <= 0 || width > 1024 || height > 1024) {
        std::fprintf(stderr, "vfwcap: rate 1-60, sizes 1-1024\n");
        return 2;
    }
    telvio::desktop::Start();

    HDRVR capture = Open(VIDEO_IN);
    if (!capture)
        return 1;
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = width;
    format.biHeight = height;
    format.biPlanes = 1;
    if (formatName == "rgb8" || formatName == "rgb16" || formatName == "rgb24")
        format.biBitCount = static_cast<WORD>(std::atoi(formatName.c_str() + 3));
    else if (formatName == "yuy2") {
        format.biBitCount = 16;
        format.biCompression = mmioFOURCC('Y', 'U', 'Y', '2');
    } else if (formatName == "dmb1") {
        format.biBitCount = 24;
        format.biCompression = mmioFOURCC('d', 'm', 'b', '1');
    } else {
        std::fprintf(stderr, "vfwcap: unknown format %s\n", formatName.c_str());
        CloseDriver(capture, 0, 0);
        return 2;
    }
    VIDEOCONFIGPARMS set{nullptr, &format, sizeof format, nullptr, 0};
    if (LRESULT r = SendDriverMessage(capture, DVM_FORMAT, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&set)))
        return Fail("format", r);
    VIDEOCONFIGPARMS get{nullptr, &format, sizeof format, nullptr, 0};
    SendDriverMessage(capture, DVM_FORMAT, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&get));
    std::printf("format %ldx%ld %u bits, %lu bytes a frame\n", static_cast<long>(format.biWidth),
                static_cast<long>(format.biHeight), format.biBitCount, static_cast<unsigned long>(format.biSizeImage));

    if (!dialog.empty()) {
        if (dialog != "source" && dialog != "picture" && dialog != "format" && dialog != "rgb" && dialog != "mjpeg" &&
            dialog != "yuy2") {
            std::fprintf(stderr, "vfwcap: unknown dialog %s\n", dialog.c_str());
            CloseDriver(capture, 0, 0);
            return 2;
        }
        g_play.which = dialog;
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "vfwcap";
        RegisterClassA(&wc);
        HWND owner = CreateWindowExA(0, "vfwcap", "vfwcap", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, nullptr,
                                     nullptr, nullptr, nullptr);
        const DWORD type = dialog == "source" ? VIDEO_EXTERNALIN : dialog == "picture" ? VIDEO_EXTERNALOUT : VIDEO_IN;
        HDRVR channel = type == VIDEO_IN ? capture : Open(type);
        if (channel) {
            std::printf("dialog %s: %ld\n", dialog.c_str(),
                        static_cast<long>(SendDriverMessage(channel, DVM_DIALOG, reinterpret_cast<LPARAM>(owner), 0)));
            if (channel != capture)
                CloseDriver(channel, 0, 0);
        }
        DestroyWindow(owner);
    }

    int status = 0;
    if (!bmp.empty()) {
        std::vector<BYTE> data(format.biSizeImage);
        VIDEOHDR h{};
        h.lpData = data.data();
        h.dwBufferLength = format.biSizeImage;
        Sleep(200); // a few fields into the frame-buffer block
        const LRESULT r = SendDriverMessage(capture, DVM_FRAME, reinterpret_cast<LPARAM>(&h), sizeof h);
        if (r != 0)
            status = Fail("frame", r);
        else if (!WriteBmp(bmp.c_str(), format, data.data()))
            status = Fail("bmp", 0);
        else
            std::printf("frame %s\n", bmp.c_str());
    }

    if (!avi.empty() && status == 0) {
        Queue queue;
        VIDEO_STREAM_INIT_PARMS init{};
        init.dwMicroSecPerFrame = 1000000 / rate;
        init.dwCallback = reinterpret_cast<DWORD_PTR>(&OnDriverMessage);
        init.dwCallbackInst = reinterpret_cast<DWORD_PTR>(&queue);
        init.dwFlags = CALLBACK_FUNCTION;
        init.hVideo = reinterpret_cast<DWORD_PTR>(capture);
        if (LRESULT r = SendDriverMessage(capture, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init))
            return Fail("stream init", r);
        const bool yuy2 = format.biCompression == mmioFOURCC('Y', 'U', 'Y', '2');
        const DWORD bufferSize = format.biSizeImage;
        std::vector<VIDEOHDR> headers(8);
        for (auto& h : headers) {
            LPVOID data = nullptr;
            if (yuy2)
                SendDriverMessage(capture, DVM_STREAM_ALLOCBUFFER, reinterpret_cast<LPARAM>(&data), bufferSize);
            else // the card and its MJPEG driver take 32-bit addresses: low memory
                data = VirtualAlloc(nullptr, bufferSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            h.lpData = static_cast<LPBYTE>(data);
            h.dwBufferLength = bufferSize;
            h.dwFlags = VHDR_PREPARED;
            SendDriverMessage(capture, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h);
        }
        AVIFileInit();
        PAVIFILE file = nullptr;
        PAVISTREAM stream = nullptr;
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = format.biCompression;
        info.dwScale = 1;
        info.dwRate = rate;
        info.dwSuggestedBufferSize = bufferSize;
        info.rcFrame = RECT{0, 0, format.biWidth, format.biHeight};
        if (AVIFileOpenA(&file, avi.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK ||
            AVIFileCreateStreamA(file, &stream, &info) != AVIERR_OK ||
            AVIStreamSetFormat(stream, 0, &format, sizeof format) != AVIERR_OK) {
            status = Fail("avi", 0);
        } else {
            SendDriverMessage(capture, DVM_STREAM_START, 0, 0);
            DWORD written = 0, next = 0;
            const DWORD deadline = GetTickCount() + 10000 + frames * 1000 / rate * 2;
            while (written < frames && GetTickCount() < deadline) {
                LPVIDEOHDR h = nullptr;
                if (yuy2) {
                    if (headers[next].dwFlags & VHDR_DONE) {
                        h = &headers[next];
                        next = (next + 1) % headers.size();
                    } else {
                        Sleep(5);
                    }
                } else {
                    std::unique_lock<std::mutex> lock(queue.mutex);
                    queue.changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return !queue.done.empty(); });
                    if (!queue.done.empty()) {
                        h = queue.done.front();
                        queue.done.pop_front();
                    }
                }
                if (!h)
                    continue;
                AVIStreamWrite(stream, static_cast<LONG>(written), 1, h->lpData, static_cast<LONG>(h->dwBytesUsed),
                               AVIIF_KEYFRAME, nullptr, nullptr);
                ++written;
                h->dwFlags = VHDR_PREPARED;
                SendDriverMessage(capture, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h);
            }
            SendDriverMessage(capture, DVM_STREAM_STOP, 0, 0);
            SendDriverMessage(capture, DVM_STREAM_RESET, 0, 0);
            DWORD error = 0, skipped = 0;
            SendDriverMessage(capture, DVM_STREAM_GETERROR, reinterpret_cast<LPARAM>(&error),
                              reinterpret_cast<LPARAM>(&skipped));
            std::printf("avi %s: %lu frames, %lu skipped\n", avi.c_str(), static_cast<unsigned long>(written),
                        static_cast<unsigned long>(skipped));
            if (written < frames)
                status = 1;
        }
        if (stream)
            AVIStreamRelease(stream);
        if (file)
            AVIFileRelease(file);
        AVIFileExit();
        SendDriverMessage(capture, DVM_STREAM_FINI, 0, 0);
        for (auto& h : headers) {
            if (yuy2)
                SendDriverMessage(capture, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(h.lpData), 0);
            else
                VirtualFree(h.lpData, 0, MEM_RELEASE);
        }
    }
    CloseDriver(capture, 0, 0);
    return status;
}
