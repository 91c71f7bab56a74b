// AVIFile: files and streams over the platform's one AVI reader and writer.
#include "vfw/vfw.h"

#include "avi/reader.h"
#include "avi/writer.h"
#include "com/refcounted.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using telvio::com::Answers;
using telvio::com::RefCounted;
namespace avi = telvio::avi;

std::atomic<int> g_initCount{0};

// One open AVI file, either read through reader_ or written through writer_; which of the two is
// settled at open time and does not change afterwards. AviStream objects keep no data of their own
// and work on the state here, so it lives until the file and all its streams have been released.
class AviFile : public RefCounted<Answers<IAVIFile, IID_IAVIFile>> {
public:
    // Per-stream state while writing. It belongs to the file and not to the AviStream, so several
    // AviStream objects with the same number see the same format and position.
    struct WriteStream {
        AVISTREAMINFOA info;
        std::vector<std::uint8_t> format;
        // Number given by writer_->AddStream, separate from this entry's index in writeStreams_.
        // It stays -1 until BeginWriting registers the stream, and SetFormat uses that to tell
        // whether the format may still change.
        int number = -1;
        // Samples written so far, which is both the stream's reported length and the position the
        // next Write continues from.
        LONG written = 0;
    };

    // Leaves writer_ null, which is what marks the file as opened for reading. A file that cannot
    // be opened and one that is not a usable AVI give different error codes.
    HRESULT OpenRead(const char* path) {
        std::uint32_t error = 0;
        if (!source_.Open(path, &error))
            return AVIERR_FILEOPEN;
        if (!reader_.Open(source_)) {
            // The HRESULT can only say that the format is bad, so the reader's own explanation
            // goes to the debugger output.
            std::string text = std::string("AVIFileOpen: ") + path + ": " + reader_.error() + "\n";
            OutputDebugStringA(text.c_str());
            return AVIERR_BADFORMAT;
        }
        return AVIERR_OK;
    }
    HRESULT OpenWrite(const char* path) {
        if (!sink_.Create(path))
            return AVIERR_FILEOPEN;
        // From here on writing() is true. Streams and their formats are still to come, so Begin
        // waits until BeginWriting.
        writer_ = std::make_unique<avi::Writer>(sink_);
        return AVIERR_OK;
    }
    bool writing() const { return writer_ != nullptr; }
    // Streams take this lock around their work on the file. The mutex is not recursive, so code
    // holding it must not call Info, GetStream or CreateStream on the file, which lock it
    // themselves.
    std::mutex& lock() { return mutex_; }
    avi::Reader& reader() { return reader_; }

    STDMETHODIMP Info(AVIFILEINFOA* pfi, LONG lSize) override;
    STDMETHODIMP GetStream(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) override;
    STDMETHODIMP CreateStream(PAVISTREAM* ppStream, AVISTREAMINFOA* psi) override;

    // Writing side, called by the streams under the lock.
    WriteStream& writeStream(std::size_t n) { return writeStreams_[n]; }
    HRESULT Write(std::size_t n, const void* data, LONG size, bool key);

private:
    // Completes the AVI when the last reference goes. Each stream holds a reference, so no stream
    // can still be writing at this point.
    ~AviFile() override {
        if (writer_) {
            std::lock_guard<std::mutex> hold(mutex_);
            // Covers a file whose streams have formats but never received data: it still gets
            // begun and finished. If BeginWriting fails, for example because no stream was
            // created, Finish is skipped and the sink is just closed.
            if (!writer_->begun())
                BeginWriting();
            if (writer_->begun())
                writer_->Finish();
            sink_.Close(writer_->size());
        }
    }
    HRESULT BeginWriting();

    // Guards the reader, the writer and writeStreams_ for the file and all its streams together,
    // so calls on different streams of one file run one at a time.
    std::mutex mutex_;
    avi::FileSource source_;
    avi::Reader reader_;
    avi::FileSink sink_;
    // Declared after sink_ because members are destroyed in reverse order: the writer goes before
    // the sink it was built on.
    std::unique_ptr<avi::Writer> writer_;
    std::vector<WriteStream> writeStreams_;
    // Set when a chunk fails to be written and never cleared, so later writes to any stream of the
    // file are refused at once.
    bool writeFailed_ = false;
};

// A light handle made of a file and a stream index. GetStream makes a new one on each successful
// call, so two handles can refer to the same stream.
class AviStream : public RefCounted<Answers<IAVIStream, IID_IAVIStream>> {
public:
    // Takes a reference on the file, so the application may release the file first and go on using
    // the stream.
    AviStream(AviFile* file, std::size_t number) : file_(file), number_(number) { file_->AddRef(); }

    STDMETHODIMP Info(AVISTREAMINFOA* psi, LONG lSize) override;
    STDMETHODIMP_(LONG) FindSample(LONG lPos, LONG lFlags) override;
    STDMETHODIMP ReadFormat(LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) override;
    STDMETHODIMP SetFormat(LONG lPos, LPVOID lpFormat, LONG cbFormat) override;
    STDMETHODIMP Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                      LONG* plSamples) override;
    STDMETHODIMP Write(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags, LONG* plSampWritten,
                       LONG* plBytesWritten) override;

private:
    // May drop the last reference to a written file and so trigger its completion. Release must
    // therefore not be called with the file's lock held, since the mutex would be destroyed while
    // locked.
    ~AviStream() override { file_->Release(); }
    // FillInfo and Length expect the caller to hold the file's lock; neither takes it.
    void FillInfo(AVISTREAMINFOA& info);
    LONG Length();

    AviFile* file_;
    std::size_t number_;
};

STDMETHODIMP AviFile::Info(AVIFILEINFOA* pfi, LONG lSize) {
    if (!pfi || lSize < 0)
        return AVIERR_BADPARAM;
    AVIFILEINFOA info{};
    std::lock_guard<std::mutex> hold(mutex_);
    if (writer_) {
        info.dwCaps = AVIFILECAPS_CANREAD | AVIFILECAPS_CANWRITE;
        info.dwStreams = static_cast<DWORD>(writeStreams_.size());
        info.dwLength = static_cast<DWORD>(writer_->framesWritten());
    } else {
        const auto& m = reader_.main();
        info.dwMaxBytesPerSec = m.maxBytesPerSec;
        info.dwFlags = m.flags & (AVIFILEINFO_HASINDEX | AVIFILEINFO_ISINTERLEAVED);
        info.dwCaps = AVIFILECAPS_CANREAD;
        info.dwStreams = static_cast<DWORD>(reader_.streams().size());
        info.dwSuggestedBufferSize = m.suggestedBufferSize;
        info.dwWidth = m.width;
        info.dwHeight = m.height;
        // Rate divided by scale gives frames per second: 40000 microseconds per frame becomes
        // 1000000 / 40000 = 25.
        info.dwScale = m.microSecPerFrame;
        info.dwRate = 1000000;
        info.dwLength = static_cast<DWORD>(reader_.TotalFrames());
    }
    std::strcpy(info.szFileType, "AVI");
    // Copies no more than the caller's lSize, so a smaller structure receives just the leading
    // fields.
    std::memcpy(pfi, &info, std::min<std::size_t>(sizeof info, static_cast<std::size_t>(lSize)));
    return AVIERR_OK;
}

// Finds the lParam-th stream, counting from 0 among those of type fccType, or among all streams if
// fccType is 0. With video, audio, audio and a request for audio number 1, the video is skipped,
// the first audio raises seen to 1, and the second matches, so found is 2.
STDMETHODIMP AviFile::GetStream(PAVISTREAM* ppStream, DWORD fccType, LONG lParam) {
    if (!ppStream)
        return AVIERR_BADPARAM;
    *ppStream = nullptr;
    if (lParam < 0)
        return AVIERR_NODATA;
    std::size_t found = SIZE_MAX;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        std::size_t count = writer_ ? writeStreams_.size() : reader_.streams().size();
        LONG seen = 0;
        for (std::size_t i = 0; i < count; ++i) {
            DWORD type = writer_ ? writeStreams_[i].info.fccType : reader_.streams()[i].header.fccType;
            if (fccType && type != fccType)
                continue;
            if (seen++ == lParam) {
                found = i;
                break;
            }
        }
    }
    if (found == SIZE_MAX)
        return AVIERR_NODATA;
    // Created after the lock is released, which is fine because streams are never removed and the
    // index stays valid. The reference added next belongs to the caller.
    auto* s = new AviStream(this, found);
    s->AddRef();
    *ppStream = s;
    return AVIERR_OK;
}

STDMETHODIMP AviFile::CreateStream(PAVISTREAM* ppStream, AVISTREAMINFOA* psi) {
    if (!ppStream || !psi)
        return AVIERR_BADPARAM;
    *ppStream = nullptr;
    std::size_t n;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!writer_)
            return AVIERR_READONLY;
        if (writer_->begun())
            return AVIERR_UNSUPPORTED; // streams are fixed once data is written
        WriteStream ws;
        ws.info = *psi;
        // The caller's length is dropped; FillInfo reports the count in written instead.
        ws.info.dwLength = 0;
        writeStreams_.push_back(ws);
        n = writeStreams_.size() - 1;
    }
    auto* s = new AviStream(this, n);
    s->AddRef();
    *ppStream = s;
    return AVIERR_OK;
}

// Registers every stream with the writer and starts the file. It runs on the first write to any
// stream, so all streams need their format set before data goes to one of them.
HRESULT AviFile::BeginWriting() {
    for (auto& ws : writeStreams_) {
        if (ws.format.empty())
            return AVIERR_BADFORMAT;
        avi::StreamFormat f;
        f.fccType = ws.info.fccType;
        f.fccHandler = ws.info.fccHandler;
        // A zero scale or rate is replaced by 1, as FillInfo does when reading.
        f.scale = ws.info.dwScale ? ws.info.dwScale : 1;
        f.rate = ws.info.dwRate ? ws.info.dwRate : 1;
        f.sampleSize = ws.info.dwSampleSize;
        f.quality = ws.info.dwQuality;
        f.frameRight = static_cast<std::int16_t>(ws.info.rcFrame.right);
        f.frameBottom = static_cast<std::int16_t>(ws.info.rcFrame.bottom);
        f.format = ws.format;
        // The name comes from the application and may fill the array without a terminator, so the
        // length is bounded by the array size.
        f.name.assign(ws.info.szName, strnlen(ws.info.szName, sizeof ws.info.szName));
        ws.number = writer_->AddStream(f);
        if (ws.number < 0)
            return AVIERR_UNSUPPORTED;
    }
    if (writeStreams_.empty() || !writer_->Begin())
        return AVIERR_FILEWRITE;
    return AVIERR_OK;
}

// Appends one chunk to stream n, starting the file first if needed. The caller must hold the lock
// and updates written itself.
HRESULT AviFile::Write(std::size_t n, const void* data, LONG size, bool key) {
    if (writeFailed_)
        return AVIERR_FILEWRITE;
    if (!writer_->begun()) {
        HRESULT hr = BeginWriting();
        if (FAILED(hr))
            return hr;
    }
    if (!writer_->WriteChunk(writeStreams_[n].number, data, static_cast<std::size_t>(size), key)) {
        OutputDebugStringA(("AVIStreamWrite: " + writer_->error() + "\n").c_str());
        writeFailed_ = true;
        return AVIERR_FILEWRITE;
    }
    return AVIERR_OK;
}

LONG AviStream::Length() {
    if (file_->writing())
        return file_->writeStream(number_).written;
    // The reader's count is 64 bits wide, so it is capped at the largest LONG instead of turning
    // negative.
    return static_cast<LONG>(std::min<std::uint64_t>(file_->reader().streams()[number_].SampleCount(), 0x7FFFFFFF));
}

// Must fill the whole structure, since Info passes it an uninitialised one and copies the raw
// bytes out.
void AviStream::FillInfo(AVISTREAMINFOA& info) {
    if (file_->writing()) {
        info = file_->writeStream(number_).info;
        info.dwLength = static_cast<DWORD>(Length());
        return;
    }
    const auto& s = file_->reader().streams()[number_];
    const auto& h = s.header;
    info = {};
    info.fccType = h.fccType;
    info.fccHandler = h.fccHandler;
    info.dwFlags = h.flags;
    info.wPriority = h.priority;
    info.wLanguage = h.language;
    info.dwScale = h.scale ? h.scale : 1;
    info.dwRate = h.rate ? h.rate : 1;
    info.dwStart = h.start;
    info.dwLength = static_cast<DWORD>(Length());
    info.dwInitialFrames = h.initialFrames;
    // The header's suggested size may be missing or too small, so the result is raised to the
    // largest chunk in the index. A buffer of that size then holds any single chunk.
    std::uint32_t largest = 0;
    for (const auto& e : s.index)
        largest = std::max(largest, e.size);
    info.dwSuggestedBufferSize = std::max(h.suggestedBufferSize, largest);
    info.dwQuality = h.quality;
    info.dwSampleSize = h.sampleSize;
    info.rcFrame = {h.frameLeft, h.frameTop, h.frameRight, h.frameBottom};
    // If the header gives no frame rectangle, the size is taken from the BITMAPINFOHEADER in the
    // format, with width at byte 4 and height at byte 8. A negative height marks a top-down image,
    // so -240 becomes 240.
    if (s.IsVideo() && s.format.size() >= 12 && info.rcFrame.right == 0 && info.rcFrame.bottom == 0) {
        std::int32_t w, ht;
        std::memcpy(&w, s.format.data() + 4, 4);
        std::memcpy(&ht, s.format.data() + 8, 4);
        info.rcFrame = {0, 0, w, ht < 0 ? -ht : ht};
    }
    // Leaves at least one byte of szName untouched; it is zero from the reset above and ends the
    // string.
    std::size_t n = std::min(s.name.size(), sizeof info.szName - 1);
    std::memcpy(info.szName, s.name.data(), n);
}

STDMETHODIMP AviStream::Info(AVISTREAMINFOA* psi, LONG lSize) {
    if (!psi || lSize < 0)
        return AVIERR_BADPARAM;
    AVISTREAMINFOA info;
    {
        std::lock_guard<std::mutex> hold(file_->lock());
        FillInfo(info);
    }
    std::memcpy(psi, &info, std::min<std::size_t>(sizeof info, static_cast<std::size_t>(lSize)));
    return AVIERR_OK;
}

STDMETHODIMP_(LONG) AviStream::FindSample(LONG lPos, LONG lFlags) {
    std::lock_guard<std::mutex> hold(file_->lock());
    LONG length = Length();
    if (lFlags & FIND_FROM_START)
        lPos = 0;
    // The format never changes within a stream, so the only format position is sample 0. Searching
    // forward from 5 gives -1, while searching backward from 5 gives 0.
    if (lFlags & FIND_FORMAT)
        return (lFlags & FIND_NEXT) ? (lPos <= 0 ? 0 : -1) : (lPos >= 0 ? 0 : -1);
    // No search is done on a file being written: a position already written is returned as it is,
    // whatever the flags for key frames or direction.
    if (file_->writing())
        return lPos >= 0 && lPos < length ? lPos : -1;
    const auto& s = file_->reader().streams()[number_];
    bool forward = (lFlags & FIND_NEXT) != 0;
    if (!(lFlags & FIND_KEY) || s.header.sampleSize > 0) {
        // Every sample counts (fixed-size samples have no key frames of their own).
        if (lPos < 0)
            return forward && length > 0 ? 0 : -1;
        // Beyond the end, a backward search lands on the last sample. For an empty stream length -
        // 1 is -1, the same as not found.
        if (lPos >= length)
            return forward ? -1 : length - 1;
        return lPos;
    }
    return static_cast<LONG>(file_->reader().KeyFrame(number_, lPos, forward));
}

// The position is ignored because one format covers the whole stream. A null lpFormat asks for the
// size only.
STDMETHODIMP AviStream::ReadFormat(LONG, LPVOID lpFormat, LONG* lpcbFormat) {
    if (!lpcbFormat)
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> hold(file_->lock());
    const std::vector<std::uint8_t>& format =
        file_->writing() ? file_->writeStream(number_).format : file_->reader().streams()[number_].format;
    if (lpFormat) {
        if (*lpcbFormat < 0)
            return AVIERR_BADPARAM;
        // Copies what fits, yet the full size is reported afterwards: a 40-byte format read into
        // 16 bytes copies 16 and returns 40, so the caller can detect the cut.
        std::memcpy(lpFormat, format.data(),
                    std::min<std::size_t>(format.size(), static_cast<std::size_t>(*lpcbFormat)));
    }
    *lpcbFormat = static_cast<LONG>(format.size());
    return AVIERR_OK;
}

STDMETHODIMP AviStream::SetFormat(LONG lPos, LPVOID lpFormat, LONG cbFormat) {
    if (!lpFormat || cbFormat <= 0 || cbFormat > 1024 * 1024)
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> hold(file_->lock());
    if (!file_->writing())
        return AVIERR_READONLY;
    auto& ws = file_->writeStream(number_);
    if (ws.number >= 0 || lPos > 0)
        return AVIERR_UNSUPPORTED; // no format changes once writing began
    auto bytes = static_cast<const std::uint8_t*>(lpFormat);
    ws.format.assign(bytes, bytes + cbFormat);
    return AVIERR_OK;
}

// Reads whole samples in one of two ways, depending on sampleSize: by chunk when it is 0, as is
// usual for video, or by byte position when samples have a fixed size. Files being written cannot
// be read back.
STDMETHODIMP AviStream::Read(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                             LONG* plSamples) {
    if (plBytes)
        *plBytes = 0;
    if (plSamples)
        *plSamples = 0;
    if (cbBuffer < 0)
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> hold(file_->lock());
    if (file_->writing())
        return AVIERR_UNSUPPORTED;
    auto& reader = file_->reader();
    const auto& s = reader.streams()[number_];
    LONG length = Length();
    if (lStart < 0 || lStart >= length)
        return AVIERR_NODATA;
    if (s.header.sampleSize == 0) {
        // One sample is one chunk.
        std::uint32_t size = s.index[lStart].size;
        // Sizes are reported before the buffer is checked, so a caller with no buffer or one that
        // is too small learns how many bytes it needs. lSamples plays no part here, as one chunk
        // is read per call.
        if (plSamples)
            *plSamples = 1;
        if (plBytes)
            *plBytes = static_cast<LONG>(size);
        if (!lpBuffer)
            return AVIERR_OK;
        if (static_cast<std::uint32_t>(cbBuffer) < size)
            return AVIERR_BUFFERTOOSMALL;
        if (!reader.ReadChunk(number_, static_cast<std::size_t>(lStart), lpBuffer, static_cast<std::size_t>(cbBuffer),
                              nullptr))
            return AVIERR_FILEREAD;
        return AVIERR_OK;
    }
    std::uint64_t ss = s.header.sampleSize;
    std::uint64_t samples = static_cast<std::uint64_t>(length - lStart);
    if (lSamples == AVISTREAMREAD_CONVENIENT) {
        // The rest of the chunk that holds the first sample.
        std::uint64_t at = lStart * ss;
        // Finds the first chunk boundary after the starting byte. With 4-byte samples, boundaries
        // 0, 4000, 8000 and lStart 1500, at is 6000, the boundary is 8000, and 2000 / 4 = 500
        // samples are read.
        auto it = std::upper_bound(s.bytesBefore.begin(), s.bytesBefore.end(), at);
        std::uint64_t chunkEnd = it == s.bytesBefore.end() ? s.bytesBefore.back() : *it;
        // At least one sample is requested, even if the chunk ends partway through it.
        samples = std::max<std::uint64_t>(1, (chunkEnd - at) / ss);
    } else if (lSamples >= 0) {
        samples = std::min<std::uint64_t>(samples, static_cast<std::uint64_t>(lSamples));
    } else {
        return AVIERR_BADPARAM;
    }
    // Limits the read to whole samples that fit: 10 bytes with 4-byte samples allow 2. With no
    // buffer and a zero size the limit is skipped, so the caller can ask how much a read would
    // return.
    if (cbBuffer > 0 || lpBuffer)
        samples = std::min<std::uint64_t>(samples, static_cast<std::uint64_t>(cbBuffer) / ss);
    // Asking for zero samples succeeds with zero counts; otherwise nothing fits because the buffer
    // is smaller than one sample.
    if (samples == 0)
        return lSamples == 0 ? AVIERR_OK : AVIERR_BUFFERTOOSMALL;
    if (lpBuffer && !reader.ReadBytes(number_, lStart * ss, lpBuffer, static_cast<std::size_t>(samples * ss)))
        return AVIERR_FILEREAD;
    if (plSamples)
        *plSamples = static_cast<LONG>(samples);
    if (plBytes)
        *plBytes = static_cast<LONG>(samples * ss);
    return AVIERR_OK;
}

// Writes the buffer as a single chunk and advances the stream's position. The first successful
// call also fixes the file's streams and formats.
STDMETHODIMP AviStream::Write(LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags,
                              LONG* plSampWritten, LONG* plBytesWritten) {
    if (plSampWritten)
        *plSampWritten = 0;
    if (plBytesWritten)
        *plBytesWritten = 0;
    if ((!lpBuffer && cbBuffer > 0) || cbBuffer < 0 || lSamples < 0)
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> hold(file_->lock());
    if (!file_->writing())
        return AVIERR_READONLY;
    auto& ws = file_->writeStream(number_);
    // Samples skipped before lStart become empty chunks, so the ones written keep their place.
    if (lStart > ws.written && lStart - ws.written > 1000000)
        return AVIERR_BADPARAM;
    // With written at 10 and lStart at 13 in a stream of one sample per chunk, three empty chunks
    // stand for samples 10 to 12 and the data becomes sample 13. Each is counted as soon as it is
    // written, so a failure partway leaves written matching the chunks already in the file.
    while (lStart > ws.written) {
        HRESULT hr = file_->Write(number_, nullptr, 0, false);
        if (FAILED(hr))
            return hr;
        ++ws.written;
    }
    // Chunks of fixed-size samples are always marked as key, whatever the caller's flags, because
    // each such sample stands alone.
    HRESULT hr = file_->Write(number_, lpBuffer, cbBuffer, (dwFlags & AVIIF_KEYFRAME) != 0 || ws.info.dwSampleSize);
    if (FAILED(hr))
        return hr;
    // The count comes from the byte size, not from lSamples: 4000 bytes of 4-byte samples count as
    // 1000. Without a fixed size, one call is one sample.
    LONG samples = ws.info.dwSampleSize ? cbBuffer / static_cast<LONG>(ws.info.dwSampleSize) : 1;
    if (ws.info.dwSampleSize == 0)
        samples = 1;
    ws.written += samples;
    if (plSampWritten)
        *plSampWritten = samples;
    if (plBytesWritten)
        *plBytesWritten = cbBuffer;
    (void)lSamples;
    return AVIERR_OK;
}

} // namespace

void AVIFileInit() {
    ++g_initCount;
}

void AVIFileExit() {
    if (g_initCount > 0)
        --g_initCount;
}

// Only OF_CREATE opens for writing, and it takes precedence over the other mode bits. Changing an
// existing file in place is refused with AVIERR_READONLY. The handler class argument is ignored,
// since there is just the one built-in AVI handler.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID) {
    if (!ppfile)
        return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!szFile || !*szFile)
        return AVIERR_BADPARAM;
    auto* file = new AviFile;
    // This reference passes to the caller on success and is given back by the Release below on
    // failure.
    file->AddRef();
    HRESULT hr = (uMode & OF_CREATE)                   ? file->OpenWrite(szFile)
                 : (uMode & (OF_WRITE | OF_READWRITE)) ? AVIERR_READONLY
                                                       : file->OpenRead(szFile);
    if (FAILED(hr)) {
        file->Release();
        return hr;
    }
    *ppfile = file;
    return AVIERR_OK;
}

// This and the wrappers that follow forward to the object's method and check the handle for null,
// answering 0, -1 or AVIERR_BADHANDLE depending on the return type.
ULONG AVIFileAddRef(PAVIFILE pfile) {
    return pfile ? pfile->AddRef() : 0;
}
ULONG AVIFileRelease(PAVIFILE pfile) {
    return pfile ? pfile->Release() : 0;
}
HRESULT AVIFileInfoA(PAVIFILE pfile, LPAVIFILEINFOA pfi, LONG lSize) {
    return pfile ? pfile->Info(pfi, lSize) : AVIERR_BADHANDLE;
}
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam) {
    return pfile ? pfile->GetStream(ppavi, fccType, lParam) : AVIERR_BADHANDLE;
}
HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi) {
    return pfile ? pfile->CreateStream(ppavi, psi) : AVIERR_BADHANDLE;
}
ULONG AVIStreamAddRef(PAVISTREAM pavi) {
    return pavi ? pavi->AddRef() : 0;
}
ULONG AVIStreamRelease(PAVISTREAM pavi) {
    return pavi ? pavi->Release() : 0;
}
HRESULT AVIStreamInfoA(PAVISTREAM pavi, LPAVISTREAMINFOA psi, LONG lSize) {
    return pavi ? pavi->Info(psi, lSize) : AVIERR_BADHANDLE;
}
LONG AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags) {
    return pavi ? pavi->FindSample(lPos, lFlags) : -1;
}
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat) {
    return pavi ? pavi->ReadFormat(lPos, lpFormat, lpcbFormat) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat) {
    return pavi ? pavi->SetFormat(lPos, lpFormat, cbFormat) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, LONG* plBytes,
                      LONG* plSamples) {
    return pavi ? pavi->Read(lStart, lSamples, lpBuffer, cbBuffer, plBytes, plSamples) : AVIERR_BADHANDLE;
}
HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer, DWORD dwFlags,
                       LONG* plSampWritten, LONG* plBytesWritten) {
    return pavi ? pavi->Write(lStart, lSamples, lpBuffer, cbBuffer, dwFlags, plSampWritten, plBytesWritten)
                : AVIERR_BADHANDLE;
}
// The value -1 stands for failure here and in the length and time functions below, as they have no
// separate error code.
LONG AVIStreamStart(PAVISTREAM pavi) {
    AVISTREAMINFOA info;
    if (!pavi || FAILED(pavi->Info(&info, sizeof info)))
        return -1;
    return static_cast<LONG>(info.dwStart);
}
LONG AVIStreamLength(PAVISTREAM pavi) {
    AVISTREAMINFOA info;
    if (!pavi || FAILED(pavi->Info(&info, sizeof info)))
        return -1;
    return static_cast<LONG>(info.dwLength);
}
// Converts to milliseconds from sample 0, without adding dwStart, and rounds to the nearest. At
// scale 1001 and rate 30000, sample 2 gives (2002000 + 15000) / 30000 = 67.
LONG AVIStreamSampleToTime(PAVISTREAM pavi, LONG lSample) {
    AVISTREAMINFOA info;
    // The rate can be zero for a stream being written, since its info is returned as the
    // application supplied it.
    if (!pavi || FAILED(pavi->Info(&info, sizeof info)) || info.dwRate == 0)
        return -1;
    std::int64_t ms = (static_cast<std::int64_t>(lSample) * info.dwScale * 1000 + info.dwRate / 2) / info.dwRate;
    return static_cast<LONG>(std::clamp<std::int64_t>(ms, INT32_MIN, INT32_MAX));
}
// Rounds down, giving the sample on show at that time: at scale 1001 and rate 30000, 67 ms gives
// 2010000 / 1001000 = 2, while 66 ms still gives 1.
LONG AVIStreamTimeToSample(PAVISTREAM pavi, LONG lTime) {
    AVISTREAMINFOA info;
    if (!pavi || FAILED(pavi->Info(&info, sizeof info)) || info.dwScale == 0)
        return -1;
    std::int64_t s = static_cast<std::int64_t>(lTime) * info.dwRate / (static_cast<std::int64_t>(info.dwScale) * 1000);
    // The 64-bit result is limited to the range of LONG, so extreme times give the end of the
    // range and do not wrap around.
    return static_cast<LONG>(std::clamp<std::int64_t>(s, INT32_MIN, INT32_MAX));
}
