/*
 * Gives positioned reads and writes over memory and Win32 file handles. A read succeeds only as a
 * whole: a range that passes the known size is refused before anything is copied. A write lays its
 * pieces one after another from a single offset; the memory sink grows to hold them, while the
 * file sink moves the file pointer only when the offset is not where its last write ended. A file
 * sink goes through Create, then WriteAt, then Close, which sets the final length.
 */
#include "avi/io.h"

#include "win32/win32.h"

#include <algorithm>
#include <cstring>

namespace telvio::avi {

bool MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
    // Testing length against the bytes left avoids the sum offset + length, which could wrap. With
    // size 10, offset 8 and length 3, the test is 3 > 2 and the read fails.
    if (offset > size_ || length > size_ - offset)
        return false;
    if (length)
        std::memcpy(buffer, data_ + offset, length);
    return true;
}

bool MemorySink::WriteAt(std::uint64_t offset, const Piece* pieces, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += pieces[i].length;
    // The buffer never shrinks, so rewriting an earlier range keeps the bytes behind it. A gap
    // before offset is filled with zeros by resize.
    if (offset + total > bytes_.size())
        bytes_.resize(offset + total);
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].length)
            std::memcpy(bytes_.data() + offset, pieces[i].data, pieces[i].length);
        offset += pieces[i].length;
    }
    return true;
}

FileSource::~FileSource() {
    Close();
}

bool FileSource::Open(const std::string& path, std::uint32_t* error) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        if (error)
            *error = GetLastError();
        CloseHandle(h);
        return false;
    }
    handle_ = h;
    // The size is taken once here, and ReadAt checks ranges against it even if the file grows
    // later.
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

void FileSource::Close() {
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
    size_ = 0;
}

std::uint64_t FileSource::Size() {
    return size_;
}

bool FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t length) {
    if (!handle_ || offset > size_ || length > size_ - offset)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN))
        return false;
    auto out = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        // ReadFile takes a 32-bit count, so a long read goes in parts of at most 1 GiB. Getting 0
        // bytes means the file ended early and counts as failure.
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(length, 0x40000000));
        DWORD got = 0;
        if (!ReadFile(handle_, out, part, &got, nullptr) || got == 0)
            return false;
        out += got;
        length -= got;
    }
    return true;
}

FileSink::~FileSink() {
    if (handle_)
        CloseHandle(handle_);
}

bool FileSink::Create(const std::string& path, std::uint32_t* error) {
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return false;
    }
    handle_ = h;
    position_ = 0;
    return true;
}

bool FileSink::Close(std::uint64_t size) {
    if (!handle_)
        return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    bool ok = SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
    // CloseHandle stands first so that the handle is released even when setting the length failed.
    ok = CloseHandle(handle_) && ok;
    handle_ = nullptr;
    return ok;
}

bool FileSink::WriteAt(std::uint64_t offset, const Piece* pieces, std::size_t count) {
    if (!handle_)
        return false;
    if (offset != position_) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN))
            return false;
        position_ = offset;
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto data = static_cast<const std::uint8_t*>(pieces[i].data);
        std::size_t left = pieces[i].length;
        while (left > 0) {
            DWORD part = static_cast<DWORD>(std::min<std::size_t>(left, 0x40000000));
            DWORD wrote = 0;
            if (!WriteFile(handle_, data, part, &wrote, nullptr) || wrote == 0) {
                // After a failed write the file pointer is uncertain. This value matches no real
                // offset, so the next WriteAt seeks first.
                position_ = ~0ull;
                return false;
            }
            data += wrote;
            left -= wrote;
            position_ += wrote;
        }
    }
    return true;
}

} // namespace telvio::avi
