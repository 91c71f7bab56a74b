// The capture window's sound: the wave-in device's format and its buffers for a sequence.
#pragma once

#include <windows.h>

namespace telvio::vfw::capture {

struct CapWindow;
struct Session;

// The audio format a capture records by default: the best the wave-in device offers.
void DefaultAudio(CapWindow& w);

// WM_CAP_SET_AUDIOFORMAT: a PCM format the wave-in device can record, while no capture runs.
BOOL SetAudioFormat(CapWindow& w, WPARAM wp, LPARAM lp);

// Opens the wave-in device for the session and queues its buffers, and adds the file's audio stream; false
// (with the error told and the session ended) when one of them cannot be had.
bool PrepareSound(CapWindow& w, Session& s);

} // namespace telvio::vfw::capture
