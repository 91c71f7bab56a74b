// The capture window's single frames: grabs, their conversion to RGB, DIB files and the clipboard.
#include "capgrab.h"

#include "capdriver.h"
#include "capstatus.h"
#include "capwindow.h"

#include "user/clipboard.h"
#include "win32/globalmem.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvio::vfw::capture {

namespace {

// A grab's stream waits at most this long for its frame.
constexpr DWORD kGrabWaitMs = 2000;

// The frame as a bottom-up 24-bit DIB: RGB frames directly, others through an installed decompressor.
bool ToRgb(const BITMAPINFOHEADER& in, const BYTE* bits, std::vector<BYTE>& out, BITMAPINFOHEADER& outFormat) {
    const LONG width = in.biWidth, height = in.biHeight < 0 ? -in.biHeight : in.biHeight;
    // The limits also keep the size arithmetic within 32 bits: at 8192x8192 the output is 24576 *
    // 8192 = 201326592 bytes.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return false;
    outFormat = {};
    outFormat.biSize = sizeof outFormat;
    outFormat.biWidth = width;
    outFormat.biHeight = height;
    outFormat.biPlanes = 1;
    outFormat.biBitCount = 24;
    // DIB lines are padded to four bytes: a width of 5 takes 15 bytes of pixels and a stride of
    // (15 + 3) & ~3 = 16.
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
                    // The 16-bit pixel holds five bits per colour with blue lowest, and the DIB
                    // stores blue, green, red. Shifting by 3 scales 31 to 248, so white 0x7FFF
                    // becomes 248, 248, 248.
                    WORD p;
                    std::memcpy(&p, s + x * 2, 2);
                    d[0] = static_cast<BYTE>((p & 0x1F) << 3);
                    d[1] = static_cast<BYTE>(((p >> 5) & 0x1F) << 3);
                    d[2] = static_cast<BYTE>(((p >> 10) & 0x1F) << 3);
                } else if (in.biBitCount == 8) {
                    // The driver's default palette: 32 greys.
                    const BYTE grey = static_cast<BYTE>(s[x] < 32 ? s[x] * 8 : 255);
                    // Index 31 gives 248, and anything from 32 upwards is shown as white.
                    d[0] = d[1] = d[2] = grey;
                } else {
                    // Other depths fail at the first pixel. The output is already allocated by
                    // then, so a caller must go by the result and not by whether the buffer is
                    // empty.
                    return false;
                }
            }
        }
        return true;
    }
    // The decompressor is chosen for this exact pair of formats, so one that cannot produce 24-bit
    // output at this size is not picked.
    HIC codec =
        ICLocate(ICTYPE_VIDEO, in.biCompression, const_cast<BITMAPINFOHEADER*>(&in), &outFormat, ICMODE_DECOMPRESS);
    if (!codec)
        return false;
    // The decompressor is given the source size even when the driver left it at 0, through a copy
    // because the input is const.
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
GrabOutcome GrabInto(CapWindow& w, std::vector<BYTE>& data, BITMAPINFOHEADER& format) {
    const BITMAPINFOHEADER* f = w.Format();
    if (!w.in || !f)
        return GrabOutcome::Refused;
    format = *f;
    const DWORD size = ImageSize(*f);
    if (!IsYuy2(*f)) {
        // The card and its codec driver take 32-bit addresses: low memory.
        LPBYTE buffer = static_cast<LPBYTE>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!buffer)
            return GrabOutcome::Refused;
        VIDEOHDR h{};
        h.lpData = buffer;
        h.dwBufferLength = size;
        const bool ok = SendDriverMessage(w.in, DVM_FRAME, reinterpret_cast<LPARAM>(&h), sizeof h) == 0;
        if (ok) {
            // A driver that reports no byte count is taken to have filled the buffer, and a count
            // above the buffer size is cut to it. With a 153600-byte buffer, 0 gives 153600 and
            // 4200 gives 4200. The size goes into the format too, since a compressed frame varies
            // in length.
            data.assign(buffer, buffer + std::min(size, h.dwBytesUsed ? h.dwBytesUsed : size));
            format.biSizeImage = static_cast<DWORD>(data.size());
        }
        VirtualFree(buffer, 0, MEM_RELEASE);
        return ok ? GrabOutcome::Taken : GrabOutcome::Refused;
    }
    VIDEO_STREAM_INIT_PARMS init{};
    // Without a requested rate the stream runs at about 1000000 / 33367 = 29.97 frames a second.
    init.dwMicroSecPerFrame = w.parms.dwRequestMicroSecPerFrame ? w.parms.dwRequestMicroSecPerFrame : 33367;
    init.hVideo = reinterpret_cast<DWORD_PTR>(w.in);
    // From here on each step that succeeded is undone in reverse: the buffer is freed before
    // DVM_STREAM_FINI closes the stream, which is sent on every path once the init was accepted.
    if (SendDriverMessage(w.in, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&init), sizeof init) != 0)
        return GrabOutcome::Refused;
    // The outcome stays Refused unless the stream really started; only then can a missing frame
    // count as Late. PreviewFrame relies on the difference, as it ends the preview on Refused but
    // not on Late.
    GrabOutcome outcome = GrabOutcome::Refused;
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
            // The driver sets VHDR_DONE while this loop sleeps, so the flag is loaded atomically,
            // and the acquire order keeps the frame's bytes from being read before it. The
            // unsigned tick difference survives the counter's wrap: from 0xFFFFFF00 to 0x100 is
            // 0x200, or 512 ms.
            while (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) && GetTickCount() - start < kGrabWaitMs)
                Sleep(5);
            // The flag is read once more, so a frame that arrives just as the time runs out still
            // counts.
            ok = (__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE) != 0;
            outcome = ok ? GrabOutcome::Taken : GrabOutcome::Late;
            SendDriverMessage(w.in, DVM_STREAM_STOP, 0, 0);
        }
        // The reset makes the driver give back a buffer it still holds. It has to come before the
        // buffer is freed and before h, which lives on this stack, goes out of scope.
        SendDriverMessage(w.in, DVM_STREAM_RESET, 0, 0);
        if (ok) {
            // The frame is copied out while the buffer still exists; the driver allocated it and
            // takes it back below.
            data.assign(h.lpData, h.lpData + size);
            format.biSizeImage = size;
        }
        SendDriverMessage(w.in, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(buffer), 0);
    }
    SendDriverMessage(w.in, DVM_STREAM_FINI, 0, 0);
    return outcome;
}

// Joins the header and the pixels with nothing between them, as a 24-bit DIB needs no colour
// table. This is both the CF_DIB layout and the part of a DIB file after its file header. Callers
// check first that rgb is not empty.
std::vector<BYTE> PackedDib(const CapWindow& w) {
    std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + w.rgb.size());
    std::memcpy(dib.data(), &w.rgbFormat, sizeof w.rgbFormat);
    std::memcpy(dib.data() + sizeof w.rgbFormat, w.rgb.data(), w.rgb.size());
    return dib;
}

} // namespace

// Grabs into local storage first, so a failed grab leaves the window's last frame and picture as
// they were.
GrabOutcome Grab(CapWindow& w, bool tell) {
    std::vector<BYTE> data;
    BITMAPINFOHEADER format{};
    const GrabOutcome outcome = GrabInto(w, data, format);
    if (outcome != GrabOutcome::Taken) {
        if (tell)
            Error(w, IDS_CAP_NO_FRAME_CAP_ERROR, "The capture driver gave no frame.");
        return outcome;
    }
    w.frame = std::move(data);
    w.frameFormat = format;
    // A frame that cannot be converted still counts as taken and still reaches the callback in the
    // driver's format. The empty rgb makes Paint draw grey, and SaveDib and CopyToClipboard report
    // that there is no frame.
    if (!ToRgb(w.frameFormat, w.frame.data(), w.rgb, w.rgbFormat))
        w.rgb.clear();
    // The callback is loaded once, so the pointer tested is the pointer called even if it is
    // changed meanwhile. The header lives on this stack and its data belongs to the window, so a
    // callback that wants the frame later has to copy it.
    if (CAPVIDEOCALLBACK cb = w.onFrame.load()) {
        VIDEOHDR h{};
        h.lpData = w.frame.data();
        h.dwBufferLength = h.dwBytesUsed = static_cast<DWORD>(w.frame.size());
        h.dwTimeCaptured = GetTickCount();
        h.dwFlags = VHDR_DONE | VHDR_KEYFRAME;
        cb(w.hwnd, &h);
    }
    InvalidateRect(w.hwnd, nullptr, FALSE);
    return GrabOutcome::Taken;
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
    // 0x4D42 is stored as the letters BM. The pixels start at 14 + 40 = 54, so a 320x240 picture
    // of 230400 bytes makes a file of 230454.
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof header + sizeof(BITMAPINFOHEADER);
    header.bfSize = static_cast<DWORD>(sizeof header + dib.size());
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        Error(w, IDS_CAP_FILE_OPEN_ERROR, Format("The file %s cannot be created.", path));
        return FALSE;
    }
    DWORD written = 0;
    // The counts are checked as well as the results, so a short write counts as a failure.
    const bool ok = WriteFile(out, &header, sizeof header, &written, nullptr) && written == sizeof header &&
                    WriteFile(out, dib.data(), static_cast<DWORD>(dib.size()), &written, nullptr) &&
                    written == dib.size();
    // The file was opened without sharing, so it has to be closed before DeleteFileA can remove
    // the incomplete file.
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
    // The clipboard takes only movable memory. The block is built before the clipboard is opened,
    // which keeps the time other programs are shut out short and leaves the old contents alone
    // when memory runs out.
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
    // Emptying the clipboard makes this window its owner, which has to happen before data is set.
    EmptyClipboard();
    // On success the system owns the block and it must not be freed here; on failure it still
    // belongs to this function.
    const bool ok = SetClipboardData(CF_DIB, block) != nullptr;
    CloseClipboard();
    if (!ok)
        GlobalFree(block);
    return ok ? TRUE : FALSE;
}

} // namespace telvio::vfw::capture
