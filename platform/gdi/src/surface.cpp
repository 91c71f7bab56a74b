#include "gdi/surface.h"

#include <algorithm>

namespace telvio::gdi {

Surface::Surface(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      own_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0u),
      first_(reinterpret_cast<std::uint8_t*>(own_.data())), rowBytes_(static_cast<std::ptrdiff_t>(width_) * 4) {}

Surface::Surface(int width, int height, std::uint8_t* firstRow, std::ptrdiff_t rowBytes)
    : width_(width), height_(height), first_(firstRow), rowBytes_(rowBytes) {}

void Surface::Fill(std::uint32_t pixel) {
    for (int y = 0; y < height_; ++y)
        std::fill(Row(y), Row(y) + width_, pixel);
}

} // namespace telvio::gdi
