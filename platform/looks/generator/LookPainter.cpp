// Draws the pictures of a look library and writes them, with the look's colours, font sizes and placements, as
// a resource text fragment: telvio-lookgen <look name> <output folder>.
//
// Button pictures come in five states, in the order the buttons control takes them: up, pressed, checked (lit),
// focused, disabled. Each id is drawn in the state of the first place it has in its group.
#include "Canvas.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using looks::Canvas;
using looks::Mix;
using looks::PointF;
using looks::Rgb;
using looks::Shade;

namespace {

// The colours one look is painted from. kThemes fills them by position, and everything after the
// name has the same type, so a field added or moved here without the same change in both entries
// would shift the later colours with no compile error.
struct Theme {
    const char* name;
    Rgb panel;      // remote and panel bodies
    Rgb panelDark;  // their shadows
    Rgb dialog;     // dialog backgrounds
    Rgb face;       // button faces
    Rgb glyph;      // symbols on buttons
    Rgb accent;     // lit buttons, selections, active titles
    Rgb accentText; // texts on the accent
    Rgb text;       // texts on the dialogs
    Rgb textAlt;    // highlighted texts
    // The two inactive title colours go into look.rc; no picture is painted from them.
    Rgb titleInactive;
    Rgb titleTextInactive;
    Rgb record;             // the record button's red
    Rgb elapsed, remaining; // the playback progress bar
    // Like the progress bar colours above, these are handed on through look.rc and not used by the
    // painters.
    Rgb flashStart, flashEnd, dockZone;
};

// main picks an entry by an exact match of its name, upper and lower case included. A further look
// needs just another entry here, since the painters and WriteResources take the look's colours
// from the Theme they are given.
const Theme kThemes[] = {
    {"Vorkel",
     {52, 62, 82},
     {22, 27, 38},
     {44, 53, 72},
     {150, 164, 188},
     {24, 30, 44},
     {58, 126, 222},
     {255, 255, 255},
     {226, 232, 242},
     {255, 206, 84},
     {96, 104, 120},
     {190, 196, 206},
     {214, 40, 40},
     {250, 240, 0},
     {18, 20, 26},
     {90, 170, 255},
     {20, 60, 140},
     {58, 126, 222}},
    {"Noctis",
     {46, 34, 32},
     {20, 14, 13},
     {40, 30, 28},
     {178, 150, 128},
     {40, 24, 18},
     {222, 118, 36},
     {255, 248, 236},
     {242, 228, 212},
     {255, 224, 120},
     {110, 92, 84},
     {206, 190, 178},
     {200, 30, 60},
     {236, 132, 32},
     {26, 18, 16},
     {255, 190, 90},
     {120, 50, 10},
     {222, 118, 36}},
};

// The symbols DrawGlyph knows. Its switch has no default, so a value added here without a case
// there leaves the button face bare. Text needs a non-null text in its Group; the other symbols
// ignore it.
enum class Glyph {
    None,
    Text,
    Play,
    Stop,
    Pause,
    Rewind,
    FastForward,
    Record,
    Plus,
    Minus,
    Up,
    Down,
    Speaker,
    Mute,
    Close,
    Minimize,
    Camera,
    Dial,
    Star,
    Jump,
    Grid,
    List,
    Live,
    Replay,
    Pip,
    PipSwap,
    Side,
    Bar,
    Source,
    Note,
    Clock,
    Gear,
    Guide
};

// Picks the painter in PaintAll and with it the background: the panel colour for Remote, the
// dialog colour for Standard and Pictogram, and one of panel or accent for Round.
enum class Style { Remote, Round, Standard, Pictogram };

// One button with the picture ids of its states. The size is that of the finished picture in
// pixels, shadow and rim included.
struct Group {
    Glyph glyph;
    const char* text;
    int width, height;
    Style style;
    // The index is cast to State in PaintAll, so the position decides how an id is painted. Places
    // left out of an initialiser are zero and so count as none.
    int ids[6]; // places 1 to 6; 0 = none
};

// The remotes' buttons, the title-bar buttons, the dialog buttons and the pictograms.
const Group kGroups[] = {
    // Big remote.
    {Glyph::Text, "0", 32, 22, Style::Remote, {146, 145, 0, 0, 173}},
    {Glyph::Text, "1", 32, 22, Style::Remote, {149, 148, 0, 0, 147}},
    {Glyph::Text, "2", 32, 22, Style::Remote, {152, 151, 0, 0, 150}},
    {Glyph::Text, "3", 32, 22, Style::Remote, {155, 154, 0, 0, 153}},
    {Glyph::Text, "4", 32, 22, Style::Remote, {158, 157, 0, 0, 156}},
    {Glyph::Text, "5", 32, 22, Style::Remote, {161, 160, 0, 0, 159}},
    {Glyph::Text, "6", 32, 22, Style::Remote, {164, 163, 0, 0, 162}},
    {Glyph::Text, "7", 32, 22, Style::Remote, {167, 166, 0, 0, 165}},
    {Glyph::Text, "8", 32, 22, Style::Remote, {170, 169, 0, 0, 168}},
    {Glyph::Text, "9", 32, 22, Style::Remote, {144, 172, 0, 0, 171}},
    {Glyph::Star, nullptr, 32, 22, Style::Remote, {180, 181, 213, 0, 182}},
    {Glyph::Jump, nullptr, 32, 22, Style::Remote, {183, 184, 0, 183, 185}},
    {Glyph::Plus, nullptr, 30, 26, Style::Remote, {174, 178, 0, 174, 177}},
    {Glyph::Minus, nullptr, 30, 26, Style::Remote, {176, 175, 0, 176, 179}},
    {Glyph::Up, nullptr, 30, 40, Style::Remote, {218, 222, 0, 218, 221}},
    {Glyph::Down, nullptr, 30, 40, Style::Remote, {220, 219, 0, 220, 223}},
    {Glyph::Play, nullptr, 36, 20, Style::Remote, {115, 114, 129, 115, 113}},
    {Glyph::Stop, nullptr, 36, 20, Style::Remote, {124, 123, 0, 124, 107}},
    {Glyph::Pause, nullptr, 36, 20, Style::Remote, {112, 111, 128, 112, 110}},
    {Glyph::Rewind, nullptr, 36, 20, Style::Remote, {121, 120, 131, 121, 119}},
    {Glyph::FastForward, nullptr, 36, 20, Style::Remote, {109, 108, 132, 109, 122}},
    {Glyph::Record, nullptr, 36, 20, Style::Remote, {118, 117, 130, 118, 116}},
    {Glyph::Dial, nullptr, 60, 60, Style::Remote, {126, 0, 0, 0, 0, 127}},
    {Glyph::Mute, nullptr, 30, 22, Style::Remote, {189, 188, 186, 189, 187}},
    {Glyph::Note, nullptr, 30, 22, Style::Remote, {477, 480, 478, 477, 479}},
    {Glyph::Source, nullptr, 30, 22, Style::Remote, {190, 191, 0, 0, 192}},
    {Glyph::Minimize, nullptr, 30, 22, Style::Remote, {196, 197, 0, 196, 198}},
    {Glyph::Camera, nullptr, 30, 22, Style::Remote, {193, 194, 0, 0, 195}},
    {Glyph::Grid, nullptr, 30, 22, Style::Remote, {406, 407, 0, 0, 405}},
    {Glyph::Text, "i", 30, 22, Style::Remote, {400, 399, 0, 0, 398}},
    {Glyph::Text, "?", 30, 22, Style::Remote, {397, 396, 0, 0, 395}},
    {Glyph::List, nullptr, 30, 22, Style::Remote, {135, 136, 137, 0, 212}},
    {Glyph::Camera, nullptr, 30, 22, Style::Remote, {199, 210, 211, 0, 209}},
    {Glyph::Record, nullptr, 30, 22, Style::Remote, {251, 248, 250, 0, 249}},
    {Glyph::Text, "TV", 30, 22, Style::Remote, {256, 258, 259, 0, 257}},
    {Glyph::Text, "TXT", 30, 22, Style::Remote, {391, 403, 401, 0, 402}},
    {Glyph::Text, "CC", 30, 22, Style::Remote, {269, 268, 266, 0, 267}},
    {Glyph::Clock, nullptr, 30, 22, Style::Remote, {278, 280, 281, 0, 279}},
    {Glyph::Gear, nullptr, 30, 22, Style::Remote, {274, 276, 277, 0, 275}},
    {Glyph::Text, "TV", 30, 22, Style::Remote, {394, 393, 404, 0, 392}},
    {Glyph::None, nullptr, 30, 22, Style::Remote, {0, 0, 0, 0, 425}},
    {Glyph::Guide, nullptr, 30, 22, Style::Remote, {570, 571, 572, 0, 573}},
    {Glyph::Close, nullptr, 15, 15, Style::Round, {138, 139, 0, 0, 140}},
    // Extended big remote.
    {Glyph::Side, nullptr, 30, 22, Style::Remote, {552, 550, 548, 552, 549}},
    {Glyph::Bar, nullptr, 30, 22, Style::Remote, {531, 530, 528, 531, 529}},
    {Glyph::Pause, nullptr, 30, 22, Style::Remote, {527, 526, 524, 527, 525}},
    {Glyph::Replay, nullptr, 30, 22, Style::Remote, {535, 534, 532, 535, 533}},
    {Glyph::Live, nullptr, 30, 22, Style::Remote, {539, 538, 536, 539, 537}},
    {Glyph::Pip, nullptr, 30, 22, Style::Remote, {543, 542, 540, 543, 541}},
    {Glyph::PipSwap, nullptr, 30, 22, Style::Remote, {547, 546, 544, 547, 545}},
    // Mini remote.
    {Glyph::Close, nullptr, 15, 15, Style::Round, {464, 463, 0, 0, 462}},
    {Glyph::List, nullptr, 26, 20, Style::Remote, {352, 351, 0, 0, 350}},
    {Glyph::Plus, nullptr, 26, 20, Style::Remote, {282, 361, 0, 282, 360}},
    {Glyph::Minus, nullptr, 26, 20, Style::Remote, {359, 358, 0, 359, 357}},
    {Glyph::Up, nullptr, 26, 20, Style::Remote, {287, 286, 0, 287, 285}},
    {Glyph::Down, nullptr, 26, 20, Style::Remote, {284, 283, 0, 284, 362}},
    {Glyph::Play, nullptr, 26, 20, Style::Remote, {315, 314, 312, 315, 313}},
    {Glyph::Stop, nullptr, 26, 20, Style::Remote, {341, 340, 0, 341, 339}},
    {Glyph::Pause, nullptr, 26, 20, Style::Remote, {311, 310, 308, 311, 309}},
    {Glyph::Rewind, nullptr, 26, 20, Style::Remote, {331, 330, 328, 331, 329}},
    {Glyph::FastForward, nullptr, 26, 20, Style::Remote, {295, 294, 292, 295, 293}},
    {Glyph::Record, nullptr, 26, 20, Style::Remote, {327, 322, 320, 327, 321}},
    {Glyph::Mute, nullptr, 26, 20, Style::Remote, {307, 306, 304, 307, 305}},
    {Glyph::Source, nullptr, 26, 20, Style::Remote, {302, 301, 0, 302, 300}},
    {Glyph::Camera, nullptr, 26, 20, Style::Remote, {338, 333, 0, 0, 332}},
    {Glyph::Jump, nullptr, 26, 20, Style::Remote, {424, 423, 0, 424, 422}},
    // Panels: channel up and down, two-state options, the time-shift panel.
    {Glyph::Up, nullptr, 22, 18, Style::Remote, {260, 264, 453, 263}},
    {Glyph::Down, nullptr, 22, 18, Style::Remote, {262, 261, 452, 265}},
    {Glyph::None, nullptr, 22, 18, Style::Remote, {497, 499, 498, 500}},
    {Glyph::Play, nullptr, 30, 22, Style::Remote, {521, 520, 518, 521, 519}},
    // Title-bar close and context-help buttons of the skinned dialogs.
    {Glyph::Close, nullptr, 19, 19, Style::Round, {215, 216, 0, 0, 217}},
    {Glyph::Text, "?", 19, 19, Style::Round, {408, 409, 0, 0, 410}},
    // Buttons of the message boxes and small dialogs, and of the wizard and About box.
    {Glyph::None, nullptr, 98, 25, Style::Standard, {202, 201, 0, 238, 200}},
    {Glyph::None, nullptr, 90, 26, Style::Standard, {240, 242, 244, 0, 246}},
    // Program-guide pictograms: off, on.
    {Glyph::Text, "CC", 22, 14, Style::Pictogram, {385, 386}},
    {Glyph::Text, "ST", 22, 14, Style::Pictogram, {387, 388}},
    {Glyph::Text, "R", 22, 14, Style::Pictogram, {389, 390}},
    {Glyph::Text, "R", 16, 12, Style::Pictogram, {0, 152}},
    {Glyph::Text, "ST", 16, 12, Style::Pictogram, {0, 151}},
};

// The values are indexes into Group::ids and must keep this order. The sixth place has no look of
// its own: PaintAll paints it as pressed for the Remote style.
enum State { kUp, kPressed, kChecked, kFocus, kDisabled, kSixth };

// Draws a symbol centred in the box at (x0, y0), with its measures as multiples of u so that one
// drawing serves the various button sizes. y grows downwards, so cy - u is the top. The state
// matters to Record alone; the other symbols get their state through the colour passed in.
void DrawGlyph(Canvas& c, Glyph glyph, const char* text, double x0, double y0, double w, double h, Rgb colour,
               const Theme& theme, State state) {
    const double cx = x0 + w / 2, cy = y0 + h / 2;
    // The smaller side sets the scale, so wide buttons do not stretch the symbol. A 36 x 20 remote
    // button passes a box of 35 x 18.5: s is 9.25, u is 4.625, and a symbol from -u to u is about
    // 9 pixels high.
    const double s = std::min(w, h) * 0.5; // glyph box
    const double u = s / 2;
    switch (glyph) {
    case Glyph::None:
        break;
    case Glyph::Text: {
        // The size is limited by the height or by a rough width per letter, whichever is smaller.
        // "TXT" in a box of 29 x 20.5 gives 12.71 by height and 29 / 2.26 = 12.83 by width, so 13
        // pixels after rounding.
        const int size = static_cast<int>(std::lround(std::min(h * 0.62, w / (std::strlen(text) * 0.62 + 0.4))));
        // Seven pixels is the floor, even where the text then grows wider than the estimate
        // allows.
        c.Text(text, cx, cy, std::max(7, size), colour);
        break;
    }
    case Glyph::Play:
        c.Polygon({{cx - u * 0.8, cy - u}, {cx + u, cy}, {cx - u * 0.8, cy + u}}, colour);
        break;
    case Glyph::Stop:
        c.RoundRect(cx - u * 0.85, cy - u * 0.85, cx + u * 0.85, cy + u * 0.85, 1.2, colour, colour);
        break;
    case Glyph::Pause:
        c.RoundRect(cx - u * 0.9, cy - u, cx - u * 0.25, cy + u, 0.8, colour, colour);
        c.RoundRect(cx + u * 0.25, cy - u, cx + u * 0.9, cy + u, 0.8, colour, colour);
        break;
    case Glyph::Rewind:
        // The tip of the right triangle touches the base of the left one at cx, so the pair reads
        // as one double arrow. FastForward mirrors this.
        c.Polygon({{cx, cy - u}, {cx - u * 1.3, cy}, {cx, cy + u}}, colour);
        c.Polygon({{cx + u * 1.3, cy - u}, {cx, cy}, {cx + u * 1.3, cy + u}}, colour);
        break;
    case Glyph::FastForward:
        c.Polygon({{cx - u * 1.3, cy - u}, {cx, cy}, {cx - u * 1.3, cy + u}}, colour);
        c.Polygon({{cx, cy - u}, {cx + u * 1.3, cy}, {cx, cy + u}}, colour);
        break;
    case Glyph::Record:
        // The dot keeps its own red on a lit or pressed button. When disabled it takes the greyed
        // symbol colour, and its highlight below is dimmed too, so that it does not look live.
        c.Disc(cx, cy, u * 0.95, state == kDisabled ? colour : theme.record);
        c.Disc(cx - u * 0.3, cy - u * 0.3, u * 0.3, Rgb{255, 255, 255}, state == kDisabled ? 0.1 : 0.35);
        break;
    case Glyph::Plus:
        c.Line(cx - u, cy, cx + u, cy, u * 0.45, colour);
        c.Line(cx, cy - u, cx, cy + u, u * 0.45, colour);
        break;
    case Glyph::Minus:
        c.Line(cx - u, cy, cx + u, cy, u * 0.45, colour);
        break;
    case Glyph::Up:
        c.Polygon({{cx, cy - u * 0.8}, {cx + u, cy + u * 0.6}, {cx - u, cy + u * 0.6}}, colour);
        break;
    case Glyph::Down:
        c.Polygon({{cx - u, cy - u * 0.6}, {cx + u, cy - u * 0.6}, {cx, cy + u * 0.8}}, colour);
        break;
    case Glyph::Speaker:
    case Glyph::Mute:
        // The body is shared by both symbols and stops at 0.2 u right of the centre, which leaves
        // room for the cross that Mute adds.
        c.Polygon({{cx - u * 1.1, cy - u * 0.4},
                   {cx - u * 0.5, cy - u * 0.4},
                   {cx + u * 0.2, cy - u},
                   {cx + u * 0.2, cy + u},
                   {cx - u * 0.5, cy + u * 0.4},
                   {cx - u * 1.1, cy + u * 0.4}},
                  colour);
        if (glyph == Glyph::Mute) {
            c.Line(cx + u * 0.5, cy - u * 0.5, cx + u * 1.2, cy + u * 0.5, u * 0.3, colour);
            c.Line(cx + u * 0.5, cy + u * 0.5, cx + u * 1.2, cy - u * 0.5, u * 0.3, colour);
        }
        break;
    case Glyph::Close:
        // The minimum keeps the cross readable on the small round buttons: at 15 pixels u is 3.75
        // and u * 0.42 would be 1.575, so 1.6 is used; at 19 pixels the factor gives about 2.
        c.Line(cx - u * 0.75, cy - u * 0.75, cx + u * 0.75, cy + u * 0.75, std::max(1.6, u * 0.42), colour);
        c.Line(cx - u * 0.75, cy + u * 0.75, cx + u * 0.75, cy - u * 0.75, std::max(1.6, u * 0.42), colour);
        break;
    case Glyph::Minimize:
        c.Line(cx - u, cy + u * 0.6, cx + u, cy + u * 0.6, u * 0.45, colour);
        break;
    case Glyph::Camera:
        c.RoundRect(cx - u * 1.2, cy - u * 0.6, cx + u * 1.2, cy + u * 0.9, 1.5, colour, colour);
        c.RoundRect(cx - u * 0.5, cy - u * 0.95, cx + u * 0.3, cy - u * 0.5, 0.8, colour, colour);
        // Nothing can be cut out of a shape once drawn, so the lens opening is painted over the
        // body in the plain face colour, also on a lit button. The pupil has to follow it.
        c.Disc(cx, cy + u * 0.15, u * 0.5, theme.face);
        c.Disc(cx, cy + u * 0.15, u * 0.28, colour);
        break;
    case Glyph::Dial:
        c.Ring(cx, cy, s * 0.85, s * 0.18, colour, 0.8);
        for (int i = 0; i < 12; ++i) {
            const double a = i * M_PI / 6;
            c.Line(cx + std::cos(a) * s * 0.55, cy + std::sin(a) * s * 0.55, cx + std::cos(a) * s * 0.68,
                   cy + std::sin(a) * s * 0.68, 1.2, colour, 0.7);
        }
        c.Disc(cx, cy - s * 0.3, s * 0.09, theme.accent);
        break;
    case Glyph::Star: {
        std::vector<PointF> star;
        for (int i = 0; i < 10; ++i) {
            // Ten corners 36 degrees apart, alternating between the outer and the inner radius.
            // The start at -90 degrees puts the first point straight up.
            const double a = -M_PI / 2 + i * M_PI / 5, r = (i % 2 ? 0.45 : 1.05) * u;
            star.push_back({cx + std::cos(a) * r, cy + std::sin(a) * r});
        }
        c.Polygon(star, colour);
        break;
    }
    case Glyph::Jump:
        c.Polygon({{cx + u * 0.2, cy - u}, {cx - u, cy}, {cx + u * 0.2, cy + u}}, colour);
        c.Line(cx + u * 0.2, cy, cx + u * 1.1, cy, u * 0.4, colour);
        break;
    case Glyph::Grid:
        // Cells are 0.65 u by 0.5 u at a pitch of 0.85 u by 0.7 u, which leaves gaps of 0.2 u both
        // ways. On small buttons that is less than a pixel, so the gaps show as lighter lines.
        for (int gy = 0; gy < 3; ++gy)
            for (int gx = 0; gx < 3; ++gx)
                c.RoundRect(cx - u * 1.2 + gx * u * 0.85, cy - u + gy * u * 0.7,
                            cx - u * 1.2 + gx * u * 0.85 + u * 0.65, cy - u + gy * u * 0.7 + u * 0.5, 0.5, colour,
                            colour);
        break;
    case Glyph::List:
        for (int i = 0; i < 3; ++i)
            c.Line(cx - u, cy - u * 0.7 + i * u * 0.7, cx + u, cy - u * 0.7 + i * u * 0.7, u * 0.32, colour);
        break;
    case Glyph::Live:
        c.Polygon({{cx - u * 1.1, cy - u}, {cx + u * 0.2, cy}, {cx - u * 1.1, cy + u}}, colour);
        c.RoundRect(cx + u * 0.35, cy - u, cx + u * 0.85, cy + u, 0.5, colour, colour);
        break;
    case Glyph::Replay:
        c.Ring(cx, cy, u * 0.85, u * 0.3, colour);
        // The arrow head's tip lies at the ring's radius, 0.85 u left of the centre, and points
        // down, so that the circle reads as turning anticlockwise.
        c.Polygon({{cx - u * 1.3, cy - u * 0.2}, {cx - u * 0.4, cy - u * 0.2}, {cx - u * 0.85, cy + u * 0.5}}, colour);
        break;
    case Glyph::Pip:
    case Glyph::PipSwap:
        c.RoundRectOutline(cx - u * 1.3, cy - u, cx + u * 1.3, cy + u, 1.0, colour, 1.4);
        // The small picture sits in the right half for Pip and in the left half for PipSwap; the
        // rest of the symbol is the same.
        c.RoundRect(cx + (glyph == Glyph::Pip ? u * 0.1 : -u * 1.1), cy - u * 0.1,
                    cx + (glyph == Glyph::Pip ? u * 1.1 : -u * 0.1), cy + u * 0.75, 0.5, colour, colour);
        break;
    case Glyph::Side:
        c.RoundRectOutline(cx - u * 1.3, cy - u, cx + u * 1.3, cy + u, 1.0, colour, 1.4);
        c.RoundRect(cx + u * 0.4, cy - u, cx + u * 1.3, cy + u, 1.0, colour, colour);
        break;
    case Glyph::Bar:
        c.RoundRectOutline(cx - u * 1.3, cy - u * 0.35, cx + u * 1.3, cy + u * 0.35, 1.0, colour, 1.2);
        // The filled part covers 1.5 u of the 2.6 u width, so the bar looks a little over half
        // played.
        c.RoundRect(cx - u * 1.3, cy - u * 0.35, cx + u * 0.2, cy + u * 0.35, 1.0, colour, colour);
        break;
    case Glyph::Source:
        c.RoundRectOutline(cx - u * 1.2, cy - u * 0.85, cx + u * 1.2, cy + u * 0.65, 1.5, colour, 1.4);
        c.Line(cx - u * 0.5, cy + u * 1.0, cx + u * 0.5, cy + u * 1.0, 1.4, colour);
        break;
    case Glyph::Note:
        c.Disc(cx - u * 0.45, cy + u * 0.55, u * 0.4, colour);
        c.Line(cx - u * 0.1, cy + u * 0.55, cx - u * 0.1, cy - u, u * 0.25, colour);
        c.Line(cx - u * 0.1, cy - u, cx + u * 0.7, cy - u * 0.6, u * 0.25, colour);
        break;
    case Glyph::Clock:
        c.Ring(cx, cy, u, u * 0.25, colour);
        // The hands stand at three o'clock, so both fall along pixel rows and columns and stay
        // sharp.
        c.Line(cx, cy, cx, cy - u * 0.65, u * 0.2, colour);
        c.Line(cx, cy, cx + u * 0.5, cy, u * 0.2, colour);
        break;
    case Glyph::Gear:
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            // The teeth start at 0.5 u, inside the disc of 0.7 u drawn next, which hides their
            // inner ends.
            c.Line(cx + std::cos(a) * u * 0.5, cy + std::sin(a) * u * 0.5, cx + std::cos(a) * u * 1.05,
                   cy + std::sin(a) * u * 1.05, u * 0.38, colour);
        }
        c.Disc(cx, cy, u * 0.7, colour);
        c.Disc(cx, cy, u * 0.28, theme.face);
        break;
    case Glyph::Guide:
        // A programme grid: a channel column beside three rows of programmes of unequal length.
        c.RoundRectOutline(cx - u * 1.3, cy - u, cx + u * 1.3, cy + u, 1.0, colour, 1.2);
        c.Line(cx - u * 0.55, cy - u, cx - u * 0.55, cy + u, 1.0, colour);
        for (int i = 0; i < 3; ++i) {
            const double y = cy - u * 0.5 + i * u * 0.5;
            // The boundary between two programmes: 0.55 u in the middle row and -0.05 u in the
            // others. The lines stop 0.12 u short of it on either side, which leaves a gap of 0.24
            // u.
            const double split = cx + u * (i == 1 ? 0.55 : -0.05);
            c.Line(cx - u * 1.05, y, cx - u * 0.8, y, u * 0.28, colour);
            c.Line(cx - u * 0.3, y, split - u * 0.12, y, u * 0.28, colour);
            c.Line(split + u * 0.12, y, cx + u * 1.05, y, u * 0.28, colour);
        }
        break;
    }
}

// A rounded, bevelled button face on the body colour behind it.
Canvas RemoteButton(const Group& g, State state, const Theme& t) {
    // The corners outside the rounding keep the panel colour, as this canvas has no key colour to
    // let the body show through.
    Canvas c(g.width, g.height, t.panel);
    const double w = g.width, h = g.height;
    const double r = std::min(w, h) * 0.32;
    // The colours of the up state, which the switch replaces where a state differs. Light above
    // and dark below makes the face look raised.
    Rgb top = Shade(t.face, 1.32), bottom = Shade(t.face, 0.78), glyph = t.glyph;
    double offset = 0;
    switch (state) {
    case kPressed:
        // Dark above and light below turns the bevel inwards, and the symbol moves one pixel down
        // and right with the face.
        top = Shade(t.face, 0.72);
        bottom = Shade(t.face, 1.08);
        offset = 1;
        break;
    case kChecked:
        top = Shade(t.accent, 1.35);
        bottom = Shade(t.accent, 0.8);
        glyph = t.accentText;
        break;
    case kFocus:
        top = Shade(t.face, 1.45);
        bottom = Shade(t.face, 0.9);
        break;
    case kDisabled:
        // The face is drawn over half way towards the panel, so a disabled button sinks into the
        // body.
        top = Mix(Shade(t.face, 1.0), t.panel, 0.55);
        bottom = Mix(Shade(t.face, 0.85), t.panel, 0.55);
        // This uses the faded top colour, so it has to come after top is set.
        glyph = Mix(t.glyph, top, 0.6);
        break;
    default:
        break;
    }
    // Drop shadow, body, rim, gloss.
    c.RoundRect(1, 1.5, w, h, r, t.panelDark, t.panelDark, 0.6);
    // The face ends 1 pixel short of the right side and 1.5 short of the bottom, which is where
    // the shadow drawn before it stays visible.
    c.RoundRect(0.5, 0.5, w - 1, h - 1.5, r, top, bottom);
    c.RoundRectOutline(0.5, 0.5, w - 1, h - 1.5, r, Shade(t.face, 0.35), 1.0, state == kDisabled ? 0.4 : 0.9);
    // The gloss belongs to a raised face, so pressed and disabled buttons go without it. It is
    // drawn before the symbol and so does not veil it.
    if (state != kPressed && state != kDisabled)
        c.RoundRect(2, 1.5, w - 2.5, h * 0.45, r * 0.8, Rgb{255, 255, 255}, Rgb{255, 255, 255}, 0.22);
    // The focus ring lies one pixel inside the rim, so both lines can be seen.
    if (state == kFocus)
        c.RoundRectOutline(1.5, 1.5, w - 2, h - 2.5, r * 0.9, t.accent, 1.2, 0.9);
    // The box is cut by the strip left for the shadow, so the symbol is centred on the face and
    // not on the whole picture. For 36 x 20 its centre is (17.5, 9.25), or (18.5, 10.25) when
    // pressed.
    DrawGlyph(c, g.glyph, g.text, offset, offset, w - 1, h - 1.5, glyph, t, state);
    return c;
}

// Round title-bar buttons: a disc on the active title colour.
Canvas RoundButton(const Group& g, State state, const Theme& t, bool close) {
    // The first id tells the places apart: 215 and 408 are the buttons on a dialog's title bar and
    // get the accent colour, the remotes' close buttons get the panel colour. Renumbering those
    // two in kGroups means changing them here as well.
    Canvas c(g.width, g.height, close && g.ids[0] == 215 ? t.accent : (g.ids[0] == 408 ? t.accent : t.panel));
    // The radius comes from the width alone, so the picture should be square. The 0.8 pixel left
    // over holds the soft edge.
    const double w = g.width, cx = w / 2, cy = g.height / 2.0, r = w / 2 - 0.8;
    // Close is the same red in both looks; the other round buttons follow the look's accent.
    Rgb base = close ? Rgb{206, 58, 52} : Shade(t.accent, 0.75);
    Rgb glyph{255, 255, 255};
    if (state == kPressed)
        base = Shade(base, 0.7);
    if (state == kDisabled) {
        base = Mix(base, Rgb{128, 128, 128}, 0.7);
        glyph = Rgb{200, 200, 200};
    }
    // Four discs from back to front: a shadow half a pixel lower, a dark rim, the face one pixel
    // smaller so that the rim shows, and a highlight towards the upper left.
    c.Disc(cx, cy + 0.5, r, Shade(base, 0.4), 0.6);
    c.Disc(cx, cy, r, Shade(base, 0.55));
    c.Disc(cx, cy, r - 1, base);
    c.Disc(cx - r * 0.2, cy - r * 0.35, r * 0.55, Rgb{255, 255, 255}, state == kPressed ? 0.12 : 0.28);
    // A pressed symbol moves down by half a pixel, enough to be seen at this size without leaving
    // the disc.
    DrawGlyph(c, g.glyph, g.text, 0, state == kPressed ? 0.5 : 0, w, g.height, glyph, t, state);
    return c;
}

// Pill-shaped dialog buttons; the control writes the caption over them.
Canvas StandardButton(const Group& g, State state, const Theme& t) {
    Canvas c(g.width, g.height, t.dialog);
    // The face is h - 2 high, so a radius of h / 2 - 1 is exactly half of it and the ends become
    // half circles. At 25 pixels that is 11.5.
    const double w = g.width, h = g.height, r = h / 2 - 1;
    Rgb top = Shade(t.face, 1.3), bottom = Shade(t.face, 0.72);
    if (state == kPressed) {
        top = Shade(t.accent, 0.7);
        bottom = Shade(t.accent, 1.1);
    } else if (state == kFocus || state == kChecked) {
        // Focused and checked share one look. Neither Standard group in kGroups has an id in both
        // places, so the two cannot be confused within a button.
        top = Shade(t.accent, 1.4);
        bottom = Shade(t.accent, 0.85);
    } else if (state == kDisabled) {
        top = Mix(t.face, t.dialog, 0.5);
        bottom = Mix(Shade(t.face, 0.8), t.dialog, 0.5);
    }
    // The shadow reaches 1.5 pixels below the face drawn next; the order keeps it to that strip.
    c.RoundRect(0.5, 1.5, w - 0.5, h, r, t.panelDark, t.panelDark, 0.7);
    c.RoundRect(0.5, 0.5, w - 0.5, h - 1.5, r, top, bottom);
    c.RoundRectOutline(0.5, 0.5, w - 0.5, h - 1.5, r, Shade(t.face, 0.3), 1.0, 0.9);
    // The gloss comes after the outline and stays inside it, ending just above the middle.
    if (state != kPressed && state != kDisabled)
        c.RoundRect(3, 1.5, w - 3, h * 0.48, r * 0.8, Rgb{255, 255, 255}, Rgb{255, 255, 255}, 0.25);
    return c;
}

// A pictogram has two looks, off and on. PaintAll passes kPressed for the second place, which is
// why pressed means on here.
Canvas Pictogram(const Group& g, State state, const Theme& t) {
    Canvas c(g.width, g.height, t.dialog);
    const bool on = state == kPressed;
    // Off is the dialog colour with a quarter of the face colour, so the sign stays visible as a
    // faint plate.
    const Rgb fill = on ? t.accent : Mix(t.dialog, t.face, 0.25);
    c.RoundRect(0.5, 0.5, g.width - 0.5, g.height - 0.5, 3, Shade(fill, 1.2), Shade(fill, 0.85));
    DrawGlyph(c, g.glyph, g.text, 0, 0, g.width, g.height, on ? t.accentText : Mix(t.text, t.dialog, 0.5), t, state);
    return c;
}

// The nine cells of a tiled frame: bevelled edges and corners around a grained centre.
Canvas FrameTile(int cell, Rgb body, Rgb light, Rgb dark, int grain, unsigned seed, int border) {
    // Three cells each way: a cell of 16 gives a picture of 48 x 48. The border should stay within
    // one cell, so that the centre cell holds no part of the bevel and can be repeated.
    const int size = cell * 3;
    Canvas c(size, size, body);
    c.VerticalGradient(0, 0, size, size, Shade(body, 1.06), Shade(body, 0.94));
    // The grain comes before the bevel, whose Set calls overwrite it, so the edge lines stay even.
    c.Noise(0, 0, size, size, grain, seed);
    // Each turn draws a one-pixel frame further in and nearer to the body colour. A border of 4
    // fades in by 0, 0.25, 0.5 and 0.75. A border of 0 skips the loop and with it the division.
    for (int i = 0; i < border; ++i) {
        const double t = static_cast<double>(i) / border;
        const Rgb l = Mix(light, body, t), d = Mix(dark, body, t);
        // Light goes to the top and left, dark to the bottom and right. The top-right and
        // bottom-left corners are written twice and end up light, because the light writes reach
        // them last.
        for (int k = i; k < size - i; ++k) {
            c.Set(k, i, l);
            c.Set(i, k, l);
            c.Set(k, size - 1 - i, d);
            c.Set(size - 1 - i, k, d);
        }
    }
    return c;
}

// The numbers passed are the cell, then grain, seed and border. The seeds differ from tile to
// tile, so the grain patterns do as well.
Canvas DialogBackground(const Theme& t) {
    Canvas c = FrameTile(16, t.dialog, Shade(t.dialog, 1.9), t.panelDark, 3, 7, 4);
    // An inner hairline just inside the bevel gives the frame its depth.
    for (int k = 5; k < 43; ++k) {
        c.Blend(k, 5, t.panelDark, 0.5);
        c.Blend(5, k, t.panelDark, 0.5);
    }
    return c;
}

// The accent colour on the light edges sets a menu apart from a dialog, and the bevel is one pixel
// thinner.
Canvas MenuBackground(const Theme& t) {
    Canvas c = FrameTile(16, Shade(t.dialog, 1.12), Shade(t.accent, 1.3), t.panelDark, 2, 11, 3);
    return c;
}

Canvas EditPicture(const Theme& t) {
    Canvas c(160, 22, t.dialog);
    // Darker above than below, the reverse of a button, so that the field looks sunken.
    c.RoundRect(0.5, 0.5, 159.5, 21.5, 4, Shade(t.dialog, 0.55), Shade(t.dialog, 0.75));
    c.RoundRectOutline(0.5, 0.5, 159.5, 21.5, 4, Shade(t.dialog, 0.3), 1.0);
    // A faint shadow under the upper rim, begun three pixels in to stay clear of the rounded
    // corners.
    for (int x = 3; x < 157; ++x)
        c.Blend(x, 2, Rgb{0, 0, 0}, 0.3);
    return c;
}

// The big remote's body: a rounded slab with a darker keypad well.
// The big remote's body, 172 x 478: a rounded slab down to 72 pixels above the bottom and the round foot of
// the dial, as the window's region cuts it.
Canvas RemoteBody(const Theme& t) {
    Canvas c(172, 478, Shade(t.panel, 0.8));
    // The lower edge 406 is 478 - 72. The corner radius of 24 matches placement 365 in
    // WriteResources, and the two have to change together.
    c.RoundRect(0, 0, 172, 406, 24, Shade(t.panel, 1.35), Shade(t.panel, 0.8));
    // The grain keeps eight pixels away from the sides, and the wells drawn afterwards cover it,
    // so the wells stay smooth.
    c.Noise(8, 8, 164, 398, 2, 3);
    // The three wells are darker at the top than at the bottom, so they look pressed into the
    // slab.
    c.RoundRect(10, 66, 116, 148, 10, Shade(t.panel, 0.7), Shade(t.panel, 0.9));
    c.RoundRect(6, 150, 122, 256, 10, Shade(t.panel, 0.7), Shade(t.panel, 0.9));
    c.RoundRect(24, 268, 148, 322, 10, Shade(t.panel, 0.7), Shade(t.panel, 0.9));
    // The dial's well reaches past the corners of the dial's square, which show it through their magenta.
    c.Disc(87, 404, 43, Shade(t.panel, 0.6));
    // Drawn after the dial's well, so the slab's rim runs on across it.
    c.RoundRectOutline(0.5, 0.5, 171.5, 405.5, 24, Shade(t.panel, 1.8), 1.0, 0.6);
    c.Text("TELVIO", 80, 24, 13, Shade(t.panel, 1.9));
    return c;
}

// The seek dial: its face and the knob that travels round it, both on the transparent magenta.
Canvas DialFace(const Theme& t) {
    // The fill and the key are the same magenta, so whatever the discs leave untouched is
    // transparent.
    Canvas c = Canvas::Keyed(60, 60, Rgb{255, 0, 255});
    // At 0.7 the shadow still passes Blend's limit of 0.5 and replaces the magenta outright, so it
    // comes out solid. Edge pixels covered by less than about 0.71 stay magenta.
    c.Disc(30, 31, 29, t.panelDark, 0.7);
    c.Disc(30, 30, 29, Shade(t.face, 0.6));
    c.Disc(30, 30, 26, Shade(t.face, 1.1));
    c.Ring(30, 30, 21, 1.5, Shade(t.face, 0.5), 0.8);
    // Twelve marks, one in 30 degrees, from radius 15 to 19; they end inside the ring, whose inner
    // side is at 20.25.
    for (int i = 0; i < 12; ++i) {
        const double a = i * M_PI / 6;
        // Solid and dark, so that the marks read against the light face in either look.
        c.Line(30 + std::cos(a) * 15, 30 + std::sin(a) * 15, 30 + std::cos(a) * 19, 30 + std::sin(a) * 19, 2.0,
               t.panelDark, 1.0);
    }
    return c;
}

// The knob's edge is hard, as on the face: a pixel at least half covered becomes accent and the
// rest stays magenta.
Canvas DialKnob(const Theme& t) {
    Canvas c = Canvas::Keyed(10, 10, Rgb{255, 0, 255});
    c.Disc(5, 5, 4.5, t.accent);
    return c;
}

// Slider parts: thumbs and the track.
Canvas Thumb(const Theme& t, State state) {
    Canvas c(12, 20, t.dialog);
    // The focused thumb is a lighter accent than the pressed one, and the state of rest uses the
    // button face colour. PaintAll asks for the rest and focus looks.
    const Rgb face = state == kFocus ? Shade(t.accent, 1.2) : (state == kPressed ? t.accent : Shade(t.face, 1.1));
    c.RoundRect(0.5, 0.5, 11.5, 19.5, 3, Shade(face, 1.3), Shade(face, 0.75));
    c.RoundRectOutline(0.5, 0.5, 11.5, 19.5, 3, Shade(face, 0.35), 1.0);
    // The grip line is centred on the boundary between columns 5 and 6, so it covers half of each
    // and shows as two faint columns.
    c.Line(6, 5, 6, 15, 1.0, Shade(face, 0.5), 0.8);
    return c;
}

// The same height as the thumb, 20 pixels, with the groove from 7 to 13 so that it runs through
// the thumb's middle.
Canvas Track(const Theme& t) {
    Canvas c(120, 20, t.dialog);
    c.RoundRect(2, 7, 118, 13, 3, Shade(t.dialog, 0.5), Shade(t.dialog, 0.8));
    c.RoundRectOutline(2, 7, 118, 13, 3, Shade(t.dialog, 0.3), 1.0);
    return c;
}

// The About box's picture buttons, on the transparent magenta.
Canvas Emblem(const Theme& t, const char* text) {
    Canvas c = Canvas::Keyed(64, 64, Rgb{255, 0, 255});
    // As on the dial, the discs cut a hard edge into the magenta.
    c.Disc(32, 33, 30, t.panelDark, 0.7);
    c.Disc(32, 32, 30, Shade(t.accent, 0.6));
    c.Disc(32, 32, 27, t.accent);
    c.Disc(26, 22, 14, Rgb{255, 255, 255}, 0.25);
    // The letter falls on pixels already painted, so Blend mixes its edges normally and they stay
    // soft although the canvas is keyed.
    c.Text(text, 32, 32, 22, t.accentText);
    return c;
}

// The finished pictures by resource id, kept in memory until main writes them. The map is ordered,
// so the files and the lines of look.rc come out in rising id order on every run.
struct Output {
    std::string folder;
    std::map<int, Canvas> pictures;
    // The first picture for an id stays: emplace does nothing when the id is already there.
    void Add(int id, Canvas canvas) { pictures.emplace(id, std::move(canvas)); }
};

// Paints the pictures with fixed ids first and then the button table. That order matters, because
// an id already present is not painted again: the dial's group lists 126 and 127, which stay the
// face and knob made here.
void PaintAll(const Theme& t, Output& out) {
    out.Add(100, DialogBackground(t));
    out.Add(101, FrameTile(16, Shade(t.panel, 1.1), Shade(t.panel, 1.9), t.panelDark, 2, 13, 5));
    out.Add(104, FrameTile(16, t.panelDark, t.panelDark, Shade(t.panel, 1.5), 1, 17, 3));
    // The light and dark arguments are swapped against the other tiles: shadow above and light
    // below make this frame look sunken.
    out.Add(105, RemoteBody(t));
    out.Add(126, DialFace(t));
    out.Add(127, DialKnob(t));
    // A smaller tile than the others, 24 x 24, with a border of 2 to suit its cell of 8.
    out.Add(303, FrameTile(8, t.panel, Shade(t.panel, 1.8), t.panelDark, 2, 19, 2));
    out.Add(233, MenuBackground(t));
    out.Add(141, EditPicture(t));
    out.Add(252, Thumb(t, kUp));
    out.Add(253, Thumb(t, kFocus));
    out.Add(255, Track(t));
    out.Add(446, Emblem(t, "T"));
    out.Add(683, Emblem(t, "2"));
    for (const Group& g : kGroups) {
        for (int place = 0; place < 6; ++place) {
            const int id = g.ids[place];
            // Skips empty places and ids used before. In the Jump group 183 stands in the up and
            // the focus place: it is painted as up, and focus then shows that same picture.
            if (!id || out.pictures.count(id))
                continue;
            const State state = static_cast<State>(place);
            switch (g.style) {
            case Style::Remote:
                // RemoteButton has no drawing for the sixth place and would show it as up, so it
                // is passed as pressed.
                out.Add(id, RemoteButton(g, state == kSixth ? kPressed : state, t));
                break;
            case Style::Round:
                // The last argument makes the button red; the help button goes without it.
                out.Add(id, RoundButton(g, state, t, g.glyph == Glyph::Close));
                break;
            case Style::Standard:
                out.Add(id, StandardButton(g, state, t));
                break;
            case Style::Pictogram:
                // The second place is the lit sign, the first the unlit one.
                out.Add(id, Pictogram(g, place == 0 ? kUp : kPressed, t));
                break;
            }
        }
    }
}

// Red goes into the lowest byte, as in a Windows COLORREF, so {58, 126, 222} becomes 0xDE7E3A.
// Channels must be within 0..255, or they would spill into the next byte.
unsigned Colour(Rgb c) {
    return static_cast<unsigned>(c.r) | static_cast<unsigned>(c.g) << 8 | static_cast<unsigned>(c.b) << 16;
}

// Writes look.rc into the output folder, replacing one that is there. False when the file cannot
// be opened or closing it fails.
bool WriteResources(const Theme& t, const Output& out) {
    const std::string path = out.folder + "/look.rc";
    FILE* rc = std::fopen(path.c_str(), "w");
    if (!rc)
        return false;
    std::fprintf(rc, "// Generated by telvio-lookgen for the look %s: pictures, colours, sizes and placements.\n\n",
                 t.name);
    // The names are relative and must match those main gives the files, <id>.bmp. Both come from
    // the same map, so a picture added in PaintAll gets its line here without further work.
    for (const auto& [id, canvas] : out.pictures)
        std::fprintf(rc, "%d BITMAP \"%d.bmp\"\n", id, id);
    // Resource ids and their colours. Most follow the look; the active title text is white in
    // both.
    const std::pair<int, Rgb> colours[] = {
        {225, t.glyph},             // button text
        {227, t.accentText},        // button text on lit buttons
        {228, t.text},              // texts and edit fields
        {229, Rgb{255, 255, 255}},  // title text, active
        {230, t.titleTextInactive}, // title text, inactive
        {231, t.titleInactive},     // title gradient, inactive
        {428, t.accent},            // title gradient, active
        {451, t.textAlt},           // highlighted texts
        {429, t.text},              // menu items
        {430, t.accentText},        // the highlighted menu item
        {431, t.accent},            // the highlighted menu row
        {371, t.remaining},         // progress bar, remaining
        {372, t.elapsed},           // progress bar, elapsed
        {368, t.flashStart},        // the big remote's flashing button
        {369, t.flashEnd},
        {370, t.dockZone}, // the highlighted docking zone
    };
    std::fprintf(rc, "\n");
    // The L suffix makes the number a 32-bit value in the resource data. Six hex digits keep
    // leading zeros when blue is low.
    for (const auto& [id, c] : colours)
        std::fprintf(rc, "%d RGBCOLOR BEGIN 0x%06XL END\n", id, Colour(c));
    // The font sizes do not depend on the look.
    std::fprintf(rc, "\n235 FONTSIZE BEGIN 9L END\n237 FONTSIZE BEGIN 9L END\n247 FONTSIZE BEGIN 10L END\n\n");
    // The resize edge (363) is under half the frame band (366), so a drag well inside the band moves the window;
    // at 5 px its corners still reach inside the round corners (365).
    const std::pair<int, int> placements[] = {{363, 5}, {364, 0}, {365, 24}, {366, 12}, {367, 3}};
    // The placements are the same for both looks too, as the body they describe has one shape.
    for (const auto& [id, value] : placements)
        std::fprintf(rc, "%d PLACEMENT BEGIN %dL END\n", id, value);
    return std::fclose(rc) == 0;
}

} // namespace

// Exit code 2 means wrong arguments or an unknown look, 1 a file that could not be written, 0
// success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: telvio-lookgen <look> <output folder>\n");
        return 2;
    }
    // Points into kThemes, which lives as long as the program, so nothing has to be copied or
    // freed.
    const Theme* theme = nullptr;
    for (const Theme& t : kThemes)
        if (std::strcmp(t.name, argv[1]) == 0)
            theme = &t;
    if (!theme) {
        std::fprintf(stderr, "telvio-lookgen: no look named %s\n", argv[1]);
        return 2;
    }
    Output out;
    out.folder = argv[2];
    // Everything is painted in memory before the first file is opened.
    PaintAll(*theme, out);
    // The folder has to exist, since opening a file does not create it. The first failure ends the
    // run, and the pictures written until then stay there.
    for (const auto& [id, canvas] : out.pictures) {
        if (!canvas.SaveBmp(out.folder + "/" + std::to_string(id) + ".bmp")) {
            std::fprintf(stderr, "telvio-lookgen: cannot write %s/%d.bmp\n", out.folder.c_str(), id);
            return 1;
        }
    }
    // look.rc comes last, so a new one is written after the pictures it names are in place.
    if (!WriteResources(*theme, out)) {
        std::fprintf(stderr, "telvio-lookgen: cannot write %s/look.rc\n", out.folder.c_str());
        return 1;
    }
    return 0;
}
