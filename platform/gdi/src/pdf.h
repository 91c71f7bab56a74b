// A print job's document: its pages, as drawn at the printer's resolution, in one PDF file.
#pragma once

#include <string>
#include <vector>

namespace telvio::gdi {

// Writes the PNG pages into a PDF at pdfPath (written as a new file renamed over any old one), each page
// physical size = pixels x 72 / dpi points. False when a page cannot be read or the file cannot be written.
bool WritePdfFromPages(const std::vector<std::string>& pngPages, int dpiX, int dpiY, const std::string& pdfPath);

} // namespace telvio::gdi
