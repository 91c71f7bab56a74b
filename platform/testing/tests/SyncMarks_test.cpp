// The pairing of sync marks: each click with its own flash, whatever the tracks' starts and a mark lost in one.
#include "testing/SyncMarks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr double kFrame = 1001.0 / 30000.0;

std::string Pairs(const std::vector<telvio::testing::SyncMarkPair>& pairs) {
    std::string out;
    char text[64];
    for (const auto& p : pairs) {
        std::snprintf(text, sizeof text, " %.3f/%.3f", p.picture, p.click);
        out += text;
    }
    return out;
}

TEST(SyncMarks, EachClickPairsWithTheNearestFlashOnceBothTracksRun) {
    struct Case {
        const char* name;
        telvio::testing::SyncMarks marks;
        const char* pairs;
    } cases[] = {
        {"in step", {{1.0, 2.0, 3.0}, {1.01, 2.01, 3.01}, 0, 4, 0, 4}, " 1.000/1.010 2.000/2.010 3.000/3.010"},
        // The sound begins 11 ms before the picture and a mark falls into that gap: its flash was never seen,
        // and the picture holds one flash more at its end, so the counts agree.
        {"a click before the picture starts",
         {{1.0, 2.0, 3.0, 4.0}, {0.005, 1.005, 2.005, 3.005}, 0.011, 4.1, 0, 4.0},
         " 1.000/1.005 2.000/2.005 3.000/3.005"},
        {"a flash before the sound starts",
         {{0.02, 1.0, 2.0}, {1.01, 2.01}, 0, 3, 0.03, 3},
         " 1.000/1.010 2.000/2.010"},
        {"a flash lost in the middle", {{1.0, 3.0}, {1.01, 2.01, 3.01}, 0, 4, 0, 4}, " 1.000/1.010 3.000/3.010"},
        {"a click past the picture's end",
         {{1.0, 2.0}, {1.01, 2.01, 2.99}, 0, 2.98, 0, 3.5},
         " 1.000/1.010 2.000/2.010"},
        {"sound late by almost a frame", {{1.0, 2.0}, {1.03, 2.03}, 0, 3, 0, 3}, " 1.000/1.030 2.000/2.030"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pairs(telvio::testing::PairSyncMarks(c.marks, kFrame)), c.pairs) << c.name;
}

} // namespace
