/*
 * Converts between JPEG files and 24-bit DIB blocks by way of CSwCodec, which is given buffers as
 * 32-bit tokens. Writing extends the picture to whole blocks of 16 by 8 pixels, compresses it,
 * puts the true size back into the JPEG frame header and only then opens the file. Reading loads
 * the whole file, takes the size from the frame header and decompresses into a temporary buffer;
 * JPGToDIB makes that into a block for SetBlock. Because the object changes last, a file that
 * cannot be read leaves the former picture in place.
 */
#include "imaging/ImageJPG.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "imaging/SwCodec.h"

#include "mfc/CFile.h"
#include "mfc/CFileException.h"
#include "win32/token32.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

using telvio::win32::Token32;

// Pictures and files larger than this are refused before anything is allocated for them.
constexpr unsigned long long kLargestBuffer = 1ULL << 28;

// A buffer's address as the codec takes it, for the life of the object.
class CodecToken {
public:
    // Registers the pointer and gives the token back when the object goes, also on an exception.
    // Copying is ruled out because two copies would release the same token twice.
    explicit CodecToken(void* pointer) : m_value(Token32::Register(pointer)) {}
    ~CodecToken() { Token32::Release(m_value); }
    CodecToken(const CodecToken&) = delete;
    CodecToken& operator=(const CodecToken&) = delete;
    DWORD Value() const { return m_value; }

private:
    std::uint32_t m_value;
};

// Returns null for zero bytes, for more than 256 MiB and when memory runs out, so callers need a
// single test. The limit also means that a size which passed here fits a DWORD.
std::unique_ptr<BYTE[]> Allocate(unsigned long long bytes) {
    if (bytes == 0 || bytes > kLargestBuffer)
        return nullptr;
    return std::unique_ptr<BYTE[]>(new (std::nothrow) BYTE[static_cast<size_t>(bytes)]);
}

// The offset of the first start-of-frame marker within the first quarter of the data whose size fields lie
// inside it; -1 when there is none.
long FindFrameHeader(const BYTE* data, DWORD size) {
    // Both marker bytes have to lie in the first quarter: of 4000 bytes the first 1000 are
    // searched. Below 8 bytes there is no pair to look at and the result is -1.
    const DWORD searched = size / 4;
    for (DWORD i = 0; i + 1 < searched; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xC0)
            return i + 9 <= size ? static_cast<long>(i) : -1;
    return -1;
}

[[noreturn]] void Fail(const char* trace) {
    TRACE_ERROR("%s\n", trace);
    throw CImageJPGException();
}

} // namespace

CImageJPG::CImageJPG(float quality) : m_fQuality(quality) {}

CImageJPG::~CImageJPG() = default;

void CImageJPG::PadData(const BYTE* source, int width, int height, BYTE* target, int paddedWidth, int paddedHeight) {
    // Source rows are padded to 4 bytes as in any DIB, while target rows are packed. For widths
    // that are multiples of 16 the two agree, since 16 * 3 = 48 divides by 4.
    const size_t sourceStride = ((static_cast<size_t>(width) * 3) + 3) & ~size_t(3);
    const size_t targetStride = static_cast<size_t>(paddedWidth) * 3;
    const int extraRows = paddedHeight - height;
    for (int row = 0; row < paddedHeight; ++row) {
        // DIB rows run bottom-up, so the extra rows go in front, which is below the picture, and
        // repeat its lowest row. Going from height 10 to 16, target rows 0 to 5 repeat source row
        // 0, row 6 is its regular place and row 15 takes source row 9.
        const int sourceRow = row < extraRows ? 0 : row - extraRows;
        const BYTE* in = source + sourceStride * static_cast<size_t>(sourceRow);
        BYTE* out = target + targetStride * static_cast<size_t>(row);
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        const BYTE* last = in + (static_cast<size_t>(width) - 1) * 3;
        // Repeats the last pixel to the right: from width 20 to 32, columns 20 to 31 get the
        // colour of column 19. As the filling lies right and below, the smaller size written by
        // SetImageSize cuts it off again.
        for (int x = width; x < paddedWidth; ++x)
            std::memcpy(out + static_cast<size_t>(x) * 3, last, 3);
    }
}

void CImageJPG::SetImageSize(BYTE* data, DWORD size, int width, int height) {
    const long at = FindFrameHeader(data, size);
    if (at < 0)
        throw CImageJPGException();
    // Behind the two marker bytes come a length of two bytes and a precision byte, then height and
    // width, each high byte first. A height of 480 is stored as 01 E0.
    data[at + 5] = static_cast<BYTE>(height >> 8);
    data[at + 6] = static_cast<BYTE>(height);
    data[at + 7] = static_cast<BYTE>(width >> 8);
    data[at + 8] = static_cast<BYTE>(width);
}

void CImageJPG::GetImageSize(const BYTE* data, DWORD size, int* width, int* height) {
    const long at = FindFrameHeader(data, size);
    if (at < 0)
        Fail("CImageJPG::ReadFile() -> Can't find image size");
    *height = data[at + 5] << 8 | data[at + 6];
    *width = data[at + 7] << 8 | data[at + 8];
}

void CImageJPG::WriteFile(const CString& name) {
    // Top-down pictures are refused as well, because PadData counts on the first row in memory
    // being the lowest one.
    if (!m_pDib || m_pDib->biBitCount != 24 || m_pDib->biWidth <= 0 || m_pDib->biHeight <= 0)
        Fail("CImageJPG::WriteFile() -> Support only 24 bits");
    const int width = m_pDib->biWidth;
    const int height = m_pDib->biHeight;
    // Rounds up to multiples of 16 and 8: 100 by 100 becomes 112 by 104, while 640 by 480 stays as
    // it is and is compressed straight from the block without a copy.
    const int paddedWidth = (width + 15) / 16 * 16;
    const int paddedHeight = (height + 7) / 8 * 8;
    const bool padded = paddedWidth != width || paddedHeight != height;
    const unsigned long long pixelBytes = static_cast<unsigned long long>(paddedWidth) * 3 * paddedHeight;

    std::unique_ptr<BYTE[]> pad;
    BYTE* pixels = PixelsOfBlock();
    if (padded) {
        pad = Allocate(pixelBytes);
        if (!pad)
            Fail("CImageJPG::WriteFile() -> Memory for pad data");
        PadData(pixels, width, height, pad.get(), paddedWidth, paddedHeight);
        pixels = pad.get();
    }
    // The compressed data gets half the size of the raw pixels: 640 by 480 has 921600 bytes, so
    // 460800 are set aside.
    const DWORD capacity = static_cast<DWORD>(pixelBytes / 2);
    std::unique_ptr<BYTE[]> out = Allocate(capacity);
    // Allocate saw only half of pixelBytes here, and an unpadded picture never went through it, so
    // the full size is tested as well. Only then does its cast to DWORD below keep the value.
    if (!out || pixelBytes > kLargestBuffer)
        Fail("CImageJPG::WriteFile() -> Failed to allocate memory for OUT data");

    // Declared after the buffers, the tokens are released before the memory behind them is freed.
    CodecToken inToken(pixels), outToken(out.get());
    SwCodecImage input{static_cast<DWORD>(paddedWidth),
                       static_cast<DWORD>(paddedHeight),
                       static_cast<DWORD>(paddedWidth) * 3,
                       static_cast<DWORD>(pixelBytes),
                       inToken.Value(),
                       4};
    SwCodecImage output{static_cast<DWORD>(paddedWidth),
                        static_cast<DWORD>(paddedHeight),
                        static_cast<DWORD>(paddedWidth) * 3,
                        capacity,
                        outToken.Value(),
                        0};
    bool created = false;
    try {
        {
            // The calls have to come in this order, and the inner scope ends the codec before the
            // file is touched. A failed compression thus leaves an existing file as it was.
            CSwCodec codec(CSwCodec::kCompressor);
            codec.QueryCompression(&input, &output);
            codec.PrepareToCompress(&input, &output);
            codec.SetCompressionValue(CSwCodec::CompressionValueForQuality(m_fQuality));
            codec.CompressImage(&input, &output);
            codec.StopCompressing();
        }
        // Never more than the buffer holds, whatever the codec reports.
        const DWORD length = std::min(output.size, capacity);
        if (padded)
            SetImageSize(out.get(), length, width, height);
        // The picture goes over what the file held and the file is then cut to it: emptying the file first made
        // the file system write it out at the close, which cost a third of the snapshot.
        CFile file;
        if (!file.Open(name, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite))
            throw CImageJPGException();
        // Set only once the file is open. If opening fails, the handler must not delete a file
        // that was there before.
        created = true;
        file.Write(out.get(), length);
        // An earlier, longer file would otherwise keep its old tail behind the new picture.
        file.SetLength(length);
        file.Close();
    } catch (CFileException* e) {
        e->Delete();
        TRACE_ERROR("CImageJPG::WriteFile() -> Failed to write to JPG file\n");
        // A file cut short is no picture: it does not stay behind.
        if (created)
            DeleteFileA(name);
        throw CImageJPGException();
    } catch (const CKestoException&) {
        TRACE_ERROR("CImageJPG::WriteFile() -> Failed to write to JPG file\n");
        // Rethrows the same exception object, so the caller still sees the codec's own type.
        throw;
    }
}

void CImageJPG::ReadFile(const CString& name) {
    CFile file;
    if (!file.Open(name, CFile::modeRead))
        Fail("CImageJPG::ReadFile() -> Failed opening file");
    std::unique_ptr<BYTE[]> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    try {
        const ULONGLONG size = file.GetLength();
        // The 4 extra bytes make room for moving the start to an aligned address. An empty file
        // still gets a buffer here and is refused later, when no frame header is found.
        buffer = Allocate(size + 4);
        if (!buffer) {
            file.Close();
            Fail("CImageJPG::ReadFile() -> Failed to allocate memory");
        }
        length = static_cast<DWORD>(size);
        const auto start = reinterpret_cast<std::uintptr_t>(buffer.get());
        // Moves up to the next multiple of 4: an address that leaves a remainder of 3 moves by 1,
        // and an aligned one does not move. The memory is still freed through buffer, never
        // through data.
        data = buffer.get() + ((4 - start % 4) % 4);
        if (file.Read(data, length) != length) {
            file.Close();
            Fail("CImageJPG::ReadFile() -> Failed opening file");
        }
        file.Close();
    } catch (CFileException* e) {
        e->Delete();
        Fail("CImageJPG::ReadFile() -> Failed opening file");
    }
    try {
        JPGToDIB(data, length);
    } catch (const CKestoException&) {
        TRACE_ERROR("CImageJPG::ReadFile() Failed to ConvertToDIB\n");
        throw;
    }
}

void CImageJPG::JPGToDIB(BYTE* data, DWORD size) {
    int width = 0, height = 0;
    GetImageSize(data, size, &width, &height);
    // Only whole blocks of 16 by 8 are accepted: 640 by 480 passes, 100 by 100 does not. The width
    // rule also makes width * 3 a valid DIB row length, with no padding to insert.
    if (width == 0 || height == 0 || width % 16 != 0 || height % 8 != 0)
        Fail("CImageJPG::JPGToDIB() -> Incompatible size format");
    // Both sides come from 16-bit fields, so the product can reach about 12 GB. It is formed in 64
    // bits, and Allocate turns the large ones away.
    const unsigned long long pixelBytes = static_cast<unsigned long long>(width) * 3 * height;
    std::unique_ptr<BYTE[]> pixels = Allocate(pixelBytes);
    if (!pixels)
        Fail("CImageJPG::ConvertToDIB() -> Failed to allocate memory for DIB");
    CodecToken inToken(data), outToken(pixels.get());
    SwCodecImage input{static_cast<DWORD>(width), static_cast<DWORD>(height), 0, size, inToken.Value(), 0};
    SwCodecImage output{static_cast<DWORD>(width),      static_cast<DWORD>(height), static_cast<DWORD>(width) * 3,
                        static_cast<DWORD>(pixelBytes), outToken.Value(),           4};
    try {
        CSwCodec codec(CSwCodec::kDecompressor);
        codec.QueryDeCompression(&input, &output);
        codec.PrepareToDeCompress(&input, &output);
        codec.DeCompressImage(&input, &output);
        codec.StopDeCompressing();
    } catch (const CKestoException&) {
        TRACE_ERROR("CImageJPG::JPGToDIB() -> Failed to decompress\n");
        throw;
    }
    // Not zeroed, because the header is assigned as a whole and the pixels fill all the rest. The
    // block is made only after decompression succeeded, so no failure in the codec can leak it.
    BITMAPINFOHEADER* block = AllocateBlock(static_cast<SIZE_T>(sizeof(BITMAPINFOHEADER) + pixelBytes), false);
    if (!block)
        Fail("CImageJPG::ConvertToDIB() -> Failed to allocate memory for DIB");
    *block = BITMAPINFOHEADER{};
    block->biSize = sizeof(BITMAPINFOHEADER);
    block->biWidth = width;
    block->biHeight = height;
    block->biPlanes = 1;
    block->biBitCount = 24;
    block->biCompression = BI_RGB;
    block->biSizeImage = static_cast<DWORD>(pixelBytes);
    std::memcpy(block + 1, pixels.get(), static_cast<size_t>(pixelBytes));
    SetBlock(block);
    m_nWidth = width;
    m_nHeight = height;
    m_nBitsPerPixel = 24;
    m_nStride = width * 3;
    m_pPixels = reinterpret_cast<BYTE*>(block + 1);
    // A 24-bit block has no table, so an index mode left by an earlier SetPalette must not stay in
    // force.
    m_nColourUsage = DIB_RGB_COLORS;
}
