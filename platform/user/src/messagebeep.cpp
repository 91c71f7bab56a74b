// MessageBeep hands the sound to the speaker the multimedia module installed; without one there is no sound
// device, and the call fails as it does on a machine without sound.
#include "user/beep.h"
#include "user/winuser.h"

#include "win32/errors.h"

#include <atomic>

namespace {
std::atomic<telvio::user::MessageBeepSpeaker> g_speaker{nullptr};
}

namespace telvio::user {
void SetMessageBeepSpeaker(MessageBeepSpeaker speaker) {
    g_speaker.store(speaker);
}
} // namespace telvio::user

BOOL MessageBeep(UINT uType) {
    const telvio::user::MessageBeepSpeaker speaker = g_speaker.load();
    if (!speaker || !speaker(uType)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return TRUE;
}
