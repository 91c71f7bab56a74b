/*
 * Checks the rectangle, point and size classes on plain integers. A table of RECT pairs goes
 * through the intersection and union calls, then one rectangle is changed step by step. There each
 * expectation relies on the state the previous call left, so those steps cannot be reordered.
 */
#include "mfc/CRect.h"

#include <gtest/gtest.h>

namespace {

TEST(CRectTest, IntersectAndUnionFollowTheExclusiveEdges) {
    struct Case {
        RECT a, b;
        BOOL intersects;
        RECT intersection, unionRect;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 15, 15}, TRUE, {5, 5, 10, 10}, {0, 0, 15, 15}},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {0, 0, 0, 0}, {0, 0, 20, 10}}, // touching edges do not overlap
        {{0, 0, 10, 10}, {2, 2, 2, 8}, FALSE, {0, 0, 0, 0}, {0, 0, 10, 10}},    // an empty one is left out
        {{-5, -5, 0, 0}, {-10, -2, -1, 3}, TRUE, {-5, -2, -1, 0}, {-10, -5, 0, 3}},
    };
    for (const Case& c : cases) {
        CRect both;
        EXPECT_EQ(both.IntersectRect(&c.a, &c.b), c.intersects);
        EXPECT_EQ(both, CRect(c.intersection));
        EXPECT_EQ(CRect(c.a) & c.b, CRect(c.intersection));
        EXPECT_EQ(CRect(c.a) | c.b, CRect(c.unionRect));
    }
}

TEST(CRectTest, MembersAndOperators) {
    CRect r(10, 20, 110, 70);
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    EXPECT_EQ(r.Size(), CSize(100, 50));
    EXPECT_EQ(r.CenterPoint(), CPoint(60, 45));
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    // Right and bottom are exclusive: x = 110 equals the right edge and is outside, while the
    // left-top corner is inside.
    EXPECT_FALSE(r.PtInRect(CPoint(110, 20)));
    EXPECT_FALSE(r.PtInRect(CPoint(10, 70)));

    // The assignment writes through to left and top only; right and bottom stay, so the rectangle
    // grows instead of moving.
    r.TopLeft() = CPoint(0, 0);
    EXPECT_EQ(r, CRect(0, 0, 110, 70));
    r.InflateRect(5, 10);
    EXPECT_EQ(r, CRect(-5, -10, 115, 80));
    // Each edge has its own amount: -5+5, -10+10, 115-15 and 80-20 give (0, 0, 100, 60).
    r.DeflateRect(5, 10, 15, 20);
    EXPECT_EQ(r, CRect(0, 0, 100, 60));
    r.OffsetRect(CPoint(3, 4));
    EXPECT_EQ(r, CRect(3, 4, 103, 64));
    r.MoveToXY(0, 0);
    EXPECT_EQ(r, CRect(0, 0, 100, 60));
    EXPECT_EQ(r + CSize(1, 2), CRect(1, 2, 101, 62));
    EXPECT_EQ(r - CPoint(1, 2), CRect(-1, -2, 99, 58));

    CRect inverted(10, 10, 0, 0);
    EXPECT_TRUE(inverted.IsRectEmpty());
    inverted.NormalizeRect();
    EXPECT_EQ(inverted, CRect(0, 0, 10, 10));
    EXPECT_TRUE(CRect().IsRectNull());

    // The pointer refers to r's own storage, so writing right = 50 makes the width 50-0.
    LPRECT raw = r;
    raw->right = 50;
    EXPECT_EQ(r.Width(), 50);
}

TEST(CPointSizeTest, Arithmetic) {
    CPoint p(3, 4);
    EXPECT_EQ(p + CSize(1, 1), CPoint(4, 5));
    EXPECT_EQ(p - CPoint(1, 1), CSize(2, 3));
    EXPECT_EQ(-p, CPoint(-3, -4));
    p += CSize(10, 10);
    EXPECT_EQ(p, CPoint(13, 14));
    // A mouse message's coordinates are signed words.
    EXPECT_EQ(CPoint(static_cast<LPARAM>(MAKELONG(-2, 7))), CPoint(-2, 7));
    CSize s(5, 6);
    s -= CSize(1, 2);
    EXPECT_EQ(s, CSize(4, 4));
    EXPECT_NE(s, CSize(4, 5));
}

} // namespace
