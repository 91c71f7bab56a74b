// The kit's sequential allocator: its properties, commit and decommit, and buffers handed out strictly in memory
// order, GetBuffer waiting for the next one in order whatever else has come back.
#include "codeckit/SequentialAllocator.h"
#include "dshow/vfwmsgs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Allocator {
    Allocator() {
        HRESULT hr = CreateSequentialAllocator(&alloc);
        EXPECT_EQ(hr, S_OK);
        alloc->QueryInterface(IID_ISequentialAllocator, reinterpret_cast<void**>(&props));
    }
    ~Allocator() {
        props->Release();
        alloc->Decommit();
        alloc->Release();
    }
    HRESULT Set(LONG count, LONG size, LONG align, LONG prefix = 0) {
        ALLOCATOR_PROPERTIES req{count, size, align, prefix};
        actual = {};
        return alloc->SetProperties(&req, &actual);
    }
    IMediaSample* Get(DWORD flags = AM_GBF_NOWAIT, HRESULT* result = nullptr) {
        IMediaSample* s = nullptr;
        HRESULT hr = alloc->GetBuffer(&s, nullptr, nullptr, flags);
        if (result)
            *result = hr;
        return s;
    }
    static BYTE* Pointer(IMediaSample* s) {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        return p;
    }
    IMemAllocator* alloc = nullptr;
    ISequentialAllocator* props = nullptr;
    ALLOCATOR_PROPERTIES actual{};
};

struct PropertyCase {
    const char* what;
    LONG kib; // buffer-size property
    LONG count, size, align, prefix;
    HRESULT result;
    LONG actualCount, actualSize;
};

TEST(SequentialAllocator, PropertiesFollowTheirRules) {
    const PropertyCase cases[] = {
        {"16 buffers as asked", 0, 16, 4096, 1, 0, S_OK, 16, 4096},
        {"one buffer", 0, 1, 10, 1, 0, S_OK, 1, 10},
        {"no buffers", 0, 0, 4096, 1, 0, E_INVALIDARG, 0, 0},
        {"too many buffers", 0, 1025, 4096, 1, 0, E_INVALIDARG, 0, 0},
        {"negative size", 0, 4, -1, 1, 0, E_INVALIDARG, 0, 0},
        {"negative prefix", 0, 4, 100, 1, -4, E_INVALIDARG, 0, 0},
        {"the property of 64 sets 64 KiB buffers", 64, 16, 1000, 1, 0, S_OK, 16, 65536},
        {"a request above the property keeps its size", 64, 16, 100000, 1, 0, S_OK, 16, 100000},
        {"prefix plus buffer rounded up to the alignment", 0, 4, 100, 32, 16, S_OK, 4, 112},
        {"size rounded up to the alignment", 0, 4, 1000, 512, 0, S_OK, 4, 1024},
        {"zero alignment", 0, 4, 100, 0, 0, VFW_E_BADALIGN, 0, 0},
        {"alignment not dividing the granularity", 0, 4, 100, 3, 0, VFW_E_BADALIGN, 0, 0},
        {"a block above 2 GiB", 0, 1024, 0x7FFFFF00, 1, 0, E_OUTOFMEMORY, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Allocator a;
        ASSERT_EQ(a.props->SetBufferSize(c.kib), S_OK);
        EXPECT_EQ(a.Set(c.count, c.size, c.align, c.prefix), c.result);
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(a.actual.cBuffers, c.actualCount);
        EXPECT_EQ(a.actual.cbBuffer, c.actualSize);
        ALLOCATOR_PROPERTIES got{};
        a.alloc->GetProperties(&got);
        EXPECT_EQ(got.cbBuffer, c.actualSize);
        // Committed, the buffers lie one after the other, each prefix on the alignment.
        ASSERT_EQ(a.alloc->Commit(), S_OK);
        std::vector<IMediaSample*> out;
        for (LONG i = 0; i < c.actualCount; ++i) {
            out.push_back(a.Get());
            ASSERT_NE(out.back(), nullptr);
            EXPECT_EQ(out.back()->GetSize(), c.actualSize);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(Allocator::Pointer(out.back()) - c.prefix) % c.align, 0u);
            if (i > 0) {
                EXPECT_EQ(Allocator::Pointer(out[i]) - Allocator::Pointer(out[i - 1]), c.actualSize + c.prefix);
            }
        }
        EXPECT_EQ(a.Get(), nullptr);
        for (auto* s : out)
            s->Release();
    }
}

TEST(SequentialAllocator, BufferSizePropertyHasItsRange) {
    Allocator a;
    LONG kib = -1;
    EXPECT_EQ(a.props->GetBufferSize(&kib), S_OK);
    EXPECT_EQ(kib, 0);
    EXPECT_EQ(a.props->SetBufferSize(-1), E_INVALIDARG);
    EXPECT_EQ(a.props->SetBufferSize(16385), E_INVALIDARG);
    EXPECT_EQ(a.props->SetBufferSize(16384), S_OK);
    EXPECT_EQ(a.props->SetBufferSize(64), S_OK);
    EXPECT_EQ(a.props->GetBufferSize(nullptr), E_POINTER);
    ASSERT_EQ(a.Set(2, 0, 1), S_OK);
    ASSERT_EQ(a.alloc->Commit(), S_OK);
    EXPECT_EQ(a.props->SetBufferSize(32), VFW_E_ALREADY_COMMITTED);
    a.props->GetBufferSize(&kib);
    EXPECT_EQ(kib, 64);
}

TEST(SequentialAllocator, CommitAndDecommit) {
    Allocator a;
    HRESULT hr = S_OK;
    EXPECT_EQ(a.alloc->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(a.Set(3, 256, 1), S_OK);
    EXPECT_EQ(a.Get(AM_GBF_NOWAIT, &hr), nullptr);
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    ASSERT_EQ(a.alloc->Commit(), S_OK);
    EXPECT_EQ(a.Set(3, 256, 1), VFW_E_ALREADY_COMMITTED);
    IMediaSample* first = a.Get();
    ASSERT_NE(first, nullptr);
    // Decommitted with a sample out: no more buffers, the properties stay until it is back.
    EXPECT_EQ(a.alloc->Decommit(), S_OK);
    EXPECT_EQ(a.Get(AM_GBF_NOWAIT, &hr), nullptr);
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(a.Set(4, 256, 1), VFW_E_BUFFERS_OUTSTANDING);
    first->Release();
    EXPECT_EQ(a.Set(4, 512, 1), S_OK);
    ASSERT_EQ(a.alloc->Commit(), S_OK);
    // A new pool starts at its first buffer.
    IMediaSample* s = a.Get();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 512);
    IMediaSample* t = a.Get();
    EXPECT_EQ(Allocator::Pointer(t) - Allocator::Pointer(s), 512);
    s->Release();
    t->Release();
}

TEST(SequentialAllocator, BuffersGoOutInMemoryOrderWhateverOrderTheyComeBack) {
    Allocator a;
    ASSERT_EQ(a.Set(4, 1024, 1), S_OK);
    ASSERT_EQ(a.alloc->Commit(), S_OK);
    IMediaSample* s[4];
    for (auto*& x : s)
        x = a.Get();
    BYTE* base = Allocator::Pointer(s[0]);
    HRESULT hr = S_OK;
    // The third back first: the next in order is still the first, so nothing is handed out.
    s[2]->Release();
    EXPECT_EQ(a.Get(AM_GBF_NOWAIT, &hr), nullptr);
    EXPECT_EQ(hr, VFW_E_TIMEOUT);
    s[0]->Release();
    IMediaSample* again = a.Get();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Allocator::Pointer(again), base);
    // The second is next and still out, though the third is free.
    EXPECT_EQ(a.Get(), nullptr);
    s[1]->Release();
    IMediaSample* second = a.Get();
    IMediaSample* third = a.Get();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Allocator::Pointer(second), base + 1024);
    EXPECT_EQ(Allocator::Pointer(third), base + 2048);
    // The fourth is out, so the order wraps only when it comes back.
    EXPECT_EQ(a.Get(), nullptr);
    s[3]->Release();
    IMediaSample* fourth = a.Get();
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(Allocator::Pointer(fourth), base + 3072);
    for (auto* x : {again, second, third, fourth})
        x->Release();
}

TEST(SequentialAllocator, GetBufferWaitsForTheNextInOrderAndForDecommit) {
    Allocator a;
    ASSERT_EQ(a.Set(2, 64, 1), S_OK);
    ASSERT_EQ(a.alloc->Commit(), S_OK);
    IMediaSample* first = a.Get();
    IMediaSample* second = a.Get();
    ASSERT_NE(second, nullptr);
    BYTE* firstPointer = Allocator::Pointer(first);

    // Two waiters: the second buffer coming back wakes neither; the first one back serves one waiter, who then
    // passes the free second one to the other.
    std::atomic<int> served{0};
    std::vector<BYTE*> got(2);
    std::vector<IMediaSample*> samples(2);
    auto wait = [&](int i) {
        samples[i] = a.Get(0);
        got[i] = samples[i] ? Allocator::Pointer(samples[i]) : nullptr;
        ++served;
    };
    std::thread w0(wait, 0), w1(wait, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    second->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(served.load(), 0);
    first->Release();
    w0.join();
    w1.join();
    EXPECT_EQ(served.load(), 2);
    ASSERT_NE(got[0], nullptr);
    ASSERT_NE(got[1], nullptr);
    EXPECT_EQ(std::min(got[0], got[1]), firstPointer);
    EXPECT_EQ(std::max(got[0], got[1]), firstPointer + 64);

    // A waiter is released by a decommit, empty-handed.
    HRESULT waited = S_OK;
    std::thread w2([&] { EXPECT_EQ(a.Get(0, &waited), nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.alloc->Decommit();
    w2.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    for (auto* s : samples)
        s->Release();
}

// The allocator stays alive while a sample is out, even after its last outside reference goes.
TEST(SequentialAllocator, LivesWhileASampleIsOut) {
    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(CreateSequentialAllocator(&alloc), S_OK);
    ALLOCATOR_PROPERTIES req{2, 128, 1, 0}, actual{};
    ASSERT_EQ(alloc->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    alloc->Decommit();
    alloc->Release();
    BYTE* p = Allocator::Pointer(s);
    p[127] = 1; // still the allocator's memory
    s->Release();
}

} // namespace
