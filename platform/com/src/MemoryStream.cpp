// A stream over growable memory, shared by its clones.
#include "com/objbase.h"
#include "com/oleidl.h"
#include "com/refcounted.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// One lock covers the bytes and also the position of each stream that uses this buffer.
struct Buffer {
    std::mutex lock;
    std::vector<BYTE> bytes;
};

// Each stream has its own position but shares the bytes with its clones, so data written through
// one can be read through another. The memory lives until the last stream holding the buffer is
// destroyed.
class MemoryStream final
    : public telvio::com::RefCounted<telvio::com::Answers<IStream, IID_ISequentialStream, IID_IStream>> {
public:
    explicit MemoryStream(std::shared_ptr<Buffer> buffer, ULONGLONG position = 0)
        : buffer_(std::move(buffer)), position_(position) {}

    // Reads from the current position and advances it by what was delivered. A short read,
    // including one at the end, is reported as S_FALSE, not as an error.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead)
            *pcbRead = 0;
        // A null pointer is accepted when no bytes are asked for.
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(buffer_->lock);
        const auto& bytes = buffer_->bytes;
        ULONG count = 0;
        // The position may lie past the end after a Seek, or after a clone has shrunk the buffer.
        // Testing that first keeps the unsigned subtraction from wrapping. With 10 bytes, position
        // 8 and cb 5, count becomes 2 and the result is S_FALSE.
        if (position_ < bytes.size())
            count = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes.size() - position_));
        if (count)
            std::memcpy(pv, bytes.data() + position_, count);
        position_ += count;
        if (pcbRead)
            *pcbRead = count;
        return count == cb ? S_OK : S_FALSE;
    }

    // Overwrites in place and grows the buffer as needed. Either all cb bytes are written or none
    // are, so a failure leaves the position where it was.
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(buffer_->lock);
        auto& bytes = buffer_->bytes;
        // The sum is done in 64 bits, so it can be compared with the 32-bit size limit before
        // anything is allocated.
        ULONGLONG end = position_ + cb;
        if (end > std::numeric_limits<ULONG>::max())
            return STG_E_MEDIUMFULL;
        try {
            // Growing fills new bytes with zero, which also covers a gap left by seeking past the
            // end. With 4 bytes, position 10 and cb 2, the size becomes 12 and bytes 4 to 9 are
            // zero. Bytes after a write in the middle are kept.
            if (end > bytes.size())
                bytes.resize(static_cast<size_t>(end));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        if (cb)
            std::memcpy(bytes.data() + position_, pv, cb);
        position_ = end;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }

    // Moves just this stream's position. A target past the end is allowed and does not grow the
    // buffer; that waits for a Write.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::lock_guard<std::mutex> guard(buffer_->lock);
        LONGLONG base;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(position_);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(buffer_->bytes.size());
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = base + move.QuadPart;
        if (target < 0 || (move.QuadPart > 0 && target < base))
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<ULONGLONG>(target);
        if (newPosition)
            newPosition->QuadPart = position_;
        return S_OK;
    }

    // Cuts the data or extends it with zeros for all streams sharing the buffer. No position is
    // adjusted, so one may end up beyond the new end.
    STDMETHODIMP SetSize(ULARGE_INTEGER newSize) override {
        if (newSize.QuadPart > std::numeric_limits<ULONG>::max())
            return STG_E_MEDIUMFULL;
        std::lock_guard<std::mutex> guard(buffer_->lock);
        try {
            buffer_->bytes.resize(static_cast<size_t>(newSize.QuadPart));
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead)
            pcbRead->QuadPart = 0;
        if (pcbWritten)
            pcbWritten->QuadPart = 0;
        if (!target)
            return STG_E_INVALIDPOINTER;
        // Copied out first: the target may be a clone sharing this memory.
        std::vector<BYTE> chunk;
        {
            // The lock must be released before target->Write is called. A clone's Write takes this
            // same mutex, which is not recursive, so holding it would deadlock.
            std::lock_guard<std::mutex> guard(buffer_->lock);
            const auto& bytes = buffer_->bytes;
            ULONGLONG available = position_ < bytes.size() ? bytes.size() - position_ : 0;
            // A cb greater than what remains copies just up to the end, so a caller can pass a
            // huge count to copy the rest.
            ULONGLONG count = std::min<ULONGLONG>(cb.QuadPart, available);
            chunk.assign(bytes.begin() + static_cast<std::ptrdiff_t>(position_),
                         bytes.begin() + static_cast<std::ptrdiff_t>(position_ + count));
            position_ += count;
        }
        if (pcbRead)
            pcbRead->QuadPart = chunk.size();
        ULONG written = 0;
        // The narrowing to ULONG loses nothing, because Write and SetSize keep the buffer within
        // that range.
        HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &written);
        if (pcbWritten)
            pcbWritten->QuadPart = written;
        return hr;
    }

    // Memory has no transactions: changes are in place already.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME)
            return STG_E_INVALIDFLAG;
        // Clearing the structure leaves the name null under both accepted flags, so the caller
        // gets no string to free.
        std::memset(stat, 0, sizeof(*stat));
        stat->type = STGTY_STREAM;
        stat->grfMode = STGM_READWRITE;
        std::lock_guard<std::mutex> guard(buffer_->lock);
        stat->cbSize.QuadPart = buffer_->bytes.size();
        return S_OK;
    }

    // The clone starts at this stream's current position and moves independently from then on.
    STDMETHODIMP Clone(IStream** clone) override {
        if (!clone)
            return STG_E_INVALIDPOINTER;
        ULONGLONG position;
        {
            // The position is guarded by the buffer's lock, so it is copied under it and the new
            // stream is built from the copy.
            std::lock_guard<std::mutex> guard(buffer_->lock);
            position = position_;
        }
        *clone = new MemoryStream(buffer_, position);
        (*clone)->AddRef();
        return S_OK;
    }

private:
    ~MemoryStream() override = default;

    std::shared_ptr<Buffer> buffer_;
    ULONGLONG position_; // guarded by the buffer's lock
};

} // namespace

// Only a null hGlobal is accepted, and the stream then starts empty over memory of its own. The
// BOOL has no effect, since the buffer is freed with the last stream that shares it.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm) {
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal)
        return E_INVALIDARG;
    *ppstm = new MemoryStream(std::make_shared<Buffer>());
    (*ppstm)->AddRef();
    return S_OK;
}
