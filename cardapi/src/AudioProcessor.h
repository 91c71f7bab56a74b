// The TV-sound processor of a board: sound standards, the output routing that tuning and the external input
// use, and the watcher that follows the broadcast's stereo or bilingual signalling.
#pragma once

#include "SharedData.h"
#include "WorkerThread.h"

// Board record words of the audio processor: the mode and type last applied, the mode the watcher found.
inline constexpr int kAudioOutputModeWord = 0;   // offset 268
inline constexpr int kAudioOutputTypeWord = 1;   // offset 272
inline constexpr int kDetectedAudioModeWord = 2; // offset 276
static_assert(offsetof(VTAPI_BOARD, TunerState) == 268, "layout");

// These words and the audio attributes are read and written by the watcher and by the exports on other
// threads (and processes): whole-word atomic accesses.
inline DWORD VTLoadWord(const DWORD& w) {
    return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}
inline void VTStoreWord(DWORD& w, DWORD v) {
    __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}
inline LONG VTLoadValue(const LONG& w) {
    return __atomic_load_n(&w, __ATOMIC_ACQUIRE);
}
inline void VTStoreValue(LONG& w, LONG v) {
    __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}

// The mode and type last applied to a board (0 for a board index out of range).
DWORD VTAudioOutputMode(int board);
DWORD VTAudioOutputType(int board);

// Selects the country's sound standard by name (attributes 119, 120, 132); applies it when asked.
void SetDefaultSoundStandard(int board, const char* name, BOOL apply);
// Sets the standard up (detecting it when automatic) and the outputs for an audio type; the outputs stay
// silent until the watcher's next poll. 5: board not initialised (or out of range); 0.
LONG ApplySoundStandard(int board, LONG type, LONG stereo);
// Routes the outputs for a type and mode at the volume of attribute 122. 5: not initialised; 13: a mode the
// type has not; 1: done.
LONG ApplyAudioOutput(int board, LONG type, LONG mode, BOOL remember);
// Switches both outputs to the external input. 5: not initialised; 0.
LONG SelectExternalAudio(int board);
void SetOutputRouting(int board, DWORD source, DWORD matrix, DWORD volume);

// The context's audio watcher: polls the processor every two seconds while its state is 1.
class CVTAudioWatcher : public CVTWorkerThread {
public:
    DWORD Run() override;
    // The state word: 1 running, 2 paused; 0 before Begin.
    virtual void SetState(LONG state) { SetParam(state); }
    virtual bool Begin(LONG board, LONG state);
    LONG State() const { return __atomic_load_n(&Parameter, __ATOMIC_ACQUIRE); }
    // Asks the thread to end and waits for it.
    void End();

    LONG Board = 0;

private:
    void Poll();
};
