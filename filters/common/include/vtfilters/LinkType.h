// The card's private link: between a source of live video on the card (the video-input filter's pin "Out", the
// hardware MJPEG decoder's output) and the scaler. No picture travels on it; the format block names the source.
#pragma once

#include "dshow/uuids.h"
#include "win32/sync.h"
#include "win32/token32.h"
#include "windows.h"

#include <new>

TELVIO_DS_GUID(MEDIATYPE_VeltraneVideo, 0x8B127D60, 0x93A7, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_GUID(MEDIASUBTYPE_VeltraneLive, 0x9AE63280, 0x93A8, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_GUID(MEDIASUBTYPE_VeltraneMJPEG, 0x9AE63282, 0x93A8, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_GUID(FORMAT_VeltraneVideo, 0x9C9C1121, 0x93AE, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)

// Compressed card frames (MEDIASUBTYPE_dmb1), in samples and in AVI files.
inline constexpr DWORD FOURCC_dmb1 = 0x31626D64;
inline constexpr DWORD FOURCC_YUY2 = 0x32595559;
// 16-bit RGB 5:6:5 is told by the first 32 bits of its subtype alone.
inline constexpr DWORD SUBTYPE_RGB565_DATA1 = 0xE436EB7B;

struct VeltraneVideoFormat {
    LONG width;          // pixels of the source picture on the card
    LONG height;         // lines of the two-field picture
    DWORD deviceContext; // the offering filter's card API device context, 0 for none
    DWORD linkToken;     // the offering filter's VeltraneLinkToken, as a 32-bit token of this process
};
static_assert(sizeof(VeltraneVideoFormat) == 16, "layout");

// Held by the filter that offers the private type and by the scaler that claims it; whoever brings the count
// to 0 deletes it. The token value in format blocks resolves only while the record lives.
struct VeltraneLinkToken {
    LONG volatile refCount;
    DWORD volatile flags;
    DWORD token; // this record's 32-bit token
};

inline constexpr DWORD VELTRANE_LINK_CLAIMED = 1;

namespace vtfilters {

// A new record with one holder, or null when memory or tokens run out.
inline VeltraneLinkToken* CreateLinkToken() {
    auto* link = new (std::nothrow) VeltraneLinkToken{1, 0, 0};
    if (link == nullptr)
        return nullptr;
    link->token = telvio::win32::Token32::Register(link);
    if (link->token == 0) {
        delete link;
        return nullptr;
    }
    return link;
}

// The live record a format block's linkToken field names, or null.
inline VeltraneLinkToken* ResolveLinkToken(DWORD token) {
    return telvio::win32::Token32::ResolveAs<VeltraneLinkToken>(token);
}

inline void AddRefLinkToken(VeltraneLinkToken* link) {
    InterlockedIncrement(&link->refCount);
}

// A scaler takes the source: false when another scaler holds it. A claim adds a holder.
inline bool ClaimLinkToken(VeltraneLinkToken* link) {
    auto* flags = reinterpret_cast<LONG volatile*>(&link->flags);
    LONG old = *flags;
    while ((old & VELTRANE_LINK_CLAIMED) == 0) {
        LONG seen = InterlockedCompareExchange(flags, old | VELTRANE_LINK_CLAIMED, old);
        if (seen == old) {
            InterlockedIncrement(&link->refCount);
            return true;
        }
        old = seen;
    }
    return false;
}

// The scaler lets go of a claimed source; the record may be gone afterwards.
inline void UnclaimLinkToken(VeltraneLinkToken* link);

inline void ReleaseLinkToken(VeltraneLinkToken* link) {
    if (link != nullptr && InterlockedDecrement(&link->refCount) == 0) {
        telvio::win32::Token32::Release(link->token);
        delete link;
    }
}

inline void UnclaimLinkToken(VeltraneLinkToken* link) {
    auto* flags = reinterpret_cast<LONG volatile*>(&link->flags);
    LONG old = *flags;
    while (InterlockedCompareExchange(flags, old & ~static_cast<LONG>(VELTRANE_LINK_CLAIMED), old) != old)
        old = *flags;
    ReleaseLinkToken(link);
}

} // namespace vtfilters
