// Video for Windows: installable compressors (the IC functions over driver procedures) and AVIFile
// (files and streams over the platform's AVI reader and writer).
#pragma once

#include "com/unknown.h"
#include "gdi/wingdi.h"
#include "win32/types.h"

// Gives programs two interfaces to video data: compressors driven by messages through a handle,
// and AVI files and streams as reference-counted COM objects with flat functions beside them. The
// inline compressor helpers add no logic of their own; they pack their arguments into
// ICSendMessage, so a driver sees one stream of numbered messages. A compression run normally
// opens a driver, queries the format pair, gets the output format and size, begins, compresses
// frame by frame, ends and closes. Structures and message numbers are shared with separately built
// drivers, so their layouts and values must not change.
typedef DWORD FOURCC;
#ifndef mmioFOURCC
// The first character lands in the lowest byte, so a little-endian machine stores the code in
// reading order: 'v','i','d','c' gives 0x63646976. The BYTE casts keep a negative char from
// spreading its sign into the other bytes.
#define mmioFOURCC(a, b, c, d)                                                                                         \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |                      \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))
#endif

// ---- installable drivers
#ifndef DRV_LOAD
DECLARE_HANDLE(HDRVR);
// One procedure receives every message for a driver. The value it returns from DRV_OPEN comes back
// as dwDriverId in later messages, which is how it finds its instance.
typedef LRESULT(CALLBACK* DRIVERPROC)(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);
// DRV_LOAD also guards HDRVR and DRIVERPROC above, so another header that defines it first must
// supply this whole group.
#define DRV_LOAD 0x0001
#define DRV_ENABLE 0x0002
#define DRV_OPEN 0x0003
#define DRV_CLOSE 0x0004
#define DRV_DISABLE 0x0005
#define DRV_FREE 0x0006
#define DRV_CONFIGURE 0x0007
#define DRV_QUERYCONFIGURE 0x0008
// Numbers from here up belong to the kind of driver; the compressor messages below are built on
// it.
#define DRV_USER 0x4000
#endif

// ---- installable compressors
DECLARE_HANDLE(HIC);

#define ICTYPE_VIDEO mmioFOURCC('v', 'i', 'd', 'c')
#define ICTYPE_AUDIO mmioFOURCC('a', 'u', 'd', 'c')

// The mode tells the driver at opening what the handle will be used for; ICMODE_QUERY is for
// asking only.
#define ICMODE_COMPRESS 1
#define ICMODE_DECOMPRESS 2
#define ICMODE_FASTDECOMPRESS 3
#define ICMODE_QUERY 4
#define ICMODE_FASTCOMPRESS 5
#define ICMODE_DRAW 8

// Only negative values are failures; the two positive ones report a condition on a call that
// succeeded.
#define ICERR_OK 0L
#define ICERR_DONTDRAW 1L
#define ICERR_NEWPALETTE 2L
#define ICERR_UNSUPPORTED -1L
#define ICERR_BADFORMAT -2L
#define ICERR_MEMORY -3L
#define ICERR_INTERNAL -4L
#define ICERR_BADFLAGS -5L
#define ICERR_BADPARAM -6L
#define ICERR_BADSIZE -7L
#define ICERR_BADHANDLE -8L
#define ICERR_CANTUPDATE -9L
#define ICERR_ABORT -10L
#define ICERR_ERROR -100L
#define ICERR_BADBITDEPTH -200L
#define ICERR_BADIMAGESIZE -201L

// The two bases work out to 0x4000 and 0x5000, so ICM_COMPRESS is 0x4008 and ICM_GETINFO is
// 0x5002.
#define ICM_USER (DRV_USER + 0x0000)
#define ICM_RESERVED (DRV_USER + 0x1000)
#define ICM_GETSTATE (ICM_RESERVED + 0)
#define ICM_SETSTATE (ICM_RESERVED + 1)
#define ICM_GETINFO (ICM_RESERVED + 2)
#define ICM_GETDEFAULTQUALITY (ICM_RESERVED + 30)
#define ICM_GETQUALITY (ICM_RESERVED + 31)
#define ICM_SETQUALITY (ICM_RESERVED + 32)
#define ICM_COMPRESS_GET_FORMAT (ICM_USER + 4)
#define ICM_COMPRESS_GET_SIZE (ICM_USER + 5)
#define ICM_COMPRESS_QUERY (ICM_USER + 6)
#define ICM_COMPRESS_BEGIN (ICM_USER + 7)
#define ICM_COMPRESS (ICM_USER + 8)
#define ICM_COMPRESS_END (ICM_USER + 9)
#define ICM_DECOMPRESS_GET_FORMAT (ICM_USER + 10)
#define ICM_DECOMPRESS_QUERY (ICM_USER + 11)
#define ICM_DECOMPRESS_BEGIN (ICM_USER + 12)
#define ICM_DECOMPRESS (ICM_USER + 13)
#define ICM_DECOMPRESS_END (ICM_USER + 14)

// Abilities a driver reports in ICINFO.dwFlags. They decide what a caller must supply, such as the
// previous frame for temporal compression.
#define VIDCF_QUALITY 0x0001
#define VIDCF_CRUNCH 0x0002
#define VIDCF_TEMPORAL 0x0004
#define VIDCF_COMPRESSFRAMES 0x0008
#define VIDCF_DRAW 0x0010
#define VIDCF_FASTTEMPORALC 0x0020
#define VIDCF_FASTTEMPORALD 0x0080

// A request to the compressor, passed in dwFlags. It is a different bit from AVIIF_KEYFRAME, which
// reports the outcome.
#define ICCOMPRESS_KEYFRAME 0x00000001L
#define ICDECOMPRESS_HURRYUP 0x80000000L
#define ICDECOMPRESS_NOTKEYFRAME 0x08000000L

// Selects how ICInstall reads lParam: as the address of a driver procedure, or as a driver's name.
#define ICINSTALL_FUNCTION 0x0001
#define ICINSTALL_DRIVER 0x0002

#define ICQUALITY_LOW 0
#define ICQUALITY_HIGH 10000
// Lies outside the 0 to 10000 scale and becomes 0xFFFFFFFF in the DWORD quality fields, so check
// for it before scaling or clamping.
#define ICQUALITY_DEFAULT -1

typedef struct {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    // The strings are wide although the functions around them take ANSI text, so they need
    // converting before use there.
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
} ICINFO;
// Six DWORDs make 24 bytes, and 16 + 128 + 128 wide characters make 544, together 568. The check
// fails if WCHAR is not two bytes.
static_assert(sizeof(ICINFO) == 568, "ICINFO layout");

// What DRV_OPEN receives in lParam2.
typedef struct {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwVersion;
    DWORD dwFlags;
    // LRESULT is pointer-sized, so a 64-bit build puts four bytes of padding after the five DWORDs
    // before it.
    LRESULT dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
} ICOPEN;

// Carries the arguments of ICCompress to the driver in one record, output before input.
typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    // This and lpdwFlags point to the caller's variables, through which the driver reports the
    // chunk id and the AVIIF flags of the frame.
    LPDWORD lpckid;
    LPDWORD lpdwFlags;
    LONG lFrameNum;
    // The wanted upper limit in bytes for this frame; 0 sets no limit.
    DWORD dwFrameSize;
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;
    LPVOID lpPrev;
} ICCOMPRESS;

// Input comes before output here, the reverse of ICCOMPRESS, so filling it by position in the
// other order would swap the buffers.
typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
} ICDECOMPRESS;

// Index flag of a key frame, as compressors report it.
#define AVIIF_LIST 0x00000001L
// Not the same bit as ICCOMPRESS_KEYFRAME: that value, 1, would mean AVIIF_LIST here.
#define AVIIF_KEYFRAME 0x00000010L
#define AVIIF_NOTIME 0x00000100L

BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo);
BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags);
BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT wFlags);
// Returns null when no driver fits; a handle that was obtained must be given to ICClose.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
// Uses the given procedure directly as the driver, without installing it. It must have the
// DRIVERPROC signature despite the FARPROC type.
HIC ICOpenFunction(DWORD fccType, DWORD fccHandler, UINT wMode, FARPROC lpfnHandler);
LRESULT ICClose(HIC hic);
// dw1 and dw2 reach the driver procedure as lParam1 and lParam2.
LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);
// Returns an open handle and not just a match, so the caller has to close it.
HIC ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER lpbiIn, LPBITMAPINFOHEADER lpbiOut, WORD wFlags);

// The result is unsigned, so an error such as -2 arrives as 0xFFFFFFFE and a test for less than
// zero is never true. Compare with ICERR_OK instead.
DWORD ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData, LPBITMAPINFOHEADER lpbiInput,
                 LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags, LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                 LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev);
DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData, LPBITMAPINFOHEADER lpbi,
                   LPVOID lpBits);

// Asks whether the driver can turn one format into the other; ICERR_OK means yes, and nothing is
// started.
inline LRESULT ICCompressQuery(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in),
                         reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in) {
    // A null output format makes the driver return the number of bytes the format needs, so the
    // caller can allocate before asking for it.
    return ICCompressGetFormat(hic, in, nullptr);
}
// Gives the largest size a compressed frame can take with this format pair; the buffer passed to
// ICCompress should be at least that big.
inline LRESULT ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
// Must succeed before the first ICCompress, with the same formats the frames will use, and is
// paired with ICCompressEnd.
inline LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_COMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressEnd(HIC hic) {
    return ICSendMessage(hic, ICM_COMPRESS_END, 0, 0);
}
// For decompression the input is the compressed format and the output the plain one.
inline LRESULT ICDecompressQuery(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_DECOMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in),
                         reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in) {
    // The same size request by null output as on the compression side.
    return ICDecompressGetFormat(hic, in, nullptr);
}
// Prepares the driver for this format pair; ICDecompressEnd releases what it set up.
inline LRESULT ICDecompressBegin(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressEnd(HIC hic) {
    return ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0);
}

// ---- AVIFile
#define OF_READ 0x00000000
// Access modes are values in the low bits, and OF_READ is 0, so it cannot be found with a bit
// test. OF_CREATE | OF_WRITE makes 0x1001.
#define OF_WRITE 0x00000001
#define OF_READWRITE 0x00000002
#define OF_SHARE_DENY_WRITE 0x00000020
#define OF_SHARE_DENY_NONE 0x00000040
#define OF_CREATE 0x00001000

// Stream types end in 's', unlike the compressor types 'vidc' and 'audc'; the two sets are not
// interchangeable.
#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')

// Builds a failing HRESULT: 101 is 0x65, so AVIERR_UNSUPPORTED becomes 0x80044065. The top bit is
// what makes FAILED true.
#define MAKE_AVIERR(error) static_cast<HRESULT>(0x80040000u | (0x4000u + (error)))
#define AVIERR_OK 0L
#define AVIERR_UNSUPPORTED MAKE_AVIERR(101)
#define AVIERR_BADFORMAT MAKE_AVIERR(102)
#define AVIERR_MEMORY MAKE_AVIERR(103)
#define AVIERR_INTERNAL MAKE_AVIERR(104)
#define AVIERR_BADFLAGS MAKE_AVIERR(105)
#define AVIERR_BADPARAM MAKE_AVIERR(106)
#define AVIERR_BADSIZE MAKE_AVIERR(107)
#define AVIERR_BADHANDLE MAKE_AVIERR(108)
#define AVIERR_FILEREAD MAKE_AVIERR(109)
#define AVIERR_FILEWRITE MAKE_AVIERR(110)
#define AVIERR_FILEOPEN MAKE_AVIERR(111)
#define AVIERR_COMPRESSOR MAKE_AVIERR(112)
#define AVIERR_NOCOMPRESSOR MAKE_AVIERR(113)
#define AVIERR_READONLY MAKE_AVIERR(114)
#define AVIERR_NODATA MAKE_AVIERR(115)
#define AVIERR_BUFFERTOOSMALL MAKE_AVIERR(116)
#define AVIERR_CANTCOMPRESS MAKE_AVIERR(117)
#define AVIERR_ERROR MAKE_AVIERR(199)

// Given as the sample count of a read, it lets the stream choose how many samples to return.
#define AVISTREAMREAD_CONVENIENT (-1L)

#define AVIFILEINFO_HASINDEX 0x00000010
#define AVIFILEINFO_ISINTERLEAVED 0x00000100
#define AVIFILECAPS_CANREAD 0x00000001
#define AVIFILECAPS_CANWRITE 0x00000002
#define AVIFILECAPS_ALLKEYFRAMES 0x00000010

// Mask for the direction bits, as FIND_TYPE is for the kind. A search joins one of each: FIND_PREV
// | FIND_KEY is 0x14.
#define FIND_DIR 0x0000000FL
#define FIND_NEXT 0x00000001L
#define FIND_PREV 0x00000004L
#define FIND_FROM_START 0x00000008L
#define FIND_TYPE 0x000000F0L
#define FIND_KEY 0x00000010L
#define FIND_ANY 0x00000020L
#define FIND_FORMAT 0x00000040L

typedef struct _AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    // dwRate / dwScale is samples per second: 30000 / 1001 is about 29.97, so sample 30 lies 1001
    // ms after sample 0.
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    // Zero means that samples vary in size, as compressed frames do; otherwise each sample has
    // this many bytes.
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
} AVISTREAMINFOA, *LPAVISTREAMINFOA;
typedef AVISTREAMINFOA AVISTREAMINFO;
// Sixteen DWORD-sized items with the two WORDs counted as one, less one for each wrong addition,
// are not the point: any change of field size or order breaks callers that pass this record.
static_assert(sizeof(AVISTREAMINFOA) == 140, "AVISTREAMINFO layout");

typedef struct _AVIFILEINFOA {
    DWORD dwMaxBytesPerSec;
    DWORD dwFlags;
    DWORD dwCaps;
    DWORD dwStreams;
    DWORD dwSuggestedBufferSize;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwLength;
    DWORD dwEditCount;
    char szFileType[64];
} AVIFILEINFOA, *LPAVIFILEINFOA;
typedef AVIFILEINFOA AVIFILEINFO;
// Eleven DWORDs and the 64-byte name make 44 + 64 = 108 bytes.
static_assert(sizeof(AVIFILEINFOA) == 108, "AVIFILEINFO layout");

// {00020020-0000-0000-C000-000000000046}
inline constexpr IID IID_IAVIFile = {0x00020020, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020021-0000-0000-C000-000000000046}
inline constexpr IID IID_IAVIStream = {0x00020021, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The order of declaration fixes the vtable slots after the three of IUnknown, so implementers and
// callers must be built against the same order.
struct IAVIStream : IUnknown {
    STDMETHOD(Info)(AVISTREAMINFOA* psi, LONG lSize) PURE;
    STDMETHOD_(LONG, FindSample)(LONG lPos, LONG lFlags) PURE;
    // lpcbFormat goes both ways: the buffer's size on entry, the format's size on return.
    STDMETHOD(ReadFormat)(LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) PURE;
    STDMETHOD(SetFormat)(LONG lPos, LPVOID lpFormat, LONG cbFormat) PURE;
    STDMETHOD(Read)(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes, LONG* plSamples) PURE;
    STDMETHOD(Write)
    (LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten,
     LONG* plBytesWritten) PURE;
};
typedef IAVIStream* PAVISTREAM;

struct IAVIFile : IUnknown {
    STDMETHOD(Info)(AVIFILEINFOA* pfi, LONG lSize) PURE;
    // lParam counts among the streams of the given type, starting at 0, so 1 with streamtypeAUDIO
    // means the second audio stream.
    STDMETHOD(GetStream)(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) PURE;
    STDMETHOD(CreateStream)(PAVISTREAM* ppStream, AVISTREAMINFOA* psi) PURE;
};
typedef IAVIFile* PAVIFILE;

// Calls are paired with AVIFileExit, and the first one comes before other AVIFile functions.
void AVIFileInit();
void AVIFileExit();
HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler);
inline HRESULT AVIFileOpen(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler) {
    return AVIFileOpenA(ppfile, szFile, uMode, lpHandler);
}
ULONG AVIFileAddRef(PAVIFILE pfile);
// Drops one reference; the pointer must not be used after the caller's last one is gone.
ULONG AVIFileRelease(PAVIFILE pfile);
HRESULT AVIFileInfoA(PAVIFILE pfile, LPAVIFILEINFOA pfi, LONG lSize);
inline HRESULT AVIFileInfo(PAVIFILE pfile, LPAVIFILEINFOA pfi, LONG lSize) {
    return AVIFileInfoA(pfile, pfi, lSize);
}
// The stream handed out carries its own reference, to be dropped with AVIStreamRelease.
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi);
inline HRESULT AVIFileCreateStream(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi) {
    return AVIFileCreateStreamA(pfile, ppavi, psi);
}

ULONG AVIStreamAddRef(PAVISTREAM pavi);
ULONG AVIStreamRelease(PAVISTREAM pavi);
HRESULT AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize);
inline HRESULT AVIStreamInfo(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize) {
    return AVIStreamInfoA(pavi, psi, lSize);
}
LONG AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags);
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat);
// On a new stream the format is set before samples are written, as it describes how to read them.
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat);
HRESULT AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                      LONG* plSamples);
// dwFlags takes AVIIF_KEYFRAME for a frame that can be decoded alone; later key frame searches
// depend on it.
HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags,
                       LONG* plSampWritten, LONG* plBytesWritten);
LONG AVIStreamStart(PAVISTREAM pavi);
LONG AVIStreamLength(PAVISTREAM pavi);
// Sample positions and milliseconds, by the stream's rate and scale.
LONG AVIStreamSampleToTime(PAVISTREAM pavi, LONG lSample);
LONG AVIStreamTimeToSample(PAVISTREAM pavi, LONG lTime);

// Searching backward starts at l itself, so the result equals l only when l is a key frame. The
// argument is evaluated twice and should have no side effects.
#define AVIStreamIsKeyFrame(pavi, l) (AVIStreamFindSample(pavi, l, FIND_PREV | FIND_KEY) == (l))
// Starts one past l, since a forward search from a key frame would find that same frame.
#define AVIStreamNextKeyFrame(pavi, l) AVIStreamFindSample(pavi, (l) + 1, FIND_NEXT | FIND_KEY)
#define AVIStreamPrevKeyFrame(pavi, l) AVIStreamFindSample(pavi, (l)-1, FIND_PREV | FIND_KEY)
// Looks backward only: with key frames at 0 and 10, position 9 gives 0. That is the frame decoding
// has to start from.
#define AVIStreamNearestKeyFrame(pavi, l) AVIStreamFindSample(pavi, l, FIND_PREV | FIND_KEY)
// One past the last sample: a start of 0 and a length of 100 give 100, while the last sample is
// 99.
#define AVIStreamEnd(pavi) (AVIStreamStart(pavi) + AVIStreamLength(pavi))
