// The animation control "SysAnimate32": the frames of the first video stream of an AVI file or "AVI" resource,
// read through the platform's AVI library and, when compressed, decoded by the installable compressor that
// takes the stream's format. A window timer at the stream's frame rate moves the frame; the window shows it.
#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include "user/commctrl.h"

#include "avi/io.h"
#include "avi/reader.h"
#include "resources/winres.h"
#include "vfw/vfw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace avi = telvio::avi;

// Plays a movie inside a child window, with the state of each control kept in the window's extra
// bytes. Opening builds a Movie, has Prepare check it and fix the 24-bit output layout, and only
// then puts it in the state. Playing sets a frame range and starts the timer; a tick merely
// changes the current frame number and invalidates the window. Decoding happens in painting, where
// DecodeTo brings the pixels to that number before they are drawn. Programs must call
// InitCommonControlsEx with the animation flag first, as that registers the window class.
constexpr UINT_PTR kFrameTimer = 1;

// Everything that belongs to one opened movie. The reader is opened on `file` or `memory`, which
// are declared before it and so are destroyed after it. The struct is held by pointer, so handing
// it to the window's state doesn't move these members.
struct Movie {
    std::vector<std::uint8_t> bytes; // a resource's copy; a file is read where it lies
    std::unique_ptr<avi::MemorySource> memory;
    avi::FileSource file;
    avi::Reader reader;
    std::size_t stream = 0;
    std::vector<std::uint8_t> format; // the stream's BITMAPINFOHEADER (+ colours)
    BITMAPINFOHEADER out{};           // what is shown: 24-bit bottom-up rows
    HIC decoder = nullptr;
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> pixels; // the decoded frame, in `out`'s layout
    // -1 means that nothing is decoded yet, so a request for frame 0 isn't taken for one already
    // done.
    std::int64_t decoded = -1;        // frame whose picture `pixels` holds
    int frames = 0;
    UINT frameMs = 100;

    ~Movie() {
        if (decoder) {
            ICDecompressEnd(decoder);
            ICClose(decoder);
        }
    }
    // Refers into `format`, so it may be used only after Prepare has found that vector large
    // enough for a header, and the reference ends when the vector is reassigned.
    const BITMAPINFOHEADER& in() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(format.data()); }
    int width() const { return out.biWidth; }
    int height() const { return out.biHeight; }
};

// `from` and `to` are both included in the range, and `current` is the frame the next paint shows.
struct AnimateState {
    std::unique_ptr<Movie> movie;
    int from = 0, to = 0, current = 0;
    int repeat = 0; // plays left, -1 without end
    bool playing = false;
};

// Null before WM_NCCREATE has stored the state and again after WM_NCDESTROY has cleared it.
AnimateState* StateOf(HWND hwnd) {
    return reinterpret_cast<AnimateState*>(GetWindowLongPtrA(hwnd, 0));
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// The parent gets the control id in the low word and the code in the high word. SendMessage waits
// for the handler, which may send this control messages of its own, so state is to be settled
// before calling this.
void Notify(HWND hwnd, WORD code) {
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

// Picks the video stream and the way its frames become 24-bit rows; false when the file cannot be shown.
bool Prepare(Movie& m, avi::ByteSource& source) {
    if (!m.reader.Open(source))
        return false;
    const auto& streams = m.reader.streams();
    auto video = std::find_if(streams.begin(), streams.end(), [](const avi::ReaderStream& s) { return s.IsVideo(); });
    // An index with at least one entry is required, so an accepted movie has at least one frame
    // and its last frame number is never negative.
    if (video == streams.end() || video->format.size() < sizeof(BITMAPINFOHEADER) || video->index.empty())
        return false;
    m.stream = static_cast<std::size_t>(video - streams.begin());
    m.format = video->format;
    BITMAPINFOHEADER& in = *reinterpret_cast<BITMAPINFOHEADER*>(m.format.data());
    // A negative height means rows stored top-down and is allowed; a width can't be negative. The
    // limit of 4096 also keeps the size arithmetic within an int: 4096 * 3 * 4096 is 50,331,648
    // bytes.
    if (in.biWidth <= 0 || in.biWidth > 4096 || in.biHeight == 0 || std::abs(in.biHeight) > 4096)
        return false;
    m.out = BITMAPINFOHEADER{};
    m.out.biSize = sizeof m.out;
    m.out.biWidth = in.biWidth;
    m.out.biHeight = std::abs(in.biHeight);
    m.out.biPlanes = 1;
    m.out.biBitCount = 24;
    m.out.biCompression = BI_RGB;
    // DIB rows are padded to multiples of 4 bytes. A width of 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16.
    m.out.biSizeImage = static_cast<DWORD>(((m.out.biWidth * 3 + 3) & ~3) * m.out.biHeight);
    if (in.biCompression != BI_RGB) {
        // A compressor that turns the stream's frames into 24-bit rows.
        m.decoder = ICLocate(ICTYPE_VIDEO, video->header.fccHandler, &in, &m.out, ICMODE_DECOMPRESS);
        // Decompression must be begun with this pair of formats before any frame is decoded. The
        // handle is already in the movie, whose destructor closes it when this fails.
        if (!m.decoder || ICDecompressBegin(m.decoder, &in, &m.out) != ICERR_OK)
            return false;
    } else if (in.biBitCount != 24 && in.biBitCount != 32 && in.biBitCount != 16 && in.biBitCount != 8) {
        return false;
    } else if (in.biSize < sizeof(BITMAPINFOHEADER) || in.biSize > m.format.size()) {
        return false;
    } else if (in.biBitCount == 8) {
        // The colour table must be in the format, all the entries the frames can name.
        const std::size_t colours = in.biClrUsed ? std::min<std::size_t>(in.biClrUsed, 256) : 256;
        // The subtraction can't wrap, because a header size beyond the format was refused just
        // above. With biClrUsed 0 all 256 entries are needed, which is 1024 bytes; with 16 it is
        // 64.
        if (m.format.size() - in.biSize < colours * sizeof(RGBQUAD))
            return false;
        // `in` refers to the stored format, so the lowered count is what the drawing call sees
        // later.
        if (in.biClrUsed > 256)
            in.biClrUsed = 256;
    }
    // ACM_PLAY carries frame numbers in 16-bit words, with 0xFFFF standing for the last frame. The
    // cap keeps real numbers at 32766 or below, clear of that mark.
    m.frames = static_cast<int>(std::min<std::size_t>(video->index.size(), 0x7FFF));
    const auto& h = video->header;
    // Time per frame is scale / rate seconds: scale 1 and rate 15 give 66666 microseconds, hence a
    // 66 ms timer. A rate of 0 falls back to the main header, which also avoids dividing by zero.
    // The clamp keeps the timer between 1 ms and 10 seconds.
    const std::uint64_t us = h.rate ? std::uint64_t{h.scale} * 1000000 / h.rate : m.reader.main().microSecPerFrame;
    m.frameMs = static_cast<UINT>(std::clamp<std::uint64_t>(us / 1000, 1, 10000));
    m.pixels.assign(m.out.biSizeImage, 0);
    return true;
}

// Brings `pixels` to frame n: compressed streams are decoded onward from the key frame before it, unless the
// picture on hand is already on that way. An empty chunk repeats the frame before it.
void DecodeTo(Movie& m, int n) {
    if (m.decoded == n)
        return;
    // Uncompressed frames stand alone, so only frame n itself is read for them.
    std::int64_t start = n;
    if (m.decoder) {
        const std::int64_t key = m.reader.KeyFrame(m.stream, n, false);
        start = key < 0 ? 0 : key;
        // With a key frame at 10 and n = 14, a picture of frame 12 lets decoding go on at 13. A
        // picture of frame 5 or 20 is of no use, and decoding starts at 10.
        if (m.decoded >= start && m.decoded < n)
            start = m.decoded + 1;
    }
    for (std::int64_t f = start; f <= n; ++f) {
        if (!m.reader.ReadChunk(m.stream, static_cast<std::size_t>(f), m.chunk) || m.chunk.empty())
            continue;
        if (m.decoder) {
            // A copy, because the image size differs from chunk to chunk and the stored format
            // should stay as the stream gave it.
            BITMAPINFOHEADER in = m.in();
            in.biSizeImage = static_cast<DWORD>(m.chunk.size());
            ICDecompress(m.decoder, 0, &in, m.chunk.data(), &m.out, m.pixels.data());
            continue;
        }
        // Plain RGB: the stream's rows drawn into 24-bit ones through a DIB, which also flips top-down frames.
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        void* bits = nullptr;
        BITMAPINFO bi{};
        bi.bmiHeader = m.out;
        HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (dib && bits) {
            HGDIOBJ old = SelectObject(dc, dib);
            const auto* info = reinterpret_cast<const BITMAPINFO*>(m.format.data());
            const BITMAPINFOHEADER& in = m.in();
            // Source rows are padded to 32 bits: 5 pixels of 8 bits are 40 bits, which rounds up
            // to 2 words or 8 bytes.
            const std::size_t stride = ((static_cast<std::size_t>(in.biWidth) * in.biBitCount + 31) / 32) * 4;
            const std::size_t need = stride * static_cast<std::size_t>(std::abs(in.biHeight));
            // A chunk shorter than the full picture isn't drawn, since GDI would read past its
            // end; the previous pixels stay.
            if (m.chunk.size() >= need) {
                SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(m.width()), static_cast<DWORD>(m.height()), 0, 0, 0,
                                  static_cast<UINT>(std::abs(in.biHeight)), m.chunk.data(), info, DIB_RGB_COLORS);
                // GDI may still hold the drawing in its batch, so it must be flushed before the
                // bits are read directly.
                GdiFlush();
                std::memcpy(m.pixels.data(), bits, m.pixels.size());
            }
            // A bitmap can't be deleted while it is selected into a device context, so the old one
            // goes back first.
            SelectObject(dc, old);
        }
        if (dib)
            DeleteObject(dib);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    // Set even when a chunk was missing or unreadable, so repaints of the same frame don't try it
    // again.
    m.decoded = n;
}

RECT FrameRect(HWND hwnd, const Movie& m) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (!(StyleOf(hwnd) & ACS_CENTER))
        return RECT{0, 0, m.width(), m.height()};
    // A frame wider than the control gets a negative offset and is cut on both sides: client width
    // 40 and frame width 60 give x = -10.
    const int x = (client.right - m.width()) / 2, y = (client.bottom - m.height()) / 2;
    return RECT{x, y, x + m.width(), y + m.height()};
}

void Paint(HWND hwnd, AnimateState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    HWND parent = GetParent(hwnd);
    bool erased = false;
    if (parent && (StyleOf(hwnd) & ACS_TRANSPARENT)) {
        // Transparent: the parent paints its background here, where the control lies on it.
        POINT at{0, 0};
        MapWindowPoints(hwnd, parent, &at, 1);
        POINT old{};
        // For a control at (30, 20) in its parent the origin moves by (-30, -20), so what the
        // parent draws at its own (30, 20) lands on the control's corner. The old origin is
        // restored before the frame is drawn.
        OffsetViewportOrgEx(dc, -at.x, -at.y, &old);
        erased = SendMessageA(parent, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0;
        SetViewportOrgEx(dc, old.x, old.y, nullptr);
    }
    // Reached for opaque controls, and for transparent ones whose parent reported that it didn't
    // erase. The brush is the parent's or the system's, so it isn't deleted here.
    if (!erased) {
        HBRUSH back =
            parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                           reinterpret_cast<LPARAM>(hwnd)))
                   : nullptr;
        FillRect(dc, &client, back ? back : GetSysColorBrush(COLOR_BTNFACE));
    }
    if (s->movie) {
        Movie& m = *s->movie;
        // Does nothing when the pixels already hold this frame, so uncovering the window costs no
        // decoding.
        DecodeTo(m, s->current);
        const RECT r = FrameRect(hwnd, m);
        HDC mem = CreateCompatibleDC(dc);
        void* bits = nullptr;
        BITMAPINFO bi{};
        bi.bmiHeader = m.out;
        HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (dib && bits) {
            std::memcpy(bits, m.pixels.data(), m.pixels.size());
            HGDIOBJ old = SelectObject(mem, dib);
            if (StyleOf(hwnd) & ACS_TRANSPARENT) {
                // The colour of the first pixel is the frame's background: there the control's shows through.
                const COLORREF key = GetPixel(mem, 0, 0);
                TransparentBlt(dc, r.left, r.top, m.width(), m.height(), mem, 0, 0, m.width(), m.height(), key);
            } else {
                BitBlt(dc, r.left, r.top, m.width(), m.height(), mem, 0, 0, SRCCOPY);
            }
            SelectObject(mem, old);
        }
        if (dib)
            DeleteObject(dib);
        DeleteDC(mem);
    }
    EndPaint(hwnd, &ps);
}

// Does nothing when already stopped, so the parent isn't told twice. `playing` is cleared before
// the notification, so a handler that asks gets the new state.
void Stop(HWND hwnd, AnimateState* s, bool notify) {
    if (!s->playing)
        return;
    KillTimer(hwnd, kFrameTimer);
    s->playing = false;
    if (notify)
        Notify(hwnd, ACN_STOP);
}

BOOL Play(HWND hwnd, AnimateState* s, int repeat, int from, int to) {
    if (!s->movie)
        return FALSE;
    const int last = s->movie->frames - 1;
    if (to == 0xFFFF || to == -1)
        to = last;
    // Checked before anything changes: a bad range leaves a running playback as it is.
    if (from < 0 || from > last || to < from || to > last)
        return FALSE;
    // Silent, because a new range replaces the old one; the parent hears ACN_STOP only for a real
    // end.
    Stop(hwnd, s, false);
    s->from = from;
    s->to = to;
    s->current = from;
    InvalidateRect(hwnd, nullptr, FALSE);
    if (from == to || repeat == 0) // a seek: the frame shows, nothing plays
        return TRUE;
    s->repeat = repeat;
    s->playing = true;
    SetTimer(hwnd, kFrameTimer, s->movie->frameMs, nullptr);
    Notify(hwnd, ACN_START);
    return TRUE;
}

// A range of 0 to 2 with repeat 2 shows 0, 1, 2, 0, 1, 2: the first end lowers the count to 1 and
// starts over, the second lowers it to 0 and stops on the last frame. A negative count is tested
// first and never lowered, so it plays without end.
void Tick(HWND hwnd, AnimateState* s) {
    // KillTimer doesn't take back a WM_TIMER that is already queued, so a late tick can still
    // arrive after stopping.
    if (!s->playing)
        return;
    if (s->current < s->to) {
        ++s->current;
    } else if (s->repeat < 0 || --s->repeat > 0) {
        s->current = s->from;
    } else {
        Stop(hwnd, s, true);
        return;
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

BOOL Open(HWND hwnd, AnimateState* s, HINSTANCE instance, LPCSTR name) {
    // The old movie is stopped and dropped before the new one is tried, so a failed open leaves
    // the control empty.
    Stop(hwnd, s, true);
    s->movie.reset();
    InvalidateRect(hwnd, nullptr, TRUE);
    if (!name)
        return TRUE; // closed
    auto m = std::make_unique<Movie>();
    avi::ByteSource* source = nullptr;
    // A name is tried as a file first and then as a resource; an integer id can't be a path and
    // goes straight to the resources.
    if (!IS_INTRESOURCE(name) && m->file.Open(name)) {
        source = &m->file;
    } else {
        HMODULE module = instance ? instance : reinterpret_cast<HMODULE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
        HRSRC found = FindResourceA(module, name, "AVI"); // null: the program's own resources
        const void* data = found ? LockResource(LoadResource(module, found)) : nullptr;
        if (!data)
            return FALSE;
        const auto* p = static_cast<const std::uint8_t*>(data);
        m->bytes.assign(p, p + SizeofResource(module, found));
        m->memory = std::make_unique<avi::MemorySource>(m->bytes.data(), m->bytes.size());
        source = m->memory.get();
    }
    if (!Prepare(*m, *source))
        return FALSE;
    s->movie = std::move(m);
    s->from = s->to = s->current = 0;
    // Without ACS_CENTER the control takes the size of the frame; with it the control keeps its
    // size and FrameRect places the picture.
    if (!(StyleOf(hwnd) & ACS_CENTER))
        SetWindowPos(hwnd, nullptr, 0, 0, s->movie->width(), s->movie->height(),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (StyleOf(hwnd) & ACS_AUTOPLAY)
        Play(hwnd, s, -1, 0, 0xFFFF);
    return TRUE;
}

LRESULT CALLBACK AnimateProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    AnimateState* s = StateOf(hwnd);
    // Some messages arrive before WM_NCCREATE, when there is no state to work on yet.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new AnimateState()));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CREATE: {
        // A window name in the template is the movie to open: a resource id ("#n") or a file.
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (cs && cs->lpszName && cs->lpszName[0]) {
            LPCSTR name = cs->lpszName;
            // "#12" becomes the integer resource id 12.
            if (name[0] == '#')
                name = MAKEINTRESOURCEA(std::atoi(name + 1));
            Open(hwnd, s, cs->hInstance, name);
        }
        return 0;
    }
    case WM_NCDESTROY:
        // The timer goes and the pointer is cleared before the state is deleted, so a later
        // message finds null instead of freed memory.
        KillTimer(hwnd, kFrameTimer);
        SetWindowLongPtrA(hwnd, 0, 0);
        delete s;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_ERASEBKGND:
        // Claims the background as erased; Paint fills it itself.
        return 1;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_TIMER:
        if (wParam == kFrameTimer)
            Tick(hwnd, s);
        return 0;
    case WM_NCHITTEST:
        // Lets mouse input pass to the window beneath, so the control doesn't react to clicks.
        return HTTRANSPARENT;
    case ACM_OPENA:
        return Open(hwnd, s, reinterpret_cast<HINSTANCE>(wParam), reinterpret_cast<LPCSTR>(lParam));
    case ACM_PLAY:
        // `wParam` is the repeat count, where -1 plays without end; the low word of `lParam` is
        // the first frame and the high word the last.
        return Play(hwnd, s, static_cast<int>(static_cast<INT_PTR>(wParam)), LOWORD(lParam), HIWORD(lParam));
    case ACM_STOP:
        Stop(hwnd, s, true);
        return TRUE;
    case ACM_ISPLAYING:
        return s->playing;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    // Any flag outside the three listed refuses the whole call, even when the animation flag is
    // present too.
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX) ||
        (picce->dwICC & ~(ICC_ANIMATE_CLASS | ICC_BAR_CLASSES | ICC_DATE_CLASSES))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static std::once_flag once;
    static ATOM atom = 0;
    if (picce->dwICC & ICC_ANIMATE_CLASS) {
        // The class is registered once per process, whichever thread comes first, and `atom` keeps
        // the outcome for later calls.
        std::call_once(once, [] {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
            wc.lpfnWndProc = AnimateProc;
            // Reserves the slot at offset 0 in which the window procedure keeps its state pointer.
            wc.cbWndExtra = sizeof(LONG_PTR);
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            wc.lpszClassName = ANIMATE_CLASSA;
            atom = RegisterClassExA(&wc);
        });
        if (!atom)
            return FALSE;
    }
    return TRUE;
}
