/*
 * Asks the display drivers, through a private escape, for an identity block and a feature block,
 * and folds the answers of several adapters into one result. Both public scans go through
 * ForEachAdapter, which opens a device context for each adapter it visits and deletes it
 * afterwards, so a visitor must not keep it.
 */
#include "DisplayFeatures.h"

#include <gdi/wingdi.h>
#include <user/screen.h>
#include <win32/module.h>

#include <cstring>

namespace {

constexpr int kEscape = 0x8009;
constexpr DWORD kMirroringDriver = 0x8;

using EnumDisplayDevicesFn = BOOL (*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);

// Calls `visit` (device context) for every display adapter that is not a mirroring driver.
template <class Visit> void ForEachAdapter(Visit visit) {
    HMODULE user = LoadLibraryA("User32.dll");
    if (!user)
        return;
    auto enumerate =
        reinterpret_cast<EnumDisplayDevicesFn>(reinterpret_cast<void*>(GetProcAddress(user, "EnumDisplayDevicesA")));
    for (DWORD n = 0; enumerate; ++n) {
        DISPLAY_DEVICEA device{};
        device.cb = 168; // the description without its identifier and key
        if (!enumerate(nullptr, n, &device, 0))
            break;
        if (device.StateFlags & kMirroringDriver)
            continue;
        HDC dc = CreateDCA(nullptr, device.DeviceName, nullptr, nullptr);
        if (!dc)
            continue;
        visit(dc);
        DeleteDC(dc);
    }
    FreeLibrary(user);
}

// Clears the answer before the call because the callers ignore the result: an adapter that rejects
// the escape then counts as zeros. The request names its own size and the answer's, {1, 12, 16}
// for the four identity words.
bool Query(HDC dc, DWORD code, DWORD* out, int words) {
    const DWORD in[3] = {code, 12, static_cast<DWORD>(words * 4)};
    std::memset(out, 0, static_cast<size_t>(words) * 4);
    return ExtEscape(dc, kEscape, 12, reinterpret_cast<LPCSTR>(in), words * 4, reinterpret_cast<LPSTR>(out)) > 0;
}

} // namespace

void CDisplayFeatures::QueryDisplayFeatures() {
    m_dwFeatures[0] = m_dwFeatures[1] = 0;
    m_bMpegSupported = 0;
    ForEachAdapter([this](HDC dc) {
        DWORD identity[4], features[2];
        Query(dc, 1, identity, 4);
        Query(dc, 2, features, 2);
        if (identity[0] == kMpegChipIdentity && identity[1] >= 128 && (features[0] & 0x80))
            m_bMpegSupported = 1;
        m_dwFeatures[0] |= features[0];
        m_dwFeatures[1] |= features[1];
    });
}

bool CDisplayFeatures::HasSVideoInput() {
    bool svideo = true;
    ForEachAdapter([&svideo](HDC dc) {
        DWORD identity[4];
        Query(dc, 1, identity, 4);
        // Bits 5 to 7 hold the board type: 0xA0 >> 5 gives 5. An unanswered query gives 0 and
        // leaves the input present.
        if (((identity[3] >> 5) & 7) == 5)
            svideo = false;
    });
    return svideo;
}
