/*
 * Holds a 32-bit pixel buffer, either zero-filled and owned or borrowed from a caller, which Fill
 * paints row by row through Row.
 */
#include "gdi/surface.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace telvio::gdi {

// Negative sizes become 0, and calloc still gets at least one element, so a null result means
// failure.
Surface::Surface(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      own_(static_cast<std::uint32_t*>(
          std::calloc(std::max<size_t>(1, static_cast<size_t>(width_) * static_cast<size_t>(height_)), 4))),
      first_(reinterpret_cast<std::uint8_t*>(own_.get())), rowBytes_(static_cast<std::ptrdiff_t>(width_) * 4) {
    if (!own_)
        throw std::bad_alloc();
}

Surface::Surface(int width, int height, std::uint8_t* firstRow, std::ptrdiff_t rowBytes)
    : width_(width), height_(height), first_(firstRow), rowBytes_(rowBytes) {}

void Surface::Fill(std::uint32_t pixel) {
    for (int y = 0; y < height_; ++y)
        std::fill(Row(y), Row(y) + width_, pixel);
}

} // namespace telvio::gdi
