// The base pull pin over File Source (Async): a file read whole to one end of stream in both reading modes,
// the connection's refusals, a seek that restarts or holds the reading, and a disconnect while the worker
// reads.
#include "direct_graph.h"
#include "dshow/avifilters.h"
#include "dshow/pullpin.h"
#include "dshow/vfwmsgs.h"

#include "testing/Prefix.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace telvio::dshowtest;

namespace {

class RecordingPull : public CPullPin {
public:
    HRESULT Receive(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG n = sample->GetActualDataLength();
        // The sample's start is its byte position in the file.
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        for (LONG i = 0; i < n; ++i)
            if (data[i] != static_cast<BYTE>((start / UNITS + i) % 251))
                ++wrong;
        bytes += n;
        ++samples;
        if (sample->IsDiscontinuity() == S_OK)
            ++discontinuities;
        return S_OK;
    }
    HRESULT EndOfStream() override {
        ++ends;
        return S_OK;
    }
    void OnError(HRESULT hr) override { error = hr; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

    bool WaitForEnd(int count = 1) {
        for (int i = 0; i < 12000 && ends < count; ++i) // up to a minute: a loaded machine reads slowly
            Sleep(5);
        return ends >= count;
    }

    std::atomic<LONGLONG> bytes{0};
    std::atomic<int> samples{0}, ends{0}, discontinuities{0}, wrong{0};
    std::atomic<HRESULT> error{S_OK};
};

class PullPin : public telvio::testing::PrefixTest {
protected:
    static constexpr LONG kBytes = 300000; // four whole buffers of 64 KiB and a shorter one

    void SetUp() override {
        PrefixTest::SetUp();
        std::vector<BYTE> data(kBytes);
        for (LONG i = 0; i < kBytes; ++i)
            data[i] = static_cast<BYTE>(i % 251);
        HANDLE h = CreateFileA("C:\\pull.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, data.data(), kBytes, &written, nullptr);
        CloseHandle(h);
        ASSERT_EQ(written, static_cast<DWORD>(kBytes));

        HRESULT hr = S_OK;
        CUnknown* object = CreateFileSourceAsync(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&source_));
        IFileSourceFilter* load = nullptr;
        ASSERT_EQ(source_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)), S_OK);
        hr = load->Load(reinterpret_cast<LPCOLESTR>(u"C:\\pull.bin"), nullptr);
        load->Release();
        ASSERT_EQ(hr, S_OK);
        out_ = FindPinOf(source_, PINDIR_OUTPUT);
        ASSERT_NE(out_, nullptr);
    }
    void TearDown() override {
        if (out_)
            out_->Release();
        if (source_)
            source_->Release();
        PrefixTest::TearDown();
    }

    IBaseFilter* source_ = nullptr;
    IPin* out_ = nullptr;
};

TEST_F(PullPin, ReadsTheFileWholeToOneEndInBothModes) {
    for (BOOL sync : {TRUE, FALSE}) {
        SCOPED_TRACE(sync ? "synchronous" : "queued");
        RecordingPull pin;
        EXPECT_EQ(pin.Connect(nullptr, nullptr, sync), E_POINTER);
        ASSERT_EQ(pin.Connect(out_, nullptr, sync), S_OK);
        EXPECT_EQ(pin.Connect(out_, nullptr, sync), VFW_E_ALREADY_CONNECTED);
        REFERENCE_TIME duration = 0;
        ASSERT_EQ(pin.Duration(&duration), S_OK);
        EXPECT_EQ(duration, static_cast<REFERENCE_TIME>(kBytes) * UNITS);

        ASSERT_EQ(pin.Active(), S_OK);
        ASSERT_TRUE(pin.WaitForEnd());
        EXPECT_EQ(pin.Inactive(), S_OK);
        EXPECT_EQ(pin.ends, 1);
        EXPECT_EQ(pin.bytes, kBytes);
        EXPECT_EQ(pin.samples, 5);
        EXPECT_EQ(pin.discontinuities, 1);
        EXPECT_EQ(pin.wrong, 0);
        EXPECT_EQ(pin.error, S_OK);
        EXPECT_EQ(pin.Disconnect(), S_OK);
        // Released: the same pin connects again.
        ASSERT_EQ(pin.Connect(out_, nullptr, sync), S_OK);
        EXPECT_EQ(pin.Disconnect(), S_OK);
    }
}

TEST_F(PullPin, DisconnectWhileReadingStopsTheWorkerFirst) {
    // Reading from the end keeps the worker busy in short passes until the disconnect; the pin is destroyed
    // only once the disconnect has joined its worker.
    RecordingPull pin;
    ASSERT_EQ(pin.Connect(out_, nullptr, TRUE), S_OK);
    ASSERT_EQ(pin.Active(), S_OK);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(pin.Seek(static_cast<REFERENCE_TIME>(i) * 4096 * UNITS, kBytes * UNITS), S_OK);
    EXPECT_EQ(pin.Disconnect(), S_OK);
    IAsyncReader* reader = pin.GetReader();
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(pin.Active(), E_UNEXPECTED) << "nothing to read from after the disconnect";
}

TEST_F(PullPin, ASeekRestartsTheReadingAtItsStartOrLeavesItPausedUntilRestart) {
    constexpr LONG kFrom = 100000;
    for (bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "restarted" : "held");
        RecordingPull pin;
        ASSERT_EQ(pin.Connect(out_, nullptr, TRUE), S_OK);
        ASSERT_EQ(pin.Active(), S_OK);
        ASSERT_TRUE(pin.WaitForEnd());
        ASSERT_TRUE(pin.IsRunning());
        bool paused = !restart;
        ASSERT_EQ(pin.Seek(static_cast<REFERENCE_TIME>(kFrom) * UNITS, kBytes * UNITS, restart, &paused), S_OK);
        EXPECT_EQ(paused, !restart);
        EXPECT_EQ(pin.IsRunning(), restart);
        EXPECT_EQ(pin.StartTime(), static_cast<REFERENCE_TIME>(kFrom) * UNITS);
        if (!restart) {
            // The worker waits for its next command: nothing is read while held.
            EXPECT_EQ(pin.ends, 1);
            EXPECT_EQ(pin.bytes, kBytes);
            ASSERT_EQ(pin.Restart(), S_OK);
        }
        ASSERT_TRUE(pin.WaitForEnd(2));
        EXPECT_EQ(pin.Inactive(), S_OK);
        EXPECT_EQ(pin.bytes, kBytes + (kBytes - kFrom));
        EXPECT_EQ(pin.discontinuities, 2);
        EXPECT_EQ(pin.wrong, 0);
        EXPECT_EQ(pin.error, S_OK);
    }
}

} // namespace
