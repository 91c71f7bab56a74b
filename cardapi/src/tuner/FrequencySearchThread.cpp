/*
 * Searches a band for channels on a thread of its own: it tunes a frequency, follows the AFC
 * answer towards the centre and reports each attempt to a user callback. VTSearchNextTVTChannel
 * stops a running search, sets start, callback and granularity, then sets state 1, which signals
 * ScanEvent. Run wakes and calls Search, which hands one table slot at a time to SearchSlot. The
 * state is the switch between both sides: the setters refuse to change anything while it is 1.
 * lock_ guards these changes, and idleEvent_ tells a waiting caller that Search has been left.
 */
#include "FrequencySearchThread.h"

#include "ChannelTable.h"
#include "Tuner.h"

#include "../WindowHandle.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kPlace = "CVTFrequencySearchThread";
constexpr const char* kPlaceLine = "CVTFrequencySearchThread\n";
// Frequencies count in steps of 100 Hz, so 10000 of them make one megahertz.
constexpr DWORD kOneMegahertz = 10000;
// A step of more than 4 MHz would pass over a whole slot's capture range.
constexpr DWORD kMaxGranularity = 64;
// A new search waits this long for the slot in progress (a slot takes at most 66 attempts of 500 ms).
constexpr DWORD kSlotWait = 60000;

void Trace(const char* message, const char* place = kPlace) {
    VTDebugLog(VTLOG_TRACE, message, place);
}

} // namespace

// End only waits for the thread, so the exit command must be sent first, or Join would wait for a
// thread asleep on its events. idleEvent_ is closed last because Run still signals it.
CVTFrequencySearchThread::~CVTFrequencySearchThread() {
    if (Running()) {
        Signal(1);
        End();
    }
    if (idleEvent_)
        CloseHandle(idleEvent_);
}

bool CVTFrequencySearchThread::Start(LONG state) {
    return CVTWorkerThread::Start(state);
}

// Context, table and both events must exist before Start, as Run waits on ScanEvent at once.
bool CVTFrequencySearchThread::Begin(CVTWindowHandle* context, LONG state) {
    Context = context;
    Channels = VTChannelTableCopy();
    if (!ScanEvent)
        ScanEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts out signalled, since no search is running: StopAndWait would otherwise sit out its
    // time before the first one.
    if (!idleEvent_)
        idleEvent_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (!ScanEvent || !idleEvent_)
        return false;
    Trace("Creation of Thread");
    return Start(state);
}

void CVTFrequencySearchThread::End() {
    // A search in progress gives up after its slot instead of walking the rest of the band.
    SetParam(2);
    if (ScanEvent)
        ResetEvent(ScanEvent);
    // The thread waits on ScanEvent, so the handle may be closed only after it has ended.
    Join();
    if (ScanEvent) {
        CloseHandle(ScanEvent);
        ScanEvent = nullptr;
    }
    Trace("Destruction of Thread");
}

// Going to 1 needs a callback, a start frequency and a slot that holds it. If one is missing the
// state stays as it was and nothing is returned, so a caller must look at State() afterwards.
// Search calls this on its own thread, so lock_ must be free there.
void CVTFrequencySearchThread::SetState(LONG state) {
    std::lock_guard<std::mutex> guard(lock_);
    if (state == 1 && State() != 1) {
        if (!Callback || CurrentFrequency == 0)
            return;
        Channels = VTChannelTableCopy();
        int position = -1;
        if (!VTFindChannelByFrequencyIn(Channels, Band, StartFrequency, nullptr, &position))
            return;
        CurrentChannel = position;
        Trace("Starting the scanning thread");
    }
    // State and event change together under lock_, which Run takes before it reads the state.
    SetParam(state);
    if (ScanEvent) {
        if (state == 1)
            SetEvent(ScanEvent);
        else
            ResetEvent(ScanEvent);
    }
}

bool CVTFrequencySearchThread::SetStart(LONG band, DWORD frequency) {
    std::lock_guard<std::mutex> guard(lock_);
    if (State() == 1)
        return false;
    Band = band;
    // CurrentFrequency moves with the search; StartFrequency stays and is the lower limit in
    // continuous mode.
    CurrentFrequency = StartFrequency = frequency;
    char line[96];
    std::snprintf(line, sizeof line, "Start frequency: %lu, Band: %lu", static_cast<unsigned long>(frequency),
                  static_cast<unsigned long>(band));
    Trace(line);
    return true;
}

// A null callback keeps the former callback together with its context and still returns true.
bool CVTFrequencySearchThread::SetCallback(VTSearchCallback callback, ULONG_PTR context) {
    std::lock_guard<std::mutex> guard(lock_);
    if (State() == 1)
        return false;
    if (callback) {
        Callback = callback;
        CallbackContext = context;
    }
    return true;
}

bool CVTFrequencySearchThread::SetGranularity(DWORD granularity) {
    std::lock_guard<std::mutex> guard(lock_);
    if (State() == 1)
        return false;
    // The step is held between 1 and 64 minimum increments: 0 becomes 1 and 100 becomes 64.
    const DWORD g = std::clamp<DWORD>(granularity, 1, kMaxGranularity);
    Increment = g * MinimumIncrement;
    // Fine steps select continuous mode, where a channel without lock makes SearchSlot jump 1 MHz
    // ahead instead of giving the slot up.
    Continuous = granularity < 6 ? 1 : 0;
    char line[64];
    std::snprintf(line, sizeof line, "Scan granularity: %lu", static_cast<unsigned long>(granularity));
    Trace(line);
    return true;
}

// SearchSlot does not look at the state, so the wait can last until the slot in progress is
// finished. A search that is armed but not yet begun counts as idle: Run finds state 2 and does
// not start it.
bool CVTFrequencySearchThread::StopAndWait(DWORD milliseconds) {
    SetState(2);
    if (!Running() || !idleEvent_)
        return true;
    return WaitForSingleObject(idleEvent_, milliseconds) == WAIT_OBJECT_0;
}

bool CVTFrequencySearchThread::EndRequested() {
    // Exchanging 0 for 0 reads Command atomically without changing it.
    return WaitForSingleObject(CommandEvent, 0) == WAIT_OBJECT_0 && InterlockedCompareExchange(&Command, 0, 0) == 1;
}

DWORD CVTFrequencySearchThread::Run() {
    threadId_ = GetCurrentThreadId();
    for (;;) {
        // When both events are signalled the wait reports the lower index, so a command comes
        // before a search. This matters when Search returns for an exit request with ScanEvent
        // still set.
        HANDLE events[2] = {CommandEvent, ScanEvent};
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
            const LONG code = InterlockedCompareExchange(&Command, 0, 0);
            ResetEvent(CommandEvent);
            if (code == 1) {
                Trace("Frequency scanning thread exiting");
                return 0;
            }
            continue;
        }
        if (woke != WAIT_OBJECT_0 + 1)
            return 1;
        {
            // Held only for this check. Search takes the same lock through SetState and would
            // deadlock if it were still held. Clearing idleEvent_ under it means StopAndWait
            // either prevents the search or sees it as busy.
            std::lock_guard<std::mutex> guard(lock_);
            if (State() != 1) {
                // ScanEvent is a manual-reset event: left signalled, it would wake the loop again
                // and again.
                ResetEvent(ScanEvent);
                continue;
            }
            ResetEvent(idleEvent_);
        }
        // The country may have changed since the thread began: its mode is read per search.
        Search(VTEuropeanMode());
        std::lock_guard<std::mutex> guard(lock_);
        SetEvent(idleEvent_);
    }
}

void CVTFrequencySearchThread::Search(bool european) {
    const DWORD bandwidth = VTChannelBandwidth();
    if (Channels.empty() || CurrentChannel < 0 || CurrentChannel >= static_cast<int>(Channels.size())) {
        SetState(2);
        return;
    }
    // The limits follow the table and the step of this search.
    const DWORD maxTries = 40000 / Increment;
    const DWORD maxFrequency = Channels.back().BaseFrequency + bandwidth;
    for (;;) {
        // A found channel ends the search like a stop or the end of the range does; the caller
        // starts a new one to go on. Only a slot given up without a result leads to the next.
        if (SearchSlot(maxTries, maxFrequency, bandwidth) != Outcome::Done) {
            SetState(2);
            Trace("Thread stopping itself", kPlaceLine);
            return;
        }
        // A slot with two assignments (air and cable, European mode) is one range: it is searched once.
        int next = -1;
        const DWORD searched = Channels[CurrentChannel].BaseFrequency;
        for (int i = CurrentChannel + 1; i < static_cast<int>(Channels.size()); ++i)
            if (Channels[i].BaseFrequency != searched && (european || Channels[i].Band == Band)) {
                next = i;
                break;
            }
        if (next < 0) {
            const CVTTunerChannel& last = Channels[CurrentChannel];
            char id[kChannelIdSize];
            VTFormatChannelId(Band, last.Name, nullptr, id, sizeof id);
            Trace("Calling user callback with 0xFFFFFFFF");
            // The frequency 0xFFFFFFFF marks the end of the table, and the answer of the callback
            // no longer matters.
            if (Callback)
                Callback(CallbackContext, 0xFFFFFFFF, id, last.Band == Band ? last.Number : 0, 0);
            SetState(2);
            return;
        }
        CurrentChannel = next;
        // Later slots are searched from their base; only the first begins at the caller's
        // frequency.
        CurrentFrequency = Channels[next].BaseFrequency;
        if (State() != 1 || EndRequested())
            return;
    }
}

// Tunes within one slot until a channel is found, the slot is given up, the callback asks to stop
// or the table's range is left.
CVTFrequencySearchThread::Outcome CVTFrequencySearchThread::SearchSlot(DWORD maxTries, DWORD maxFrequency,
                                                                       DWORD bandwidth) {
    const CVTTunerChannel slot = Channels[CurrentChannel];
    Trace("Next channel", kPlaceLine);
    char id[kChannelIdSize];
    VTFormatChannelId(Band, slot.Name, nullptr, id, sizeof id);
    const DWORD number = slot.Band == Band ? slot.Number : 0;
    const DWORD upper = slot.BaseFrequency + bandwidth;
    // A local copy, so halving the step affects this slot only.
    DWORD step = Increment;
    LONG previous = 0, lock = 0;
    DWORD tries = 0;
    char line[96];
    // The frequency is unsigned: a plain subtraction below 0 would wrap to a huge value.
    const auto down = [this](DWORD by) { CurrentFrequency = CurrentFrequency > by ? CurrentFrequency - by : 0; };
    for (;;) {
        std::snprintf(line, sizeof line, "Setting frequency: %lu for channel %lu",
                      static_cast<unsigned long>(CurrentFrequency), static_cast<unsigned long>(number));
        Trace(line);
        // Shifts the answer so that 0 is the centre and the sign gives the direction: an answer of
        // 4 becomes 2 and moves up a full step, 1 becomes -1 and moves down the minimum.
        const LONG a = VTTuneFrequency(Context, CurrentFrequency, &lock) - 2;
        bool found = false, done = false;
        const bool near = a == 1 || a == -1, wasNear = previous == 1 || previous == -1;
        // Two near answers in a row, such as 1 and then -1, count as centred, because the minimum
        // step cannot come closer. A near answer on the first attempt is not enough, as previous
        // starts at 0.
        if ((near && wasNear) || a == 0) {
            if (lock) {
                found = true;
                Trace(a == 0 ? "Channel found, frequency locked"
                             : "Channel found, oscillating between center frequency");
            } else {
                Trace(a == 0 ? "Channel found but not HLocked" : "Channel found oscillating but not HLocked");
                if (Continuous)
                    CurrentFrequency += kOneMegahertz;
                else
                    done = true;
            }
        }
        if (Callback) {
            Trace("Calling user callback");
            if (Callback(CallbackContext, CurrentFrequency, id, number, found ? 1 : 0) == 0) {
                Trace("User has requested end of scan");
                return Outcome::Stopped;
            }
        }
        if (found)
            return Outcome::Found;
        if (done)
            return Outcome::Done;
        // A change of sign means that the last step jumped over the centre: after -2 an answer of
        // 2 cuts a step of 2500 to 1250.
        const bool overshoot = (a > 0 && previous < 0) || (a < 0 && previous > 0);
        const char* moved = nullptr;
        switch (a) {
        case 1:
            CurrentFrequency += MinimumIncrement;
            moved = "New frequency incremented minimum increment";
            break;
        case 2:
            if (overshoot) {
                // Halving stops at the tuner's own step, so the walk always moves.
                step = std::max(step / 2, MinimumIncrement);
                Trace("Went over center frequency going down, reduce current granularity (/2)");
            }
            CurrentFrequency += step;
            if (CurrentFrequency > maxFrequency) {
                Trace("New frequency is over maximum frequency");
                return Outcome::Ended;
            }
            moved = "New frequency incremented by current increment";
            break;
        case -1:
            down(MinimumIncrement);
            moved = "New frequency decremented minimum increment";
            break;
        case -2:
            if (overshoot) {
                step = std::max(step / 2, MinimumIncrement);
                Trace("Went over center frequency going up, reduce current granularity (/2)");
            }
            down(step);
            moved = "New frequency decremented by current increment";
            break;
        default:
            break; // an AFC answer outside the window's codes moves nothing
        }
        if (a > 0) {
            if (CurrentFrequency > maxFrequency) {
                Trace("New frequency is over maximum frequency");
                done = true;
            } else if (CurrentFrequency > upper) {
                Trace("New frequency is over current channel's range");
                done = true;
            }
        } else if (a < 0) {
            // Continuous mode may go below the base of the slot, but not below the start of the
            // search, where it would meet frequencies already covered.
            if (Continuous && CurrentFrequency < StartFrequency) {
                Trace("New frequency is under start frequency");
                done = true;
            } else if (!Continuous && CurrentFrequency < slot.BaseFrequency) {
                Trace("New frequency is under current channel's range");
                done = true;
            }
        }
        if (!done && moved)
            Trace(moved);
        previous = a;
        // Every mode gives a slot up after a bounded number of attempts.
        if (!done && tries > maxTries) {
            Trace("Reached maximum number of tries, go to next channel");
            done = true;
        }
        ++tries;
        if (done)
            return Outcome::Done;
    }
}

// Returns once the search is armed; the results arrive through the callback on the search thread.
extern "C" LONG WINAPI VTSearchNextTVTChannel(VTHANDLE handle, LONG band, DWORD frequency, VTSearchCallback callback,
                                              ULONG_PTR user, DWORD granularity) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    if (band != 0 && band != 1)
        return VTAPI_OUT_OF_RANGE;
    CVTFrequencySearchThread& search = c->SearchThread;
    // From its own callback a new search would wait for the slot that callback is part of.
    if (search.OnSearchThread())
        return VTAPI_FAILED;
    // The slot in progress is finished first: the new start must not be set under it.
    if (!search.StopAndWait(kSlotWait))
        return VTAPI_FAILED;
    DWORD lowest = 0, highest = 0;
    if (VTGetTVTFrequencyRange(handle, band, &lowest, &highest) != VTAPI_OK || frequency < lowest ||
        frequency > highest)
        return VTAPI_OUT_OF_RANGE;
    if (!callback)
        return VTAPI_OUT_OF_RANGE;
    // The setters refuse while the state is 1, so they can succeed only after the stop above, and
    // all three must come before the state is set.
    if (!search.SetStart(band, frequency) || !search.SetCallback(callback, user) || !search.SetGranularity(granularity))
        return VTAPI_FAILED;
    search.SetState(1);
    return search.State() == 1 ? VTAPI_OK : VTAPI_FAILED;
}
