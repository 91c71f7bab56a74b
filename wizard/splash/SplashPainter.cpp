// Draws the setup wizard's splash picture at build time: telvio-tunewaysplash <output.bmp>.
#include "Canvas.h"

#include <cstdio>

int main(int argc, char** argv) {
    using looks::Canvas;
    using looks::Rgb;
    if (argc != 2) {
        std::fprintf(stderr, "usage: telvio-tunewaysplash <output.bmp>\n");
        return 2;
    }
    Canvas c(360, 200, Rgb{24, 34, 58});
    c.VerticalGradient(0, 0, 360, 200, Rgb{52, 84, 140}, Rgb{16, 22, 40});
    c.RoundRectOutline(8, 8, 352, 192, 14, Rgb{150, 180, 230}, 2);
    // Five rings with radii 14, 23, 32, 41 and 50 share the disc's centre; the last argument falls
    // from 0.8 to 0.32 as they grow.
    for (int i = 0; i < 5; ++i)
        c.Ring(64, 86, 14.0 + 9.0 * i, 2, Rgb{120, 170, 240}, 0.8 - 0.12 * i);
    c.Disc(64, 86, 8, Rgb{230, 240, 255});
    // A missing font costs the text but not the build: the picture is still saved and the exit
    // code depends on SaveBmp.
    if (!c.Text("Tuneway", 218, 78, 40, Rgb{235, 242, 255}) ||
        !c.Text("Telvio setup", 218, 118, 18, Rgb{180, 200, 235}, false))
        std::fprintf(stderr, "telvio-tunewaysplash: no font, the picture has no text\n");
    return c.SaveBmp(argv[1]) ? 0 : 1;
}
