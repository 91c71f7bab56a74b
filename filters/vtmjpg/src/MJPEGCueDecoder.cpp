/*
 * Decodes single MJPEG frames in software into samples from a small allocator of its own. Begin
 * sets up the formats, the allocator and the decompressor, Decode uses them, and End takes them
 * down; all three hold m_lock. The allocator alone is enough for Decode, which then returns empty
 * samples.
 */
#include "MJPEGCueDecoder.h"

#include <cstring>

CMJPEGCueDecoder::~CMJPEGCueDecoder() {
    End();
}

bool CMJPEGCueDecoder::Begin(const BITMAPINFOHEADER& input) {
    End();
    CAutoLock lock(&m_lock);
    const LONG width = input.biWidth;
    const LONG height = input.biHeight < 0 ? -input.biHeight : input.biHeight;
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return false;
    m_in = input;
    m_in.biSize = sizeof m_in;
    m_out = {};
    m_out.biSize = sizeof m_out;
    m_out.biWidth = width;
    m_out.biHeight = height;
    m_out.biPlanes = 1;
    m_out.biBitCount = 24;
    m_out.biCompression = BI_RGB;
    // Rows are padded to whole 32-bit units: width 5 gives 120 bits, rounded up to 128, so 16
    // bytes a row.
    m_out.biSizeImage = static_cast<DWORD>(((width * 24 + 31) & ~31) / 8 * height);

    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(NAME("MJPEG cue pictures"), nullptr, &hr);
    // A new base-class object starts with no references, so this one is ours and End's Release
    // drops it.
    allocator->NonDelegatingAddRef();
    m_pAllocator = allocator;
    // Two: the scaler gives a picture back once it has copied it, but a seek may ask for the next meanwhile.
    ALLOCATOR_PROPERTIES want{2, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + m_out.biSizeImage), 1, 0}, got{};
    if (FAILED(hr) || FAILED(m_pAllocator->SetProperties(&want, &got)) || got.cbBuffer < want.cbBuffer ||
        FAILED(m_pAllocator->Commit())) {
        // End takes m_lock again; a critical section lets its owning thread re-enter.
        End();
        return false;
    }
    m_hic = ICLocate(ICTYPE_VIDEO, 0, &m_in, &m_out, ICMODE_DECOMPRESS);
    if (m_hic != nullptr && ICDecompressBegin(m_hic, &m_in, &m_out) != ICERR_OK) {
        ICClose(m_hic);
        m_hic = nullptr;
    }
    // Without a decompressor the allocator stays, so that Decode can still hand out empty samples.
    return m_hic != nullptr;
}

void CMJPEGCueDecoder::End() {
    CAutoLock lock(&m_lock);
    if (m_hic != nullptr) {
        ICDecompressEnd(m_hic);
        ICClose(m_hic);
        m_hic = nullptr;
    }
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

IMediaSample* CMJPEGCueDecoder::Decode(IMediaSample* frame) {
    CAutoLock lock(&m_lock);
    if (m_pAllocator == nullptr)
        return nullptr;
    IMediaSample* cue = nullptr;
    if (FAILED(m_pAllocator->GetBuffer(&cue, nullptr, nullptr, 0)) || cue == nullptr)
        return nullptr;
    // Zero length marks a sample with no picture, and it stays so on every early return below.
    cue->SetActualDataLength(0);
    if (frame == nullptr)
        return cue;
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(frame->GetTime(&start, &stop)))
        cue->SetTime(&start, &stop);
    BYTE* in = nullptr;
    BYTE* out = nullptr;
    const LONG length = frame->GetActualDataLength();
    if (m_hic == nullptr || FAILED(frame->GetPointer(&in)) || FAILED(cue->GetPointer(&out)) || length <= 0)
        return cue;
    BITMAPINFOHEADER inFormat = m_in;
    // Compressed frames differ in size, so the length goes into a copy and m_in stays as Begin set
    // it.
    inFormat.biSizeImage = static_cast<DWORD>(length);
    if (static_cast<LONG>(ICDecompress(m_hic, 0, &inFormat, in, &m_out, out + sizeof m_out)) != ICERR_OK)
        return cue;
    std::memcpy(out, &m_out, sizeof m_out);
    cue->SetActualDataLength(static_cast<LONG>(sizeof m_out + m_out.biSizeImage));
    return cue;
}
