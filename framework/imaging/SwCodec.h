// The card's software MJPEG codec, loaded from the card's driver folder for one picture: one compressor or one
// decompressor, each operation forwarded, each failure traced and thrown as CSwCodecException.
#pragma once

#include <windows.h>

// What the query, prepare and image operations take, once for the input and once for the output. `data`
// carries the address of the bytes as a 32-bit token (win32 Token32).
struct SwCodecImage {
    DWORD width;
    DWORD height;
    DWORD bytesPerLine; // width x 3 for pixels, 0 for JPEG data
    DWORD size;         // JPEG output: the capacity on the way in, the compressed length on the way out
    DWORD data;
    DWORD format; // 4 for 24-bit pixels, 0 for JPEG data
};
static_assert(sizeof(SwCodecImage) == 24);

class CSwCodec {
public:
    enum { kCompressor = 0, kDecompressor = 1 };

    // Throws CSwCodecException when the library does not load or the mode is neither 0 nor 1.
    explicit CSwCodec(int mode);
    virtual ~CSwCodec();
    CSwCodec(const CSwCodec&) = delete;
    CSwCodec& operator=(const CSwCodec&) = delete;

    void QueryCompression(SwCodecImage* in, SwCodecImage* out);
    void PrepareToCompress(SwCodecImage* in, SwCodecImage* out);
    void CompressImage(SwCodecImage* in, SwCodecImage* out);
    void StopCompressing();
    void QueryDeCompression(SwCodecImage* in, SwCodecImage* out);
    void PrepareToDeCompress(SwCodecImage* in, SwCodecImage* out);
    void DeCompressImage(SwCodecImage* in, SwCodecImage* out);
    void StopDeCompressing();
    // Writes the compression value into the compressor's state.
    void SetCompressionValue(DWORD value);

    bool InitSwc();
    void FiniSwc();

    // The compression value for a snapshot quality between 0 and 1: the table entry at the whole part of
    // quality x 5, held to the table's ends (a quality of 1.0 takes the last entry).
    static DWORD CompressionValueForQuality(double quality);

private:
    using CreateFn = int (*)(DWORD*);
    using ImageFn = int (*)(DWORD, SwCodecImage*, SwCodecImage*);
    using StopFn = int (*)(DWORD);
    using KillFn = void (*)(DWORD);

    DWORD m_hCompressor = 0;
    DWORD m_hDecompressor = 0;
    HMODULE m_hLibrary = nullptr;
    CreateFn m_pCreateCompressor = nullptr;
    ImageFn m_pQueryCompression = nullptr;
    ImageFn m_pPrepareToCompress = nullptr;
    StopFn m_pStopCompressing = nullptr;
    ImageFn m_pCompressImage = nullptr;
    KillFn m_pKillCompressor = nullptr;
    CreateFn m_pCreateDeCompressor = nullptr;
    ImageFn m_pQueryDeCompression = nullptr;
    ImageFn m_pPrepareToDeCompress = nullptr;
    StopFn m_pStopDeCompressing = nullptr;
    ImageFn m_pDeCompressImage = nullptr;
    KillFn m_pKillDeCompressor = nullptr;
};
