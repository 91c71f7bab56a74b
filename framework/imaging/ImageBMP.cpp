/*
 * Reads BMP files and bare DIBs into the packed block of the base class, and writes that block out
 * behind a 14-byte file header. Reading takes two steps: DibReadBitmapInfo checks the header
 * against the file and returns a block with the header and its colour table or masks, then
 * DibOpenFile grows that block and reads the rows into it. ReadFile hands the finished block to
 * SetBlock, and from there the object owns it. Until then the block belongs to the reading
 * methods, which free it themselves when a later step fails.
 */
#include "imaging/ImageBMP.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include "mfc/CFile.h"
#include "mfc/CFileException.h"

#include <cstring>
#include <limits>

namespace {

constexpr WORD kBM = 0x4D42;
constexpr DWORD kFileHeaderSize = 14;
constexpr DWORD kInfoHeaderSize = 40;
constexpr DWORD kCoreHeaderSize = 12;
// With this limit on both sides the pixel size fits a DWORD even at 32 bits: a row takes 32767 * 4
// = 131068 bytes, and 32767 such rows make 4294705156, just under 2^32.
constexpr LONG kLargestSide = 32767;

struct FileHeader {
    WORD type = 0;
    DWORD size = 0;
    DWORD offBits = 0;
};

// Puts the value together byte by byte, lowest first, so neither the alignment of p nor the byte
// order of the machine matters.
DWORD ReadDword(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Low byte first: kBM, 0x4D42, becomes the bytes 42 4D, the letters BM that open a BMP file.
void PutWord(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

void PutDword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Closes the file on every path out of the reader.
class FileCloser {
public:
    explicit FileCloser(HFILE file) : m_file(file) {}
    ~FileCloser() {
        if (m_file != HFILE_ERROR)
            _lclose(m_file);
    }

private:
    HFILE m_file;
};

// Does not return, so the code behind a check may rely on what was checked. A block allocated
// before the call has to be freed first, because a raw pointer is not cleaned up by the exception.
[[noreturn]] void Refuse(const char* trace) {
    TRACE_ERROR("%s\n", trace);
    throw CImageBMPException();
}

const char kBadHeader[] = "CImageBMP::DibReadBItmapInfo() -> Header does not match the file";

} // namespace

CImageBMP::CImageBMP() = default;

CImageBMP::CImageBMP(HBITMAP* bitmap) {
    if (!bitmap || !*bitmap)
        return;
    BITMAP info{};
    if (!GetObject(*bitmap, sizeof info, &info)) {
        TRACE_ERROR("CImageBMP::CImageBMP() -> GetDIBits failed\n");
        throw CImageBMPException();
    }
    // Create allocates the block and sets m_pPixels for the bitmap's own depth; a depth other than
    // 1, 4, 8, 16, 24 or 32 leaves here as a CImageImplException. Should a later step throw, the
    // base class destructor still frees the block.
    Create(info.bmWidth, info.bmHeight, info.bmBitsPixel);
    HDC screen = GetDC(nullptr);
    // The header that Create filled in is the request: GetDIBits converts to its depth and, the
    // height being positive, delivers the rows bottom-up.
    const int lines = GetDIBits(screen, *bitmap, 0, static_cast<UINT>(info.bmHeight), m_pPixels,
                                reinterpret_cast<BITMAPINFO*>(m_pDib), DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines == 0) {
        TRACE_ERROR("CImageBMP::CImageBMP() -> GetDIBits failed\n");
        throw CImageBMPException();
    }
    // GetDIBits gave the table it wrote; the pixels stay behind the room Create kept for 256 colours.
    m_pDib->biClrUsed = m_nBitsPerPixel <= 8 ? (DWORD(1) << m_nBitsPerPixel) : 0;
}

CImageBMP::~CImageBMP() = default;

void CImageBMP::ReadFile(const CString& name) {
    // If DibOpenFile throws, SetBlock is not reached and the picture held before stays in place.
    SetBlock(DibOpenFile(name));
}

void CImageBMP::WriteFile(const CString& name) {
    if (!m_pDib) {
        TRACE_ERROR("CImageBMP::WriteFile() -> Failed to write\n");
        throw CImageBMPException();
    }
    CFile file;
    if (!file.Open(name, CFile::modeCreate | CFile::modeWrite)) {
        TRACE_ERROR("CImageBMP::WriteFile() -> Failed creating file\n");
        throw CImageBMPException();
    }
    // Header, table and rows lie in one piece, so a single write covers them. A 24-bit picture of
    // 10 by 2 has 32-byte rows and no table: body is 40 + 0 + 64 = 104, the file takes 118 bytes
    // and its pixels start at 54.
    const DWORD colours = ColourCount(*m_pDib);
    const DWORD body = kInfoHeaderSize + colours * 4 + m_pDib->biSizeImage;
    // Bytes 6 to 9, between the file size and the pixel offset, are reserved and keep the zero
    // given here.
    BYTE header[kFileHeaderSize] = {};
    PutWord(header, kBM);
    PutDword(header + 2, kFileHeaderSize + body);
    PutDword(header + 10, kFileHeaderSize + kInfoHeaderSize + colours * 4);
    try {
        file.Write(header, sizeof header);
        file.Write(m_pDib, body);
        // Closed inside the try, so that an error raised only by the close also counts as a failed
        // write.
        file.Close();
    } catch (CFileException* e) {
        // MFC file exceptions are thrown by pointer, and the handler that ends them has to delete
        // them.
        e->Delete();
        TRACE_ERROR("CImageBMP::WriteFile() -> Failed to write\n");
        throw CImageBMPException();
    }
}

BITMAPINFOHEADER* CImageBMP::DibOpenFile(LPCTSTR name) {
    OFSTRUCT of{};
    HFILE file = OpenFile(name, &of, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) {
        TRACE_ERROR("CImageBMP::DibOpenFile() -> Failed to open file\n");
        throw CImageBMPException();
    }
    FileCloser closer(file);
    BITMAPINFOHEADER* block = DibReadBitmapInfo(file);
    // DibReadBitmapInfo left the position on the pixel rows; their size was checked against the file there.
    BITMAPINFOHEADER* grown = ReallocateBlock(block, PixelOffset(*block) + block->biSizeImage);
    if (!grown) {
        FreeBlock(block);
        TRACE_ERROR("CImageBmp::DibOpenFile() -> Failed re-allocating memory\n");
        throw CImageBMPException();
    }
    block = grown;
    // Growing may have moved the block, so the address is taken from the new pointer.
    BYTE* pixels = reinterpret_cast<BYTE*>(block) + PixelOffset(*block);
    const LONG read = _hread(file, pixels, static_cast<LONG>(block->biSizeImage));
    // A short read is a failure too. The cast to LONG keeps the value, because biSizeImage was
    // found to fit into a file whose length is itself a LONG.
    if (read == HFILE_ERROR || read != static_cast<LONG>(block->biSizeImage)) {
        FreeBlock(block);
        TRACE_ERROR("CImageBmp::DibOpenFile() -> Failed reading data\n");
        throw CImageBMPException();
    }
    return block;
}

BITMAPINFOHEADER* CImageBMP::DibReadBitmapInfo(HFILE file) {
    // Positions below count from where the caller left the file, not from its beginning, and
    // fileSize is what remains from there to the end.
    const LONG start = _llseek(file, 0, FILE_CURRENT);
    const LONG end = _llseek(file, 0, FILE_END);
    if (start == HFILE_ERROR || end == HFILE_ERROR || _llseek(file, start, FILE_BEGIN) != start)
        Refuse("CImageBMP::DibReadBItmapInfo() -> Failed to read file header");
    const unsigned long long fileSize = static_cast<unsigned long long>(end - start);

    BYTE raw[kFileHeaderSize];
    if (_lread(file, raw, kFileHeaderSize) != kFileHeaderSize)
        Refuse("CImageBMP::DibReadBItmapInfo() -> Failed to read file header");
    FileHeader fh;
    fh.type = static_cast<WORD>(raw[0] | raw[1] << 8);
    fh.size = ReadDword(raw + 2);
    fh.offBits = ReadDword(raw + 10);
    unsigned long long headerAt = kFileHeaderSize;
    // Without the BM mark the data is taken as a bare DIB: its info header is the very first
    // thing, and a zero offBits means that the pixels follow the table directly.
    if (fh.type != kBM) {
        fh.offBits = 0;
        headerAt = 0;
        _llseek(file, start, FILE_BEGIN);
    }

    BYTE info[kInfoHeaderSize] = {};
    // Asks for 40 bytes whichever header it is; the first DWORD, the header's own size, then tells
    // the kind. The error value is tested on its own, since as a UINT it is huge and would pass
    // for a long read.
    const UINT got = _lread(file, info, kInfoHeaderSize);
    const DWORD declared = ReadDword(info);
    // A core header needs only its 12 bytes; every other header its 40.
    if (got == static_cast<UINT>(HFILE_ERROR) || got < kCoreHeaderSize ||
        (declared != kCoreHeaderSize && got < kInfoHeaderSize))
        Refuse("CImageBMP::DibReadBItmapInfo() -> Failed to read info header");

    BITMAPINFOHEADER h{};
    bool core = false;
    BYTE headerMasks[12] = {};
    bool masksInHeader = false;
    if (declared == kCoreHeaderSize) {
        core = true;
        h.biSize = kInfoHeaderSize;
        h.biWidth = static_cast<WORD>(info[4] | info[5] << 8);
        h.biHeight = static_cast<WORD>(info[6] | info[7] << 8);
        h.biPlanes = static_cast<WORD>(info[8] | info[9] << 8);
        h.biBitCount = static_cast<WORD>(info[10] | info[11] << 8);
        // The read above went past the 12 bytes of this header into the colour table, so the
        // position goes back to the table's start.
        _llseek(file, static_cast<LONG>(start + headerAt + kCoreHeaderSize), FILE_BEGIN);
    } else {
        std::memcpy(&h, info, kInfoHeaderSize);
        if (h.biSize < kInfoHeaderSize || h.biSize > fileSize)
            Refuse(kBadHeader);
        // Later, longer headers are widened to the 40-byte one; their colour table sits behind the whole header,
        // and from the 52-byte form on the header itself carries the bit-field masks right after its first 40.
        if (h.biSize > kInfoHeaderSize) {
            if (h.biCompression == BI_BITFIELDS && h.biSize >= kInfoHeaderSize + 12) {
                if (_lread(file, headerMasks, 12) != 12)
                    Refuse("CImageBMP::DibReadBItmapInfo() -> Failed to read info header");
                masksInHeader = true;
            }
            _llseek(file, static_cast<LONG>(start + headerAt + h.biSize), FILE_BEGIN);
        }
        h.biSize = kInfoHeaderSize;
    }

    // The header must describe a picture this reader can hold, and the file must hold what it declares.
    // A top-down height counts its rows as its negation; the lowest LONG has none.
    if (h.biHeight == std::numeric_limits<LONG>::min())
        Refuse(kBadHeader);
    const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const WORD bpp = h.biBitCount;
    const bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    const bool compressionOk =
        h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32));
    // Up to 8 bits a pixel is an index, so the table may not have more entries than the depth can
    // address: 17 colours at 4 bits are refused. Deeper pictures may still declare up to 256.
    if (!depthOk || !compressionOk || h.biWidth <= 0 || h.biWidth > kLargestSide || rows == 0 || rows > kLargestSide ||
        h.biPlanes != 1 || (bpp <= 8 && h.biClrUsed > (DWORD(1) << bpp)) || h.biClrUsed > 256)
        Refuse(kBadHeader);
    const DWORD colours = ColourCount(h);
    const unsigned long long needed =
        static_cast<unsigned long long>(Stride(h)) * static_cast<unsigned long long>(rows);
    // A declared size of zero, or one above what the rows need, becomes the computed one; a
    // smaller one is refused. For 10 by 2 at 24 bits needed is 32 * 2 = 64, so 66 turns into 64
    // and 60 is rejected.
    if (h.biSizeImage == 0 || h.biSizeImage > needed)
        h.biSizeImage = static_cast<DWORD>(needed);
    if (h.biSizeImage < needed)
        Refuse(kBadHeader);
    if (h.biClrUsed == 0)
        h.biClrUsed = colours;
    const unsigned long long tableBytes = core ? colours * 3ULL : colours * 4ULL;
    const unsigned long long masksBytes = h.biCompression == BI_BITFIELDS && !masksInHeader ? 12 : 0;
    const LONG here = _llseek(file, 0, FILE_CURRENT);
    // The table and masks have to lie inside the file. In an 8-bit file with a 40-byte header,
    // here is 54 and the full table 1024 bytes, so anything shorter than 1078 bytes fails.
    if (here == HFILE_ERROR || static_cast<unsigned long long>(here - start) + tableBytes + masksBytes > fileSize)
        Refuse(kBadHeader);
    const unsigned long long pixelsAt =
        fh.offBits ? fh.offBits : static_cast<unsigned long long>(here - start) + tableBytes + masksBytes;
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (pixelsAt > fileSize || fileSize - pixelsAt < h.biSizeImage)
        Refuse(kBadHeader);

    // This equals PixelOffset for the same header, so DibOpenFile has only biSizeImage to add.
    // Bit-field masks take the place of the colour table.
    const SIZE_T blockBytes = kInfoHeaderSize + (h.biCompression == BI_BITFIELDS ? 12 : colours * 4);
    BITMAPINFOHEADER* block = AllocateBlock(blockBytes, true);
    if (!block)
        Refuse("CImageBMP::DibReadBItmapInfo() -> Failed to allocate memory");
    *block = h;
    BYTE* table = reinterpret_cast<BYTE*>(block + 1);
    bool ok = true;
    if (masksInHeader) {
        std::memcpy(table, headerMasks, 12);
    } else if (h.biCompression == BI_BITFIELDS) {
        ok = _lread(file, table, 12) == 12;
    } else if (core) {
        // Read the 3-byte entries into the end of the table and widen them from the front, in place.
        BYTE* triples = table + colours * 4 - colours * 3;
        ok = _lread(file, triples, colours * 3) == colours * 3;
        for (DWORD i = 0; ok && i < colours; ++i) {
            const BYTE b = triples[i * 3], g = triples[i * 3 + 1], r = triples[i * 3 + 2];
            table[i * 4] = b;
            table[i * 4 + 1] = g;
            table[i * 4 + 2] = r;
            table[i * 4 + 3] = 0;
        }
    } else if (colours) {
        ok = _lread(file, table, colours * 4) == colours * 4;
    }
    if (!ok) {
        FreeBlock(block);
        Refuse("CImageBMP::DibReadBItmapInfo() -> Failed to read info header");
    }
    // The file may leave a gap between the table and the rows, so a stated offset wins over the
    // position reached by reading.
    if (fh.offBits)
        _llseek(file, static_cast<LONG>(start + fh.offBits), FILE_BEGIN);
    return block;
}
