// Wave-in and wave-out devices (device 0, also reached as the wave mapper) over the sound card. A device works
// through its queue of buffers in the simulator's time: a wave-in buffer is done when the time to record it has
// passed, filled with what the recording destination records over that time; a wave-out buffer when the time to
// play it has passed, its level reaching the mixer's wave-out line while it plays.
#include "mm_internal.h"

#include "sim/sound/SoundCard.h"
#include "sim/sound/SpeakerOutput.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "win32/sync.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace telvio::mm {

namespace {

// Opens wave devices and runs their buffer queues against the simulator's clock. Queue puts a
// buffer at the back, Schedule plans one event for the end of the head buffer, and Complete takes
// that buffer off, marks it done, plans the next and tells the application. Times come from a
// run's origin plus a frame count, not from when events happen to run, so delays don't add up. A
// device's lock guards its queue and run state; callbacks and cancelling happen after it is
// released. Stopping a run bumps a generation number, which turns completions of the old run into
// nothing.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr const char* kProductName = "Simulated Sound Card";

// Handle, format and callback are set in Open and read without the lock afterwards; the members
// after the lock change under it. Shared pointers keep a device alive while a call is still using
// it, even after Close has taken it out of the table.
struct Device {
    bool input = false;
    std::uintptr_t handle = 0;
    WAVEFORMATEX format{};
    DWORD callbackKind = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;

    std::mutex lock;
    std::deque<WAVEHDR*> queue;
    bool running = false;           // wave in: started; wave out: not paused
    std::int64_t originNs = 0;      // time of frame 0 of the current run
    std::uint64_t originSample = 0; // the card's sample index of frame 0
    std::uint64_t headStart = 0;    // frame of the run where the head buffer starts
    std::uint64_t position = 0;     // frames recorded or played before the current run
    // 0 means that no completion is planned, which Schedule relies on.
    sim::Scheduler::TimerId timer = 0;
    std::uint64_t generation = 0;   // bumped whenever pending completions must not run
    std::uint64_t pausedInHead = 0; // wave out: frames of the head buffer played before a pause

    std::uint32_t Rate() const { return format.nSamplesPerSec; }
    // Rounds down to whole frames: 10 bytes at 4 bytes a frame are 2 frames, and the rest is not
    // counted.
    std::uint64_t Frames(const WAVEHDR* h) const { return h->dwBufferLength / format.nBlockAlign; }
};

// Guards the table and the handle counter. It is not held together with a device's own lock, so
// the two have no order to keep.
std::mutex g_lock;
std::map<std::uintptr_t, std::shared_ptr<Device>> g_devices;
std::uintptr_t g_nextHandle = 0x57A0;

sim::SoundCard* Card() {
    return sim::SoundCard::Current();
}

bool CardPresent() {
    sim::SoundCard* card = Card();
    return card && card->Present();
}

std::shared_ptr<Device> Find(const void* handle, bool input) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_devices.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_devices.end() || it->second->input != input)
        return nullptr;
    return it->second;
}

std::int64_t Now() {
    return sim::Scheduler::Now();
}

// Rounds down, and counts a time before the origin as 0. The product needs 128 bits: at 96000
// frames a second, a signed 64-bit one would overflow after about 27 hours.
std::uint64_t FramesSince(const Device& d, std::int64_t ns) {
    const std::int64_t elapsed = std::max<std::int64_t>(0, ns - d.originNs);
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(elapsed) * d.Rate() / kSecond);
}

std::int64_t TimeOfFrame(const Device& d, std::uint64_t frame) {
    // Rounded up, so that the frame is wholly in the past when the event runs.
    const auto num = static_cast<unsigned __int128>(frame) * kSecond + d.Rate() - 1;
    // At 44100 Hz frame 1 lies at 22675.7 ns and is given as 22676; FramesSince then returns 1,
    // where 22675 would return 0.
    return d.originNs + static_cast<std::int64_t>(num / d.Rate());
}

MMRESULT CheckFormat(const WAVEFORMATEX* f) {
    if (!f)
        return MMSYSERR_INVALPARAM;
    // The derived fields must agree with the others: 16-bit stereo at 44100 Hz needs a block of 4
    // bytes and 176400 bytes a second.
    if (f->wFormatTag != WAVE_FORMAT_PCM || (f->nChannels != 1 && f->nChannels != 2) ||
        (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nSamplesPerSec < 4000 || f->nSamplesPerSec > 96000 ||
        f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8 ||
        f->nAvgBytesPerSec != f->nSamplesPerSec * f->nBlockAlign)
        return WAVERR_BADFORMAT;
    return MMSYSERR_NOERROR;
}

// Must be called without the device's lock, because a callback function runs right here and may
// queue the next buffer, which takes that lock. The header is null for the open and close
// messages.
void Deliver(const Device& d, UINT message, WAVEHDR* header) {
    switch (d.callbackKind) {
    case CALLBACK_FUNCTION:
        reinterpret_cast<LPWAVECALLBACK>(d.callback)(reinterpret_cast<HANDLE>(d.handle), message, d.instance,
                                                     reinterpret_cast<DWORD_PTR>(header), 0);
        break;
    case CALLBACK_EVENT:
        SetEvent(reinterpret_cast<HANDLE>(d.callback));
        break;
    case CALLBACK_WINDOW:
        PostMessageA(reinterpret_cast<HWND>(d.callback), message, static_cast<WPARAM>(d.handle),
                     reinterpret_cast<LPARAM>(header));
        break;
    default:
        break;
    }
}

int Peak(const Device& d, const WAVEHDR* h) {
    int peak = 0;
    const std::size_t bytes = h->dwBufferLength - h->dwBufferLength % d.format.nBlockAlign;
    if (d.format.wBitsPerSample == 16) {
        for (std::size_t i = 0; i + 1 < bytes; i += 2) {
            std::int16_t s;
            std::memcpy(&s, h->lpData + i, sizeof s);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
    } else {
        // 8-bit samples are unsigned around 128, so 0 counts as the loudest negative value and 128
        // as silence.
        for (std::size_t i = 0; i < bytes; ++i)
            peak = std::max(peak, std::abs((static_cast<unsigned char>(h->lpData[i]) - 128) * 256));
    }
    // The lowest sample, -32768, has the magnitude 32768, one above the 16-bit maximum.
    return std::min(peak, 32767);
}

// A wave-out buffer starts to play: its samples go to the machine's speakers when sound is played at all.
void Play(const Device& d, const WAVEHDR* h) {
    sim::SpeakerOutput* speakers = sim::SpeakerOutput::Get();
    if (!speakers || !h || !h->lpData || d.format.nBlockAlign == 0)
        return;
    const int channels = d.format.nChannels;
    const std::size_t frames = h->dwBufferLength / d.format.nBlockAlign;
    std::vector<std::int16_t> samples(frames * static_cast<std::size_t>(channels));
    if (d.format.wBitsPerSample == 16) {
        std::memcpy(samples.data(), h->lpData, samples.size() * sizeof(std::int16_t));
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((static_cast<unsigned char>(h->lpData[i]) - 128) * 256);
    }
    speakers->QueueWaveOut(samples.data(), frames, channels, d.Rate());
}

// Records frames [from, from + count) of the current run into the header's data at byte offset 0.
void Record(const Device& d, WAVEHDR* h, std::uint64_t from, std::uint64_t count) {
    const int channels = d.format.nChannels;
    // Starts out as zeros, so without a card the buffer is filled with silence instead of old
    // data.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
    // The card is asked by its own running sample index, so consecutive buffers join without a gap
    // or an overlap.
    if (sim::SoundCard* card = Card())
        card->RenderRecording(d.originSample + from, d.Rate(), channels, samples.data(),
                              static_cast<std::size_t>(count));
    if (d.format.wBitsPerSample == 16) {
        std::memcpy(h->lpData, samples.data(), samples.size() * sizeof(std::int16_t));
    } else {
        // The reverse of the widening in Play: the high byte moves up by 128, so -32768 gives 0, 0
        // gives 128 and 32767 gives 255.
        for (std::size_t i = 0; i < samples.size(); ++i)
            h->lpData[i] = static_cast<char>(static_cast<unsigned char>((samples[i] >> 8) + 128));
    }
    h->dwBytesRecorded = static_cast<DWORD>(count * d.format.nBlockAlign);
}

// Lock held: the buffer goes back done. An application may watch the flags from a thread of its own, as it
// does without a callback: they change in one store, after what the buffer holds.
void MarkDone(WAVEHDR* h) {
    // WHDR_PREPARED is kept, so the application may queue the buffer again without preparing it
    // anew.
    std::atomic_ref<DWORD> flags(h->dwFlags);
    flags.store((flags.load(std::memory_order_relaxed) & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release);
}

void Schedule(const std::shared_ptr<Device>& d);

// The head buffer's time is up.
void Complete(const std::weak_ptr<Device>& weak, std::uint64_t generation) {
    // The event holds a weak pointer, so a planned completion doesn't keep a closed device alive.
    std::shared_ptr<Device> d = weak.lock();
    if (!d)
        return;
    WAVEHDR* done = nullptr;
    int nextPeak = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        // A halt may come between the event starting and this lock; the changed generation shows
        // that the head is no longer this event's business.
        if (generation != d->generation || !d->running || d->queue.empty())
            return;
        // Cleared before Schedule is called below, which plans nothing while an event is recorded.
        d->timer = 0;
        done = d->queue.front();
        d->queue.pop_front();
        const std::uint64_t frames = d->Frames(done);
        // Recorded before MarkDone, since the application may read the data once the flag is set.
        if (d->input)
            Record(*d, done, d->headStart, frames);
        d->headStart += frames;
        MarkDone(done);
        // Output goes straight on to the next buffer; with none left, the peak stays 0 and the
        // mixer's level falls.
        if (!d->input && !d->queue.empty()) {
            nextPeak = Peak(*d, d->queue.front());
            Play(*d, d->queue.front());
        }
        Schedule(d);
    }
    if (!d->input) {
        if (sim::SoundCard* card = Card())
            card->SetWaveOutPeak(nextPeak);
    }
    // The application hears last, with the next event already planned and the lock free, so its
    // callback may queue more.
    Deliver(*d, d->input ? WIM_DATA : WOM_DONE, done);
}

// Lock held: plans the completion of the head buffer.
void Schedule(const std::shared_ptr<Device>& d) {
    // One event at a time covers the head buffer; buffers behind it wait for Complete.
    if (!d->running || d->queue.empty() || d->timer != 0)
        return;
    // With the head at frame 4410 and 4410 frames long at 44100 Hz, it is due 200 ms after the
    // origin.
    const std::int64_t due = TimeOfFrame(*d, d->headStart + d->Frames(d->queue.front()));
    std::weak_ptr<Device> weak = d;
    const std::uint64_t generation = d->generation;
    d->timer = ModuleScheduler().At(due, [weak, generation] { Complete(weak, generation); });
}

// Lock held: stops the run, keeping the position; a completion already under way finds its generation gone.
// The caller cancels the returned event after letting go of the lock: cancelling waits for a running
// completion, which may be waiting for that lock.
sim::Scheduler::TimerId Halt(Device& d) {
    ++d.generation;
    const sim::Scheduler::TimerId timer = d.timer;
    d.timer = 0;
    return timer;
}

void CancelEvent(sim::Scheduler::TimerId timer) {
    if (timer != 0)
        ModuleScheduler().Cancel(timer);
}

// Lock held: every queued buffer is given back (done, empty); returns them in order.
std::vector<WAVEHDR*> TakeAll(Device& d) {
    std::vector<WAVEHDR*> all(d.queue.begin(), d.queue.end());
    d.queue.clear();
    for (WAVEHDR* h : all)
        MarkDone(h);
    return all;
}

// Checks go from device to format to callback. Input opens stopped, output running; either way the
// device is in the table before the open message goes out, so a callback can use the handle it is
// given.
MMRESULT Open(bool input, std::uintptr_t* out, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
    if (!CardPresent() || (id != 0 && id != WAVE_MAPPER))
        return MMSYSERR_BADDEVICEID;
    const MMRESULT f = CheckFormat(format);
    if (f != MMSYSERR_NOERROR)
        return f;
    // A query ends here with nothing created, so it needs neither a place for the handle nor a
    // valid callback.
    if (flags & WAVE_FORMAT_QUERY)
        return MMSYSERR_NOERROR;
    if (!out)
        return MMSYSERR_INVALPARAM;
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && kind != CALLBACK_EVENT && kind != CALLBACK_WINDOW)
        return MMSYSERR_INVALFLAG;
    if ((kind != CALLBACK_NULL && callback == 0) ||
        (kind == CALLBACK_WINDOW && !IsWindow(reinterpret_cast<HWND>(callback))))
        return MMSYSERR_INVALPARAM;
    auto d = std::make_shared<Device>();
    d->input = input;
    d->format = *format;
    d->format.cbSize = 0;
    d->callbackKind = kind;
    d->callback = callback;
    d->instance = instance;
    // Output plays as soon as it is written; input waits for its start.
    d->running = !input;
    d->originNs = Now();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        d->handle = g_nextHandle;
        g_nextHandle += 4;
        g_devices.emplace(d->handle, d);
    }
    *out = d->handle;
    Deliver(*d, input ? WIM_OPEN : WOM_OPEN, nullptr);
    return MMSYSERR_NOERROR;
}

// Refuses while buffers are queued; the application has to reset or let them finish first. The
// close message goes last, when the handle no longer works.
MMRESULT Close(const void* handle, bool input) {
    std::shared_ptr<Device> d = Find(handle, input);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    telvio::sim::Scheduler::TimerId stale = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->queue.empty())
            return WAVERR_STILLPLAYING;
        stale = Halt(*d);
        d->running = false;
    }
    CancelEvent(stale);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_devices.erase(d->handle);
    }
    Deliver(*d, input ? WIM_CLOSE : WOM_CLOSE, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(const void* handle, bool input, WAVEHDR* h, UINT cb) {
    std::shared_ptr<Device> d = Find(handle, input);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!h || cb < sizeof(WAVEHDR) || !h->lpData)
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(d->lock);
    h->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(const void* handle, bool input, WAVEHDR* h, UINT cb) {
    std::shared_ptr<Device> d = Find(handle, input);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!h || cb < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(d->lock);
    // The queue still holds a pointer to this header, so it can't be released yet.
    if (h->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    h->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Queue(const void* handle, bool input, WAVEHDR* h, UINT cb) {
    std::shared_ptr<Device> d = Find(handle, input);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!h || cb < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(d->lock);
    if (!(h->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    // A header in the queue twice would be completed twice, and one shorter than a frame would
    // take no time at all.
    if ((h->dwFlags & WHDR_INQUEUE) || h->dwBufferLength < d->format.nBlockAlign)
        return MMSYSERR_INVALPARAM;
    // The old DONE flag goes as INQUEUE comes, so a program watching the flags doesn't take the
    // last round for this one.
    h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (input)
        h->dwBytesRecorded = 0;
    const bool first = d->queue.empty();
    d->queue.push_back(h);
    if (first && d->running) {
        if (input) {
            // A recording that ran out of buffers lost what came meanwhile; it goes on from now.
            d->headStart = std::max(d->headStart, FramesSince(*d, Now()));
        } else {
            // Output that ran dry starts again now.
            d->position += d->headStart;
            d->originNs = Now();
            d->headStart = 0;
            if (sim::SoundCard* card = Card())
                card->SetWaveOutPeak(Peak(*d, h));
            Play(*d, h);
        }
    }
    // Does nothing when an earlier buffer is already timed or the device is stopped; starting it
    // plans the event then.
    Schedule(d);
    return MMSYSERR_NOERROR;
}

MMRESULT Position(const void* handle, bool input, MMTIME* t, UINT cb) {
    std::shared_ptr<Device> d = Find(handle, input);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (!t || cb < sizeof(MMTIME))
        return MMSYSERR_INVALPARAM;
    std::uint64_t frames;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        frames = d->position;
        if (d->running) {
            // Output can't have played more than it was given: with 1000 frames done and 500
            // queued, the count stops at 1500 however much time passes. Input counts time from its
            // start, buffers or not.
            std::uint64_t limit = d->headStart;
            for (const WAVEHDR* h : d->queue)
                limit += d->Frames(h);
            frames += input ? FramesSince(*d, Now()) : std::min(FramesSince(*d, Now()), limit);
        } else {
            frames += d->headStart + d->pausedInHead;
        }
    }
    switch (t->wType) {
    case TIME_SAMPLES:
        t->u.sample = static_cast<DWORD>(frames);
        break;
    case TIME_MS:
        t->u.ms = static_cast<DWORD>(frames * 1000 / d->Rate());
        break;
    default:
        // A time format that isn't served is answered in bytes, and wType is changed to say so.
        t->wType = TIME_BYTES;
        t->u.cb = static_cast<DWORD>(frames * d->format.nBlockAlign);
        break;
    }
    return MMSYSERR_NOERROR;
}

// id may be a device number or an open handle of the same direction; the handle is tried first.
MMRESULT Caps(UINT_PTR id, bool input, void* out, UINT cb, std::size_t size) {
    if (!out || cb == 0)
        return MMSYSERR_INVALPARAM;
    const bool handle = Find(reinterpret_cast<const void*>(id), input) != nullptr;
    if (!handle && (!CardPresent() || (id != 0 && id != WAVE_MAPPER)))
        return MMSYSERR_BADDEVICEID;
    // One structure serves both directions: WAVEINCAPSA has the same leading fields, and size
    // stops the copy before the part that output alone has.
    WAVEOUTCAPSA caps{};
    caps.wMid = 0x7E1A;
    caps.wPid = input ? 0x0103 : 0x0102;
    caps.vDriverVersion = 0x0100;
    std::snprintf(caps.szPname, sizeof caps.szPname, "%s", kProductName);
    caps.dwFormats = 0x000FFFFF; // 11.025, 22.05, 44.1 and 96 kHz; 8 and 16 bits; mono and stereo
    caps.wChannels = 2;
    std::memcpy(out, &caps, std::min<std::size_t>(cb, size));
    return MMSYSERR_NOERROR;
}

} // namespace

bool IsOpenWaveHandle(const void* handle, bool input) {
    return Find(handle, input) != nullptr;
}

} // namespace telvio::mm

using namespace telvio::mm;

UINT waveInGetNumDevs() {
    return CardPresent() ? 1 : 0;
}

UINT waveOutGetNumDevs() {
    return CardPresent() ? 1 : 0;
}

MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
    return Caps(uDeviceID, true, pwic, cbwic, sizeof(WAVEINCAPSA));
}

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, WAVEOUTCAPSA* pwoc, UINT cbwoc) {
    return Caps(uDeviceID, false, pwoc, cbwoc, sizeof(WAVEOUTCAPSA));
}

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    std::uintptr_t h = 0;
    // A failed open leaves a null handle, while a format query leaves the caller's variable alone.
    if (phwi && !(fdwOpen & WAVE_FORMAT_QUERY))
        *phwi = nullptr;
    // Passing null on lets Open refuse a missing handle pointer, but still answer a query without
    // one.
    const MMRESULT r = Open(true, phwi ? &h : nullptr, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
    if (r == MMSYSERR_NOERROR && phwi && h)
        *phwi = reinterpret_cast<HWAVEIN>(h);
    return r;
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen) {
    std::uintptr_t h = 0;
    if (phwo && !(fdwOpen & WAVE_FORMAT_QUERY))
        *phwo = nullptr;
    const MMRESULT r = Open(false, phwo ? &h : nullptr, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
    if (r == MMSYSERR_NOERROR && phwo && h)
        *phwo = reinterpret_cast<HWAVEOUT>(h);
    return r;
}

MMRESULT waveInClose(HWAVEIN hwi) {
    return Close(hwi, true);
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    return Close(hwo, false);
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return Prepare(hwi, true, pwh, cbwh);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return Prepare(hwo, false, pwh, cbwh);
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return Unprepare(hwi, true, pwh, cbwh);
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return Unprepare(hwo, false, pwh, cbwh);
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
    return Queue(hwi, true, pwh, cbwh);
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return Queue(hwo, false, pwh, cbwh);
}

MMRESULT waveInStart(HWAVEIN hwi) {
    std::shared_ptr<Device> d = Find(hwi, true);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> guard(d->lock);
    if (d->running)
        return MMSYSERR_NOERROR;
    d->running = true;
    d->originNs = Now();
    // The run is tied to a sample count from simulator time 0: a start at 2 s with 8000 Hz records
    // from sample 16000.
    d->originSample = static_cast<std::uint64_t>(static_cast<unsigned __int128>(d->originNs) * d->Rate() / kSecond);
    d->headStart = 0;
    Schedule(d);
    return MMSYSERR_NOERROR;
}

// Gives back at most the buffer being filled; the others stay queued for the next start.
MMRESULT waveInStop(HWAVEIN hwi) {
    std::shared_ptr<Device> d = Find(hwi, true);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    WAVEHDR* partial = nullptr;
    telvio::sim::Scheduler::TimerId stale = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->running)
            return MMSYSERR_NOERROR;
        stale = Halt(*d);
        // The buffer being filled comes back with what it holds so far.
        const std::uint64_t now = FramesSince(*d, Now());
        if (!d->queue.empty() && now > d->headStart) {
            partial = d->queue.front();
            d->queue.pop_front();
            // With the head at frame 4410, the clock at 6000 and room for 4410, 1590 frames are
            // recorded. The limit matters when the head's completion was due but hadn't run.
            const std::uint64_t frames = std::min(now - d->headStart, d->Frames(partial));
            Record(*d, partial, d->headStart, frames);
            d->headStart += frames;
            MarkDone(partial);
        }
        // Moved into position so that the next run can count its frames from 0 again.
        d->position += d->headStart;
        d->headStart = 0;
        d->running = false;
    }
    CancelEvent(stale);
    if (partial)
        Deliver(*d, WIM_DATA, partial);
    return MMSYSERR_NOERROR;
}

// Buffers come back in order with 0 bytes recorded, as Queue set them, and the position starts
// over; the device stays stopped until waveInStart.
MMRESULT waveInReset(HWAVEIN hwi) {
    std::shared_ptr<Device> d = Find(hwi, true);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::vector<WAVEHDR*> back;
    telvio::sim::Scheduler::TimerId stale = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        stale = Halt(*d);
        d->running = false;
        d->position = 0;
        d->headStart = 0;
        back = TakeAll(*d);
    }
    CancelEvent(stale);
    for (WAVEHDR* h : back)
        Deliver(*d, WIM_DATA, h);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt) {
    return Position(hwi, true, pmmt, cbmmt);
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
    std::shared_ptr<Device> d = Find(hwo, false);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    telvio::sim::Scheduler::TimerId stale = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->running)
            return MMSYSERR_NOERROR;
        stale = Halt(*d);
        // What of the head buffer has played stays played; the rest follows on restart.
        const std::uint64_t head = d->queue.empty() ? 0 : d->Frames(d->queue.front());
        const std::uint64_t played = std::min(FramesSince(*d, Now()), d->headStart + head);
        d->position += d->headStart;
        // With the head at 1000, 500 frames long, and the clock at 1200, position has grown by
        // 1000 and 200 frames are kept here. The inner min keeps the difference from going below
        // 0.
        d->pausedInHead = played - std::min(played, d->headStart);
        d->headStart = 0;
        d->running = false;
    }
    CancelEvent(stale);
    if (telvio::sim::SoundCard* card = Card())
        card->SetWaveOutPeak(0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
    std::shared_ptr<Device> d = Find(hwo, false);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    int peak = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (d->running)
            return MMSYSERR_NOERROR;
        d->running = true;
        // The run goes on as if the played part of the head had just been played.
        d->originNs =
            Now() - static_cast<std::int64_t>(static_cast<unsigned __int128>(d->pausedInHead) * kSecond / d->Rate());
        // With 200 frames already played at 8000 Hz the origin lies 25 ms back, so the head is due
        // that much earlier and the reported position goes on without a jump.
        d->headStart = 0;
        d->pausedInHead = 0;
        if (!d->queue.empty())
            peak = Peak(*d, d->queue.front());
        Schedule(d);
    }
    if (telvio::sim::SoundCard* card = Card())
        card->SetWaveOutPeak(peak);
    return MMSYSERR_NOERROR;
}

// Unlike waveInReset this leaves the device running, even if it was paused, so the next write
// plays at once.
MMRESULT waveOutReset(HWAVEOUT hwo) {
    std::shared_ptr<Device> d = Find(hwo, false);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    std::vector<WAVEHDR*> back;
    telvio::sim::Scheduler::TimerId stale = 0;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        stale = Halt(*d);
        back = TakeAll(*d);
        d->position = 0;
        d->headStart = 0;
        d->pausedInHead = 0;
        d->running = true;
        d->originNs = Now();
    }
    CancelEvent(stale);
    if (telvio::sim::SoundCard* card = Card())
        card->SetWaveOutPeak(0);
    for (WAVEHDR* h : back)
        Deliver(*d, WOM_DONE, h);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
    return Position(hwo, false, pmmt, cbmmt);
}
