// What the capture window reports: errors and status to its callbacks, and texts copied out to callers.
#pragma once

#include <windows.h>

#include <string>

namespace telvio::vfw::capture {

struct CapWindow;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Errors go into the status record and to the error callback.
void Error(CapWindow& w, int id, const std::string& text);
void Status(CapWindow& w, int id, const std::string& text);

// The text into a caller's buffer of `size` bytes, cut to fit and always terminated.
void CopyOut(const std::string& text, LPSTR out, int size);

} // namespace telvio::vfw::capture
