/*
 * Serves one bitmap file as a DirectShow source with a single output pin. Load opens the file, has
 * ReadHeaders check it and build the media type in m_mt, and then creates the stream pin;
 * ReadPicture later fetches the pixels through the same open handle. ReadHeaders and ReadPicture
 * share m_fileBits, m_fileRowBytes and m_lines: a nonzero m_fileBits means that the file's packed
 * pixels are spread to the 8 bits the media type promises. The handle stays open from a successful
 * Load until the filter is destroyed.
 */
#include "BmpSource.h"

#include "BmpStream.h"

#include "com/oleauto.h"
#include "dshow/vfwmsgs.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutputTypes},
};

constexpr WORD kBmpType = 0x4D42; // "BM"
// Size of BITMAPINFOHEADER, the smallest header accepted; the older 12-byte header is refused.
constexpr DWORD kCoreHeaderSize = 40;
constexpr LONGLONG kMaskOffset = 14 + 40; // the bit-field masks follow the first 40 bytes of every later header

// Zero is refused too, which keeps the row size in ReadHeaders above zero before it is used as a
// divisor.
bool KnownBitCount(WORD bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

const AMOVIESETUP_FILTER g_BitmapSourceSetup = {&CLSID_BitmapSource, u"Bitmap Source", 0x00600000, 1, kPins, nullptr};

// A failed allocation gives null and E_OUTOFMEMORY; a constructor failure is reported through phr
// while the object is still returned.
CUnknown* CBmpSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CBmpSource(pUnk, phr);
    if (!filter && phr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CBmpSource::CBmpSource(LPUNKNOWN pUnk, HRESULT* phr) : CSource(TEXT("Bitmap Source"), pUnk, CLSID_BitmapSource, phr) {}

// Deleting a stream takes it out of m_paStreams and lowers m_iPins, which is what ends the loop.
CBmpSource::~CBmpSource() {
    // The pin goes first (the base class deletes it), then the file it reads.
    while (m_iPins > 0)
        delete m_paStreams[m_iPins - 1];
    CloseFile();
}

STDMETHODIMP CBmpSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IFileSourceFilter))
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

void CBmpSource::CloseFile() {
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    // Marks the file as closed, so a repeated call does nothing and Load may open another one.
    m_hFile = INVALID_HANDLE_VALUE;
}

bool CBmpSource::ReadAt(LONGLONG offset, void* buffer, DWORD size) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (!SetFilePointerEx(m_hFile, at, nullptr, FILE_BEGIN))
        return false;
    DWORD got = 0;
    // ReadFile also succeeds at the end of the file with fewer bytes, so a short read has to be
    // caught by the count.
    return ReadFile(m_hFile, buffer, size, &got, nullptr) && got == size;
}

// Fills the buffer with the picture in the file's own line order; the sign of biHeight in the
// media type tells which way up it is.
HRESULT CBmpSource::ReadPicture(BYTE* buffer, LONG size) {
    if (!buffer || size < 0 || m_hFile == INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    // Pixels that need no spreading are read in one piece, and exactly size bytes must be there.
    if (m_fileBits == 0 || m_fileBits >= 8)
        return ReadAt(m_fileHeader.bfOffBits, buffer, static_cast<DWORD>(size)) ? S_OK : E_FAIL;
    // Lines of 1 or 4 bits a pixel, each spread to one byte a pixel.
    const LONGLONG width = Info()->bmiHeader.biWidth;
    // Output lines are padded to 4 bytes: a width of 5 takes 8.
    const LONGLONG rowBytes = (width + 3) & ~3LL;
    if (static_cast<LONGLONG>(size) < rowBytes * m_lines)
        return E_FAIL;
    std::vector<BYTE> line(static_cast<size_t>(m_fileRowBytes));
    // For 4 bits a pixel this gives 2 pixels a byte and mask 15, for 1 bit 8 pixels and mask 1.
    const unsigned perByte = 8u / m_fileBits, mask = (1u << m_fileBits) - 1;
    for (LONGLONG y = 0; y < m_lines; ++y) {
        if (!ReadAt(m_fileHeader.bfOffBits + y * m_fileRowBytes, line.data(), static_cast<DWORD>(line.size())))
            return E_FAIL;
        BYTE* out = buffer + y * rowBytes;
        for (LONGLONG x = 0; x < width; ++x) {
            // The leftmost pixel is in the highest bits: with 4 bits the shifts are 4, 0; with 1
            // bit they run from 7 down to 0.
            const unsigned shift = 8u - m_fileBits * (1u + static_cast<unsigned>(x % perByte));
            out[x] = static_cast<BYTE>((line[static_cast<size_t>(x / perByte)] >> shift) & mask);
        }
        std::memset(out + width, 0, static_cast<size_t>(rowBytes - width));
    }
    return S_OK;
}

// Checks every header field against the file before anything is built from it: E_FAIL when one does not fit.
HRESULT CBmpSource::ReadHeaders(LONGLONG fileSize) {
    if (fileSize < 14 + static_cast<LONGLONG>(kCoreHeaderSize) || !ReadAt(0, &m_fileHeader, sizeof m_fileHeader) ||
        m_fileHeader.bfType != kBmpType)
        return E_FAIL;
    BITMAPINFOHEADER header{};
    if (!ReadAt(14, &header, sizeof header))
        return E_FAIL;
    // Widened to 64 bits so that a huge biSize cannot wrap the sum with 14. Longer headers are
    // accepted, but their extra fields are not carried over.
    const LONGLONG headerSize = header.biSize;
    if (headerSize < kCoreHeaderSize || 14 + headerSize > fileSize || !KnownBitCount(header.biBitCount) ||
        header.biWidth <= 0 || header.biHeight == 0)
        return E_FAIL;

    // Sizes in 64 bits: no header field can wrap them.
    const LONGLONG rowBytes = ((static_cast<LONGLONG>(header.biBitCount) * header.biWidth + 31) & ~31LL) / 8;
    // Negative means top-down. Negating in 64 bits keeps -2147483648 from overflowing.
    const LONGLONG lines = header.biHeight < 0 ? -static_cast<LONGLONG>(header.biHeight) : header.biHeight;
    // Rows are padded to 4 bytes, so 101 pixels of 24 bits take 304 bytes, not 303. Dividing tests
    // the product against the 31-bit limit before it is formed.
    if (lines > 0x7FFFFFFF / rowBytes)
        return E_FAIL;
    const LONGLONG pixels = rowBytes * lines;
    const bool uncompressed = header.biCompression == BI_RGB || header.biCompression == BI_BITFIELDS;
    LONGLONG imageSize = header.biSizeImage;
    // Zero is allowed in biSizeImage for uncompressed pictures and stands for the computed size.
    if (imageSize == 0)
        imageSize = pixels;
    // An uncompressed picture must hold all its lines; every picture must lie in the file after bfOffBits.
    if ((uncompressed && imageSize < pixels) || imageSize > 0x7FFFFFFF ||
        static_cast<LONGLONG>(m_fileHeader.bfOffBits) + imageSize > fileSize)
        return E_FAIL;

    // The block belongs to m_mt; info and colours point into it, so it must not be reallocated
    // while they are in use.
    auto* info = reinterpret_cast<VIDEOINFO*>(m_mt.AllocFormatBuffer(sizeof(VIDEOINFO)));
    if (!info)
        return E_OUTOFMEMORY;
    std::memset(info, 0, sizeof(VIDEOINFO));
    info->bmiHeader = header;
    // The block holds the first 40 bytes of the header, followed by the masks and the colours.
    info->bmiHeader.biSize = kCoreHeaderSize;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(imageSize);

    LONGLONG colourOffset = 14 + headerSize;
    RGBQUAD* colours = info->bmiColors;
    if (header.biCompression == BI_BITFIELDS) {
        if (!ReadAt(kMaskOffset, info->dwBitMasks, sizeof info->dwBitMasks))
            return E_FAIL;
        // With a 40-byte header the three masks stand between header and colours, which then start
        // at 14 + 40 + 12 = 66. Longer headers contain the masks, so a 124-byte one has its
        // colours at 138.
        if (headerSize == kCoreHeaderSize)
            colourOffset += sizeof info->dwBitMasks;
        colours = info->TrueColorInfo.bmiColors;
    }
    DWORD entries = header.biClrUsed;
    // Zero means a full table here: 16 entries for 4 bits, 256 for 8.
    if (entries == 0 && header.biBitCount <= 8)
        entries = 1u << header.biBitCount;
    // The format block has room for no more colours, whatever the file claims.
    if (entries > iPALETTE_COLORS)
        entries = iPALETTE_COLORS;
    if (entries > 0 && !ReadAt(colourOffset, colours, entries * sizeof(RGBQUAD)))
        return E_FAIL;

    m_fileBits = 0;
    m_fileRowBytes = rowBytes;
    m_lines = lines;
    // Run-length coded 4-bit pictures are left out: their data is passed on as stored.
    if (header.biBitCount < 8 && header.biCompression == BI_RGB) {
        m_fileBits = header.biBitCount;
        // Spreading multiplies the size by up to 8, so the limit checked above has to be checked
        // again.
        const LONGLONG spread = ((header.biWidth + 3LL) & ~3LL) * lines;
        if (spread > 0x7FFFFFFF)
            return E_FAIL;
        info->bmiHeader.biBitCount = 8;
        info->bmiHeader.biSizeImage = static_cast<DWORD>(spread);
        // Pixel values stay palette indices. Without the count, a 16-colour table in an 8-bit type
        // would be taken for 256 entries.
        info->bmiHeader.biClrUsed = entries;
    }

    m_mt.SetType(&MEDIATYPE_Video);
    m_mt.SetFormatType(&FORMAT_VideoInfo);
    m_mt.SetTemporalCompression(FALSE);
    // Must follow the depth change, so that 1 and 4 bit files are announced as 8-bit.
    const GUID subtype = GetBitmapSubtype(&info->bmiHeader);
    m_mt.SetSubtype(&subtype);
    m_mt.SetSampleSize(info->bmiHeader.biSizeImage);
    return S_OK;
}

STDMETHODIMP CBmpSource::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) {
    if (!pszFileName)
        return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    // One picture per filter: a second file would change the type under a connected pin.
    if (m_iPins > 0 || m_hFile != INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    const size_t length = telvio::dshow::WideLength(pszFileName);
    const std::string ansi = telvio::com::WideToAnsi(std::u16string_view(pszFileName, length));
    // The wide name must fit m_szFileName with its terminator; the ANSI form is measured
    // separately because it can be longer in a multibyte code page.
    if (length >= MAX_PATH || ansi.size() >= MAX_PATH)
        return E_INVALIDARG;

    // Sharing for reading alone keeps others from writing to the file while it is open, so the
    // checked headers still hold when the picture is read.
    m_hFile = CreateFileA(ansi.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    LARGE_INTEGER fileSize{};
    HRESULT hr =
        m_hFile != INVALID_HANDLE_VALUE && GetFileSizeEx(m_hFile, &fileSize) ? ReadHeaders(fileSize.QuadPart) : E_FAIL;
    if (SUCCEEDED(hr)) {
        // The pin enters itself in m_paStreams during construction, so no pointer is kept here;
        // deleting it after a failure removes it again.
        auto* pin = new (std::nothrow) CBmpStream(&hr, this);
        if (!pin)
            hr = E_OUTOFMEMORY;
        else if (FAILED(hr))
            delete pin;
    }
    // Puts the filter back to its unloaded state, so that Load can be tried again.
    if (FAILED(hr)) {
        CloseFile();
        m_mt.ResetFormatBuffer();
        m_mt.InitMediaType();
        m_fileHeader = {};
        m_fileBits = 0;
        return hr;
    }
    telvio::dshow::WideCopy(m_szFileName, MAX_PATH, pszFileName);
    return S_OK;
}

STDMETHODIMP CBmpSource::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
    if (!ppszFileName)
        return E_POINTER;
    *ppszFileName = nullptr;
    CAutoLock lock(&m_cStateLock);
    // The name is stored at the very end of a successful Load, so an empty one means nothing is
    // loaded.
    if (m_szFileName[0] == 0)
        return E_FAIL;
    const size_t bytes = (telvio::dshow::WideLength(m_szFileName) + 1) * sizeof(WCHAR);
    // The caller receives ownership and frees the name with CoTaskMemFree.
    auto* name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!name)
        return E_OUTOFMEMORY;
    std::memcpy(name, m_szFileName, bytes);
    // The type is optional. If copying it fails, the name is freed and the caller's pointer stays
    // null.
    if (pmt) {
        HRESULT hr = CopyMediaType(pmt, &m_mt);
        if (FAILED(hr)) {
            CoTaskMemFree(name);
            return hr;
        }
    }
    *ppszFileName = name;
    return S_OK;
}
