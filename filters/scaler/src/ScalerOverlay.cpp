/*
 * Drives the card's video overlay for one connection and takes still pictures through a
 * frame-buffer block. Start stores the card context that the later calls use, and Stop gives it
 * up; in between, ClipChange compares each new source, destination and clip list with the last
 * ones sent and passes on what differs. The wanted flag records what the user asked for, so the
 * overlay can be off for a while during a change and come back by itself. Frame-buffer mode and
 * still capture share two events with the card, one for a finished frame and one for a buffer it
 * may fill again.
 */
#include "ScalerOverlay.h"

#include "CardApi.h"
#include "vtfilters/CardStatus.h"
#include "win32/sync.h"

#include <cstring>
#include <new>

using vtfilters::CardStatusToHResult;

namespace {

// Start allocates the cache at this fixed size, so ClipChange can copy a list into it without
// allocating. Longer lists still reach the card but are not remembered.
constexpr DWORD kClipCacheRects = 1000;
// The card fills the block once a frame, two fields; while it transfers YUY2 pictures into capture buffers it
// fills none, so a still waits a little more than one frame of the slowest standard and then gives up.
constexpr DWORD kStillFrameWait = 50;
// The card family's display chips (device identifiers).
constexpr WORD kDisplayChips[] = {0x0D04, 0x0D05, 0x0D06};

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool EmptyRect(const RECT& r) {
    return r.right == r.left && r.bottom == r.top;
}

// Bytes in a line of 24-bit pixels, rounded up to a multiple of 4. A width of 101 gives 303, then
// 304, which agrees with the line size the still-image interface uses for its buffers.
LONG Pitch(LONG width) {
    return (width * 3 + 3) & ~3;
}

} // namespace

CScalerOverlay::~CScalerOverlay() {
    if (m_active)
        Stop();
}

HRESULT CScalerOverlay::Start(const VeltraneVideoFormat& format) {
    if (format.deviceContext == 0)
        return E_FAIL;
    // The one step that can throw comes before any state is set, so running out of memory leaves
    // the engine inactive.
    try {
        m_clipCache.assign(kClipCacheRects, RECT{});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    m_clipCount = 0;
    m_context = format.deviceContext;
    // From here on the engine counts as active, even if the card refuses the source below and
    // Start returns an error. Stop is then still needed to close the events and drop the context.
    m_active = 1;
    g_vt.SetOcclusionMode(m_context, 1);
    LONG mode = 0;
    const bool read = g_vt.GetAttribute(m_context, VTATTR_ALIAS_FIELD_MODE, &mode) == 0;
    // Kept for SetFields, which returns to this mode for any request other than 1.
    m_startFieldMode = mode;
    RECT source{0, 0, format.width, format.height};
    // In card modes 1 and 2 the source is given in field lines, so a height of 576 is sent as 288.
    // ClipChange makes the same test with 2 and 3, because GetFields adds one to the card's
    // number.
    if (read && (mode == 1 || mode == 2)) {
        source.top /= 2;
        source.bottom /= 2;
    }
    const LONG status = g_vt.SetOverlaySource(m_context, &source);
    // Both events reset themselves when a wait succeeds, so one signal stands for one frame. At
    // the start no frame is ready and the buffer is free.
    m_frameReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_bufferFree = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    return CardStatusToHResult(status);
}

HRESULT CScalerOverlay::Stop() {
    // Must come first, since the card call needs the context that is cleared further down.
    if (m_active)
        StopWatch();
    m_clipCache.clear();
    m_clipCache.shrink_to_fit();
    m_clipCount = 0;
    // Each handle is set to null once closed, so a second Stop does not close it again.
    for (HANDLE* e : {&m_frameReady, &m_bufferFree})
        if (*e != nullptr) {
            CloseHandle(*e);
            *e = nullptr;
        }
    m_context = 0;
    m_active = 0;
    return S_OK;
}

HRESULT CScalerOverlay::WatchWindow(HWND window) {
    if (!m_active || m_frameBufferMode)
        return E_FAIL;
    // This card call returns non-zero for success, the reverse of the status calls, so its result
    // must not go through CardStatusToHResult.
    return g_vt.WatchWindowForClipping(m_context, window) != 0 ? S_OK : E_FAIL;
}

HRESULT CScalerOverlay::StopWatch() {
    if (!m_active)
        return E_FAIL;
    // Entering frame-buffer mode has already ended the watch, so there is nothing to tell the
    // card.
    if (m_frameBufferMode)
        return S_OK;
    return g_vt.WatchWindowForClipping(m_context, nullptr) != 0 ? S_OK : E_FAIL;
}

HRESULT CScalerOverlay::PauseWatch(BOOL flag) {
    if (!m_active)
        return E_FAIL;
    g_vt.PauseWatchWindow(m_context, flag);
    return S_OK;
}

// Brings the card in line with a new source, destination and list of visible rectangles. The
// overlay is switched off before anything is altered and comes back on at the end only if it is
// wanted. With nothing changed, the enable call is the only one that can reach the card.
HRESULT CScalerOverlay::ClipChange(const RECT* source, const RECT* destination, const RGNDATA* region) {
    if (!m_active || source == nullptr || destination == nullptr || region == nullptr)
        return E_FAIL;
    const DWORD n = region->rdh.nCount;
    // Nothing to show: the overlay goes off, but the wanted flag and the remembered rectangles
    // stay, so the next usable clip turns it on again even if it equals the last one.
    if (EmptyRect(*source) || EmptyRect(*destination) || n == 0) {
        g_vt.EnableOverlay(m_context, 0);
        return S_OK;
    }
    bool changed = false;
    if (!SameRect(*source, m_source)) {
        g_vt.EnableOverlay(m_context, 0);
        // Only the copy is halved. m_source keeps the caller's frame lines, because that is what
        // the next call is compared with.
        RECT copy = *source;
        LONG mode = 0;
        if (SUCCEEDED(GetFields(&mode)) && (mode == 2 || mode == 3)) {
            copy.top /= 2;
            copy.bottom /= 2;
        }
        g_vt.SetOverlaySource(m_context, &copy);
        m_source = *source;
        g_vt.SetOverlayDestination(m_context, destination);
        m_destination = *destination;
        changed = true;
    } else if (!SameRect(*destination, m_destination)) {
        g_vt.EnableOverlay(m_context, 0);
        g_vt.SetOverlayDestination(m_context, destination);
        m_destination = *destination;
        changed = true;
    }
    const auto* rects = reinterpret_cast<const RECT*>(region->Buffer);
    // The count test guards the memcmp. m_clipCount is never above the cache size, so equal counts
    // mean that the list fits; a longer list always differs in count and never reads past the
    // cache.
    if (n != m_clipCount || std::memcmp(rects, m_clipCache.data(), n * sizeof(RECT)) != 0)
        changed = true;
    if (changed) {
        g_vt.EnableOverlay(m_context, 0);
        g_vt.UpdateOcclusionMask(m_context, region);
        // A count of 0 marks the cache as empty. Since lists of 0 were dealt with above, the next
        // one is sure to count as changed.
        if (n > kClipCacheRects) {
            m_clipCount = 0;
        } else {
            std::memcpy(m_clipCache.data(), rects, n * sizeof(RECT));
            m_clipCount = n;
        }
    }
    if (m_overlayWanted && !EmptyRect(region->rdh.rcBound))
        g_vt.EnableOverlay(m_context, 1);
    m_bound = region->rdh.rcBound;
    return S_OK;
}

HRESULT CScalerOverlay::EnableOverlay(BOOL flag) {
    if (!m_active)
        return E_FAIL;
    // Stored before the card is asked, so ClipChange follows the request even if the card refuses
    // it now.
    m_overlayWanted = flag ? 1 : 0;
    return CardStatusToHResult(g_vt.EnableOverlay(m_context, flag));
}

// Reports the request, not the card's state: the overlay may be off at the moment because
// ClipChange found nothing to show.
HRESULT CScalerOverlay::IsOverlayEnabled(BOOL* flag) {
    if (!m_active)
        return E_FAIL;
    if (flag == nullptr)
        return E_POINTER;
    *flag = m_overlayWanted;
    return S_OK;
}

HRESULT CScalerOverlay::GetAttribute(LONG id, LONG* value) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.GetAttribute(m_context, static_cast<DWORD>(id), value));
}

HRESULT CScalerOverlay::GetDefaultAttribute(LONG id, LONG* value) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.GetDefaultAttribute(m_context, static_cast<DWORD>(id), value));
}

HRESULT CScalerOverlay::SetAttribute(LONG id, LONG value) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.SetAttribute(m_context, static_cast<DWORD>(id), value));
}

HRESULT CScalerOverlay::GetFields(LONG* mode) {
    if (!m_active)
        return E_FAIL;
    LONG value = 0;
    const LONG status = g_vt.GetAttribute(m_context, VTATTR_ALIAS_FIELD_MODE, &value);
    // Status 28 is let through like 0 and the value is judged by its range. If the card left it
    // untouched it is still 0, which gives mode 1.
    if (status != 0 && status != 28)
        return CardStatusToHResult(status);
    // Modes are counted from 1 for callers and from 0 on the card, so card values 0 to 3 become 1
    // to 4.
    if (value >= 0 && value <= 3) {
        *mode = value + 1;
        return S_OK;
    }
    *mode = 1;
    return E_FAIL;
}

HRESULT CScalerOverlay::GetDefaultFields(LONG* mode) {
    if (!m_active)
        return E_FAIL;
    LONG value = 0;
    const LONG status = g_vt.GetDefaultAttribute(m_context, VTATTR_ALIAS_FIELD_MODE, &value);
    if (status != 0 && status != 28)
        return CardStatusToHResult(status);
    if (value >= 0 && value <= 2) {
        *mode = value + 1;
        return S_OK;
    }
    *mode = 1;
    return E_FAIL;
}

// Mode 1 selects card mode 0; any other number selects the mode found by Start, not the number
// itself. If Start read 2, both 2 and 3 set the card to 2, and GetFields then answers 3.
HRESULT CScalerOverlay::SetFields(LONG mode) {
    if (!m_active)
        return E_FAIL;
    // ClipChange turns away an all-zero source before comparing, so whatever it does compare
    // differs from this one. Source and destination are then sent again, in the lines of the new
    // mode.
    m_source = RECT{};
    m_destination = RECT{};
    return CardStatusToHResult(g_vt.SetAttribute(m_context, VTATTR_ALIAS_FIELD_MODE, mode == 1 ? 0 : m_startFieldMode));
}

HRESULT CScalerOverlay::EnableDualFields(LONG flag) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.EnableDualFields(m_context, flag));
}

HRESULT CScalerOverlay::SetColorKey(DWORD value) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.SetColorKey(m_context, value));
}

HRESULT CScalerOverlay::IsCardDisplayChip(LONG* flag) {
    VTDisplayDriverInfo record{};
    const LONG status = g_vt.GetDisplayDriverInfo(0, &record);
    // The chip identifier is the low half of the word: 0x12340D05 gives 0x0D05, which is in the
    // list. It is used only if the query succeeded.
    const WORD chip = static_cast<WORD>(record.Words[1] & 0xFFFF);
    *flag = 0;
    if (status == 0)
        for (WORD known : kDisplayChips)
            if (chip == known)
                *flag = 1;
    return CardStatusToHResult(status);
}

HRESULT CScalerOverlay::SetOcclusion(BOOL flag) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.SetOcclusionMode(m_context, flag ? 1 : 0));
}

HRESULT CScalerOverlay::GetMinMaxScaling(double* minimum, double* maximum) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.GetMinMaxScalingFactor(m_context, minimum, maximum));
}

HRESULT CScalerOverlay::IsUsingColorKey(BOOL* flag) {
    if (!m_active)
        return E_FAIL;
    LONG on = 0;
    const LONG status = g_vt.CurrentlyUsingColorKeyOverlay(m_context, &on);
    *flag = on;
    return CardStatusToHResult(status);
}

HRESULT CScalerOverlay::SetGraphicOverlayState(LONG state) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.SetGraphicOverlayState(m_context, state));
}

HRESULT CScalerOverlay::GraphicGdiObject(LONG flag, HDC* object, RECT* rectangle) {
    if (!m_active)
        return E_FAIL;
    return CardStatusToHResult(g_vt.GraphicGdiObject(m_context, flag, object, rectangle));
}

HRESULT CScalerOverlay::ScaleSingleFrame() {
    if (!m_active)
        return E_FAIL;
    return g_vt.ScaleSingleFrame(m_context, 0, 0) == 0 ? S_OK : E_FAIL;
}

// The card reads and sets both flips together, so the setters use this to keep the flip they are
// not changing. Both outputs are zeroed first, which gives the getters a defined value to return.
HRESULT CScalerOverlay::ReadFlips(LONG* first, LONG* second) {
    *first = 0;
    *second = 0;
    return CardStatusToHResult(g_vt.GetFlipState(m_context, first, second));
}

HRESULT CScalerOverlay::SetFlipFirst(LONG value) {
    if (!m_active)
        return E_FAIL;
    LONG first, second;
    const HRESULT hr = ReadFlips(&first, &second);
    // Going on after a failed read would write 0 over the second flip.
    if (FAILED(hr))
        return hr;
    return CardStatusToHResult(g_vt.FlipImage(m_context, value, second));
}

HRESULT CScalerOverlay::SetFlipSecond(LONG value) {
    if (!m_active)
        return E_FAIL;
    LONG first, second;
    const HRESULT hr = ReadFlips(&first, &second);
    if (FAILED(hr))
        return hr;
    return CardStatusToHResult(g_vt.FlipImage(m_context, first, value));
}

HRESULT CScalerOverlay::GetFlipFirst(LONG* value) {
    if (!m_active)
        return E_FAIL;
    LONG first, second;
    const HRESULT hr = ReadFlips(&first, &second);
    *value = first;
    return hr;
}

HRESULT CScalerOverlay::GetFlipSecond(LONG* value) {
    if (!m_active)
        return E_FAIL;
    LONG first, second;
    const HRESULT hr = ReadFlips(&first, &second);
    *value = second;
    return hr;
}

HRESULT CScalerOverlay::AllocFrameBuffer(LONG width, LONG height) {
    if (!m_active)
        return E_FAIL;
    m_fbWidth = width;
    m_fbHeight = height;
    m_fbPitch = Pitch(width);
    DWORD address = 0;
    LONG cardPitch = 0;
    if (g_vt.AllocFBMemBlock(m_context, static_cast<DWORD>(width), static_cast<DWORD>(height), &address, &cardPitch) !=
        0)
        return E_FAIL;
    // Puts both events back to their starting state before the card gets them, so a signal left
    // from earlier use is not taken for a new frame.
    ResetEvent(m_frameReady);
    SetEvent(m_bufferFree);
    g_vt.RegisterFBSurfaceEvents(m_context, m_frameReady, m_bufferFree);
    // Has to come before m_frameBufferMode is set; afterwards StopWatch returns at once and the
    // card would go on watching the window.
    StopWatch();
    m_frameBufferMode = 1;
    SetFlipSecond(1);
    // The address is that of the block's last line. For 640 by 480 the pitch is 1920, so it lies
    // 479 * 1920 = 919680 bytes past the start.
    g_vt.SetDestWndAddress(m_context, address + static_cast<DWORD>((height - 1) * m_fbPitch), static_cast<DWORD>(width),
                           static_cast<DWORD>(m_fbPitch), static_cast<DWORD>(height));
    g_vt.EnableDisplay(m_context, 1);
    return S_OK;
}

HRESULT CScalerOverlay::FreeFrameBuffer() {
    if (!m_active || !m_frameBufferMode)
        return E_FAIL;
    // Undoes AllocFrameBuffer: the flip goes back to 0 and the display is switched off before the
    // memory behind it is freed.
    SetFlipSecond(0);
    g_vt.EnableDisplay(m_context, 0);
    g_vt.FreeFBMemBlock(m_context);
    g_vt.RegisterFBSurfaceEvents(m_context, nullptr, nullptr);
    m_frameBufferMode = 0;
    return S_OK;
}

HRESULT CScalerOverlay::IsFrameBufferMode(BOOL* flag) {
    if (!m_active)
        return E_FAIL;
    *flag = m_frameBufferMode;
    return S_OK;
}

HRESULT CScalerOverlay::CopyFrameBuffer(BYTE* destination) {
    if (!m_active || destination == nullptr)
        return E_FAIL;
    // The size comes from the last AllocFrameBuffer, and destination must have room for it: 101 by
    // 10 needs 304 * 10 = 3040 bytes. No header is written.
    const size_t bytes = static_cast<size_t>(m_fbPitch) * static_cast<size_t>(m_fbHeight);
    std::vector<BYTE> temporary;
    try {
        temporary.resize(bytes);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    // Offers the buffer to the card and clears an earlier ready signal, so the wait of up to 200
    // milliseconds is for a signal raised after this point.
    SetEvent(m_bufferFree);
    ResetEvent(m_frameReady);
    WaitForSingleObject(m_frameReady, 200);
    // Reads into the temporary first, so a failed read leaves the caller's memory untouched.
    if (g_vt.GetStillImage(m_context, temporary.data(), static_cast<DWORD>(bytes)) != 0)
        return E_FAIL;
    SetEvent(m_bufferFree);
    std::memcpy(destination, temporary.data(), bytes);
    return S_OK;
}

// Sets up a block for this call alone, takes one frame after another into the buffers and tears
// the block down again. The caller must have checked the pointers and sizes. If a frame fails, the
// buffers before it keep their pictures.
HRESULT CScalerOverlay::CaptureFrames(LONG width, LONG height, BYTE** buffers, LONG count) {
    if (!m_active)
        return E_FAIL;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A positive height marks the picture as bottom-up, the usual order for a device-independent
    // bitmap.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    DWORD address = 0;
    LONG cardPitch = 0;
    if (g_vt.AllocFBMemBlock(m_context, static_cast<DWORD>(width), static_cast<DWORD>(height), &address, &cardPitch) !=
        0)
        return E_FAIL;
    ResetEvent(m_frameReady);
    SetEvent(m_bufferFree);
    g_vt.RegisterFBSurfaceEvents(m_context, m_frameReady, m_bufferFree);
    const LONG pitch = Pitch(width);
    g_vt.SetDestWndAddress(m_context, address + static_cast<DWORD>((height - 1) * pitch), static_cast<DWORD>(width),
                           static_cast<DWORD>(pitch), static_cast<DWORD>(height));
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count; ++i) {
        std::memcpy(buffers[i], &header, sizeof header);
        if (WaitForSingleObject(m_frameReady, kStillFrameWait) != WAIT_OBJECT_0) {
            hr = E_FAIL;
            break;
        }
        const LONG status = g_vt.GetStillImage(m_context, buffers[i] + sizeof header,
                                               static_cast<DWORD>(width) * static_cast<DWORD>(height));
        // Signalled before the status is tested, so the card gets its buffer back after a failed
        // read too.
        SetEvent(m_bufferFree);
        if (status != 0) {
            hr = E_FAIL;
            break;
        }
    }
    // The loop leaves by break and not by return, so the block is freed and the events are
    // withdrawn after a failure as well.
    g_vt.FreeFBMemBlock(m_context);
    g_vt.RegisterFBSurfaceEvents(m_context, nullptr, nullptr);
    return hr;
}
