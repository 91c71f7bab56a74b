/*
 * Shows the pictures reaching its input pin in a window of its own, which applications place and
 * read through IVideoWindow and IBasicVideo. DoRenderSample and ShowPicture store the current
 * image under m_imageMutex: plain 32-bit RGB is held or copied as it is, the rest becomes 24-bit
 * bottom-up rows. DrawImage stretches it into the window at once and again on each WM_PAINT. Over
 * an overlay connection no image is stored; the window shows the colour key while m_keying is set,
 * and black otherwise. A held sample belongs to the upstream pool, so ReturnHeldSample must run on
 * type changes, flushes, stops and disconnection.
 */
#include "VideoRenderer.h"

#include "dshow/evcode.h"
#include "dshow/sysfilters.h"
#include "dshow/uuids.h"
#include "user/winuser.h"
#include "win32/module.h"

#include <algorithm>
#include <cstring>

namespace {

const char kWindowClass[] = "VideoRenderer";
const char kWindowTitle[] = "ActiveMovie Window";
// 64 M pixels: 256 MB at 32 bits, so every stride and image size fits a LONG.
constexpr LONGLONG kMaxPixels = 1LL << 26;

// Registered for all video; CheckMediaType narrows this down to what can be converted or drawn.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes}};

// The renderer's pointer is missing while CreateWindowExA is still sending its first messages, and
// again once the destructor has cleared it; those messages get the default handling.
LRESULT CALLBACK RendererWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* renderer = reinterpret_cast<CVideoRenderer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (renderer)
        return renderer->OnMessage(hwnd, msg, wParam, lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

BYTE Clip(int v) {
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Turns video-range YUV into RGB in fixed point: the factors are scaled by 256 and 128 rounds
// before the shift. With u = v = 128, y = 16 gives 128 >> 8 = 0 and y = 235 gives 65390 >> 8 =
// 255. A y of 0 gives -19, which Clip raises to 0. Bytes are stored blue, green, red, as a DIB
// expects.
void YuvToRgb(int y, int u, int v, BYTE* bgr) {
    int c = y - 16, d = u - 128, e = v - 128;
    bgr[2] = Clip((298 * c + 409 * e + 128) >> 8);
    bgr[1] = Clip((298 * c - 100 * d - 208 * e + 128) >> 8);
    bgr[0] = Clip((298 * c + 516 * d + 128) >> 8);
}

} // namespace

// One step above the preferred merit, so intelligent connect tries this renderer ahead of filters
// registered with MERIT_PREFERRED.
const AMOVIESETUP_FILTER g_VideoRendererSetup = {
    &CLSID_VideoRenderer, u"Video Renderer", MERIT_PREFERRED + 1, 1, kPins, nullptr};

CUnknown* CreateVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CVideoRenderer(pUnk, phr);
}

// ---- IOverlay on the input pin ----

STDMETHODIMP COverlayImpl::QueryInterface(REFIID riid, void** ppv) {
    // The overlay object has no identity or count of its own: all three IUnknown methods go to the
    // input pin, so holding IOverlay keeps the pin's owner alive and a query can lead back to the
    // pin's other interfaces.
    return m_pRenderer->m_pInputPin->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) COverlayImpl::AddRef() {
    return m_pRenderer->m_pInputPin->AddRef();
}
STDMETHODIMP_(ULONG) COverlayImpl::Release() {
    return m_pRenderer->m_pInputPin->Release();
}

STDMETHODIMP COverlayImpl::GetPalette(DWORD*, PALETTEENTRY**) {
    return VFW_E_NO_PALETTE_AVAILABLE;
}
STDMETHODIMP COverlayImpl::SetPalette(DWORD, PALETTEENTRY*) {
    return VFW_E_NO_PALETTE_AVAILABLE;
}

// Answers without an overlay connection as well, unlike GetColorKey, since the default does not
// depend on one.
STDMETHODIMP COverlayImpl::GetDefaultColorKey(COLORKEY* pColorKey) {
    if (!pColorKey)
        return E_POINTER;
    *pColorKey = {CK_RGB, 0, RGB(16, 0, 16), RGB(16, 0, 16)};
    return S_OK;
}

STDMETHODIMP COverlayImpl::GetColorKey(COLORKEY* pColorKey) {
    if (!pColorKey)
        return E_POINTER;
    if (!m_pRenderer->m_bOverlay)
        return VFW_E_NOT_OVERLAY_CONNECTION;
    *pColorKey = m_pRenderer->m_colorKey;
    return S_OK;
}

STDMETHODIMP COverlayImpl::SetColorKey(COLORKEY* pColorKey) {
    if (!pColorKey)
        return E_POINTER;
    if (!m_pRenderer->m_bOverlay)
        return VFW_E_NOT_OVERLAY_CONNECTION;
    // Exactly one kind of key is accepted; both flags together are refused. An index key is turned
    // into a colour value in the caller's own structure: index 5 gives 0x01000005, and masking off
    // the flag byte leaves 0x000005 for low and high alike.
    if (pColorKey->KeyType != CK_RGB && pColorKey->KeyType != CK_INDEX)
        return E_INVALIDARG;
    // A 32-bit screen keys on the exact colour asked for.
    if (pColorKey->KeyType == CK_INDEX)
        pColorKey->HighColorValue = pColorKey->LowColorValue = PALETTEINDEX(pColorKey->PaletteIndex) & 0xFFFFFF;
    m_pRenderer->m_colorKey = *pColorKey;
    // The window still shows the old key and has to be repainted with the new one; only then is
    // the sink told, with the key as it was stored.
    if (m_pRenderer->m_hwnd)
        InvalidateRect(m_pRenderer->m_hwnd, nullptr, TRUE);
    if (m_pRenderer->m_pNotify && (m_pRenderer->m_notifyInterests & ADVISE_COLORKEY))
        m_pRenderer->m_pNotify->OnColorKeyChange(pColorKey);
    return S_OK;
}

// The handle is written even on failure, so the caller then finds null together with E_FAIL.
STDMETHODIMP COverlayImpl::GetWindowHandle(HWND* pHwnd) {
    if (!pHwnd)
        return E_POINTER;
    *pHwnd = m_pRenderer->m_hwnd;
    return m_pRenderer->m_hwnd ? S_OK : E_FAIL;
}

// The source is in picture pixels, the destination in screen coordinates. A 320 x 240 client area
// whose corner lies at 100, 50 on the screen is reported as 100, 50, 420, 290.
STDMETHODIMP COverlayImpl::GetVideoPosition(RECT* pSourceRect, RECT* pDestinationRect) {
    if (!pSourceRect || !pDestinationRect)
        return E_POINTER;
    *pSourceRect = m_pRenderer->SourceRect();
    RECT dest = m_pRenderer->DestinationRect();
    POINT tl{dest.left, dest.top}, br{dest.right, dest.bottom};
    ClientToScreen(m_pRenderer->m_hwnd, &tl);
    ClientToScreen(m_pRenderer->m_hwnd, &br);
    *pDestinationRect = {tl.x, tl.y, br.x, br.y};
    return S_OK;
}

// On success the region is the caller's to free with CoTaskMemFree, as WindowChanged does. The
// output pointer is cleared first, so it is null on any later failure.
STDMETHODIMP COverlayImpl::GetClipList(RECT* pSourceRect, RECT* pDestinationRect, RGNDATA** ppRgnData) {
    if (!pSourceRect || !pDestinationRect || !ppRgnData)
        return E_POINTER;
    *ppRgnData = nullptr;
    HRESULT hr = GetVideoPosition(pSourceRect, pDestinationRect);
    if (FAILED(hr))
        return hr;
    // The visible part: the destination within the screen, empty while the window is hidden.
    RECT clip = *pDestinationRect;
    bool visible = IsWindowVisible(m_pRenderer->m_hwnd) != FALSE;
    // The region holds one rectangle or none: a hidden window or an empty destination gives a bare
    // header of 32 bytes, a visible one 32 + 16 = 48 bytes.
    DWORD count = visible && clip.right > clip.left && clip.bottom > clip.top ? 1 : 0;
    DWORD size = sizeof(RGNDATAHEADER) + count * sizeof(RECT);
    auto* data = static_cast<RGNDATA*>(CoTaskMemAlloc(size));
    if (!data)
        return E_OUTOFMEMORY;
    std::memset(data, 0, size);
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = count;
    data->rdh.nRgnSize = count * sizeof(RECT);
    data->rdh.rcBound = count ? clip : RECT{0, 0, 0, 0};
    if (count)
        std::memcpy(data->Buffer, &clip, sizeof clip);
    *ppRgnData = data;
    return S_OK;
}

// There is room for one sink at a time; a second caller is refused until Unadvise or the end of
// the connection. The reference taken here is released in Unadvise, BreakConnect or the
// destructor.
STDMETHODIMP COverlayImpl::Advise(IOverlayNotify* pOverlayNotify, DWORD dwInterests) {
    if (!pOverlayNotify)
        return E_POINTER;
    if (m_pRenderer->m_pNotify)
        return VFW_E_ADVISE_ALREADY_SET;
    if (!(dwInterests & ADVISE_ALL))
        return E_INVALIDARG;
    pOverlayNotify->AddRef();
    m_pRenderer->m_pNotify = pOverlayNotify;
    m_pRenderer->m_notifyInterests = dwInterests;
    return S_OK;
}

STDMETHODIMP COverlayImpl::Unadvise() {
    if (!m_pRenderer->m_pNotify)
        return VFW_E_NO_ADVISE_SET;
    // The interests are cleared with the pointer, so that the next sink does not inherit them.
    m_pRenderer->m_pNotify->Release();
    m_pRenderer->m_pNotify = nullptr;
    m_pRenderer->m_notifyInterests = 0;
    return S_OK;
}

// ---- input pin ----

CVideoInputPin::CVideoInputPin(CVideoRenderer* pRenderer, HRESULT* phr)
    : CRendererInputPin(pRenderer, phr, u"Input"), m_pVideo(pRenderer) {}

// Without an allocator, or when it does not answer, the count is 0, which makes DoRenderSample
// copy pictures rather than hold samples.
LONG CVideoInputPin::PoolBuffers() {
    ALLOCATOR_PROPERTIES props{};
    if (!m_pAllocator || FAILED(m_pAllocator->GetProperties(&props)))
        return 0;
    return props.cBuffers;
}

STDMETHODIMP CVideoInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // IOverlay lives in a member of the filter, but its AddRef and Release are sent back to this
    // pin, so the reference handed out counts here like any other.
    if (IsEqualIID(riid, IID_IOverlay))
        return GetInterface(static_cast<IOverlay*>(&m_pVideo->m_overlay), ppv);
    if (IsEqualIID(riid, IID_IVideoPictureSink))
        return GetInterface(static_cast<IVideoPictureSink*>(this), ppv);
    return CRendererInputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoInputPin::ShowPicture(const BYTE* picture, LONG bytes) {
    return m_pVideo->ShowPicture(picture, bytes);
}

// ---- filter ----

CVideoRenderer::CVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseVideoRenderer(CLSID_VideoRenderer, "Video Renderer", pUnk, phr), m_overlay(this) {
    // Our input pin also answers IOverlay.
    delete m_pInputPin;
    // The base class has made a plain input pin; it is replaced by one that answers IOverlay.
    // m_pPosition must be given the new pin, or it would go on using the deleted one.
    m_pInputPin = new CVideoInputPin(this, phr);
    m_pPosition->SetPin(m_pInputPin);

    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS; // a double click on the picture reaches the owner through the message drain
    wc.lpfnWndProc = &RendererWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassA(&wc); // fails harmlessly when another renderer registered it
    // Created without WS_VISIBLE: the window stays hidden until Pause, Run or a caller shows it.
    // The 320 x 240 size lasts until SetMediaType knows the picture.
    m_hwnd = CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                             CW_USEDEFAULT, CW_USEDEFAULT, 320, 240, nullptr, nullptr, wc.hInstance, nullptr);
    if (!m_hwnd) {
        if (phr)
            *phr = E_FAIL;
        return;
    }
    // From here on messages reach OnMessage, so this comes only after the window handle has been
    // stored.
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CVideoRenderer::~CVideoRenderer() {
    // The last picture is not needed any more, so the sample goes back without being copied.
    ReturnHeldSample(false);
    if (m_pNotify)
        m_pNotify->Release();
    if (m_hwnd) {
        // Cleared before DestroyWindow, whose messages would otherwise call OnMessage on an object
        // that is being torn down.
        SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
    }
}

STDMETHODIMP CVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IVideoWindow))
        return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (IsEqualIID(riid, IID_IBasicVideo))
        return GetInterface(static_cast<IBasicVideo*>(this), ppv);
    return CBaseVideoRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CVideoRenderer::CheckMediaType(const CMediaType* pmt) {
    if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video))
        return E_INVALIDARG;
    // An overlay link delivers no samples to convert, so the type passes without any look at its
    // format.
    if (IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_Overlay))
        return S_OK;
    if (!IsEqualGUID(*pmt->FormatType(), FORMAT_VideoInfo) || pmt->FormatLength() < sizeof(VIDEOINFOHEADER) ||
        !pmt->Format())
        return E_INVALIDARG;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
    const BITMAPINFOHEADER& b = vih->bmiHeader;
    // Any shape stretches into the window; only the picture's bytes are bounded, so that no row or image
    // size overflows.
    if (b.biWidth <= 0 || b.biHeight == 0 || b.biHeight < -0x7FFFFFFF)
        return E_INVALIDARG;
    // The height is negated in 64 bits to get the line count, -480 giving 480. The lowest LONG was
    // refused above, so the plain negations elsewhere in the filter cannot overflow.
    const LONGLONG lines = b.biHeight < 0 ? -static_cast<LONGLONG>(b.biHeight) : b.biHeight;
    // The product is taken in 64 bits as well. 8192 x 8192 is exactly the limit of 67108864 pixels
    // and passes; one more column is refused.
    if (static_cast<LONGLONG>(b.biWidth) * lines > kMaxPixels)
        return E_INVALIDARG;
    const GUID& sub = *pmt->Subtype();
    // YUY2 is tested on its own, because GetBitCount knows only the RGB subtypes and answers
    // 0xFFFF for others.
    if (IsEqualGUID(sub, MEDIASUBTYPE_YUY2))
        return b.biBitCount == 16 ? S_OK : E_INVALIDARG;
    WORD bits = GetBitCount(&sub);
    // The depth named by the subtype must match the header's, because strides are computed from
    // biBitCount; an RGB24 subtype with a 32-bit header would be read with the wrong row length.
    if (bits == 0xFFFF || bits < 8 || bits != b.biBitCount)
        return E_INVALIDARG;
    return S_OK;
}

// Takes over a new connection's type, or one that arrives with a sample. The old image is dropped,
// since its layout no longer matches, and the window is black until the next picture.
HRESULT CVideoRenderer::SetMediaType(const CMediaType* pmt) {
    m_bOverlay = IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_Overlay);
    // Must come before the lock below: ReturnHeldSample takes m_imageMutex itself, and a
    // std::mutex cannot be locked twice by one thread.
    ReturnHeldSample(false);
    std::lock_guard<std::mutex> lock(m_imageMutex);
    m_rgb.clear();
    m_picture.clear();
    m_rgbPending = false;
    // Only the default source follows the new picture; a rectangle chosen through
    // SetSourcePosition stays as it is. A type without a usable header leaves an empty rectangle,
    // which also skips the resizing below.
    if (m_defaultSource) {
        const BITMAPINFOHEADER* b = pmt->FormatLength() >= sizeof(VIDEOINFOHEADER) && pmt->Format()
                                        ? &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader
                                        : nullptr;
        m_source = b ? RECT{0, 0, b->biWidth, b->biHeight < 0 ? -b->biHeight : b->biHeight} : RECT{0, 0, 0, 0};
    }
    if (m_hwnd) {
        // The window takes the picture's size until someone places it.
        RECT src = m_source;
        // A type that comes with a sample (a picture of a new size) arrives on the streaming thread, which must not
        // wait for the window's thread: the window keeps its size and shows the picture stretched.
        const bool streaming = m_State != State_Stopped;
        // A window placed inside a parent is left alone, since its size is the application's
        // business.
        if (src.right > 0 && src.bottom > 0 && !GetParent(m_hwnd) && !streaming) {
            // ... but no larger than the screen: a very wide picture is shown squeezed, not off its edge.
            const LONG screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
            // Each side is limited separately, so the shape may change: on a 1920 x 1080 screen a
            // 4096 x 100 picture gets a window of 1920 x 100.
            const LONG w = screenW > 0 ? std::min(src.right, screenW) : src.right;
            const LONG h = screenH > 0 ? std::min(src.bottom, screenH) : src.bottom;
            SetWindowPos(m_hwnd, nullptr, 0, 0, w, std::max<LONG>(h, 1), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        InvalidateRect(m_hwnd, nullptr, TRUE);
    }
    return S_OK;
}

// Leaves nothing of the old link behind: the sink, the held sample and the stored image all go. As
// in SetMediaType, the sample is returned before m_imageMutex is taken.
HRESULT CVideoRenderer::BreakConnect() {
    m_bOverlay = false;
    if (m_pNotify) {
        m_pNotify->Release();
        m_pNotify = nullptr;
        m_notifyInterests = 0;
    }
    ReturnHeldSample(false);
    std::lock_guard<std::mutex> lock(m_imageMutex);
    m_rgb.clear();
    m_picture.clear();
    m_rgbPending = false;
    return S_OK;
}

// Points into the pin's current type, so the result must not be kept across a type change. Null
// means the format is too short to hold a header or is absent.
const BITMAPINFOHEADER* CVideoRenderer::Header() const {
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    if (mt.FormatLength() < sizeof(VIDEOINFOHEADER) || !mt.Format())
        return nullptr;
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
}

// An 8-bit picture's colours follow the header in its type, as many as the header uses (all 256 when it says 0)
// or as the type holds; none for any other depth.
static const RGBQUAD* PaletteOf(const CMediaType& mt, const BITMAPINFOHEADER& b, DWORD* count) {
    const DWORD held = mt.FormatLength() > sizeof(VIDEOINFOHEADER)
                           ? static_cast<DWORD>((mt.FormatLength() - sizeof(VIDEOINFOHEADER)) / sizeof(RGBQUAD))
                           : 0;
    // A count of 0 or above 256 is read as 256, then limited by what the type holds: biClrUsed 16
    // with 256 entries held gives 16, and biClrUsed 0 with 236 held gives 236.
    const DWORD used = b.biClrUsed && b.biClrUsed <= 256 ? b.biClrUsed : 256;
    *count = b.biBitCount == 8 ? std::min(used, held) : 0;
    return *count ? reinterpret_cast<const RGBQUAD*>(mt.Format() + sizeof(VIDEOINFOHEADER)) : nullptr;
}

void CVideoRenderer::ConvertPicture(const BYTE* data, const BITMAPINFOHEADER& b, bool yuy2, const RGBQUAD* palette,
                                    DWORD colors, bool is565) {
    // Fills m_rgb and m_rgbHeader from data. The caller holds m_imageMutex and has checked that
    // data covers srcStride * height bytes; nothing is checked again here.
    LONG width = b.biWidth;
    LONG height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    // RGB rows are padded to 4 bytes, YUY2 rows are taken as packed. At 24 bits a width of 322 has
    // 966 bytes of pixels and a stride of 968.
    LONG srcStride = yuy2 ? width * 2 : static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(width) * b.biBitCount));
    LONG dstStride = static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(width) * 24));
    // The padding at the end of each row is never written: zeroed once, when the size changes.
    if (m_rgb.size() != static_cast<size_t>(dstStride) * height)
        m_rgb.assign(static_cast<size_t>(dstStride) * height, 0);
    // Output rows are bottom-up; YUY2 and negative-height RGB come top-down.
    bool topDown = yuy2 || b.biHeight < 0;
    for (LONG y = 0; y < height; ++y) {
        // Output row 0 is the bottom line of the picture. With 480 lines it comes from source row
        // 479 when the source is top-down and from row 0 when it is bottom-up.
        const BYTE* src = data + static_cast<size_t>(topDown ? height - 1 - y : y) * srcStride;
        BYTE* dst = m_rgb.data() + static_cast<size_t>(y) * dstStride;
        if (yuy2) {
            for (LONG x = 0; x < width; ++x) {
                // Four bytes hold two pixels, as Y0 U Y1 V, and both share U and V. Pixel 5 uses
                // the group at byte 8 and, being odd, its second Y in pair[2].
                const BYTE* pair = src + (x / 2) * 4;
                YuvToRgb(x % 2 ? pair[2] : pair[0], pair[1], pair[3], dst + x * 3);
            }
        } else if (b.biBitCount == 24) {
            std::memcpy(dst, src, static_cast<size_t>(width) * 3);
        } else if (b.biBitCount == 32) {
            // The fourth byte of each pixel has no place in the 24-bit result and is left out.
            for (LONG x = 0; x < width; ++x) {
                dst[x * 3] = src[x * 4];
                dst[x * 3 + 1] = src[x * 4 + 1];
                dst[x * 3 + 2] = src[x * 4 + 2];
            }
        } else if (b.biBitCount == 16) {
            for (LONG x = 0; x < width; ++x) {
                BYTE* px = dst + x * 3;
                // Put together low byte first, which does not depend on the alignment of the
                // source row.
                WORD w = static_cast<WORD>(src[x * 2] | (src[x * 2 + 1] << 8));
                if (is565) {
                    // 565 keeps six bits of green, 555 five and an unused top bit. Fields are
                    // shifted to the top of the byte without filling the low bits, so full red,
                    // 31, becomes 248 and full green in 565, 63, becomes 252.
                    px[2] = static_cast<BYTE>(((w >> 11) & 0x1F) << 3);
                    px[1] = static_cast<BYTE>(((w >> 5) & 0x3F) << 2);
                } else {
                    px[2] = static_cast<BYTE>(((w >> 10) & 0x1F) << 3);
                    px[1] = static_cast<BYTE>(((w >> 5) & 0x1F) << 3);
                }
                px[0] = static_cast<BYTE>((w & 0x1F) << 3);
            }
        } else if (b.biBitCount == 8) {
            for (LONG x = 0; x < width; ++x) {
                BYTE* px = dst + x * 3;
                BYTE index = src[x];
                // An index beyond the palette gives black instead of a read past its end; with no
                // palette at all the index itself serves as a grey level.
                if (palette) {
                    const RGBQUAD c = index < colors ? palette[index] : RGBQUAD{};
                    px[0] = c.rgbBlue;
                    px[1] = c.rgbGreen;
                    px[2] = c.rgbRed;
                } else {
                    px[0] = px[1] = px[2] = index;
                }
            }
        } else {
            // A depth with no conversion here gives black rows, so no old picture shows through.
            std::memset(dst, 0, static_cast<size_t>(width) * 3);
        }
    }
    // The height is stored positive because the rows above were written bottom-up, whatever the
    // source's order was.
    m_rgbHeader = {};
    m_rgbHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_rgbHeader.biWidth = width;
    m_rgbHeader.biHeight = height;
    m_rgbHeader.biPlanes = 1;
    m_rgbHeader.biBitCount = 24;
    m_rgbHeader.biCompression = BI_RGB;
    m_rgbHeader.biSizeImage = static_cast<DWORD>(m_rgb.size());
}

// Puts off converting 32-bit pictures until someone asks for a copy, since DrawImage can show them
// as they are. The result stays in m_rgb for later calls and drawings until a new picture arrives.
// The caller holds m_imageMutex; false means there is no picture yet.
bool CVideoRenderer::MakeRgb() {
    if (m_rgbPending && PictureBits()) {
        ConvertPicture(PictureBits(), m_pictureHeader, false, nullptr, 0, false);
        m_rgbPending = false;
    }
    return !m_rgb.empty();
}

// Takes one sample in as the current image and draws it. Pictures GDI can show directly are held
// or copied, the others converted, so the cost for each frame depends on the type.
HRESULT CVideoRenderer::DoRenderSample(IMediaSample* pSample) {
    if (m_bOverlay)
        return S_OK;
    const BITMAPINFOHEADER* b = Header();
    if (!b)
        return E_UNEXPECTED;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    LONG length = pSample->GetActualDataLength();
    LONG width = b->biWidth;
    LONG height = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    bool yuy2 = IsEqualGUID(*m_pInputPin->CurrentMediaType().Subtype(), MEDIASUBTYPE_YUY2);
    // The same stride rule as in ConvertPicture; the two must agree for the length check below to
    // protect the conversion.
    LONG srcStride = yuy2 ? width * 2 : static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(width) * b->biBitCount));
    if (length < srcStride * height)
        return S_OK; // a short sample shows nothing rather than reading past its end
    // Uncompressed 32-bit rows are what StretchDIBits takes as they stand, so no conversion is
    // needed to draw them.
    const bool direct = !yuy2 && b->biBitCount == 32 && b->biCompression == BI_RGB;
    // Kept, the sample is one buffer fewer for the upstream filter: only a pool with two more than that (one
    // waiting here for its time, one being filled) streams on without waiting for this one.
    const bool keepSample = direct && static_cast<CVideoInputPin*>(m_pInputPin)->PoolBuffers() >= 3;
    IMediaSample* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_imageMutex);
        // The sample shown until now is only unhooked here. Its Release may run allocator code and
        // wake the upstream thread, so it happens after the lock is left, in ReleaseAndDraw.
        previous = m_pHeld;
        m_pHeld = nullptr;
        m_heldBits = nullptr;
        if (direct) {
            if (keepSample) {
                // The reference keeps the buffer out of the pool for as long as m_heldBits points
                // into it.
                pSample->AddRef();
                m_pHeld = pSample;
                m_heldBits = data;
                m_picture.clear();
            } else {
                // With a pool of one or two buffers, or one of unknown size, the picture is copied
                // and the sample is free to go back at once.
                m_picture.assign(data, data + static_cast<size_t>(srcStride) * height);
            }
            // Kept as a copy, because the connection's type can change while this picture is still
            // shown. biSize is set to the plain header, since that is all that was copied.
            m_pictureHeader = *b;
            m_pictureHeader.biSize = sizeof(BITMAPINFOHEADER);
            // Marks the 32-bit picture as the current image and whatever is in m_rgb as out of
            // date.
            m_rgbPending = true;
        } else {
            ConvertInType(data, *b, yuy2);
        }
    }
    ReleaseAndDraw(previous);
    return S_OK;
}

// A picture that is not kept as it came: converted for drawing, with the colours and layout of the connection.
void CVideoRenderer::ConvertInType(const BYTE* data, const BITMAPINFOHEADER& b, bool yuy2) {
    // Emptying m_picture and clearing the flag makes DrawImage use m_rgb, which ConvertPicture
    // fills next. The caller holds m_imageMutex.
    m_picture.clear();
    m_rgbPending = false;
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    DWORD count = 0;
    const RGBQUAD* colors = PaletteOf(mt, b, &count);
    ConvertPicture(data, b, yuy2, colors, count, IsEqualGUID(*mt.Subtype(), MEDIASUBTYPE_RGB565));
}

// The sample the image no longer needs goes back, and the new image is drawn at once.
void CVideoRenderer::ReleaseAndDraw(IMediaSample* previous) {
    // Called with m_imageMutex free: DrawImage locks it again.
    if (previous)
        previous->Release();
    if (m_hwnd) {
        HDC hdc = GetDC(m_hwnd);
        if (hdc) {
            DrawImage(hdc);
            ReleaseDC(m_hwnd, hdc);
        }
    }
}

// The interface lock keeps the connection and its format while the picture is taken in; the streaming thread
// never holds it while it waits for a sample's time, so a paused graph does not hold this caller either.
HRESULT CVideoRenderer::ShowPicture(const BYTE* picture, LONG bytes) {
    // Gives a caller outside the stream the same way to the screen as a sample has. The picture
    // must have the layout of the connection's type, because no type comes with it.
    if (!picture)
        return E_POINTER;
    IMediaSample* previous = nullptr;
    {
        CAutoLock lock(&m_InterfaceLock);
        if (!m_pInputPin->IsConnected())
            return VFW_E_NOT_CONNECTED;
        if (m_bOverlay)
            return VFW_E_NOT_SAMPLE_CONNECTION;
        const BITMAPINFOHEADER* b = Header();
        if (!b)
            return VFW_E_NOT_CONNECTED;
        const CMediaType& mt = m_pInputPin->CurrentMediaType();
        const bool yuy2 = IsEqualGUID(*mt.Subtype(), MEDIASUBTYPE_YUY2);
        const LONG width = b->biWidth;
        const LONG height = b->biHeight < 0 ? -b->biHeight : b->biHeight;
        const LONG stride = yuy2 ? width * 2 : static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(width) * b->biBitCount));
        // A longer buffer is accepted, but only the first stride * height bytes are used.
        if (bytes < stride * height)
            return E_INVALIDARG;
        // Lock order: m_InterfaceLock first, then m_imageMutex. Taking them the other way round
        // elsewhere could deadlock.
        std::lock_guard<std::mutex> image(m_imageMutex);
        previous = m_pHeld;
        m_pHeld = nullptr;
        m_heldBits = nullptr;
        if (!yuy2 && b->biBitCount == 32 && b->biCompression == BI_RGB) {
            // Copied in every case, so the caller's buffer is free again on return. There is no
            // sample to hold here, and a held one is given up below.
            m_picture.assign(picture, picture + static_cast<size_t>(stride) * height);
            m_pictureHeader = *b;
            m_pictureHeader.biSize = sizeof(BITMAPINFOHEADER);
            m_rgbPending = true;
        } else {
            ConvertInType(picture, *b, yuy2);
        }
    }
    ReleaseAndDraw(previous);
    return S_OK;
}

void CVideoRenderer::OnReceiveFirstSample(IMediaSample* pSample) {
    // Paused: show the frame the graph is cued on.
    DoRenderSample(pSample);
}

// In picture pixels, counted from the top left. The default is worked out from the current type on
// each call, so it follows a change of size; without a header the stored rectangle is used.
RECT CVideoRenderer::SourceRect() {
    if (m_defaultSource) {
        const BITMAPINFOHEADER* b = Header();
        if (b)
            return {0, 0, b->biWidth, b->biHeight < 0 ? -b->biHeight : b->biHeight};
    }
    return m_source;
}

// In client coordinates. The default is the client area at the moment of the call, so resizing the
// window needs no update here; without a window it is empty.
RECT CVideoRenderer::DestinationRect() {
    if (m_defaultDest) {
        RECT rc{};
        if (m_hwnd)
            GetClientRect(m_hwnd, &rc);
        return rc;
    }
    return m_dest;
}

// May run on the window's thread for WM_PAINT and on the streaming thread for a new picture; the
// lock keeps bits and header together for the whole drawing.
void CVideoRenderer::DrawImage(HDC hdc) {
    std::lock_guard<std::mutex> lock(m_imageMutex);
    RECT dest = DestinationRect();
    const BYTE* bits = PictureBits();
    // Prefers the unconverted picture. Once MakeRgb has converted it the flag is clear, and the
    // same image is drawn from m_rgb.
    const bool picture = m_rgbPending && bits;
    if (!picture && m_rgb.empty()) {
        FillRect(hdc, &dest, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return;
    }
    RECT src = SourceRect();
    BITMAPINFO bmi{};
    bmi.bmiHeader = picture ? m_pictureHeader : m_rgbHeader;
    // Bottom-up source rectangles count rows from the bottom, top-down ones from the top.
    const LONG height = bmi.bmiHeader.biHeight;
    int srcY = height < 0 ? src.top : height - src.bottom;
    StretchDIBits(hdc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, src.left, srcY,
                  src.right - src.left, src.bottom - src.top, picture ? bits : m_rgb.data(), &bmi, DIB_RGB_COLORS,
                  SRCCOPY);
}

void CVideoRenderer::Paint(HDC hdc) {
    if (m_bOverlay) {
        RECT rc{};
        GetClientRect(m_hwnd, &rc);
        // The key is painted only while the graph is paused or running; without that, an idle
        // window would show the key colour itself.
        if (!m_keying) {
            FillRect(hdc, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            return;
        }
        HBRUSH key = CreateSolidBrush(m_colorKey.LowColorValue);
        FillRect(hdc, &rc, key);
        DeleteObject(key);
        return;
    }
    DrawImage(hdc);
}

// Tells the sink where the video now lies. Called for window messages and for changes of the
// source or destination rectangle, each report only if the sink asked for it.
void CVideoRenderer::WindowChanged() {
    if (!m_pNotify)
        return;
    RECT src, dest;
    if (m_notifyInterests & ADVISE_CLIPPING) {
        RGNDATA* region = nullptr;
        if (SUCCEEDED(m_overlay.GetClipList(&src, &dest, &region))) {
            // The region is freed right after the call, so a sink that wants to keep it has to
            // copy it.
            m_pNotify->OnClipChange(&src, &dest, region);
            CoTaskMemFree(region);
        }
    }
    if ((m_notifyInterests & ADVISE_POSITION) && SUCCEEDED(m_overlay.GetVideoPosition(&src, &dest)))
        m_pNotify->OnPositionChange(&src, &dest);
}

LRESULT CVideoRenderer::OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also marks the window as up to date; without it Windows would go on sending
        // WM_PAINT.
        HDC hdc = BeginPaint(hwnd, &ps);
        Paint(hdc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims that the background is erased, because painting covers the picture's area anyway
        // and an erased window would flicker between frames.
        return 1;
    case WM_MOVE:
    case WM_SIZE:
    case WM_SHOWWINDOW:
        // Breaks out rather than returning, so default handling still follows the report.
        WindowChanged();
        break;
    case WM_CLOSE:
        // Closing the window hides it and tells the application, which owns the graph.
        ShowWindow(hwnd, SW_HIDE);
        // Returning 0 keeps the message from DefWindowProcA, which would destroy the window while
        // the filter still uses it.
        NotifyEvent(EC_USERABORT, 0, 0);
        return 0;
    default:
        break;
    }
    // Mouse and key messages are posted, not sent, so this thread does not wait for the drain's
    // window. They count as handled here and get no default treatment.
    if (m_drain && ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST))) {
        PostMessageA(m_drain, msg, wParam, lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

STDMETHODIMP CVideoRenderer::Pause() {
    // Only a start from the stopped state shows the window, so one the user has closed does not
    // come back on every pause. ShowWindow sends messages to the window's thread, so it is called
    // before m_InterfaceLock is taken.
    if (m_autoShow && m_hwnd && m_State == State_Stopped && m_pInputPin->IsConnected())
        ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    CAutoLock lock(&m_InterfaceLock);
    HRESULT hr = CBaseVideoRenderer::Pause();
    if (SUCCEEDED(hr))
        m_keying = true;
    // Over an overlay connection the pictures reach the screen without passing this pin: no sample will come to
    // complete the pause, so it is complete now.
    if (hr == S_FALSE && m_bOverlay) {
        // S_FALSE means the base class is waiting for a first sample; Ready ends that wait, and
        // the caller is told that the pause is complete.
        Ready();
        hr = S_OK;
    }
    return hr;
}

// A flush while paused (a seek) waits for the next picture to cue the pause again; over an overlay connection
// none will come this way, so the pause stays complete.
HRESULT CVideoRenderer::BeginFlush() {
    HRESULT hr = CBaseVideoRenderer::BeginFlush();
    // The buffer goes back upstream for the flush, but its picture is copied first, so the window
    // can still be repainted until the next one arrives.
    ReturnHeldSample(true);
    CAutoLock lock(&m_RendererLock);
    if (m_bOverlay && m_State == State_Paused)
        Ready();
    return hr;
}

STDMETHODIMP CVideoRenderer::Run(REFERENCE_TIME StartTime) {
    // The same rule as in Pause, for a graph that goes from stopped straight to running.
    if (m_autoShow && m_hwnd && m_State == State_Stopped && m_pInputPin->IsConnected())
        ShowWindow(m_hwnd, SW_SHOWNOACTIVATE);
    const HRESULT hr = CBaseVideoRenderer::Run(StartTime);
    if (SUCCEEDED(hr))
        m_keying = true;
    return hr;
}

STDMETHODIMP CVideoRenderer::Stop() {
    HRESULT hr = CBaseVideoRenderer::Stop();
    // Copied before it is returned, so the stopped window keeps the last frame and the upstream
    // pool has all its buffers back.
    ReturnHeldSample(true);
    // The card takes its picture away after this (upstream stops later): the window is black by then, not the
    // key. Drawn now, not at the next paint, which may come after the overlay has gone.
    if (m_keying.exchange(false) && m_bOverlay && m_hwnd) {
        // The exchange has already cleared m_keying, so Paint takes its black branch; it also
        // means that a second Stop does not paint again.
        if (HDC dc = GetDC(m_hwnd)) {
            Paint(dc);
            ReleaseDC(m_hwnd, dc);
        }
    }
    return hr;
}

// Gives the held sample back to its pool. With keep its pixels move to m_picture first, so the
// image survives the buffer. Takes m_imageMutex itself, so callers must not hold it; doing nothing
// when no sample is held makes repeated calls harmless.
void CVideoRenderer::ReturnHeldSample(bool keep) {
    IMediaSample* held = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_imageMutex);
        held = m_pHeld;
        if (held && keep) {
            const LONG width = m_pictureHeader.biWidth;
            const LONG height = m_pictureHeader.biHeight < 0 ? -m_pictureHeader.biHeight : m_pictureHeader.biHeight;
            // Only 32-bit pictures are ever held, so the depth is fixed here: 640 x 480 gives 2560
            // * 480 = 1228800 bytes.
            const size_t bytes = static_cast<size_t>(WIDTHBYTES(static_cast<DWORD>(width) * 32)) * height;
            m_picture.assign(m_heldBits, m_heldBits + bytes);
        }
        m_pHeld = nullptr;
        m_heldBits = nullptr;
    }
    if (held)
        held->Release();
}

// ---- IDispatch ----
STDMETHODIMP CVideoRenderer::GetTypeInfoCount(UINT* pctinfo) {
    // The interfaces work through their vtables only. Name lookup and Invoke answer E_NOTIMPL, so
    // late-bound callers cannot use them.
    return telvio::dshow::NoTypeInfo(pctinfo);
}
STDMETHODIMP CVideoRenderer::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
STDMETHODIMP CVideoRenderer::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP CVideoRenderer::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---- IVideoWindow ----

#define NEED_WINDOW                                                                                                    \
    if (!m_hwnd)                                                                                                       \
    return E_UNEXPECTED

namespace {
// A child window is positioned in its parent's client coordinates, a top-level one in screen
// coordinates; converting here lets the result go straight back to SetWindowPos. With the parent's
// client corner at 200, 100, a window at 250, 130 is reported at 50, 30.
RECT WindowRectInParent(HWND hwnd) {
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    HWND parent = GetParent(hwnd);
    if (parent) {
        POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
        ScreenToClient(parent, &tl);
        ScreenToClient(parent, &br);
        rc = {tl.x, tl.y, br.x, br.y};
    }
    return rc;
}
} // namespace

STDMETHODIMP CVideoRenderer::put_Caption(BSTR strCaption) {
    NEED_WINDOW;
    // A null string counts as an empty title.
    std::string text = strCaption ? telvio::com::WideToAnsi(std::u16string_view(strCaption)) : std::string();
    return SetWindowTextA(m_hwnd, text.c_str()) ? S_OK : E_FAIL;
}
STDMETHODIMP CVideoRenderer::get_Caption(BSTR* strCaption) {
    if (!strCaption)
        return E_POINTER;
    NEED_WINDOW;
    // Titles longer than 255 bytes are cut. The string returned is a new BSTR, which the caller
    // frees.
    char text[256] = {};
    GetWindowTextA(m_hwnd, text, sizeof text);
    *strCaption = telvio::com::AnsiToBstr(text);
    return *strCaption ? S_OK : E_OUTOFMEMORY;
}
STDMETHODIMP CVideoRenderer::put_WindowStyle(LONG WindowStyle) {
    NEED_WINDOW;
    // These are managed through their own properties.
    if (WindowStyle & (WS_DISABLED | WS_ICONIC | WS_MAXIMIZE | WS_MINIMIZE | WS_HSCROLL | WS_VSCROLL))
        return E_INVALIDARG;
    // Visibility is carried over from the present style, so a caller's value neither shows nor
    // hides the window; put_Visible does that.
    LONG visible = GetWindowLongA(m_hwnd, GWL_STYLE) & WS_VISIBLE;
    SetWindowLongA(m_hwnd, GWL_STYLE, static_cast<LONG>(WindowStyle) | visible);
    // Changes neither place nor size. Windows goes on using the old frame until SWP_FRAMECHANGED
    // makes it work out the border from the new style.
    SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_WindowStyle(LONG* WindowStyle) {
    if (!WindowStyle)
        return E_POINTER;
    NEED_WINDOW;
    *WindowStyle = GetWindowLongA(m_hwnd, GWL_STYLE);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::put_WindowStyleEx(LONG WindowStyleEx) {
    NEED_WINDOW;
    SetWindowLongA(m_hwnd, GWL_EXSTYLE, static_cast<LONG>(WindowStyleEx));
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_WindowStyleEx(LONG* WindowStyleEx) {
    if (!WindowStyleEx)
        return E_POINTER;
    NEED_WINDOW;
    *WindowStyleEx = GetWindowLongA(m_hwnd, GWL_EXSTYLE);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::put_AutoShow(LONG AutoShow) {
    // OATRUE is -1, so a plain 1 is refused here and in put_Visible.
    if (AutoShow != OATRUE && AutoShow != OAFALSE)
        return E_INVALIDARG;
    m_autoShow = AutoShow == OATRUE;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_AutoShow(LONG* AutoShow) {
    if (!AutoShow)
        return E_POINTER;
    *AutoShow = m_autoShow ? OATRUE : OAFALSE;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::put_WindowState(LONG WindowState) {
    NEED_WINDOW;
    // The value is one of the SW_ commands and goes to ShowWindow as it is.
    ShowWindow(m_hwnd, static_cast<int>(WindowState));
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_WindowState(LONG* WindowState) {
    if (!WindowState)
        return E_POINTER;
    NEED_WINDOW;
    // Visibility is tested first, so a window both hidden and minimised is reported as SW_HIDE.
    LONG style = GetWindowLongA(m_hwnd, GWL_STYLE);
    *WindowState = !(style & WS_VISIBLE)   ? SW_HIDE
                   : (style & WS_MINIMIZE) ? SW_MINIMIZE
                   : (style & WS_MAXIMIZE) ? SW_MAXIMIZE
                                           : SW_SHOW;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::put_BackgroundPalette(LONG) {
    return VFW_E_NO_PALETTE_AVAILABLE;
}
STDMETHODIMP CVideoRenderer::get_BackgroundPalette(LONG* pBackgroundPalette) {
    if (!pBackgroundPalette)
        return E_POINTER;
    *pBackgroundPalette = OAFALSE;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::put_Visible(LONG Visible) {
    NEED_WINDOW;
    if (Visible != OATRUE && Visible != OAFALSE)
        return E_INVALIDARG;
    // Shows the window without activating it, so the application keeps the focus.
    ShowWindow(m_hwnd, Visible == OATRUE ? SW_SHOWNOACTIVATE : SW_HIDE);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_Visible(LONG* pVisible) {
    if (!pVisible)
        return E_POINTER;
    // IsWindowVisible looks at the parents too: a shown window inside a hidden parent is reported
    // as not visible.
    NEED_WINDOW;
    *pVisible = IsWindowVisible(m_hwnd) ? OATRUE : OAFALSE;
    return S_OK;
}
// Coordinates are the parent's for a child window and the screen's otherwise, the same as
// GetWindowPosition returns, so the two can be used as a pair.
STDMETHODIMP CVideoRenderer::SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    NEED_WINDOW;
    if (Width < 0 || Height < 0)
        return E_INVALIDARG;
    return SetWindowPos(m_hwnd, nullptr, Left, Top, Width, Height, SWP_NOZORDER | SWP_NOACTIVATE) ? S_OK : E_FAIL;
}
STDMETHODIMP CVideoRenderer::GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    if (!pLeft || !pTop || !pWidth || !pHeight)
        return E_POINTER;
    NEED_WINDOW;
    RECT rc = WindowRectInParent(m_hwnd);
    *pLeft = rc.left;
    *pTop = rc.top;
    *pWidth = rc.right - rc.left;
    *pHeight = rc.bottom - rc.top;
    return S_OK;
}
// Reads the whole rectangle, replaces one value and writes it back, so the other three stay. The
// setters for width, top and height work the same way, and a negative size is refused by
// SetWindowPosition.
STDMETHODIMP CVideoRenderer::put_Left(LONG Left) {
    LONG l, t, w, h;
    HRESULT hr = GetWindowPosition(&l, &t, &w, &h);
    return FAILED(hr) ? hr : SetWindowPosition(Left, t, w, h);
}
// The three values nobody asked for go into locals, because GetWindowPosition insists on four
// pointers.
STDMETHODIMP CVideoRenderer::get_Left(LONG* pLeft) {
    LONG t, w, h;
    return pLeft ? GetWindowPosition(pLeft, &t, &w, &h) : E_POINTER;
}
STDMETHODIMP CVideoRenderer::put_Width(LONG Width) {
    LONG l, t, w, h;
    HRESULT hr = GetWindowPosition(&l, &t, &w, &h);
    return FAILED(hr) ? hr : SetWindowPosition(l, t, Width, h);
}
STDMETHODIMP CVideoRenderer::get_Width(LONG* pWidth) {
    LONG l, t, h;
    return pWidth ? GetWindowPosition(&l, &t, pWidth, &h) : E_POINTER;
}
STDMETHODIMP CVideoRenderer::put_Top(LONG Top) {
    LONG l, t, w, h;
    HRESULT hr = GetWindowPosition(&l, &t, &w, &h);
    return FAILED(hr) ? hr : SetWindowPosition(l, Top, w, h);
}
STDMETHODIMP CVideoRenderer::get_Top(LONG* pTop) {
    LONG l, w, h;
    return pTop ? GetWindowPosition(&l, pTop, &w, &h) : E_POINTER;
}
STDMETHODIMP CVideoRenderer::put_Height(LONG Height) {
    LONG l, t, w, h;
    HRESULT hr = GetWindowPosition(&l, &t, &w, &h);
    return FAILED(hr) ? hr : SetWindowPosition(l, t, w, Height);
}
STDMETHODIMP CVideoRenderer::get_Height(LONG* pHeight) {
    LONG l, t, w;
    return pHeight ? GetWindowPosition(&l, &t, &w, pHeight) : E_POINTER;
}
// With an owner the window becomes a child without caption, border or system menu; a null owner
// makes it an ordinary top-level window again. The remaining style bits, visibility among them,
// are kept.
STDMETHODIMP CVideoRenderer::put_Owner(OAHWND Owner) {
    NEED_WINDOW;
    HWND owner = reinterpret_cast<HWND>(Owner);
    if (owner && !IsWindow(owner))
        return E_INVALIDARG;
    LONG style = GetWindowLongA(m_hwnd, GWL_STYLE);
    if (owner)
        style = (style & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU)) | WS_CHILD;
    else
        style = (style & ~WS_CHILD) | WS_OVERLAPPEDWINDOW;
    // The style is changed before SetParent, so that the window already is a child when it enters
    // its new parent.
    SetWindowLongA(m_hwnd, GWL_STYLE, style);
    SetParent(m_hwnd, owner);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_Owner(OAHWND* Owner) {
    if (!Owner)
        return E_POINTER;
    NEED_WINDOW;
    *Owner = reinterpret_cast<OAHWND>(GetParent(m_hwnd));
    return S_OK;
}
// Sets where OnMessage posts mouse and key input; null ends the forwarding and brings back default
// handling.
STDMETHODIMP CVideoRenderer::put_MessageDrain(OAHWND Drain) {
    HWND drain = reinterpret_cast<HWND>(Drain);
    if (drain && !IsWindow(drain))
        return E_INVALIDARG;
    m_drain = drain;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_MessageDrain(OAHWND* Drain) {
    if (!Drain)
        return E_POINTER;
    *Drain = reinterpret_cast<OAHWND>(m_drain);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_BorderColor(LONG* Color) {
    if (!Color)
        return E_POINTER;
    *Color = m_borderColor;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::put_BorderColor(LONG Color) {
    m_borderColor = Color;
    return S_OK;
}
// Full screen is not supported. The value is still written, so a caller that ignores the result
// reads OAFALSE and not an unset variable.
STDMETHODIMP CVideoRenderer::get_FullScreenMode(LONG* FullScreenMode) {
    if (!FullScreenMode)
        return E_POINTER;
    *FullScreenMode = OAFALSE;
    return E_NOTIMPL;
}
STDMETHODIMP CVideoRenderer::put_FullScreenMode(LONG) {
    return E_NOTIMPL;
}
STDMETHODIMP CVideoRenderer::SetWindowForeground(LONG Focus) {
    NEED_WINDOW;
    SetForegroundWindow(m_hwnd);
    // Keyboard focus is taken only on request; coming to the front alone does not ask for it.
    if (Focus == OATRUE)
        SetFocus(m_hwnd);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::NotifyOwnerMessage(OAHWND, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) {
    NEED_WINDOW;
    // Windows sends these two only to top-level windows, so a renderer living as a child depends
    // on its owner to pass them on. Other messages are accepted and ignored.
    switch (uMsg) {
    case WM_SYSCOLORCHANGE:
    case WM_DISPLAYCHANGE:
        SendMessageA(m_hwnd, static_cast<UINT>(uMsg), static_cast<WPARAM>(wParam), lParam);
        break;
    default:
        break;
    }
    return S_OK;
}
STDMETHODIMP CVideoRenderer::GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) {
    if (!pWidth || !pHeight)
        return E_POINTER;
    // The smallest ideal size is the source rectangle at one to one, so no detail is lost by
    // shrinking; the largest, below, is the whole screen.
    RECT src = SourceRect();
    *pWidth = src.right - src.left;
    *pHeight = src.bottom - src.top;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) {
    if (!pWidth || !pHeight)
        return E_POINTER;
    *pWidth = GetSystemMetrics(SM_CXSCREEN);
    *pHeight = GetSystemMetrics(SM_CYSCREEN);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    return GetWindowPosition(pLeft, pTop, pWidth, pHeight);
}
STDMETHODIMP CVideoRenderer::HideCursor(LONG Hide) {
    m_cursorHidden = Hide == OATRUE;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::IsCursorHidden(LONG* CursorHidden) {
    if (!CursorHidden)
        return E_POINTER;
    *CursorHidden = m_cursorHidden ? OATRUE : OAFALSE;
    return S_OK;
}

// ---- IBasicVideo ----

STDMETHODIMP CVideoRenderer::get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) {
    if (!pAvgTimePerFrame)
        return E_POINTER;
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    if (!m_pInputPin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (mt.FormatLength() < sizeof(VIDEOINFOHEADER))
        return VFW_E_NOT_CONNECTED;
    *pAvgTimePerFrame = static_cast<double>(reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame) /
                        static_cast<double>(UNITS);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_BitRate(LONG* pBitRate) {
    if (!pBitRate)
        return E_POINTER;
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    if (mt.FormatLength() < sizeof(VIDEOINFOHEADER))
        return VFW_E_NOT_CONNECTED;
    *pBitRate = static_cast<LONG>(reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->dwBitRate);
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_BitErrorRate(LONG* pBitErrorRate) {
    if (!pBitErrorRate)
        return E_POINTER;
    const CMediaType& mt = m_pInputPin->CurrentMediaType();
    if (mt.FormatLength() < sizeof(VIDEOINFOHEADER))
        return VFW_E_NOT_CONNECTED;
    *pBitErrorRate = static_cast<LONG>(reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->dwBitErrorRate);
    return S_OK;
}
// The picture's own size, whatever the source rectangle or the window says. A top-down height is
// returned as a positive number.
STDMETHODIMP CVideoRenderer::GetVideoSize(LONG* pWidth, LONG* pHeight) {
    if (!pWidth || !pHeight)
        return E_POINTER;
    const BITMAPINFOHEADER* b = Header();
    if (!b || !m_pInputPin->IsConnected())
        return VFW_E_NOT_CONNECTED;
    *pWidth = b->biWidth;
    *pHeight = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::get_VideoWidth(LONG* pVideoWidth) {
    LONG h;
    return pVideoWidth ? GetVideoSize(pVideoWidth, &h) : E_POINTER;
}
STDMETHODIMP CVideoRenderer::get_VideoHeight(LONG* pVideoHeight) {
    LONG w;
    return pVideoHeight ? GetVideoSize(&w, pVideoHeight) : E_POINTER;
}
// The rectangle must lie wholly within the picture. With 640 x 480, left 100 and width 540 just
// fit; a width of 541 is refused. Without a connection there is no size to check against, so the
// call fails.
STDMETHODIMP CVideoRenderer::SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    LONG vw, vh;
    HRESULT hr = GetVideoSize(&vw, &vh);
    if (FAILED(hr))
        return hr;
    if (Left < 0 || Top < 0 || Width <= 0 || Height <= 0 || Left + Width > vw || Top + Height > vh)
        return E_INVALIDARG;
    m_source = {Left, Top, Left + Width, Top + Height};
    // From now on SourceRect returns m_source, and SetMediaType leaves it alone, until
    // SetDefaultSourcePosition.
    m_defaultSource = false;
    if (m_hwnd)
        InvalidateRect(m_hwnd, nullptr, FALSE);
    WindowChanged();
    return S_OK;
}
STDMETHODIMP CVideoRenderer::GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    if (!pLeft || !pTop || !pWidth || !pHeight)
        return E_POINTER;
    // Gives the default rectangle as well, so a caller gets the whole picture when none was set.
    RECT rc = SourceRect();
    *pLeft = rc.left;
    *pTop = rc.top;
    *pWidth = rc.right - rc.left;
    *pHeight = rc.bottom - rc.top;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::SetDefaultSourcePosition() {
    m_defaultSource = true;
    WindowChanged();
    return S_OK;
}
STDMETHODIMP CVideoRenderer::SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) {
    // There is no upper limit: the rectangle may reach beyond the window, where it is clipped in
    // drawing.
    if (Width <= 0 || Height <= 0)
        return E_INVALIDARG;
    m_dest = {Left, Top, Left + Width, Top + Height};
    m_defaultDest = false;
    if (m_hwnd)
        InvalidateRect(m_hwnd, nullptr, TRUE);
    WindowChanged();
    return S_OK;
}
STDMETHODIMP CVideoRenderer::GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) {
    if (!pLeft || !pTop || !pWidth || !pHeight)
        return E_POINTER;
    RECT rc = DestinationRect();
    *pLeft = rc.left;
    *pTop = rc.top;
    *pWidth = rc.right - rc.left;
    *pHeight = rc.bottom - rc.top;
    return S_OK;
}
STDMETHODIMP CVideoRenderer::SetDefaultDestinationPosition() {
    // m_dest keeps its old value but is no longer read; DestinationRect goes back to the client
    // area.
    m_defaultDest = true;
    WindowChanged();
    return S_OK;
}

// Makes the getter and setter for one side of a rectangle. The field argument names one of the
// locals l, t, w or h in the generated body, so the macro's callers must use exactly these
// letters. The setter reads all four values, replaces one and lets SetFn check the result.
#define RECT_PROPERTY(Get, Set, rectFn, SetFn, field)                                                                  \
    STDMETHODIMP CVideoRenderer::Get(LONG* p) {                                                                        \
        if (!p)                                                                                                        \
            return E_POINTER;                                                                                          \
        LONG l, t, w, h;                                                                                               \
        HRESULT hr = rectFn(&l, &t, &w, &h);                                                                           \
        *p = field;                                                                                                    \
        return hr;                                                                                                     \
    }                                                                                                                  \
    STDMETHODIMP CVideoRenderer::Set(LONG v) {                                                                         \
        LONG l, t, w, h;                                                                                               \
        HRESULT hr = rectFn(&l, &t, &w, &h);                                                                           \
        if (FAILED(hr))                                                                                                \
            return hr;                                                                                                 \
        field = v;                                                                                                     \
        return SetFn(l, t, w, h);                                                                                      \
    }

// Each setter is checked by itself, so order matters: with the full 640 x 480 source, setting left
// to 100 gives 100 + 640 > 640 and is refused. Set the width to 540 first, and left 100 then
// passes.
RECT_PROPERTY(get_SourceLeft, put_SourceLeft, GetSourcePosition, SetSourcePosition, l)
RECT_PROPERTY(get_SourceTop, put_SourceTop, GetSourcePosition, SetSourcePosition, t)
RECT_PROPERTY(get_SourceWidth, put_SourceWidth, GetSourcePosition, SetSourcePosition, w)
RECT_PROPERTY(get_SourceHeight, put_SourceHeight, GetSourcePosition, SetSourcePosition, h)
RECT_PROPERTY(get_DestinationLeft, put_DestinationLeft, GetDestinationPosition, SetDestinationPosition, l)
RECT_PROPERTY(get_DestinationTop, put_DestinationTop, GetDestinationPosition, SetDestinationPosition, t)
RECT_PROPERTY(get_DestinationWidth, put_DestinationWidth, GetDestinationPosition, SetDestinationPosition, w)
RECT_PROPERTY(get_DestinationHeight, put_DestinationHeight, GetDestinationPosition, SetDestinationPosition, h)

STDMETHODIMP CVideoRenderer::GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) {
    return VFW_E_NO_PALETTE_AVAILABLE;
}

// Meant to be called twice: without a buffer it reports the size, with one it fills it. For 320 x
// 240 the size is 40 + 960 * 240 = 230440 bytes. An overlay connection has no image here to copy.
STDMETHODIMP CVideoRenderer::GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) {
    if (!pBufferSize)
        return E_POINTER;
    if (m_bOverlay)
        return VFW_E_NOT_SAMPLE_CONNECTION;
    // Held to the end, so that the size, header and rows all belong to the same picture.
    std::lock_guard<std::mutex> lock(m_imageMutex);
    if (!MakeRgb())
        return E_UNEXPECTED;
    LONG needed = static_cast<LONG>(sizeof(BITMAPINFOHEADER) + m_rgb.size());
    if (!pDIBImage) {
        *pBufferSize = needed;
        return S_OK;
    }
    if (*pBufferSize < needed)
        return E_OUTOFMEMORY;
    BYTE* out = reinterpret_cast<BYTE*>(pDIBImage);
    // The result is a packed DIB: the header with the 24-bit bottom-up rows right behind it, and
    // no colour table.
    std::memcpy(out, &m_rgbHeader, sizeof m_rgbHeader);
    std::memcpy(out + sizeof m_rgbHeader, m_rgb.data(), m_rgb.size());
    *pBufferSize = needed;
    return S_OK;
}

STDMETHODIMP CVideoRenderer::IsUsingDefaultSource() {
    // S_FALSE is a success code too, so callers must compare with S_OK; SUCCEEDED would be true
    // for both answers.
    return m_defaultSource ? S_OK : S_FALSE;
}

STDMETHODIMP CVideoRenderer::IsUsingDefaultDestination() {
    return m_defaultDest ? S_OK : S_FALSE;
}
