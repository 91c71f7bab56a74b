// Allocators and samples: the SetProperties rules, commit and decommit, blocking GetBuffer, and the sample's
// properties.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Owns the creation reference to one memory allocator for the length of a test. The destructor
// releases it without decommitting, so each test returns its own samples.
struct Allocator {
    IMemAllocator* a = nullptr;
    Allocator() { EXPECT_EQ(CreateMemoryAllocator(&a), S_OK); }
    ~Allocator() { a->Release(); }
};

// One allocator takes every row in turn, which works because it is never committed here. An
// alignment must be a power of two, so 0 and 3 are refused. Size plus prefix is rounded up to the
// alignment and the prefix taken off again: 100 at alignment 16 gives 112, while 100 with prefix 8
// is 108, rounded to 112, which leaves 104.
TEST(Allocator, SetPropertiesRules) {
    Allocator alloc;
    ALLOCATOR_PROPERTIES actual{};
    struct Case {
        LONG buffers, size, align, prefix;
        HRESULT hr;
        // Compared only when the row expects S_OK; the 0 in the refused rows is filler.
        LONG actualSize;
    } cases[] = {
        {2, 100, 0, 0, VFW_E_BADALIGN, 0}, {2, 100, 3, 0, VFW_E_BADALIGN, 0}, {2, 100, 1, 0, S_OK, 100},
        {2, 100, 16, 0, S_OK, 112},        {2, 100, 16, 8, S_OK, 104},        {3, 0, 1, 0, S_OK, 0},
    };
    for (const Case& c : cases) {
        ALLOCATOR_PROPERTIES req{c.buffers, c.size, c.align, c.prefix};
        EXPECT_EQ(alloc.a->SetProperties(&req, &actual), c.hr) << c.size << "/" << c.align << "/" << c.prefix;
        if (c.hr == S_OK) {
            EXPECT_EQ(actual.cbBuffer, c.actualSize);
        }
    }
    EXPECT_EQ(alloc.a->SetProperties(nullptr, &actual), E_POINTER);
}

// Walks one allocator through its states: no size set, sized, committed, decommitted with samples
// still out, and sized again. Each step relies on the state that the one before it left.
TEST(Allocator, CommitDecommitAndOutstandingBuffers) {
    Allocator alloc;
    IMediaSample* s = nullptr;
    EXPECT_EQ(alloc.a->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(alloc.a->Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES req{2, 4096, 1, 0}, actual{};
    ASSERT_EQ(alloc.a->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(alloc.a->Commit(), S_OK);
    EXPECT_EQ(alloc.a->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);

    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(alloc.a->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(alloc.a->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    // Both buffers are held by this thread, so a plain GetBuffer would wait forever. AM_GBF_NOWAIT
    // turns that wait into a timeout result.
    EXPECT_EQ(alloc.a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // Sample memory comes from the low arena, so that its address fits a 32-bit field.
    BYTE* p = nullptr;
    a->GetPointer(&p);
    EXPECT_LT(reinterpret_cast<uintptr_t>(p), 0x100000000ull);
    EXPECT_EQ(a->GetSize(), 4096);

    ASSERT_EQ(alloc.a->Decommit(), S_OK);
    // Decommit succeeds at once, but the pool cannot be resized while lent samples still point
    // into its memory. The same call succeeds below, once both samples are released.
    EXPECT_EQ(alloc.a->SetProperties(&req, &actual), VFW_E_BUFFERS_OUTSTANDING);
    // The memory stays valid while a sample is out.
    p[0] = 1;
    p[4095] = 2;
    a->Release();
    b->Release();
    EXPECT_EQ(alloc.a->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(alloc.a->Commit(), S_OK);
    ASSERT_EQ(alloc.a->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    a->Release();
}

// Links that carry no picture data ask for buffers of a few bytes or none: those pools commit and lend samples.
TEST(Allocator, BuffersOfNoneToTwoBytesCommit) {
    // Size 0 is the edge case: the sample must still give a non-null pointer, accept a data length
    // of 0 and refuse a length of 1.
    for (LONG size : {0, 1, 2}) {
        SCOPED_TRACE(size);
        Allocator alloc;
        ALLOCATOR_PROPERTIES req{1, size, 1, 0}, actual{};
        ASSERT_EQ(alloc.a->SetProperties(&req, &actual), S_OK);
        EXPECT_EQ(actual.cbBuffer, size);
        ASSERT_EQ(alloc.a->Commit(), S_OK);
        IMediaSample* s = nullptr;
        ASSERT_EQ(alloc.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(s->GetSize(), size);
        BYTE* p = nullptr;
        EXPECT_EQ(s->GetPointer(&p), S_OK);
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(s->SetActualDataLength(size), S_OK);
        EXPECT_EQ(s->SetActualDataLength(size + 1), VFW_E_BUFFER_OVERFLOW);
        s->Release();
        EXPECT_EQ(alloc.a->Decommit(), S_OK);
    }
}

// With a pool of one buffer, the waiter thread has to block twice: first until the main thread
// releases its sample, then until Decommit ends the wait with an error. The stage counter tells
// the main thread how far the waiter has got.
TEST(Allocator, GetBufferBlocksUntilASampleComesBackOrDecommit) {
    Allocator alloc;
    ALLOCATOR_PROPERTIES req{1, 64, 1, 0}, actual{};
    ASSERT_EQ(alloc.a->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(alloc.a->Commit(), S_OK);
    IMediaSample* held = nullptr;
    ASSERT_EQ(alloc.a->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    std::atomic<int> stage{0};
    std::thread waiter([&] {
        IMediaSample* s = nullptr;
        HRESULT hr = alloc.a->GetBuffer(&s, nullptr, nullptr, 0);
        EXPECT_EQ(hr, S_OK);
        stage = 1;
        if (s)
            s->Release();
        // Now decommit wakes a second waiter.
        IMediaSample* t = nullptr;
        ASSERT_EQ(alloc.a->GetBuffer(&t, nullptr, nullptr, 0), S_OK);
        stage = 2;
        IMediaSample* u = nullptr;
        EXPECT_EQ(alloc.a->GetBuffer(&u, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
        t->Release();
        stage = 3;
    });
    // The pause gives the waiter time to return too early, which would show as a stage above 0. A
    // slow thread cannot make this check fail, since stage stays 0 until the held sample is
    // released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 0);
    held->Release();
    // Stage 2 means the waiter itself holds the only buffer, in t, so its next GetBuffer has
    // nothing to take and must block.
    while (stage.load() < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stage.load(), 2);
    // The waiter still holds t, so only the decommit can end its third GetBuffer, with
    // VFW_E_NOT_COMMITTED.
    alloc.a->Decommit();
    // The join comes before alloc leaves scope, because the thread uses the allocator by
    // reference.
    waiter.join();
    EXPECT_EQ(stage.load(), 3);
}

// Uses a bare pointer instead of the Allocator struct, because the test gives up its own reference
// while the sample is still lent and then writes through that sample.
TEST(Allocator, TheAllocatorLivesWhileASampleIsOut) {
    IMemAllocator* a = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&a), S_OK);
    ALLOCATOR_PROPERTIES req{1, 64, 1, 0}, actual{};
    a->SetProperties(&req, &actual);
    a->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    a->Decommit();
    a->Release();
    // The last reference to the allocator goes with the sample.
    BYTE* p = nullptr;
    s->GetPointer(&p);
    p[0] = 7;
    s->Release();
}

// Follows one sample from its unset state through each property, then back through the pool to see
// the values cleared.
TEST(MediaSample, Properties) {
    Allocator alloc;
    ALLOCATOR_PROPERTIES req{1, 100, 1, 0}, actual{};
    alloc.a->SetProperties(&req, &actual);
    alloc.a->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0, stop = 0;
    EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 1000, t1 = 2000;
    // A null stop time sets the start alone; GetTime then answers with a success code that says
    // the stop is missing.
    s->SetTime(&t0, nullptr);
    EXPECT_EQ(s->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 1000);
    s->SetTime(&t0, &t1);
    EXPECT_EQ(s->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(stop, 2000);

    LONGLONG m0 = 5, m1 = 6;
    EXPECT_EQ(s->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
    s->SetMediaTime(&m0, &m1);
    EXPECT_EQ(s->GetMediaTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 5);

    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    s->SetSyncPoint(TRUE);
    EXPECT_EQ(s->IsSyncPoint(), S_OK);
    s->SetPreroll(TRUE);
    EXPECT_EQ(s->IsPreroll(), S_OK);
    s->SetDiscontinuity(TRUE);
    EXPECT_EQ(s->IsDiscontinuity(), S_OK);

    // The data length must lie between 0 and the buffer size of 100, so 101 and -1 are both
    // refused.
    EXPECT_EQ(s->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(40), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 40);

    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    ASSERT_EQ(s->SetMediaType(&mt), S_OK);
    ASSERT_EQ(s->GetMediaType(&pmt), S_OK);
    EXPECT_TRUE(IsEqualGUID(pmt->subtype, MEDIASUBTYPE_RGB24));
    // GetMediaType hands the caller an allocated type, which the caller has to free.
    DeleteMediaType(pmt);

    // A sample that goes back to the pool comes out fresh.
    s->Release();
    // The pool has a single buffer, so this request gets the one whose times, flags and type were
    // set above.
    ASSERT_EQ(alloc.a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
    s->Release();
}

TEST(MediaTypes, BitmapHelpersAndFourcc) {
    BITMAPINFOHEADER b{};
    b.biWidth = 352;
    b.biHeight = 480;
    b.biBitCount = 24;
    // 352 pixels of 3 bytes make a row of 1056 bytes, and 480 rows make 506880.
    EXPECT_EQ(GetBitmapSize(&b), 506880u);
    b.biWidth = 100;
    b.biHeight = -10;
    // A negative height marks a top-down picture and counts by its absolute value: 100 * 3 = 300
    // bytes a row, times 10 rows.
    EXPECT_EQ(GetBitmapSize(&b), 3000u);
    b.biBitCount = 16;
    b.biCompression = telvio::dshow::Fourcc('Y', 'U', 'Y', '2');
    // The compression code decides the subtype here, not the depth of 16 bits, which RGB565 has as
    // well.
    GUID sub = GetBitmapSubtype(&b);
    EXPECT_TRUE(IsEqualGUID(sub, MEDIASUBTYPE_YUY2));
    // The code is stored little-endian: 'd' is 0x64 in the lowest byte and '1' is 0x31 in the
    // highest.
    EXPECT_EQ(FOURCCMap(&MEDIASUBTYPE_dmb1).GetFOURCC(), 0x31626D64u);
    EXPECT_EQ(GetBitCount(&MEDIASUBTYPE_RGB565), 16);

    CMediaType a(&MEDIATYPE_Video);
    a.SetFormatType(&FORMAT_VideoInfo);
    ASSERT_NE(a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)), nullptr);
    CMediaType copy(a);
    EXPECT_TRUE(copy == a);
    // The copies compare equal by content yet have separate format blocks, so each can free its
    // own.
    EXPECT_NE(copy.Format(), a.Format());
    CMediaType partial(&MEDIATYPE_Video);
    // A GUID_NULL format type acts as a wildcard, so the type that has a format matches this
    // partial one.
    partial.formattype = GUID_NULL;
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(a.MatchesPartial(&partial));
}

} // namespace
