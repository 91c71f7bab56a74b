// Wave in and out behind the wave mapper, paced in virtual time: recording the tuned station's tone, silence
// when its sound is off, buffers back on stop and reset, playback feeding the mixer's wave-out line.
#include "MmTestMachine.h"
#include "mm/mmsystem.h"
#include "sim/clock/Scheduler.h"
#include "testing/Prefix.h"
#include "testing/Sound.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace telvio::mm::testing;

// Records from and plays to the wave devices while the tests move the clock, and checks samples,
// flags, positions and notifications against the time passed. A recording test tunes a station,
// opens the device, prepares and queues buffers, starts it and advances; full buffers come back
// through a callback function, an event or a window. Buffers owns the sample memory and headers
// that the device works on, and ToneShare and zero crossings tell which tone was recorded.
// Playback runs the same way, with the level of the wave-out line showing which buffer is
// sounding. The last test adds worker threads that refill buffers in real time while the clock
// moves in steps.
constexpr std::int64_t kMs = 1'000'000;

class WaveTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
    }
    static void Advance(std::int64_t ns) { telvio::sim::AdvanceSimulatedTimeForTesting(ns); }
};

// Block alignment and byte rate are derived, so the format is consistent: stereo at 48000 Hz with
// 16 bits gives 4 bytes a frame and 192000 bytes a second.
WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits = 16) {
    const WORD align = static_cast<WORD>(channels * bits / 8);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

// The callback appends each returned header to data, so the list shows the order in which buffers
// came back.
struct Recorder {
    std::mutex lock;
    std::vector<WAVEHDR*> data;
    int opens = 0;
    int closes = 0;
};

// The instance value given at open is the address of a Recorder, which must live until the close
// message has come. For WIM_DATA the first parameter is the header.
void CALLBACK RecordProc(HWAVEIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    auto* r = reinterpret_cast<Recorder*>(instance);
    std::lock_guard<std::mutex> guard(r->lock);
    if (msg == WIM_DATA)
        r->data.push_back(reinterpret_cast<WAVEHDR*>(p1));
    else if (msg == WIM_OPEN)
        ++r->opens;
    else if (msg == WIM_CLOSE)
        ++r->closes;
}

// Goertzel power of one frequency, normalised by the power of the run.
double ToneShare(const std::vector<std::int16_t>& s, double hz, double rate) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double a = 0, b = 0, energy = 0;
    for (std::int16_t x : s) {
        // a and b hold the last two filter outputs; a tone at hz makes them grow with the length
        // of the run, other frequencies hardly do.
        const double y = x + k * a - b;
        b = a;
        a = y;
        energy += static_cast<double>(x) * x;
    }
    const double power = a * a + b * b - k * a * b;
    // A pure tone of amplitude A over N samples gives power (A*N/2)^2 and energy N*A^2/2, so the
    // quotient is about 1. Silence returns 0 and avoids dividing by zero.
    return energy == 0 ? 0 : power / (energy * s.size() / 2);
}

// Each header points into the matching memory vector, so the object must stay alive and the
// vectors must not be resized while buffers are queued. The length is given in 16-bit samples,
// whatever format the device uses.
struct Buffers {
    std::vector<std::vector<std::int16_t>> memory;
    std::vector<WAVEHDR> headers;
    Buffers(int count, std::size_t samples) : memory(count, std::vector<std::int16_t>(samples)), headers(count) {
        for (int i = 0; i < count; ++i) {
            headers[i] = WAVEHDR{};
            headers[i].lpData = reinterpret_cast<LPSTR>(memory[i].data());
            headers[i].dwBufferLength = static_cast<DWORD>(samples * sizeof(std::int16_t));
        }
    }
    // Takes the recorded part of each buffer, in array order and not in order of return, and
    // assumes 16-bit samples: 22050 bytes give 11025 samples.
    std::vector<std::int16_t> Joined() const {
        std::vector<std::int16_t> all;
        for (std::size_t i = 0; i < headers.size(); ++i)
            all.insert(all.end(), memory[i].begin(), memory[i].begin() + headers[i].dwBytesRecorded / 2);
        return all;
    }
};

TEST_F(WaveTest, WaveInRecordsTheTunedStationsToneAndSilenceWhenItsSoundIsOff) {
    ASSERT_TRUE(TuneStation("METRO 3"));
    ASSERT_EQ(waveInGetNumDevs(), 1u);
    WAVEFORMATEX f = Pcm(1, 44100);
    Recorder rec;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&RecordProc),
                         reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(rec.opens, 1);
    Buffers b(4, 11025); // a quarter of a second each
    for (WAVEHDR& h : b.headers) {
        ASSERT_EQ(waveInPrepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), MMSYSERR_NOERROR);
        EXPECT_TRUE(h.dwFlags & WHDR_INQUEUE);
    }
    // Nothing is recorded before the start.
    Advance(500 * kMs);
    EXPECT_TRUE(rec.data.empty());
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // 240 ms are 10584 of the first buffer's 11025 samples, so nothing is due yet. The next 10 ms
    // complete it, and 750 ms more complete the other three.
    Advance(240 * kMs);
    EXPECT_TRUE(rec.data.empty());
    Advance(10 * kMs);
    ASSERT_EQ(rec.data.size(), 1u);
    Advance(750 * kMs);
    ASSERT_EQ(rec.data.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.data[i], &b.headers[i]);
        EXPECT_EQ(b.headers[i].dwBytesRecorded, 22050u);
        // Masking both flags checks two things at once: done is set and queued is cleared.
        EXPECT_EQ(b.headers[i].dwFlags & (WHDR_DONE | WHDR_INQUEUE), static_cast<DWORD>(WHDR_DONE));
    }
    MMTIME t{TIME_SAMPLES, {}};
    ASSERT_EQ(waveInGetPosition(in, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 44100u);

    // One second of METRO 3's 500 Hz, continuous across the buffers.
    const std::vector<std::int16_t> tone = b.Joined();
    ASSERT_EQ(tone.size(), 44100u);
    // A 500 Hz tone crosses zero twice a cycle, 1000 times in this second; the margin of 3 covers
    // the edges of the run. A gap or jump between buffers would also disturb the tone share below.
    EXPECT_NEAR(ZeroCrossings(tone), 1000, 3);
    EXPECT_GT(ToneShare(tone, 500, 44100), 0.9);
    EXPECT_LT(ToneShare(tone, 600, 44100), 0.01);
    int peak = 0;
    for (std::int16_t s : tone)
        peak = std::max(peak, std::abs(int{s}));
    EXPECT_GT(peak, 2000);

    // The board's sound off: the same buffers again record silence.
    ASSERT_TRUE(ProcessorWrite(telvio::sim::AudioProcessor::kDspWrite, telvio::sim::AudioProcessor::kMainVolume, 0));
    rec.data.clear();
    for (WAVEHDR& h : b.headers) {
        // Filling with ones makes sure that the zeros found later were written by this recording.
        // The header's distance from the first one gives the index of its memory.
        std::fill(b.memory[&h - b.headers.data()].begin(), b.memory[&h - b.headers.data()].end(), 1);
        // The headers are still prepared and the device still started, so queueing them again is
        // enough to go on recording.
        ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), MMSYSERR_NOERROR);
    }
    Advance(1000 * kMs);
    ASSERT_EQ(rec.data.size(), 4u);
    const std::vector<std::int16_t> quiet = b.Joined();
    ASSERT_EQ(quiet.size(), 44100u);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](std::int16_t s) { return s == 0; }));

    EXPECT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    for (WAVEHDR& h : b.headers)
        EXPECT_EQ(waveInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.closes, 1);
    // The first close ended the handle, so a second one has to be refused.
    EXPECT_EQ(waveInClose(in), MMSYSERR_INVALHANDLE);
}

TEST_F(WaveTest, StereoRecordingCarriesEachChannelsToneThroughAnEvent) {
    // VALLEY 5 is stereo: 600 Hz left, 900 Hz right on the stereo matrix.
    ASSERT_TRUE(TuneStation("VALLEY 5", 0x20));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX f = Pcm(2, 48000);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, 0, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT), MMSYSERR_NOERROR);
    // The event resets itself when a wait succeeds. Taking the open's signal here keeps it from
    // being mistaken for the buffer's signal later.
    ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0); // the open
    // Samples are interleaved, so one second of stereo needs twice 48000 of them.
    Buffers b(1, 2 * 48000);
    ASSERT_EQ(waveInPrepareHeader(in, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    Advance(1000 * kMs);
    ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    std::vector<std::int16_t> left, right;
    // Even positions are left and odd ones right. At two crossings a cycle, 600 Hz gives 1200 and
    // 900 Hz gives 1800, so swapped channels would fail.
    for (std::size_t i = 0; i < b.memory[0].size(); i += 2) {
        left.push_back(b.memory[0][i]);
        right.push_back(b.memory[0][i + 1]);
    }
    EXPECT_NEAR(ZeroCrossings(left), 1200, 3);
    EXPECT_NEAR(ZeroCrossings(right), 1800, 3);
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    CloseHandle(event);
}

// Filled by the window procedure, which gets no pointer to the test, and cleared before the device
// is opened.
std::vector<std::pair<UINT, LPARAM>> g_windowMessages;

LRESULT CALLBACK WaveWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The wave-out and wave-in messages have consecutive numbers, so one range check catches all
    // six.
    if (msg >= MM_WOM_OPEN && msg <= MM_WIM_DATA) {
        g_windowMessages.emplace_back(msg, lParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(WaveTest, AWindowGetsTheDataMessages) {
    ASSERT_TRUE(TuneStation("METRO 3"));
    WNDCLASSA wc{};
    wc.lpfnWndProc = &WaveWindowProc;
    wc.lpszClassName = "MmWaveWindow";
    // Once a process: the class stays registered for the tests that run after this one.
    static const ATOM registered = RegisterClassA(&wc);
    ASSERT_NE(registered, 0);
    g_windowMessages.clear();
    HWND window = CreateWindowExA(0, "MmWaveWindow", "wave", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    WAVEFORMATEX f = Pcm(1, 11025);
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW),
              MMSYSERR_NOERROR);
    // 1103 samples at 11025 Hz last just over 100 ms, so both buffers are full after about 200 ms
    // and the 250 ms below are enough.
    Buffers b(2, 1103);
    for (WAVEHDR& h : b.headers) {
        ASSERT_EQ(waveInPrepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    Advance(250 * kMs);
    ASSERT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    MSG msg;
    // Draining the queue after the close lets the list take in MM_WIM_CLOSE too.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    // Data messages carry the header's address in lParam; open and close carry 0. The comparison
    // also fixes the order.
    const std::vector<std::pair<UINT, LPARAM>> expected{{MM_WIM_OPEN, 0},
                                                        {MM_WIM_DATA, reinterpret_cast<LPARAM>(&b.headers[0])},
                                                        {MM_WIM_DATA, reinterpret_cast<LPARAM>(&b.headers[1])},
                                                        {MM_WIM_CLOSE, 0}};
    EXPECT_EQ(g_windowMessages, expected);
    EXPECT_NEAR(ZeroCrossings(b.Joined()), 200, 3); // 0.2 s of 500 Hz
    DestroyWindow(window);
}

TEST_F(WaveTest, StopGivesBackThePartBufferAndResetTheRest) {
    ASSERT_TRUE(TuneStation("METRO 3"));
    WAVEFORMATEX f = Pcm(1, 8000, 8);
    Recorder rec;
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&RecordProc),
                         reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers b(3, 4000); // 8000 bytes: one second of 8-bit mono each
    for (WAVEHDR& h : b.headers) {
        // A header has to be prepared before it can be queued; the refused call leaves it usable
        // for the two steps that follow.
        ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), WAVERR_UNPREPARED);
        ASSERT_EQ(waveInPrepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInAddBuffer(in, &b.headers[0], sizeof(WAVEHDR)), MMSYSERR_INVALPARAM); // already queued
    EXPECT_EQ(waveInUnprepareHeader(in, &b.headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // At 8000 bytes a second, 1250 ms give 10000 bytes: 8000 fill the first buffer and 2000 go
    // into the second, which the stop hands back part filled.
    Advance(1250 * kMs);
    ASSERT_EQ(waveInStop(in), MMSYSERR_NOERROR);
    ASSERT_EQ(rec.data.size(), 2u);
    EXPECT_EQ(b.headers[0].dwBytesRecorded, 8000u);
    EXPECT_EQ(b.headers[1].dwBytesRecorded, 2000u);
    // 8-bit samples sit around 128.
    const auto* bytes = reinterpret_cast<const unsigned char*>(b.memory[0].data());
    int low = 255, high = 0;
    for (int i = 0; i < 8000; ++i) {
        low = std::min<int>(low, bytes[i]);
        high = std::max<int>(high, bytes[i]);
    }
    EXPECT_LT(low, 120);
    EXPECT_GT(high, 136);
    // The stop left the third buffer queued, and a device with queued buffers refuses to close.
    // The reset returns it as done with nothing recorded, after which the close succeeds.
    EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(rec.data.size(), 3u);
    EXPECT_EQ(b.headers[2].dwBytesRecorded, 0u);
    EXPECT_TRUE(b.headers[2].dwFlags & WHDR_DONE);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

TEST_F(WaveTest, BadOpensGiveTheirCodes) {
    HWAVEIN in = nullptr;
    WAVEFORMATEX f = Pcm(1, 44100);
    WAVEFORMATEX wrongAlign = f;
    // Mono with 16 bits has 2 bytes a frame, so 4 contradicts the other fields.
    wrongAlign.nBlockAlign = 4;
    WAVEFORMATEX notPcm = f;
    notPcm.wFormatTag = 2;
    WAVEFORMATEX threeChannels = Pcm(3, 44100);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &wrongAlign, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &notPcm, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &threeChannels, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // With one device the valid id is 0, so 1 is out of range.
    EXPECT_EQ(waveInOpen(&in, 1, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    // A query asks whether the format would be accepted and opens nothing, so it needs no place
    // for a handle.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    // Asking for a function callback without giving a function is refused.
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInStart(reinterpret_cast<HWAVEIN>(0x99)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(in, nullptr);
}

struct Player {
    std::atomic<int> done{0};
};

// Counts finished buffers and ignores the open and close messages. The instance value is the
// address of a Player, which must outlive the device.
void CALLBACK PlayProc(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg == WOM_DONE)
        ++reinterpret_cast<Player*>(instance)->done;
}

TEST_F(WaveTest, WaveOutPlaysAtItsPaceAndFeedsTheWaveOutLine) {
    WAVEFORMATEX f = Pcm(1, 22050);
    Player player;
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&PlayProc),
                          reinterpret_cast<DWORD_PTR>(&player), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers b(2, 11025); // half a second each
    for (std::size_t i = 0; i < 11025; ++i) {
        // The two peaks differ so that the line's level tells which buffer is playing: 10000 * 9 /
        // 16 is 5625 and 4000 * 9 / 16 is 2250.
        b.memory[0][i] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 440 * i / 22050.0));
        b.memory[1][i] = static_cast<std::int16_t>(4000 * std::sin(2 * M_PI * 440 * i / 22050.0));
    }
    EXPECT_EQ(telvio::testing::SoundSourceLevel("Wave Out"), 0);
    for (WAVEHDR& h : b.headers) {
        ASSERT_EQ(waveOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, &h, sizeof h), MMSYSERR_NOERROR);
    }
    // At the mixer's default volumes (three quarters, twice).
    EXPECT_NEAR(telvio::testing::SoundSourceLevel("Wave Out"), 10000 * 9 / 16, 2);
    // 11025 samples at 22050 Hz last 500 ms, so the first buffer is still playing at 499 ms and is
    // done one millisecond later.
    Advance(499 * kMs);
    EXPECT_EQ(player.done, 0);
    Advance(1 * kMs);
    EXPECT_EQ(player.done, 1);
    EXPECT_NEAR(telvio::testing::SoundSourceLevel("Wave Out"), 4000 * 9 / 16, 2);
    // A pause holds the rest of the second buffer.
    Advance(200 * kMs);
    ASSERT_EQ(waveOutPause(out), MMSYSERR_NOERROR);
    MMTIME t{TIME_MS, {}};
    ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
    // 500 ms of the first buffer and 200 ms of the second have been played.
    EXPECT_EQ(t.u.ms, 700u);
    Advance(1000 * kMs);
    EXPECT_EQ(player.done, 1);
    ASSERT_EQ(waveOutRestart(out), MMSYSERR_NOERROR);
    // 300 ms of the second buffer were left at the pause, so it ends at 299 + 1 ms after the
    // restart. The final position of 1000 ms shows that the paused second is not counted.
    Advance(299 * kMs);
    EXPECT_EQ(player.done, 1);
    Advance(1 * kMs);
    EXPECT_EQ(player.done, 2);
    EXPECT_EQ(telvio::testing::SoundSourceLevel("Wave Out"), 0);
    ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.ms, 1000u);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
}

// Two recordings at once, each refilled by a thread of its own that waits for its event: the module's thread
// and the test's threads meet over the devices.
TEST_F(WaveTest, RecordingsRefilledFromTheirOwnThreads) {
    ASSERT_TRUE(TuneStation("METRO 3"));
    constexpr int kRounds = 20;
    struct Run {
        HWAVEIN in = nullptr;
        HANDLE event = nullptr;
        // 441 samples at 44100 Hz are 10 ms, or 882 bytes, so each clock step below fills one
        // buffer per recording.
        Buffers buffers{2, 441};
        std::atomic<int> filled{0};
        std::thread worker;
    };
    Run runs[2];
    WAVEFORMATEX f = Pcm(1, 44100);
    for (Run& r : runs) {
        r.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_EQ(waveInOpen(&r.in, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(r.event), 0, CALLBACK_EVENT),
                  MMSYSERR_NOERROR);
        for (WAVEHDR& h : r.buffers.headers) {
            ASSERT_EQ(waveInPrepareHeader(r.in, &h, sizeof h), MMSYSERR_NOERROR);
            ASSERT_EQ(waveInAddBuffer(r.in, &h, sizeof h), MMSYSERR_NOERROR);
        }
        // The worker holds a reference to its Run, so the array must stay in place until the
        // thread is joined.
        r.worker = std::thread([&r] {
            while (r.filled < kRounds) {
                // The open signals this event too, and one signal can stand for several buffers,
                // so a wake-up says nothing about which header is ready and both are looked at.
                // The time limit lets a stalled worker end, so the join below cannot wait forever.
                if (WaitForSingleObject(r.event, 5000) != WAIT_OBJECT_0)
                    return;
                for (WAVEHDR& h : r.buffers.headers) {
                    // The module's thread may be handing this header back meanwhile: its flags are read whole.
                    const DWORD flags = std::atomic_ref<DWORD>(h.dwFlags).load(std::memory_order_acquire);
                    if ((flags & WHDR_DONE) && !(flags & WHDR_INQUEUE) && h.dwBytesRecorded == 882) {
                        ++r.filled;
                        // Cleared before queueing: once the header is queued, the device may write
                        // a new count that a later reset to 0 would wipe out.
                        h.dwBytesRecorded = 0;
                        waveInAddBuffer(r.in, &h, sizeof h);
                    }
                }
            }
        });
        ASSERT_EQ(waveInStart(r.in), MMSYSERR_NOERROR);
    }
    // Ten milliseconds a step, letting the workers requeue between steps.
    for (int step = 0; step < 200 && (runs[0].filled < kRounds || runs[1].filled < kRounds); ++step) {
        Advance(10 * kMs);
        // Each step should bring one buffer per recording, so the total to wait for is 2 after the
        // first step and 4 after the second. The wait is in real time and gives up after 200
        // sleeps, so a late worker slows the test but does not hang it.
        for (int spin = 0; spin < 200 && (runs[0].filled + runs[1].filled) < 2 * (step + 1) &&
                           (runs[0].filled < kRounds || runs[1].filled < kRounds);
             ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (Run& r : runs) {
        // Wakes a worker that may still be waiting. The join comes before the reset and the closes
        // because the worker uses both handles.
        SetEvent(r.event);
        r.worker.join();
        // One pass over the headers can count two buffers, so a worker at 19 may finish with 21.
        EXPECT_GE(r.filled, kRounds);
        // Buffers queued again by the worker are still with the device, and the close would be
        // refused until the reset returns them.
        EXPECT_EQ(waveInReset(r.in), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInClose(r.in), MMSYSERR_NOERROR);
        CloseHandle(r.event);
    }
}

} // namespace
