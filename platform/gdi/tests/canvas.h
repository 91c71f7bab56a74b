// A memory DC over a colour bitmap, for the pixel tests.
#pragma once

#include "gdi/wingdi.h"

#include <gtest/gtest.h>

#include <string>

// Wraps a memory DC and its bitmap so a test can draw with GDI calls and read the result back
// pixel by pixel. The bitmap is made from a screen DC, since a new memory DC holds a monochrome
// bitmap and would yield another. Reads go through GetPixel on the same DC, so an origin or clip
// left set by a test also shifts or limits At, Ink and Picture.
class Canvas {
public:
    Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) : w_(w), h_(h) {
        HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
        dc_ = CreateCompatibleDC(screen);
        bmp_ = CreateCompatibleBitmap(screen, w, h);
        DeleteDC(screen);
        old_ = SelectObject(dc_, bmp_);
        Fill(fill);
    }
    ~Canvas() {
        // The bitmap has to leave the DC first, because DeleteObject refuses one that is still
        // selected.
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bmp_; }
    int width() const { return w_; }
    int height() const { return h_; }
    COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
    void Fill(COLORREF c) {
        HBRUSH b = CreateSolidBrush(c);
        RECT r{0, 0, w_, h_};
        FillRect(dc_, &r, b);
        DeleteObject(b);
    }
    // Pixels that differ from `background`, as a count, and their bounding box.
    int Ink(COLORREF background, RECT* box = nullptr) const {
        int n = 0;
        // Starts inside out so the first differing pixel sets all four edges. Right and bottom are
        // exclusive: a lone pixel at (3, 2) gives {3, 2, 4, 3}. With no ink the box stays {w_, h_,
        // -1, -1}, so check the count first.
        RECT b{w_, h_, -1, -1};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (At(x, y) != background) {
                    ++n;
                    b.left = std::min<LONG>(b.left, x);
                    b.top = std::min<LONG>(b.top, y);
                    b.right = std::max<LONG>(b.right, x + 1);
                    b.bottom = std::max<LONG>(b.bottom, y + 1);
                }
        if (box)
            *box = b;
        return n;
    }
    // One character per pixel: '#' for `ink`, '.' otherwise; rows separated by '\n'.
    std::string Picture(COLORREF ink) const {
        std::string s;
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x)
                s += At(x, y) == ink ? '#' : '.';
            s += '\n';
        }
        return s;
    }

private:
    int w_, h_;
    HDC dc_;
    HBITMAP bmp_;
    HGDIOBJ old_;
};
