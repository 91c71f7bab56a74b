/*
 * Table-driven checks of two functions that change a rectangle in place: one pushes it into a work
 * area, the other moves it off a task bar. The loops copy the input, let the function change the
 * copy and compare all four edges, so a wrong size shows up as well as a wrong position. No window
 * or display is involved, since area and bar are passed as plain rectangles.
 */
#include "registry/AutoPositionPlacement.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

struct Rect {
    LONG left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Rect.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

} // namespace

TEST(AutoPositionPlacement, RectanglesAreShiftedIntoTheWorkArea) {
    // A rectangle too big for the area cannot fit, and the axes then differ: width 1110 ends at
    // 1024 and starts at -86, while height 810 starts at 0 and ends at 810.
    const Rect area{0, 0, 1024, 738};
    struct Case {
        const char* name;
        Rect in, out;
    } cases[] = {
        {"inside stays", {10, 10, 110, 60}, {10, 10, 110, 60}},
        {"off the left", {-50, 10, 50, 60}, {0, 10, 100, 60}},
        {"off the right", {1000, 10, 1100, 60}, {924, 10, 1024, 60}},
        {"under the task bar", {10, 700, 110, 760}, {10, 678, 110, 738}},
        {"above the top", {10, -20, 110, 30}, {10, 0, 110, 50}},
        {"on a display no longer attached", {1500, 900, 1700, 1000}, {824, 638, 1024, 738}},
        {"wider than the area ends on its right edge", {-10, 10, 1100, 60}, {-86, 10, 1024, 60}},
        {"taller than the area ends on its top edge", {10, -10, 110, 800}, {10, 0, 110, 810}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rect r = c.in;
        autoposition::MoveRectInsideArea(r, area);
        EXPECT_EQ(r, c.out);
    }
}

TEST(AutoPositionPlacement, PopupsAreLiftedOffTheTaskBarByItsEdge) {
    struct Case {
        const char* name;
        Rect taskBar, in, out;
    } cases[] = {
        {"bottom: bottom edge meets its top", {0, 738, 1024, 768}, {100, 700, 200, 760}, {100, 678, 200, 738}},
        {"bottom: apart stays", {0, 738, 1024, 768}, {100, 600, 200, 700}, {100, 600, 200, 700}},
        {"left", {0, 0, 60, 768}, {20, 100, 120, 200}, {60, 100, 160, 200}},
        {"top", {0, 0, 1024, 30}, {100, 10, 200, 110}, {100, 30, 200, 130}},
        {"right", {964, 0, 1024, 768}, {900, 100, 1000, 200}, {864, 100, 964, 200}},
    };
    // In the "right" case the rectangle reaches 36 pixels past the bar's left edge at 964, so both
    // x edges drop by 36.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rect r = c.in;
        autoposition::MoveRectOffTaskBar(r, c.taskBar);
        EXPECT_EQ(r, c.out);
    }
}
