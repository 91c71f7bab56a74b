// Test fixture standing in for the WDM capture proxy "kswdmcap.ax" (not installed with the system): its
// data-intersection entry completes a video type for the new picture size, as the driver would.
#include "NubisInterfaces.h"

#include <dshow/amvideo.h>

#include <atomic>

namespace {
std::atomic<int> g_calls{0};
}

extern "C" __attribute__((visibility("default"))) HRESULT PerformDataIntersection(IPin* pin, AM_MEDIA_TYPE* type) {
    if (!pin || !type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return E_POINTER;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    BITMAPINFOHEADER& b = vih->bmiHeader;
    const LONG height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
    b.biSizeImage = static_cast<DWORD>(b.biWidth * height * (b.biBitCount ? b.biBitCount : 12) / 8);
    type->lSampleSize = b.biSizeImage;
    ++g_calls;
    return S_OK;
}

// How often the entry ran (for the tests, through the same loaded module).
extern "C" __attribute__((visibility("default"))) int DataIntersectionCallsForTesting() {
    return g_calls.load();
}
