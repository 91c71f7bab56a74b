// The capture window's live picture: the preview of grabbed frames on a timer, the driver's overlay, painting.
#pragma once

#include <windows.h>

namespace telvio::vfw::capture {

struct CapWindow;

constexpr UINT_PTR kPreviewTimer = 1;

void StopPreviewTimer(CapWindow& w);
void StartPreviewTimer(CapWindow& w);
BOOL Overlay(CapWindow& w, bool on);
BOOL Preview(CapWindow& w, bool on);
// One tick of the preview: a frame grabbed and shown; a driver that refuses ends the preview.
void PreviewFrame(CapWindow& w);
void Paint(CapWindow& w);

} // namespace telvio::vfw::capture
