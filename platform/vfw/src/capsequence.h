// A capture sequence as the window's thread runs it: its settings, its start and the wait for its end.
#pragma once

#include "vfw/capture.h"

#include <windows.h>

#include <memory>

namespace telvio::vfw::capture {

struct CapWindow;

// The settings a new window captures with; `audio` when there is a wave-in device.
void DefaultParms(CAPTUREPARMS& p, bool audio);

// WM_CAP_SEQUENCE and WM_CAP_SEQUENCE_NOFILE: with fYield the capture thread runs on after the return,
// without it the return comes when the sequence ended.
BOOL Sequence(const std::shared_ptr<CapWindow>& self, bool toFile);

// Waits for the capture thread to end; sent messages are answered meanwhile (a callback may ask the window).
void JoinCapture(CapWindow& w, bool abort);

} // namespace telvio::vfw::capture
