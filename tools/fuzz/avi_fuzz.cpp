// The AVI reader on arbitrary bytes: open, then read every indexed chunk and a run of bytes of each stream.
#include "avi/reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    telvio::avi::MemorySource source(data, size);
    telvio::avi::Reader reader;
    if (!reader.Open(source))
        return 0;
    std::vector<std::uint8_t> chunk;
    for (std::size_t s = 0; s < reader.streams().size(); ++s) {
        const auto& stream = reader.streams()[s];
        for (std::size_t n = 0; n < stream.index.size() && n < 256; ++n)
            reader.ReadChunk(s, n, chunk);
        std::uint8_t bytes[64];
        reader.ReadBytes(s, stream.SampleCount() / 2, bytes, sizeof bytes);
        reader.KeyFrame(s, static_cast<std::int64_t>(stream.index.size() / 2), true);
        reader.KeyFrame(s, static_cast<std::int64_t>(stream.index.size() / 2), false);
    }
    reader.TotalFrames();
    return 0;
}
