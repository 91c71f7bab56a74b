// An installable compressor module for the tests: its DriverProc inverts 8-bit grey frames both ways.
#include "vfw/vfw.h"

#include <cstring>

// Answers as a driver whose id records how it was opened, so that a format query succeeds only
// when open data was passed and DRV_OPEN's answer comes back as the id.
extern "C" __attribute__((visibility("default"))) LRESULT DriverProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM p1,
                                                                     LPARAM p2) {
    switch (msg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_CLOSE:
        return 1;
    case DRV_OPEN:
        // 7 marks an open that carried data and 1 one without; both are nonzero, since zero would
        // refuse the open.
        return p2 ? 7 : 1;
    case ICM_DECOMPRESS_QUERY:
        return id == 7 && p1 && reinterpret_cast<BITMAPINFOHEADER*>(p1)->biBitCount == 8 ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESS: {
        auto* d = reinterpret_cast<ICDECOMPRESS*>(p1);
        auto* in = static_cast<const BYTE*>(d->lpInput);
        auto* out = static_cast<BYTE*>(d->lpOutput);
        for (DWORD i = 0; i < d->lpbiInput->biSizeImage; ++i)
            out[i] = static_cast<BYTE>(255 - in[i]);
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}
