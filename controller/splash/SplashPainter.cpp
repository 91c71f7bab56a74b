// Draws the main program's splash pictures at build time: telvio-splash <output.bmp> [mpeg | logo]. The logo is
// the small picture the channel preview shows in a cell before its first still.
#include "Canvas.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using looks::Canvas;
    using looks::Rgb;
    // Exit codes: 2 for a wrong number of arguments, 1 when the picture could not be saved, 0
    // otherwise.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: telvio-splash <output.bmp> [mpeg]\n");
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[2], "logo") == 0) {
        Canvas logo(104, 63, Rgb{12, 18, 34});
        logo.VerticalGradient(0, 0, 104, 63, Rgb{30, 60, 110}, Rgb{8, 12, 26});
        logo.RoundRectOutline(2, 2, 102, 61, 6, Rgb{120, 160, 220}, 1);
        logo.Ring(22, 31, 12, 2, Rgb{90, 150, 235});
        logo.Disc(22, 31, 6, Rgb{235, 242, 255});
        // A missing font only warns; the exit code depends on the save alone.
        if (!logo.Text("Telvio", 66, 31, 17, Rgb{240, 246, 255}))
            std::fprintf(stderr, "telvio-splash: no font, the logo has no text\n");
        return logo.SaveBmp(argv[1]) ? 0 : 1;
    }
    // Any other second word is accepted and gives the plain picture.
    const bool mpeg = argc == 3 && std::strcmp(argv[2], "mpeg") == 0;
    Canvas c(400, 320, Rgb{12, 18, 34});
    c.VerticalGradient(0, 0, 400, 320, Rgb{30, 60, 110}, Rgb{8, 12, 26});
    c.RoundRectOutline(6, 6, 394, 314, 12, Rgb{120, 160, 220}, 2);
    // Four rings with radii 30, 46, 62 and 78, while the last argument falls from 0.9 to 0.3.
    for (int i = 0; i < 4; ++i)
        c.Ring(200, 120, 30.0 + 16.0 * i, 3, Rgb{90, 150, 235}, 0.9 - 0.2 * i);
    c.Disc(200, 120, 18, Rgb{235, 242, 255});
    // If the name cannot be drawn, the line below it is not tried, so one warning covers both.
    if (!c.Text("Telvio", 200, 214, 44, Rgb{240, 246, 255}) ||
        !c.Text(mpeg ? "TV, capture and time shift" : "TV and video capture", 200, 250, 18, Rgb{170, 195, 235}, false))
        std::fprintf(stderr, "telvio-splash: no font, the picture has no text\n");
    return c.SaveBmp(argv[1]) ? 0 : 1;
}
