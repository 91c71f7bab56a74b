#pragma once

#include <dshow/strmif.h>

#include <atomic>
#include <thread>

// The card opened beside the start: a thread loads the card API (which opens the drivers) and makes the live
// graph's video input filter (which opens the card's context and applies its standard) while the starting thread
// makes the frame and the windows. The context's windows are left to the thread that builds the graph: they are
// made as the filter joins it, so that the card's message window belongs to the thread that pumps for it.
//
// Given the channel the program will show (0: none known), the context's opening wants that channel instead of
// the registry's default: it goes on the tuner as the port first starts, settles while the graph switches to the
// tuner, and the program's own tuning of the channel only waits out the rest and reads its status.
//
// The opener is the starting thread's: made, taken from and destroyed there. Its destructor joins the thread and
// releases a filter nobody took, so a start that fails or ends early closes the context on the starting thread.
class CCardOpener {
public:
    explicit CCardOpener(DWORD channel = 0);
    ~CCardOpener();
    CCardOpener(const CCardOpener&) = delete;
    CCardOpener& operator=(const CCardOpener&) = delete;

    // The video input filter the thread made, once: true with the filter (the caller's reference) or, when the
    // thread's try failed, with null and its failure; false when no opener runs or it was taken (make your own).
    static bool TakeVideoInput(IBaseFilter** filter, HRESULT* hr);

    // Whether the channel an opening wanted is on the card's tuner and settling there: its station is on the
    // port already, while the sound stays muted until the settling is finished.
    static bool ChannelSettles(DWORD channel);
    // Finishes that settling (the rest of the wait, the tuner's status, the sound back) through the card API
    // alone, so that it may go on while the caller's graph changes: the card's answer, or 1 (failed) when the
    // channel does not settle.
    static LONG FinishChannel(DWORD channel);

private:
    void Open();

    static std::atomic<CCardOpener*> s_current;
    std::thread thread_;
    IBaseFilter* filter_ = nullptr;
    HRESULT hr_ = E_FAIL;
    DWORD channel_ = 0;
    bool tried_ = false; // the card API offered to leave the windows: the filter was tried
};
