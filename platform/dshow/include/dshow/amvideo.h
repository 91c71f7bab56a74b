// The media type record and the format blocks: video (VIDEOINFOHEADER, VIDEOINFO), audio (WAVEFORMATEX), the
// capture capability records, and the bitmap helpers over them.
#pragma once

#include "com/unknown.h"
#include "dshow/uuids.h"
#include "gdi/geometry.h"
#include "gdi/wingdi.h"

#include <cstddef>

typedef LONGLONG REFERENCE_TIME;
typedef double REFTIME;
typedef REFERENCE_TIME* LPREFERENCE_TIME;

// 100-ns units.
#define UNITS (static_cast<REFERENCE_TIME>(10000000))
#define MILLISECONDS (static_cast<REFERENCE_TIME>(10000))
#define MAX_TIME (static_cast<REFERENCE_TIME>(0x7FFFFFFFFFFFFFFF))

typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER");
static_assert(offsetof(VIDEOINFOHEADER, dwBitErrorRate) == 36 && offsetof(VIDEOINFOHEADER, bmiHeader) == 48,
              "VIDEOINFOHEADER layout");

#define iPALETTE_COLORS 256
#define iMASK_COLORS 3
#define iPALETTE 8
#define iTRUECOLOR 16

typedef struct tagTRUECOLORINFO {
    DWORD dwBitMasks[iMASK_COLORS];
    RGBQUAD bmiColors[iPALETTE_COLORS];
} TRUECOLORINFO;

typedef struct tagVIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
    union {
        RGBQUAD bmiColors[iPALETTE_COLORS];
        DWORD dwBitMasks[iMASK_COLORS];
        TRUECOLORINFO TrueColorInfo;
    };
} VIDEOINFO;
static_assert(sizeof(VIDEOINFO) == 1128, "VIDEOINFO");

#define SIZE_PREHEADER offsetof(VIDEOINFOHEADER, bmiHeader)
#define SIZE_VIDEOHEADER sizeof(VIDEOINFOHEADER)
#define SIZE_MASKS (iMASK_COLORS * sizeof(DWORD))
#define HEADER(pVideoInfo) (&((reinterpret_cast<VIDEOINFOHEADER*>(pVideoInfo))->bmiHeader))
#define WIDTHBYTES(bits) ((DWORD)(((bits) + 31) & (~31)) / 8)
#define DIBWIDTHBYTES(bi) (DWORD) WIDTHBYTES((DWORD)(bi).biWidth*(DWORD)(bi).biBitCount)
#define DIBSIZE(bi) ((bi).biHeight < 0 ? (-1) * (bi).biHeight * DIBWIDTHBYTES(bi) : (bi).biHeight * DIBWIDTHBYTES(bi))
#define BIT_MASKS_MATCH(pbmi1, pbmi2) true
#define PALETTISED(pbmi) ((pbmi)->bmiHeader.biBitCount <= iPALETTE)
#define COLORS(pbmi)                                                                                                   \
    (reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(&(pbmi)->bmiHeader) + (pbmi)->bmiHeader.biSize))

#ifndef WAVE_FORMAT_PCM
#define WAVE_FORMAT_PCM 1
#endif

// The multimedia module's header declares the same one.
#ifndef TELVIO_WAVEFORMATEX_DEFINED
#define TELVIO_WAVEFORMATEX_DEFINED
#pragma pack(push, 2)
typedef struct tWAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
#endif
typedef WAVEFORMATEX *PWAVEFORMATEX, *LPWAVEFORMATEX;
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX");

typedef struct _VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
} VIDEO_STREAM_CONFIG_CAPS;
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS");

typedef struct _AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
} AUDIO_STREAM_CONFIG_CAPS;
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52, "AUDIO_STREAM_CONFIG_CAPS");

// Bytes of a picture with this header: biSizeImage is not trusted, the rows are computed (DWORD-aligned rows).
DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader);
// The uncompressed RGB subtype for a bitmap header (by bit count and, for 16 bits, the masks), or for a
// compressed header the FourCC subtype; GUID_NULL when neither fits.
GUID GetBitmapSubtype(const BITMAPINFOHEADER* pbmiHeader);
// The bit count of an RGB subtype, USHRT_MAX when it is not one.
WORD GetBitCount(const GUID* pSubtype);
// The FourCC of a FourCC-shaped GUID, or 0.
inline DWORD FourccOfGuid(REFGUID g) {
    return g.Data2 == 0x0000 && g.Data3 == 0x0010 && g.Data4[0] == 0x80 && g.Data4[1] == 0 && g.Data4[2] == 0 &&
                   g.Data4[3] == 0xAA && g.Data4[4] == 0 && g.Data4[5] == 0x38 && g.Data4[6] == 0x9B &&
                   g.Data4[7] == 0x71
               ? g.Data1
               : 0;
}

// A GUID from a FourCC by the FourCC rule, and back.
class FOURCCMap : public GUID {
public:
    FOURCCMap() : FOURCCMap(DWORD(0)) {}
    explicit FOURCCMap(DWORD fourcc) { SetFOURCC(fourcc); }
    explicit FOURCCMap(const GUID* guid) : GUID(*guid) {}
    DWORD GetFOURCC() const { return Data1; }
    void SetFOURCC(DWORD fourcc) {
        Data1 = fourcc;
        Data2 = 0x0000;
        Data3 = 0x0010;
        const BYTE tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        for (int i = 0; i < 8; ++i)
            Data4[i] = tail[i];
    }
    void SetFOURCC(const GUID* guid) { SetFOURCC(guid->Data1); }
};

// Media-type records handed out by enumerators and GetFormat are task memory: free them with these.
void FreeMediaType(AM_MEDIA_TYPE& mt);
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
