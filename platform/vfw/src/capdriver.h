// The capture window's connection to a capture driver's channels, its dialogs and its video format.
#pragma once

#include "vfw/capture.h"

#include <windows.h>

#include <string>

namespace telvio::vfw::capture {

struct CapWindow;

// The module of installed capture driver `index`; false when there is none.
bool DriverModule(UINT index, std::string* module);

// The bytes of one frame in the format, and whether the format is the card's streamed-only YUY2.
DWORD ImageSize(const BITMAPINFOHEADER& f);
bool IsYuy2(const BITMAPINFOHEADER& f);

// The connection: Connect drops any former one first; Disconnect ends a running capture before it.
BOOL Connect(CapWindow& w, UINT index);
void Disconnect(CapWindow& w);

// The driver's dialogs, on one of the connection's channels.
BOOL HasDialog(HDRVR channel);
BOOL Dialog(CapWindow& w, HDRVR channel);

BOOL SetVideoFormat(CapWindow& w, const void* data, WPARAM size);

} // namespace telvio::vfw::capture
