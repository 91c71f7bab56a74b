// The bitmap source's Load over arbitrary file contents: the file is refused, or its type and pin are made and
// the pin fills a buffer of the size it asks for with exactly the picture's bytes, without reading outside the
// file or the buffer.
#include "MemoryTemp.h"

#include "BmpSource.h"
#include "BmpStream.h"

#include "dshow/streams.h"
#include "testing/Prefix.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

telvio::testing::ScopedTemporaryPrefix& Prefix() {
    static auto* prefix = new telvio::testing::ScopedTemporaryPrefix;
    return *prefix;
}

void FillOnce(CBmpSource* filter) {
    auto* pin = static_cast<CBmpStream*>(filter->GetPin(0));
    if (!pin)
        std::abort();
    IMemAllocator* allocator = nullptr;
    if (FAILED(CreateMemoryAllocator(&allocator)))
        return;
    ALLOCATOR_PROPERTIES request{0, 0, 1, 0};
    if (SUCCEEDED(pin->DecideBufferSize(allocator, &request)) && SUCCEEDED(allocator->Commit())) {
        IMediaSample* sample = nullptr;
        if (SUCCEEDED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) {
            pin->OnThreadCreate();
            if (pin->FillBuffer(sample) == S_OK &&
                static_cast<ULONG>(sample->GetActualDataLength()) != filter->MediaType().GetSampleSize())
                std::abort();
            sample->Release();
        }
        allocator->Decommit();
    }
    allocator->Release();
}

} // namespace

// The prefix once, in memory, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    Prefix();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prefix();
    HANDLE file = CreateFileA("C:\\fuzz.bmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);

    HRESULT hr = S_OK;
    CUnknown* object = CBmpSource::CreateInstance(nullptr, &hr);
    if (!object)
        return 0;
    object->NonDelegatingAddRef();
    auto* filter = static_cast<CBmpSource*>(object);
    hr = filter->Load(u"C:\\fuzz.bmp", nullptr);
    if (SUCCEEDED(hr) != (filter->GetPinCount() == 1))
        std::abort();
    if (SUCCEEDED(hr))
        FillOnce(filter);
    object->NonDelegatingRelease();
    return 0;
}
