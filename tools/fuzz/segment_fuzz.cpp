// The cut-list filter's AVI segment reader: any file registers or is refused without a fault, and a registered
// segment reads into real samples until it ends or fails.
#include "MemoryTemp.h"

#include "trimora/AviSegmentReader.h"

#include "dshow/amfilter.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/prefix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Root of the temporary tree, set once at start; each input replaces the one AVI file in its
// drive_c folder.
std::string g_prefix;

void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

// Plays the part of the filter around the reader: hands it empty samples, waits, and takes filled
// ones back until it ends, stalls or 64 rounds have passed.
void Play(CAviSegmentReader& reader, int kind) {
    const DWORD size = reader.GetMaxSampleSize(kind);
    // Refuses an empty size, and one over 64 MiB, before two buffers of it are allocated.
    if (size == 0 || size > (64u << 20))
        return;
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator("fuzz allocator", nullptr, &hr);
    // The allocator is created without a reference; this one keeps it alive until the release at
    // the end.
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want = {2, static_cast<LONG>(size), 1, 0}, got = {};
    // The order matters: the allocator takes its properties before it is committed, and has
    // buffers to give only after that.
    if (SUCCEEDED(allocator->SetProperties(&want, &got)) && SUCCEEDED(allocator->Commit()) && reader.Prepare() &&
        reader.Start(kind)) {
        // The filled event comes first because a wait reports the lowest signalled index, so a
        // filled sample wins over the end when both are set.
        HANDLE events[2] = {reader.GetFilledEvent(kind), reader.GetDoneEvent()};
        for (int round = 0; round < 64; ++round) {
            IMediaSample* sample = nullptr;
            // Without waiting, every free buffer goes to the reader; the loop ends once both are
            // out.
            while (allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK)
                reader.PutEmptySample(kind, sample);
            const DWORD wake = WaitForMultipleObjects(2, events, FALSE, 2000);
            // Asked whatever the wait returned, so samples still queued after the end or a timeout
            // are drained first.
            if (reader.GetFilledSample(kind, &sample)) {
                sample->Release();
                continue;
            }
            // A filled event with nothing to take is tried again; the done event, a timeout of two
            // seconds or a failed wait ends the loop.
            if (wake != WAIT_OBJECT_0)
                break;
        }
        // The reader stops before the allocator is decommitted, as it may still hold samples.
        reader.Stop();
        allocator->Decommit();
    }
    allocator->NonDelegatingRelease();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_prefix = templ;
    telvio::win32::SetPrefixRootForTesting(g_prefix);
    std::filesystem::create_directories(g_prefix + "/drive_c");
    std::atexit(&RemovePrefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string host = g_prefix + "/drive_c/fuzz.avi";
    if (std::FILE* f = std::fopen(host.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (int kind = 0; kind < 2; ++kind) {
        CAviSegmentReader reader;
        // Only kind 0 with an input of odd length gets a frame rate; otherwise it is 0.
        reader.SetFrameRate(kind == 0 && size % 2 ? 29.97 : 0);
        // The same file is added twice, the second time in other letter case, and played only if
        // both are accepted.
        if (reader.AddSegment(kind, "C:\\fuzz.avi", 0, 0, 0, 20000000) &&
            reader.AddSegment(kind, "c:\\FUZZ.avi", 0, 20000000, 3333667, 6000000))
            Play(reader, kind);
        // 40 bytes, the size of a BITMAPINFOHEADER; both format readers run even when the segments
        // were refused.
        BYTE format[40];
        CAviSegmentReader::ReadVideoFormat("C:\\fuzz.avi", 0, format);
        CAviSegmentReader::ReadWaveFormat("C:\\fuzz.avi", 0, format);
    }
    return 0;
}
