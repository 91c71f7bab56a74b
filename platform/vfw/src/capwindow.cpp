// The capture window over a capture driver's channels, the wave-in device and AVIFile.
//
// Who owns what: the window's thread owns the window's state (a shared record, kept alive by every message
// handler that runs, so a window destroyed from inside a nested message loop goes only once they returned) and
// the driver connection. A sequence's session (the AVI file, the wave-in device, the buffers) is made on the
// window's thread and handed whole to the capture thread, which runs the stream, finishes and closes the file
// and frees the session. The capture thread never waits for the window's thread; the window's thread waits for
// the capture thread (pumping sent messages, so that a callback may still ask the window) before it disconnects
// the driver or lets the window go.
#include "vfw/capture.h"

#include "user/clipboard.h"
#include "vfw/vfw.h"
#include "win32/globalmem.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kVcap = mmioFOURCC('v', 'c', 'a', 'p');
constexpr DWORD kYuy2 = mmioFOURCC('Y', 'U', 'Y', '2');
constexpr UINT_PTR kPreviewTimer = 1;
constexpr UINT kMaxDrivers = 10;
// A grab's stream waits at most this long for its frame.
constexpr DWORD kGrabWaitMs = 2000;
// A sequence whose driver sends nothing for this long ends with an error rather than waiting on.
constexpr DWORD kFrameWaitMs = 5000;
// The wave-in device's format bits (44.1 kHz 16-bit stereo, 22.05 kHz 16-bit mono).
constexpr DWORD kWave44Stereo16 = 0x0800;
constexpr DWORD kWave22Mono16 = 0x0040;
constexpr UINT kMaxVideoBuffers = 20;
constexpr UINT kMaxAudioBuffers = 16;

struct CapWindow;

// One capture sequence, from its preparation to the end of its capture thread.
struct Session {
    std::weak_ptr<CapWindow> owner;
    HWND hwnd = nullptr;
    HDRVR in = nullptr;
    CAPTUREPARMS parms{};
    BITMAPINFOHEADER format{};
    bool yuy2 = false;
    bool toFile = true;
    std::string path;

    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    PAVISTREAM audio = nullptr;
    HWAVEIN wave = nullptr;
    WAVEFORMATEX waveFormat{};
    std::vector<WAVEHDR> waveHeaders;
    std::vector<std::vector<char>> waveData;
    std::vector<VIDEOHDR> videoHeaders;
    bool streamInit = false;

    HANDLE videoEvent = nullptr; // a frame came back (RGB formats: the driver's callback)
    HANDLE waveEvent = nullptr;  // a wave-in buffer came back
    std::mutex doneLock;
    std::deque<LPVIDEOHDR> done;

    std::atomic<bool> stop{false};
    std::atomic<bool> abort{false};
    BOOL result = FALSE;

    ~Session() {
        if (videoEvent)
            CloseHandle(videoEvent);
        if (waveEvent)
            CloseHandle(waveEvent);
    }
};

struct CapWindow {
    HWND hwnd = nullptr;
    // The connection, touched only by the window's thread (and by a running session, which the window's thread
    // lets end before it changes the connection).
    int index = -1;
    std::string driverName;
    HDRVR in = nullptr, extIn = nullptr, extOut = nullptr;
    CHANNEL_CAPS outCaps{};
    std::vector<BYTE> format; // BITMAPINFOHEADER and what follows it

    std::atomic<CAPERRORCALLBACKA> onError{nullptr};
    std::atomic<CAPSTATUSCALLBACKA> onStatus{nullptr};
    std::atomic<CAPYIELDCALLBACK> onYield{nullptr};
    std::atomic<CAPVIDEOCALLBACK> onFrame{nullptr};
    std::atomic<CAPVIDEOCALLBACK> onVideoStream{nullptr};
    std::atomic<CAPWAVECALLBACK> onWaveStream{nullptr};
    LONG_PTR userData = 0;

    CAPTUREPARMS parms{};
    WAVEFORMATEX audioFormat{};
    bool audioHardware = false;
    std::string file = "C:\\CAPTURE.AVI";

    bool preview = false, overlay = false, scale = false;
    UINT previewRate = 66;
    // The last grabbed frame, as the driver gave it and as 24-bit RGB for the screen, the clipboard and files.
    std::vector<BYTE> frame;
    BITMAPINFOHEADER frameFormat{};
    std::vector<BYTE> rgb;
    BITMAPINFOHEADER rgbFormat{};

    std::mutex statusLock;
    CAPSTATUS status{};

    std::shared_ptr<Session> session; // the running sequence
    HANDLE thread = nullptr;

    const BITMAPINFOHEADER* Format() const {
        return format.size() >= sizeof(BITMAPINFOHEADER) ? reinterpret_cast<const BITMAPINFOHEADER*>(format.data())
                                                         : nullptr;
    }
    bool Capturing() {
        std::lock_guard<std::mutex> guard(statusLock);
        return status.fCapturingNow != FALSE;
    }
};

std::mutex g_windowsLock;
std::vector<std::pair<HWND, std::shared_ptr<CapWindow>>> g_windows;

std::shared_ptr<CapWindow> Lookup(HWND hwnd) {
    std::lock_guard<std::mutex> guard(g_windowsLock);
    for (auto& [h, w] : g_windows)
        if (h == hwnd)
            return w;
    return nullptr;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Errors go into the status record and to the error callback.
void Error(CapWindow& w, int id, const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.dwReturn = static_cast<DWORD>(id);
    }
    std::string line = "capture window: " + text + "\n";
    OutputDebugStringA(line.c_str());
    if (CAPERRORCALLBACKA cb = w.onError.load())
        cb(w.hwnd, id, text.c_str());
}

void Status(CapWindow& w, int id, const std::string& text) {
    if (CAPSTATUSCALLBACKA cb = w.onStatus.load())
        cb(w.hwnd, id, text.c_str());
}

std::string DriverValueName(UINT index) {
    return index == 0 ? std::string("msvideo") : Format("msvideo%u", index);
}

bool DriverModule(UINT index, std::string* module) {
    if (index >= kMaxDrivers)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVERS32_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG status =
        RegQueryValueExA(key, DriverValueName(index).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || !value[0])
        return false;
    *module = value;
    return true;
}

void CopyOut(const std::string& text, LPSTR out, int size) {
    if (!out || size <= 0)
        return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

HDRVR OpenChannel(UINT index, DWORD type, DWORD* error) {
    VIDEO_OPEN_PARMS parms{};
    parms.dwSize = sizeof parms;
    parms.fccType = kVcap;
    parms.dwVersion = 4;
    parms.dwFlags = type;
    HDRVR h = OpenDriverA(DriverValueName(index).c_str(), "Drivers32", reinterpret_cast<LPARAM>(&parms));
    if (error)
        *error = parms.dwError;
    return h;
}

LRESULT Configure(HDRVR channel, UINT msg, DWORD flags, void* data, DWORD size) {
    VIDEOCONFIGPARMS parms{nullptr, data, size, nullptr, 0};
    return SendDriverMessage(channel, msg, flags, reinterpret_cast<LPARAM>(&parms));
}

bool ReadFormat(CapWindow& w) {
    std::vector<BYTE> format(sizeof(BITMAPINFOHEADER));
    if (!w.in || Configure(w.in, DVM_FORMAT, VIDEO_CONFIGURE_GET, format.data(), sizeof(BITMAPINFOHEADER)) != 0)
        return false;
    w.format = format;
    const BITMAPINFOHEADER* f = w.Format();
    std::lock_guard<std::mutex> guard(w.statusLock);
    w.status.uiImageWidth = static_cast<UINT>(f->biWidth);
    w.status.uiImageHeight = static_cast<UINT>(f->biHeight < 0 ? -f->biHeight : f->biHeight);
    return true;
}

DWORD ImageSize(const BITMAPINFOHEADER& f) {
    if (f.biSizeImage)
        return f.biSizeImage;
    const DWORD height = static_cast<DWORD>(f.biHeight < 0 ? -f.biHeight : f.biHeight);
    return static_cast<DWORD>(f.biWidth) * f.biBitCount / 8 * height;
}

bool IsYuy2(const BITMAPINFOHEADER& f) {
    return f.biCompression == kYuy2;
}

// The audio format a capture records by default: the best the wave-in device offers.
void DefaultAudio(CapWindow& w) {
    WAVEINCAPSA caps{};
    w.audioHardware = waveInGetNumDevs() > 0 && waveInGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_NOERROR;
    WAVEFORMATEX& f = w.audioFormat;
    f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    if (caps.dwFormats & kWave44Stereo16) {
        f.nChannels = 2;
        f.nSamplesPerSec = 44100;
        f.wBitsPerSample = 16;
    } else if (caps.dwFormats & kWave22Mono16) {
        f.nChannels = 1;
        f.nSamplesPerSec = 22050;
        f.wBitsPerSample = 16;
    } else {
        f.nChannels = 1;
        f.nSamplesPerSec = 11025;
        f.wBitsPerSample = 8;
    }
    f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
}

void DefaultParms(CAPTUREPARMS& p, bool audio) {
    p = {};
    p.dwRequestMicroSecPerFrame = 66667;
    p.wPercentDropForError = 10;
    p.fYield = FALSE;
    p.wNumVideoRequested = 8;
    p.fCaptureAudio = audio ? TRUE : FALSE;
    p.wNumAudioRequested = 4;
    p.vKeyAbort = VK_ESCAPE;
    p.fAbortLeftMouse = TRUE;
    p.fAbortRightMouse = TRUE;
    p.AVStreamMaster = AVSTREAMMASTER_AUDIO;
}

// ---- frames to pictures

// The frame as a bottom-up 24-bit DIB: RGB frames directly, others through an installed decompressor.
bool ToRgb(const BITMAPINFOHEADER& in, const BYTE* bits, std::vector<BYTE>& out, BITMAPINFOHEADER& outFormat) {
    const LONG width = in.biWidth, height = in.biHeight < 0 ? -in.biHeight : in.biHeight;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return false;
    outFormat = {};
    outFormat.biSize = sizeof outFormat;
    outFormat.biWidth = width;
    outFormat.biHeight = height;
    outFormat.biPlanes = 1;
    outFormat.biBitCount = 24;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    outFormat.biSizeImage = stride * static_cast<DWORD>(height);
    out.assign(outFormat.biSizeImage, 0);
    if (in.biCompression == BI_RGB) {
        // The driver's lines are not padded.
        const DWORD inRow = static_cast<DWORD>(width) * in.biBitCount / 8;
        for (LONG y = 0; y < height; ++y) {
            const BYTE* s = bits + static_cast<std::size_t>(y) * inRow;
            BYTE* d = out.data() + static_cast<std::size_t>(y) * stride;
            for (LONG x = 0; x < width; ++x, d += 3) {
                if (in.biBitCount == 24) {
                    std::memcpy(d, s + x * 3, 3);
                } else if (in.biBitCount == 16) {
                    WORD p;
                    std::memcpy(&p, s + x * 2, 2);
                    d[0] = static_cast<BYTE>((p & 0x1F) << 3);
                    d[1] = static_cast<BYTE>(((p >> 5) & 0x1F) << 3);
                    d[2] = static_cast<BYTE>(((p >> 10) & 0x1F) << 3);
                } else if (in.biBitCount == 8) {
                    // The driver's default palette: 32 greys.
                    const BYTE grey = static_cast<BYTE>(s[x] < 32 ? s[x] * 8 : 255);
                    d[0] = d[1] = d[2] = grey;
                } else {
                    return false;
                }
            }
        }
        return true;
    }
    HIC codec =
        ICLocate(ICTYPE_VIDEO, in.biCompression, const_cast<BITMAPINFOHEADER*>(&in), &outFormat, ICMODE_DECOMPRESS);
    if (!codec)
        return false;
    BITMAPINFOHEADER src = in;
    if (!src.biSizeImage)
        src.biSizeImage = ImageSize(in);
    bool ok = ICDecompressBegin(codec, &src, &outFormat) == ICERR_OK &&
              ICDecompress(codec, 0, &src, const_cast<BYTE*>(bits), &outFormat, out.data()) == ICERR_OK;
    ICDecompressEnd(codec);
    ICClose(codec);
    return ok;
}

// One frame on demand: DVM_FRAME, or for YUY2 (which the driver streams only) a stream of one buffer.
bool GrabInto(CapWindow& w, std::vector<BYTE>& data, BITMAPINFOHEADER& format) {
    const BITMAPINFOHEADER* f = w.Format();
    if (!w.in || !f)
        return false;
    format = *f;
    const DWORD size = ImageSize(*f);
    if (!IsYuy2(*f)) {
        // The card and its codec driver take 32-bit addresses: low memory.
        LPBYTE buffer = static_cast<LPBYTE>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!buffer)
            return false;
        VIDEOHDR h{};
        h.lpData = buffer;
        h.dwBufferLength = size;
        const bool ok = SendDriverMessage(w.in, DVM_FRAME, reinterpret_cast<LPARAM>(&h), sizeof h) == 0;
        if (ok) {
            data.assign(buffer, buffer + std::min(size, h.dwBytesUsed ? h.dwBytesUsed : size));
            format.biSizeImage = static_cast<DWORD>(data.size());
        }
        VirtualFree(buffer, 0, MEM_RELEASE);
        return ok;
    }
    VIDEO_STREAM_INIT_PARMS init{};
    init.dwMicroSecPerFrame = w.parms.dwRequestMicroSecPerFrame ? w.parms.dwRequestMicroSecPerFrame : 33367;
    init.hVideo = reinterpret_cast<DWORD_PTR>(w.in);
    if (SendDriverMessage(w.in, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init) != 0)
        return false;
    bool ok = false;
    LPVOID buffer = nullptr;
    if (SendDriverMessage(w.in, DVM_STREAM_ALLOCBUFFER, reinterpret_cast<LPARAM>(&buffer), size) == 0 && buffer) {
        VIDEOHDR h{};
        h.lpData = static_cast<LPBYTE>(buffer);
        h.dwBufferLength = size;
        h.dwFlags = VHDR_PREPARED;
        if (SendDriverMessage(w.in, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h) == 0 &&
            SendDriverMessage(w.in, DVM_STREAM_START, 0, 0) == 0) {
            const DWORD start = GetTickCount();
            while (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) && GetTickCount() - start < kGrabWaitMs)
                Sleep(5);
            ok = (__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) != 0;
            SendDriverMessage(w.in, DVM_STREAM_STOP, 0, 0);
        }
        SendDriverMessage(w.in, DVM_STREAM_RESET, 0, 0);
        if (ok) {
            data.assign(h.lpData, h.lpData + size);
            format.biSizeImage = size;
        }
        SendDriverMessage(w.in, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(buffer), 0);
    }
    SendDriverMessage(w.in, DVM_STREAM_FINI, 0, 0);
    return ok;
}

bool Grab(CapWindow& w) {
    std::vector<BYTE> data;
    BITMAPINFOHEADER format{};
    if (!GrabInto(w, data, format)) {
        Error(w, IDS_CAP_NO_FRAME_CAP_ERROR, "The capture driver gave no frame.");
        return false;
    }
    w.frame = std::move(data);
    w.frameFormat = format;
    if (!ToRgb(w.frameFormat, w.frame.data(), w.rgb, w.rgbFormat))
        w.rgb.clear();
    if (CAPVIDEOCALLBACK cb = w.onFrame.load()) {
        VIDEOHDR h{};
        h.lpData = w.frame.data();
        h.dwBufferLength = h.dwBytesUsed = static_cast<DWORD>(w.frame.size());
        h.dwTimeCaptured = GetTickCount();
        h.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
        cb(w.hwnd, &h);
    }
    InvalidateRect(w.hwnd, nullptr, FALSE);
    return true;
}

std::vector<BYTE> PackedDib(const CapWindow& w) {
    std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + w.rgb.size());
    std::memcpy(dib.data(), &w.rgbFormat, sizeof w.rgbFormat);
    std::memcpy(dib.data() + sizeof w.rgbFormat, w.rgb.data(), w.rgb.size());
    return dib;
}

BOOL SaveDib(CapWindow& w, LPCSTR path) {
    if (!path || !*path)
        return FALSE;
    if (w.rgb.empty()) {
        Error(w, IDS_CAP_NO_FRAME_CAP_ERROR, "There is no frame to save.");
        return FALSE;
    }
    const std::vector<BYTE> dib = PackedDib(w);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof(BITMAPINFOHEADER);
    header.bfSize = static_cast<DWORD>(sizeof header + dib.size());
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        Error(w, IDS_CAP_FILE_OPEN_ERROR, Format("The file %s cannot be created.", path));
        return FALSE;
    }
    DWORD written = 0;
    const bool ok = WriteFile(out, &header, sizeof header, &written, nullptr) && written == sizeof header &&
                    WriteFile(out, dib.data(), static_cast<DWORD>(dib.size()), &written, nullptr) &&
                    written == dib.size();
    CloseHandle(out);
    if (!ok) {
        DeleteFileA(path);
        Error(w, IDS_CAP_FILE_WRITE_ERROR, Format("The file %s could not be written.", path));
        return FALSE;
    }
    return TRUE;
}

BOOL CopyToClipboard(CapWindow& w) {
    if (w.rgb.empty()) {
        Error(w, IDS_CAP_NO_FRAME_CAP_ERROR, "There is no frame to copy.");
        return FALSE;
    }
    const std::vector<BYTE> dib = PackedDib(w);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    if (!block) {
        Error(w, IDS_CAP_OUTOFMEM, "Out of memory.");
        return FALSE;
    }
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    if (!OpenClipboard(w.hwnd)) {
        GlobalFree(block);
        Error(w, IDS_CAP_OUTOFMEM, "The clipboard is in use.");
        return FALSE;
    }
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_DIB, block) != nullptr;
    CloseClipboard();
    if (!ok)
        GlobalFree(block);
    return ok ? TRUE : FALSE;
}

// ---- preview and overlay

void StopPreviewTimer(CapWindow& w) {
    KillTimer(w.hwnd, kPreviewTimer);
}

void StartPreviewTimer(CapWindow& w) {
    SetTimer(w.hwnd, kPreviewTimer, std::max<UINT>(w.previewRate, 1), nullptr);
}

void SetLive(CapWindow& w, bool preview, bool overlay) {
    std::lock_guard<std::mutex> guard(w.statusLock);
    w.status.fLiveWindow = preview;
    w.status.fOverlayWindow = overlay;
}

BOOL Overlay(CapWindow& w, bool on) {
    if (on == w.overlay)
        return TRUE;
    if (on) {
        if (!w.extOut || !(w.outCaps.dwFlags & VCAPS_OVERLAY)) {
            Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver has no overlay.");
            return FALSE;
        }
        if (w.preview) {
            StopPreviewTimer(w);
            w.preview = false;
        }
        RECT client{};
        GetClientRect(w.hwnd, &client);
        POINT corner{0, 0};
        ClientToScreen(w.hwnd, &corner);
        RECT dst{corner.x, corner.y, corner.x + client.right, corner.y + client.bottom};
        SendDriverMessage(w.extOut, DVM_DST_RECT, reinterpret_cast<LPARAM>(&dst),
                          VIDEO_CONFIGURE_SET | VIDEO_CONFIGURE_CURRENT);
        VIDEO_STREAM_INIT_PARMS init{};
        init.dwMicroSecPerFrame = 33367;
        init.hVideo = reinterpret_cast<DWORD_PTR>(w.extOut);
        if (SendDriverMessage(w.extOut, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init) != 0) {
            Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver refused the overlay.");
            return FALSE;
        }
        w.overlay = true;
    } else {
        SendDriverMessage(w.extOut, DVM_STREAM_FINI, 0, 0);
        w.overlay = false;
    }
    SetLive(w, w.preview, w.overlay);
    Status(w, on ? IDS_CAP_STAT_OVERLAY_MODE : 0, on ? "Overlay" : "");
    InvalidateRect(w.hwnd, nullptr, TRUE);
    return TRUE;
}

BOOL Preview(CapWindow& w, bool on) {
    if (on && !w.in) {
        Error(w, IDS_CAP_DRIVER_ERROR, "No capture driver is connected.");
        return FALSE;
    }
    if (on && w.overlay)
        Overlay(w, false);
    w.preview = on;
    if (on && !w.Capturing())
        StartPreviewTimer(w);
    else
        StopPreviewTimer(w);
    SetLive(w, w.preview, w.overlay);
    Status(w, on ? IDS_CAP_STAT_LIVE_MODE : 0, on ? "Live window" : "");
    return TRUE;
}

void Paint(CapWindow& w) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(w.hwnd, &ps);
    RECT client{};
    GetClientRect(w.hwnd, &client);
    if (w.overlay) {
        SendDriverMessage(w.extOut, DVM_UPDATE, reinterpret_cast<LPARAM>(w.hwnd), reinterpret_cast<LPARAM>(dc));
    } else if (!w.rgb.empty()) {
        BITMAPINFO info{};
        info.bmiHeader = w.rgbFormat;
        const int width = w.scale ? client.right : w.rgbFormat.biWidth;
        const int height = w.scale ? client.bottom : w.rgbFormat.biHeight;
        StretchDIBits(dc, 0, 0, width, height, 0, 0, w.rgbFormat.biWidth, w.rgbFormat.biHeight, w.rgb.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
        HBRUSH back = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
        const RECT right{width, 0, client.right, client.bottom}, below{0, height, width, client.bottom};
        if (right.left < right.right)
            FillRect(dc, &right, back);
        if (below.top < below.bottom)
            FillRect(dc, &below, back);
    } else {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    }
    EndPaint(w.hwnd, &ps);
}

// ---- the connection

// Waits for the capture thread to end; sent messages are answered meanwhile (a callback may ask the window).
void JoinCapture(CapWindow& w, bool abort) {
    if (!w.thread)
        return;
    if (abort && w.session) {
        w.session->abort = true;
        w.session->stop = true;
    }
    while (MsgWaitForMultipleObjects(1, &w.thread, FALSE, 50, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
        MSG m;
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    }
    CloseHandle(w.thread);
    w.thread = nullptr;
    w.session.reset();
}

void Disconnect(CapWindow& w) {
    JoinCapture(w, true);
    if (w.overlay)
        Overlay(w, false);
    if (w.preview)
        Preview(w, false);
    for (HDRVR* h : {&w.extOut, &w.extIn, &w.in}) {
        if (*h)
            CloseDriver(*h, 0, 0);
        *h = nullptr;
    }
    w.index = -1;
    w.driverName.clear();
    w.format.clear();
    w.outCaps = {};
}

BOOL Connect(CapWindow& w, UINT index) {
    Disconnect(w);
    std::string module;
    if (!DriverModule(index, &module)) {
        Error(w, IDS_CAP_DRIVER_ERROR, Format("There is no capture driver %u.", index));
        return FALSE;
    }
    DWORD error = 0;
    w.in = OpenChannel(index, VIDEO_IN, &error);
    if (!w.in) {
        const DWORD system = GetLastError();
        Error(w, IDS_CAP_VIDEO_OPEN_ERROR,
              error == DV_ERR_ALLOCATED
                  ? Format("The capture driver %s is in use by another capture window.", module.c_str())
              : error != 0 ? Format("The capture driver %s could not be opened (error %lu).", module.c_str(),
                                    static_cast<unsigned long>(error))
                           : Format("The capture driver %s could not be loaded (system error %lu).", module.c_str(),
                                    static_cast<unsigned long>(system)));
        return FALSE;
    }
    // The other channels are optional: without them there is no source dialog, overlay or display dialog.
    w.extIn = OpenChannel(index, VIDEO_EXTERNALIN, nullptr);
    w.extOut = OpenChannel(index, VIDEO_EXTERNALOUT, nullptr);
    w.outCaps = {};
    if (w.extOut &&
        SendDriverMessage(w.extOut, DVM_GET_CHANNEL_CAPS, reinterpret_cast<LPARAM>(&w.outCaps), sizeof w.outCaps) != 0)
        w.outCaps = {};
    w.index = static_cast<int>(index);
    w.driverName = module;
    if (!ReadFormat(w)) {
        Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver gave no video format.");
        Disconnect(w);
        return FALSE;
    }
    return TRUE;
}

BOOL HasDialog(HDRVR channel) {
    return channel && SendDriverMessage(channel, DVM_DIALOG, 0, VIDEO_DLG_QUERY) == 0;
}

BOOL Dialog(CapWindow& w, HDRVR channel) {
    if (!channel) {
        Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver has no such dialog.");
        return FALSE;
    }
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
        return FALSE;
    }
    const LRESULT r = SendDriverMessage(channel, DVM_DIALOG, reinterpret_cast<LPARAM>(w.hwnd), 0);
    ReadFormat(w); // the format dialog may have changed it
    return r == 0 ? TRUE : FALSE;
}

BOOL SetVideoFormat(CapWindow& w, const void* data, WPARAM size) {
    if (!w.in || !data || size < sizeof(BITMAPINFOHEADER))
        return FALSE;
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
        return FALSE;
    }
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    const LRESULT r = Configure(w.in, DVM_FORMAT, VIDEO_CONFIGURE_SET, copy.data(), static_cast<DWORD>(size));
    ReadFormat(w);
    if (r != 0) {
        const auto* f = static_cast<const BITMAPINFOHEADER*>(data);
        Error(w, IDS_CAP_BAD_FORMAT,
              Format("The capture driver refused the format %ldx%ld, %u bits (error %ld).",
                     static_cast<long>(f->biWidth), static_cast<long>(f->biHeight), f->biBitCount,
                     static_cast<long>(r)));
        return FALSE;
    }
    return TRUE;
}

// ---- capturing

void CALLBACK OnVideoDone(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MM_DRVM_DATA)
        return;
    auto* s = reinterpret_cast<Session*>(user);
    {
        std::lock_guard<std::mutex> guard(s->doneLock);
        s->done.push_back(reinterpret_cast<LPVIDEOHDR>(p1));
    }
    SetEvent(s->videoEvent);
}

bool AbortPressed(const CAPTUREPARMS& p) {
    // Both bits: held now, or pressed since the last look.
    auto pressed = [](int vk) { return (GetAsyncKeyState(vk) & 0x8001) != 0; };
    return (p.vKeyAbort && pressed(static_cast<int>(p.vKeyAbort & 0xFF))) ||
           (p.fAbortLeftMouse && pressed(VK_LBUTTON)) || (p.fAbortRightMouse && pressed(VK_RBUTTON));
}

// Frees what a session holds of the driver, the wave-in device and the file; the file stays readable or goes.
void EndSession(CapWindow& w, Session& s, DWORD framesWritten, bool writeFailed) {
    if (s.streamInit) {
        SendDriverMessage(s.in, DVM_STREAM_STOP, 0, 0);
        SendDriverMessage(s.in, DVM_STREAM_RESET, 0, 0);
        SendDriverMessage(s.in, DVM_STREAM_FINI, 0, 0);
        s.streamInit = false;
    }
    for (VIDEOHDR& h : s.videoHeaders) {
        if (!h.lpData)
            continue;
        if (s.yuy2)
            SendDriverMessage(s.in, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(h.lpData), 0);
        else
            VirtualFree(h.lpData, 0, MEM_RELEASE);
        h.lpData = nullptr;
    }
    if (s.wave) {
        waveInReset(s.wave);
        for (WAVEHDR& h : s.waveHeaders)
            if (h.dwFlags & WHDR_PREPARED)
                waveInUnprepareHeader(s.wave, &h, sizeof h);
        waveInClose(s.wave);
        s.wave = nullptr;
    }
    if (s.audio)
        AVIStreamRelease(s.audio);
    if (s.video)
        AVIStreamRelease(s.video);
    s.audio = s.video = nullptr;
    if (s.file) {
        AVIFileRelease(s.file); // finishes the file
        s.file = nullptr;
        bool keep = framesWritten > 0;
        if (keep && writeFailed) {
            // What was written before the failure stays only when it reads back as a file.
            PAVIFILE check = nullptr;
            keep = AVIFileOpenA(&check, s.path.c_str(), OF_READ, nullptr) == AVIERR_OK;
            if (check)
                AVIFileRelease(check);
        }
        if (!keep)
            DeleteFileA(s.path.c_str());
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapFileExists = keep;
    }
}

// The capture thread's loop: frames and sound into the file until a stop, the time limit or a failure.
void RunSession(CapWindow& w, Session& s) {
    const DWORD usPerFrame = s.parms.dwRequestMicroSecPerFrame;
    const DWORD limitFrames =
        s.parms.fLimitEnabled && s.parms.wTimeLimit
            ? static_cast<DWORD>((static_cast<unsigned long long>(s.parms.wTimeLimit) * 1000000ull + usPerFrame / 2) /
                                 usPerFrame)
            : 0;
    DWORD written = 0, dropped = 0, waveSamples = 0;
    bool haveFirst = false, writeFailed = false;
    unsigned long long skipSamples = 0;
    DWORD firstTime = 0;
    std::size_t nextYuy2 = 0, nextWave = 0;
    AbortPressed(s.parms); // forget presses from before the start

    // A stop asked for while the sequence was being prepared ends it before its first frame.
    if (s.wave && !s.stop)
        waveInStart(s.wave);
    const DWORD start = timeGetTime();
    const LRESULT started = s.stop ? 0 : SendDriverMessage(s.in, DVM_STREAM_START, 0, 0);
    if (started != 0) {
        Error(w, IDS_CAP_DRIVER_ERROR,
              Format("The capture driver did not start (error %ld).", static_cast<long>(started)));
        s.stop = true;
    }
    DWORD lastReport = start, lastFrame = start;
    bool limitReached = false;
    while (true) {
        const bool stopping = s.stop.load();
        // Frames that came back, in order.
        for (;;) {
            LPVIDEOHDR h = nullptr;
            if (s.yuy2) {
                VIDEOHDR& next = s.videoHeaders[nextYuy2];
                if (__atomic_load_n(&next.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) {
                    h = &next;
                    nextYuy2 = (nextYuy2 + 1) % s.videoHeaders.size();
                }
            } else {
                std::lock_guard<std::mutex> guard(s.doneLock);
                if (!s.done.empty()) {
                    h = s.done.front();
                    s.done.pop_front();
                }
            }
            if (!h)
                break;
            lastFrame = timeGetTime();
            if (!haveFirst) {
                haveFirst = true;
                // The card may take some fields to give its first picture: the sound of the whole frame
                // periods before it is left out, so that both start within a frame time of each other.
                const unsigned long long lead = static_cast<unsigned long long>(lastFrame - start) * 1000ull;
                skipSamples = (lead / usPerFrame) * usPerFrame * s.waveFormat.nSamplesPerSec / 1000000ull;
                firstTime = h->dwTimeCaptured;
            }
            const unsigned long long ms = h->dwTimeCaptured - firstTime;
            DWORD index = static_cast<DWORD>((ms * 1000ull + usPerFrame / 2) / usPerFrame);
            if (index < written)
                index = written; // two frames in one period: the later one takes the next place
            if (limitFrames && index >= limitFrames) {
                limitReached = true;
                break;
            }
            if (CAPVIDEOCALLBACK cb = w.onVideoStream.load())
                cb(w.hwnd, h);
            if (s.video && !writeFailed) {
                if (AVIStreamWrite(s.video, static_cast<LONG>(index), 1, h->lpData, static_cast<LONG>(h->dwBytesUsed),
                                   AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK) {
                    writeFailed = true;
                    Error(w, IDS_CAP_FILE_WRITE_ERROR,
                          Format("The capture file %s could not be written; the disk may be full.", s.path.c_str()));
                }
            }
            dropped += index - written;
            written = index + 1;
            h->dwFlags = VHDR_PREPARED;
            if (!stopping)
                SendDriverMessage(s.in, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h);
        }
        // Sound that came back, in order, once the first picture has come (or the sequence ends without).
        while (s.wave && !s.waveHeaders.empty() && (haveFirst || stopping)) {
            WAVEHDR& h = s.waveHeaders[nextWave];
            if (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE))
                break;
            nextWave = (nextWave + 1) % s.waveHeaders.size();
            if (CAPWAVECALLBACK cb = w.onWaveStream.load())
                cb(w.hwnd, &h);
            DWORD samples = h.dwBytesRecorded / s.waveFormat.nBlockAlign, from = 0;
            if (!haveFirst)
                samples = 0;
            const DWORD skip = static_cast<DWORD>(std::min<unsigned long long>(skipSamples, samples));
            skipSamples -= skip;
            from = skip;
            samples -= skip;
            if (s.audio && !writeFailed && samples) {
                if (AVIStreamWrite(s.audio, static_cast<LONG>(waveSamples), static_cast<LONG>(samples),
                                   h.lpData + static_cast<std::size_t>(from) * s.waveFormat.nBlockAlign,
                                   static_cast<LONG>(samples * s.waveFormat.nBlockAlign), AVIIF_KEYFRAME, nullptr,
                                   nullptr) != AVIERR_OK) {
                    writeFailed = true;
                    Error(w, IDS_CAP_FILE_WRITE_ERROR,
                          Format("The capture file %s could not be written; the disk may be full.", s.path.c_str()));
                }
            }
            waveSamples += samples;
            h.dwFlags &= ~WHDR_DONE;
            if (!stopping)
                waveInAddBuffer(s.wave, &h, sizeof h);
        }
        const DWORD now = timeGetTime();
        {
            std::lock_guard<std::mutex> guard(w.statusLock);
            w.status.dwCurrentVideoFrame = written;
            w.status.dwCurrentVideoFramesDropped = dropped;
            w.status.dwCurrentWaveSamples = waveSamples;
            w.status.dwCurrentTimeElapsedMS = now - start;
        }
        if (stopping)
            break;
        if (now - lastReport >= 1000) {
            lastReport = now;
            Status(w, IDS_CAP_STAT_VIDEOCURRENT,
                   Format("%lu frames (%lu dropped) captured.", static_cast<unsigned long>(written),
                          static_cast<unsigned long>(dropped)));
        }
        if (limitReached || writeFailed || AbortPressed(s.parms))
            s.stop = true;
        if (s.stop.load()) {
            // The last buffers come back once: the driver's and the wave-in device's part-filled ones.
            SendDriverMessage(s.in, DVM_STREAM_STOP, 0, 0);
            if (s.wave)
                waveInStop(s.wave);
            continue;
        }
        if (now - lastFrame > kFrameWaitMs) {
            Error(w, IDS_CAP_RECORDING_ERROR,
                  Format("The capture driver sent no frame for %lu ms.", static_cast<unsigned long>(kFrameWaitMs)));
            s.stop = true;
            continue;
        }
        HANDLE events[2] = {s.videoEvent, s.waveEvent};
        WaitForMultipleObjects(s.waveEvent ? 2 : 1, events, FALSE, s.yuy2 ? 5 : 50);
    }
    const DWORD elapsed = timeGetTime() - start;
    const bool sound = s.wave != nullptr;
    s.result = written > 0 && !writeFailed ? TRUE : FALSE;
    if (written == 0 && !writeFailed)
        Error(w, IDS_CAP_NO_FRAME_CAP_ERROR, "No frames were captured.");
    EndSession(w, s, written, writeFailed);
    if (written && s.parms.wPercentDropForError && dropped * 100 > s.parms.wPercentDropForError * (written))
        Error(w, IDS_CAP_RECORDING_ERROR,
              Format("%lu of %lu frames were dropped.", static_cast<unsigned long>(dropped),
                     static_cast<unsigned long>(written)));
    const double seconds = static_cast<double>(written) * usPerFrame / 1e6;
    Status(w, sound ? IDS_CAP_STAT_VIDEOAUDIO : IDS_CAP_STAT_VIDEOONLY,
           sound ? Format("Captured %.3f s: %lu frames (%lu dropped), %lu audio samples, in %lu ms.", seconds,
                          static_cast<unsigned long>(written), static_cast<unsigned long>(dropped),
                          static_cast<unsigned long>(waveSamples), static_cast<unsigned long>(elapsed))
                 : Format("Captured %.3f s: %lu frames (%lu dropped), in %lu ms.", seconds,
                          static_cast<unsigned long>(written), static_cast<unsigned long>(dropped),
                          static_cast<unsigned long>(elapsed)));
    Status(w, IDS_CAP_END, "");
    std::lock_guard<std::mutex> guard(w.statusLock);
    w.status.fCapturingNow = FALSE;
}

DWORD WINAPI CaptureThread(LPVOID parameter) {
    auto* s = static_cast<Session*>(parameter);
    std::shared_ptr<CapWindow> w = s->owner.lock();
    if (w)
        RunSession(*w, *s);
    return 0;
}

// Prepares the file, the sound and the stream on the window's thread; false (with the error told) when one of
// them cannot be had, nothing left open.
bool Prepare(CapWindow& w, Session& s) {
    const BITMAPINFOHEADER& f = s.format;
    const DWORD frameSize = ImageSize(f);
    if (s.toFile) {
        HRESULT hr = AVIFileOpenA(&s.file, s.path.c_str(), OF_CREATE | OF_WRITE, nullptr);
        if (hr != AVIERR_OK) {
            Error(w, IDS_CAP_FILE_OPEN_ERROR,
                  Format("The capture file %s cannot be created; the drive may be read-only.", s.path.c_str()));
            return false;
        }
        AVISTREAMINFOA info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = f.biCompression;
        info.dwScale = s.parms.dwRequestMicroSecPerFrame;
        info.dwRate = 1000000;
        info.dwSuggestedBufferSize = frameSize;
        info.dwQuality = static_cast<DWORD>(-1);
        info.rcFrame = RECT{0, 0, f.biWidth, f.biHeight < 0 ? -f.biHeight : f.biHeight};
        BITMAPINFOHEADER stored = f;
        stored.biSizeImage = frameSize;
        if (AVIFileCreateStreamA(s.file, &s.video, &info) != AVIERR_OK ||
            AVIStreamSetFormat(s.video, 0, &stored, sizeof stored) != AVIERR_OK) {
            Error(w, IDS_CAP_FILE_OPEN_ERROR, Format("The capture file %s cannot be set up.", s.path.c_str()));
            EndSession(w, s, 0, false);
            return false;
        }
    }
    if (s.parms.fCaptureAudio) {
        s.waveFormat = w.audioFormat;
        s.waveEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        const MMRESULT r = waveInOpen(&s.wave, WAVE_MAPPER, &s.waveFormat, reinterpret_cast<DWORD_PTR>(s.waveEvent), 0,
                                      CALLBACK_EVENT);
        if (r != MMSYSERR_NOERROR) {
            s.wave = nullptr;
            Error(w, IDS_CAP_WAVE_OPEN_ERROR, Format("The wave-in device cannot record (error %u).", r));
            EndSession(w, s, 0, false);
            return false;
        }
        DWORD size = s.parms.dwAudioBufferSize;
        if (size == 0)
            size = s.waveFormat.nAvgBytesPerSec / 4; // a quarter of a second
        size = std::max<DWORD>(size - size % s.waveFormat.nBlockAlign, s.waveFormat.nBlockAlign);
        const UINT count =
            std::clamp<UINT>(s.parms.wNumAudioRequested ? s.parms.wNumAudioRequested : 4, 2, kMaxAudioBuffers);
        s.waveHeaders.assign(count, WAVEHDR{});
        s.waveData.assign(count, std::vector<char>(size));
        for (UINT i = 0; i < count; ++i) {
            WAVEHDR& h = s.waveHeaders[i];
            h.lpData = s.waveData[i].data();
            h.dwBufferLength = size;
            if (waveInPrepareHeader(s.wave, &h, sizeof h) != MMSYSERR_NOERROR ||
                waveInAddBuffer(s.wave, &h, sizeof h) != MMSYSERR_NOERROR) {
                Error(w, IDS_CAP_WAVE_ADD_ERROR, "The wave-in device took no buffer.");
                EndSession(w, s, 0, false);
                return false;
            }
        }
        if (s.audio == nullptr && s.file) {
            AVISTREAMINFOA info{};
            info.fccType = streamtypeAUDIO;
            info.dwScale = s.waveFormat.nBlockAlign;
            info.dwRate = s.waveFormat.nAvgBytesPerSec;
            info.dwSampleSize = s.waveFormat.nBlockAlign;
            info.dwSuggestedBufferSize = size;
            info.dwQuality = static_cast<DWORD>(-1);
            if (AVIFileCreateStreamA(s.file, &s.audio, &info) != AVIERR_OK ||
                AVIStreamSetFormat(s.audio, 0, &s.waveFormat, sizeof s.waveFormat) != AVIERR_OK) {
                Error(w, IDS_CAP_FILE_OPEN_ERROR, Format("The capture file %s cannot be set up.", s.path.c_str()));
                EndSession(w, s, 0, false);
                return false;
            }
        }
    }
    s.videoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    VIDEO_STREAM_INIT_PARMS init{};
    init.dwMicroSecPerFrame = s.parms.dwRequestMicroSecPerFrame;
    init.dwCallback = reinterpret_cast<DWORD_PTR>(&OnVideoDone);
    init.dwCallbackInst = reinterpret_cast<DWORD_PTR>(&s);
    init.dwFlags = CALLBACK_FUNCTION;
    init.hVideo = reinterpret_cast<DWORD_PTR>(s.in);
    const LRESULT r = SendDriverMessage(s.in, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init);
    if (r != 0) {
        Error(w, IDS_CAP_DRIVER_ERROR,
              Format("The capture driver cannot stream at %lu microseconds a frame (error %ld).",
                     static_cast<unsigned long>(s.parms.dwRequestMicroSecPerFrame), static_cast<long>(r)));
        EndSession(w, s, 0, false);
        return false;
    }
    s.streamInit = true;
    const UINT count =
        std::clamp<UINT>(s.parms.wNumVideoRequested ? s.parms.wNumVideoRequested : 8, 2, kMaxVideoBuffers);
    s.videoHeaders.assign(count, VIDEOHDR{});
    for (VIDEOHDR& h : s.videoHeaders) {
        LPVOID data = nullptr;
        if (s.yuy2)
            SendDriverMessage(s.in, DVM_STREAM_ALLOCBUFFER, reinterpret_cast<LPARAM>(&data), frameSize);
        else // the card and its codec driver take 32-bit addresses: low memory
            data = VirtualAlloc(nullptr, frameSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!data) {
            Error(w, IDS_CAP_VIDEO_ALLOC_ERROR, "No memory for the video buffers.");
            EndSession(w, s, 0, false);
            return false;
        }
        h.lpData = static_cast<LPBYTE>(data);
        h.dwBufferLength = frameSize;
        h.dwFlags = VHDR_PREPARED;
        if (SendDriverMessage(s.in, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h) != 0) {
            Error(w, IDS_CAP_VIDEO_ADD_ERROR, "The capture driver took no buffer.");
            EndSession(w, s, 0, false);
            return false;
        }
    }
    return true;
}

BOOL Sequence(const std::shared_ptr<CapWindow>& self, bool toFile) {
    CapWindow& w = *self;
    if (!w.in) {
        Error(w, IDS_CAP_DRIVER_ERROR, "No capture driver is connected.");
        return FALSE;
    }
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing already.");
        return FALSE;
    }
    JoinCapture(w, false); // a sequence that ended leaves its thread
    if (!w.parms.dwRequestMicroSecPerFrame) {
        Error(w, IDS_CAP_DRIVER_ERROR, "No frame rate is set.");
        return FALSE;
    }
    auto s = std::make_shared<Session>();
    s->owner = self;
    s->hwnd = w.hwnd;
    s->in = w.in;
    s->parms = w.parms;
    s->format = *w.Format();
    s->yuy2 = IsYuy2(s->format);
    s->toFile = toFile;
    s->path = w.file;
    if (s->parms.fCaptureAudio && !w.audioHardware) {
        Error(w, IDS_CAP_NO_AUDIO_CAP_ERROR, "There is no wave-in device to record sound.");
        return FALSE;
    }
    if (w.parms.fMakeUserHitOKToCapture &&
        MessageBoxA(w.hwnd, "Select OK to start capture of video sequence.", "Capture", MB_OKCANCEL) != IDOK)
        return FALSE;
    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.dwReturn = 0;
        w.status.dwCurrentVideoFrame = w.status.dwCurrentVideoFramesDropped = 0;
        w.status.dwCurrentWaveSamples = w.status.dwCurrentTimeElapsedMS = 0;
        w.status.fCapturingNow = TRUE;
        w.status.wNumVideoAllocated = w.status.wNumAudioAllocated = 0;
    }
    const bool wasPreviewing = w.preview;
    StopPreviewTimer(w);
    w.session = s;
    Status(w, IDS_CAP_BEGIN, "");
    Status(w, IDS_CAP_STAT_CAP_INIT, "Capture start...");
    if (!Prepare(w, *s)) {
        w.session.reset();
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapturingNow = FALSE;
        if (wasPreviewing)
            StartPreviewTimer(w);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.wNumVideoAllocated = static_cast<UINT>(s->videoHeaders.size());
        w.status.wNumAudioAllocated = static_cast<UINT>(s->waveHeaders.size());
    }
    w.thread = CreateThread(nullptr, 0, CaptureThread, s.get(), 0, nullptr);
    if (!w.thread) {
        EndSession(w, *s, 0, false);
        w.session.reset();
        Error(w, IDS_CAP_OUTOFMEM, "The capture thread cannot start.");
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapturingNow = FALSE;
        return FALSE;
    }
    if (w.parms.fYield)
        return TRUE;
    // Without yield the message returns when the sequence ended; the window's messages go on meanwhile.
    HANDLE thread = w.thread;
    while (w.thread == thread && MsgWaitForMultipleObjects(1, &thread, FALSE, 20, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));
                s->stop = true;
                break;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (CAPYIELDCALLBACK cb = w.onYield.load())
            cb(w.hwnd);
    }
    const BOOL result = s->result;
    if (w.thread == thread)
        JoinCapture(w, false);
    if (wasPreviewing && w.preview && IsWindow(w.hwnd))
        StartPreviewTimer(w);
    return result;
}

// ---- the window procedure

LRESULT Handle(const std::shared_ptr<CapWindow>& self, UINT msg, WPARAM wp, LPARAM lp) {
    CapWindow& w = *self;
    switch (msg) {
    case WM_CAP_SET_CALLBACK_ERROR:
        w.onError = reinterpret_cast<CAPERRORCALLBACKA>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_STATUS:
        w.onStatus = reinterpret_cast<CAPSTATUSCALLBACKA>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_YIELD:
        w.onYield = reinterpret_cast<CAPYIELDCALLBACK>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_FRAME:
        w.onFrame = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_VIDEOSTREAM:
        w.onVideoStream = reinterpret_cast<CAPVIDEOCALLBACK>(lp);
        return TRUE;
    case WM_CAP_SET_CALLBACK_WAVESTREAM:
        w.onWaveStream = reinterpret_cast<CAPWAVECALLBACK>(lp);
        return TRUE;
    case WM_CAP_GET_USER_DATA:
        return w.userData;
    case WM_CAP_SET_USER_DATA:
        w.userData = lp;
        return TRUE;
    case WM_CAP_DRIVER_CONNECT:
        return Connect(w, static_cast<UINT>(wp));
    case WM_CAP_DRIVER_DISCONNECT:
        if (!w.in)
            return FALSE;
        Disconnect(w);
        return TRUE;
    case WM_CAP_DRIVER_GET_NAME:
        if (!w.in || !lp)
            return FALSE;
        CopyOut(w.driverName, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
        return TRUE;
    case WM_CAP_DRIVER_GET_VERSION: {
        if (!w.in || !lp)
            return FALSE;
        DWORD version = 0;
        SendDriverMessage(w.in, DVM_GETVIDEOAPIVER, reinterpret_cast<LPARAM>(&version), 0);
        CopyOut(Format("Capture driver interface %lu", static_cast<unsigned long>(version)),
                reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
        return TRUE;
    }
    case WM_CAP_DRIVER_GET_CAPS: {
        if (!w.in || !lp || wp < sizeof(CAPDRIVERCAPS))
            return FALSE;
        CAPDRIVERCAPS caps{};
        caps.wDeviceIndex = static_cast<UINT>(w.index);
        caps.fHasOverlay = (w.outCaps.dwFlags & VCAPS_OVERLAY) != 0;
        caps.fHasDlgVideoSource = HasDialog(w.extIn);
        caps.fHasDlgVideoFormat = HasDialog(w.in);
        caps.fHasDlgVideoDisplay = HasDialog(w.extOut);
        caps.fCaptureInitialized = TRUE;
        caps.hVideoIn = w.in;
        caps.hVideoExtIn = w.extIn;
        caps.hVideoExtOut = w.extOut;
        std::memcpy(reinterpret_cast<void*>(lp), &caps, sizeof caps);
        return TRUE;
    }
    case WM_CAP_FILE_SET_CAPTURE_FILE: {
        const auto* name = reinterpret_cast<LPCSTR>(lp);
        if (!name || !*name || std::strlen(name) >= MAX_PATH)
            return FALSE;
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        w.file = name;
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fCapFileExists = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
        return TRUE;
    }
    case WM_CAP_FILE_GET_CAPTURE_FILE:
        if (!lp)
            return FALSE;
        CopyOut(w.file, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
        return TRUE;
    case WM_CAP_FILE_SAVEDIB:
        return SaveDib(w, reinterpret_cast<LPCSTR>(lp));
    case WM_CAP_EDIT_COPY:
        return CopyToClipboard(w);
    case WM_CAP_SET_AUDIOFORMAT: {
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(lp);
        if (!f || wp < 16)
            return FALSE;
        WAVEFORMATEX copy{};
        std::memcpy(&copy, f, std::min<std::size_t>(wp, sizeof copy));
        copy.cbSize = 0;
        // Only what the wave-in device can record.
        if (copy.wFormatTag != WAVE_FORMAT_PCM ||
            waveInOpen(nullptr, WAVE_MAPPER, &copy, 0, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
            Error(w, IDS_CAP_WAVE_OPEN_ERROR, "The wave-in device cannot record that format.");
            return FALSE;
        }
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        w.audioFormat = copy;
        return TRUE;
    }
    case WM_CAP_GET_AUDIOFORMAT:
        if (lp && wp)
            std::memcpy(reinterpret_cast<void*>(lp), &w.audioFormat, std::min<std::size_t>(wp, sizeof w.audioFormat));
        return sizeof w.audioFormat;
    case WM_CAP_DLG_VIDEOFORMAT:
        return Dialog(w, w.in);
    case WM_CAP_DLG_VIDEOSOURCE:
        return Dialog(w, w.extIn);
    case WM_CAP_DLG_VIDEODISPLAY:
        return Dialog(w, w.extOut);
    case WM_CAP_GET_VIDEOFORMAT:
        if (!w.in)
            return 0;
        if (lp && wp)
            std::memcpy(reinterpret_cast<void*>(lp), w.format.data(), std::min<std::size_t>(wp, w.format.size()));
        return static_cast<LRESULT>(w.format.size());
    case WM_CAP_SET_VIDEOFORMAT:
        return SetVideoFormat(w, reinterpret_cast<const void*>(lp), wp);
    case WM_CAP_SET_PREVIEW:
        return Preview(w, wp != 0);
    case WM_CAP_SET_OVERLAY:
        return Overlay(w, wp != 0);
    case WM_CAP_SET_PREVIEWRATE:
        w.previewRate = static_cast<UINT>(wp);
        if (w.preview && !w.Capturing())
            StartPreviewTimer(w);
        return TRUE;
    case WM_CAP_SET_SCALE: {
        w.scale = wp != 0;
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fScale = w.scale;
        InvalidateRect(w.hwnd, nullptr, TRUE);
        return TRUE;
    }
    case WM_CAP_GET_STATUS: {
        if (!lp || wp < sizeof(CAPSTATUS))
            return FALSE;
        std::lock_guard<std::mutex> guard(w.statusLock);
        w.status.fAudioHardware = w.audioHardware;
        std::memcpy(reinterpret_cast<void*>(lp), &w.status, sizeof w.status);
        return TRUE;
    }
    case WM_CAP_GRAB_FRAME:
    case WM_CAP_GRAB_FRAME_NOSTOP:
        if (!w.in) {
            Error(w, IDS_CAP_DRIVER_ERROR, "No capture driver is connected.");
            return FALSE;
        }
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        if (msg == WM_CAP_GRAB_FRAME) {
            Preview(w, false);
            Overlay(w, false);
        }
        return Grab(w);
    case WM_CAP_SEQUENCE:
        return Sequence(self, true);
    case WM_CAP_SEQUENCE_NOFILE:
        return Sequence(self, false);
    case WM_CAP_SET_SEQUENCE_SETUP: {
        if (!lp || wp < sizeof(CAPTUREPARMS))
            return FALSE;
        CAPTUREPARMS p;
        std::memcpy(&p, reinterpret_cast<const void*>(lp), sizeof p);
        // Frame rates the driver could never keep, and none at all, are refused here.
        if (p.dwRequestMicroSecPerFrame < 1000 || p.dwRequestMicroSecPerFrame > 10000000)
            return FALSE;
        if (w.Capturing()) {
            Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
            return FALSE;
        }
        w.parms = p;
        return TRUE;
    }
    case WM_CAP_GET_SEQUENCE_SETUP:
        if (!lp || wp < sizeof(CAPTUREPARMS))
            return FALSE;
        std::memcpy(reinterpret_cast<void*>(lp), &w.parms, sizeof w.parms);
        return TRUE;
    case WM_CAP_STOP:
    case WM_CAP_ABORT:
        if (!w.session || !w.Capturing())
            return FALSE;
        if (msg == WM_CAP_ABORT)
            w.session->abort = true;
        w.session->stop = true;
        return TRUE;
    case WM_TIMER:
        if (wp == kPreviewTimer && w.preview && !w.Capturing())
            Grab(w);
        return 0;
    case WM_PAINT:
        Paint(w);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOVE:
    case WM_SIZE:
        if (w.overlay) {
            Overlay(w, false);
            Overlay(w, true);
        }
        return DefWindowProcA(w.hwnd, msg, wp, lp);
    case WM_DESTROY:
        Disconnect(w);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(w.hwnd, msg, wp, lp);
}

LRESULT CALLBACK CapWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto w = std::make_shared<CapWindow>();
        w->hwnd = hwnd;
        DefaultAudio(*w);
        DefaultParms(w->parms, w->audioHardware);
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows.emplace_back(hwnd, w);
    }
    std::shared_ptr<CapWindow> w = Lookup(hwnd); // keeps the state alive while this message runs
    if (!w)
        return DefWindowProcA(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        std::lock_guard<std::mutex> guard(g_windowsLock);
        g_windows.erase(
            std::remove_if(g_windows.begin(), g_windows.end(), [&](const auto& entry) { return entry.first == hwnd; }),
            g_windows.end());
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    return Handle(w, msg, wp, lp);
}

} // namespace

HWND capCreateCaptureWindowA(LPCSTR lpszWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                             HWND hwndParent, int nID) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS;
        wc.lpfnWndProc = CapWindowProc;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = CAPWINDOW_CLASSA;
        RegisterClassA(&wc);
    });
    return CreateWindowExA(0, CAPWINDOW_CLASSA, lpszWindowName ? lpszWindowName : "", dwStyle, x, y, nWidth, nHeight,
                           hwndParent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nID)), nullptr, nullptr);
}

BOOL capGetDriverDescriptionA(UINT wDriverIndex, LPSTR lpszName, int cbName, LPSTR lpszVer, int cbVer) {
    std::string module;
    if (!DriverModule(wDriverIndex, &module))
        return FALSE;
    CopyOut(module, lpszName, cbName);
    CopyOut("", lpszVer, cbVer);
    return TRUE;
}
