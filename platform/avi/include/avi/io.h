// Where AVI bytes come from and go to: a file through the Win32 file API, memory, or a filter's pin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvio::avi {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() = 0;
    // True only when all `length` bytes at `offset` were read.
    virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) = 0;
};

// One piece of a gathered write.
struct Piece {
    const void* data;
    std::size_t length;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes the pieces back to back at `offset`; true when all were written.
    virtual bool WriteAt(std::uint64_t offset, const Piece* pieces, std::size_t count) = 0;
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t length) {
        Piece piece{data, length};
        return WriteAt(offset, &piece, 1);
    }
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::uint64_t Size() override { return size_; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class MemorySink : public ByteSink {
public:
    using ByteSink::WriteAt;
    bool WriteAt(std::uint64_t offset, const Piece* pieces, std::size_t count) override;
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A file opened by Windows path through the platform's file API (so drive letters map into the prefix).
class FileSource : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // False with the Win32 error in *error when the file cannot be opened for reading.
    bool Open(const std::string& path, std::uint32_t* error = nullptr);
    void Close();
    std::uint64_t Size() override;
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override;

private:
    void* handle_ = nullptr;
    std::uint64_t size_ = 0;
};

class FileSink : public ByteSink {
public:
    FileSink() = default;
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    // Creates (truncates) the file.
    bool Create(const std::string& path, std::uint32_t* error = nullptr);
    // Drops the bytes past `size` (the writer's end of file) and closes.
    bool Close(std::uint64_t size);
    bool IsOpen() const { return handle_ != nullptr; }
    using ByteSink::WriteAt;
    bool WriteAt(std::uint64_t offset, const Piece* pieces, std::size_t count) override;

private:
    void* handle_ = nullptr;
    std::uint64_t position_ = 0;
};

} // namespace telvio::avi
