// The capture window's driver connection: the installed drivers, the channels, the dialogs and the format.
#include "capdriver.h"

#include "cappreview.h"
#include "capsequence.h"
#include "capstatus.h"
#include "capwindow.h"

#include <cstring>
#include <vector>

namespace telvio::vfw::capture {

namespace {

constexpr DWORD kVcap = mmioFOURCC('v', 'c', 'a', 'p');
constexpr DWORD kYuy2 = mmioFOURCC('Y', 'U', 'Y', '2');
// Valid driver indexes run from 0 to 9.
constexpr UINT kMaxDrivers = 10;

// The first driver's value has no number: index 0 gives msvideo, index 1 gives msvideo1.
std::string DriverValueName(UINT index) {
    return index == 0 ? std::string("msvideo") : Format("msvideo%u", index);
}

// Opens one channel of the driver; type selects which. The driver reports its reason for refusing
// in parms.dwError, which starts at zero, so a zero there after a failed open means that the
// driver gave no reason of its own. Callers that don't need the reason pass null.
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

// Wraps the data pointer and its size in the structure that the configure messages expect. The
// result is the driver's own, and the callers take 0 as success.
LRESULT Configure(HDRVR channel, UINT msg, DWORD flags, void* data, DWORD size) {
    VIDEOCONFIGPARMS parms{nullptr, data, size, nullptr, 0};
    return SendDriverMessage(channel, msg, flags, reinterpret_cast<LPARAM>(&parms));
}

// Asks the driver for its current format and takes only the header, without any colour table or
// extra data. On failure the stored format and the status stay as they were. Callers must not hold
// statusLock, which is taken here for the image size.
bool ReadFormat(CapWindow& w) {
    std::vector<BYTE> format(sizeof(BITMAPINFOHEADER));
    if (!w.in || Configure(w.in, DVM_FORMAT, VIDEO_CONFIGURE_GET, format.data(), sizeof(BITMAPINFOHEADER)) != 0)
        return false;
    w.format = format;
    const BITMAPINFOHEADER* f = w.Format();
    std::lock_guard<std::mutex> guard(w.statusLock);
    w.status.uiImageWidth = static_cast<UINT>(f->biWidth);
    // A negative biHeight marks a top-down image; the status shows the plain number of lines.
    w.status.uiImageHeight = static_cast<UINT>(f->biHeight < 0 ? -f->biHeight : f->biHeight);
    return true;
}

} // namespace

bool DriverModule(UINT index, std::string* module) {
    if (index >= kMaxDrivers)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DRIVERS32_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char value[MAX_PATH] = {};
    // One byte is held back because a registry string need not be stored with its terminator; the
    // zeroed array then supplies it.
    DWORD size = sizeof value - 1, type = 0;
    const LONG status =
        RegQueryValueExA(key, DriverValueName(index).c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ || !value[0])
        return false;
    *module = value;
    return true;
}

// A size given in the header wins, which matters for compressed formats. Otherwise it is computed
// with unpadded lines: 320x240 at 16 bits gives 320 * 16 / 8 * 240 = 153600 bytes.
DWORD ImageSize(const BITMAPINFOHEADER& f) {
    if (f.biSizeImage)
        return f.biSizeImage;
    const DWORD height = static_cast<DWORD>(f.biHeight < 0 ? -f.biHeight : f.biHeight);
    return static_cast<DWORD>(f.biWidth) * f.biBitCount / 8 * height;
}

bool IsYuy2(const BITMAPINFOHEADER& f) {
    return f.biCompression == kYuy2;
}

// The order matters: the capture thread is ended first because its session uses the w.in channel,
// and the overlay is switched off while extOut can still take the message. Only then are the
// channels closed. With nothing connected each step finds nothing to do, so Connect can call this
// unconditionally.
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

// The former connection is dropped before the new index is even looked up, so any failure leaves
// the window without a driver.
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
        // The system error is read before any other call can overwrite it. It is reported only
        // when the driver itself left no error code.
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
    // Failed caps are zeroed again in case the driver wrote part of them. Overlay then finds no
    // VCAPS_OVERLAY flag and refuses.
    if (w.extOut &&
        SendDriverMessage(w.extOut, DVM_GET_CHANNEL_CAPS, reinterpret_cast<LPARAM>(&w.outCaps), sizeof w.outCaps) != 0)
        w.outCaps = {};
    w.index = static_cast<int>(index);
    w.driverName = module;
    // A driver without a readable format is of no use to the grabs and sequences, which size their
    // buffers from it. Disconnect undoes the index, the name and the open channels.
    if (!ReadFormat(w)) {
        Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver gave no video format.");
        Disconnect(w);
        return FALSE;
    }
    return TRUE;
}

// VIDEO_DLG_QUERY only asks whether the dialog exists; nothing is shown.
BOOL HasDialog(HDRVR channel) {
    return channel && SendDriverMessage(channel, DVM_DIALOG, 0, VIDEO_DLG_QUERY) == 0;
}

BOOL Dialog(CapWindow& w, HDRVR channel) {
    if (!channel) {
        Error(w, IDS_CAP_DRIVER_ERROR, "The capture driver has no such dialog.");
        return FALSE;
    }
    // A dialog may change the format, while a running sequence has sized its buffers and its file
    // from the format it started with.
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
        return FALSE;
    }
    const LRESULT r = SendDriverMessage(channel, DVM_DIALOG, reinterpret_cast<LPARAM>(w.hwnd), 0);
    ReadFormat(w); // the format dialog may have changed it
    return r == 0 ? TRUE : FALSE;
}

// The data may be longer than the header; all of it goes to the driver, through a copy because the
// message takes a writable pointer.
BOOL SetVideoFormat(CapWindow& w, const void* data, WPARAM size) {
    if (!w.in || !data || size < sizeof(BITMAPINFOHEADER))
        return FALSE;
    if (w.Capturing()) {
        Error(w, IDS_CAP_BUSY, "The capture window is capturing.");
        return FALSE;
    }
    std::vector<BYTE> copy(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    const LRESULT r = Configure(w.in, DVM_FORMAT, VIDEO_CONFIGURE_SET, copy.data(), static_cast<DWORD>(size));
    // The format is read back whether the driver accepted it or not, so that w.format follows what
    // the driver actually uses. The error below names the format that was asked for, taken from
    // the caller's data.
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

} // namespace telvio::vfw::capture
