// Numbers filled into the string library's format texts: number conversions only, in order, bounded.
#include "channels/LibraryFormat.h"

#include <gtest/gtest.h>

// 7 is an integer yet fills %.4f as 7.0000, and 2.5 fills %d as 2; %8.4f pads 2.5000 to eight
// characters with two spaces. There are just two values, so the third %d of the fourth case stays
// as text.
TEST(LibraryFormat, OnlyBoundedNumberConversionsTakeTheValues) {
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"Delete program %d?", "Delete program 7?"},
        {"From %.4f MHz up to %8.4f MHz", "From 7.0000 MHz up to   2.5000 MHz"},
        {"%s and %n stay, %d takes", "%s and %n stay, 7 takes"},
        {"100%% of %d, then %d, then %d", "100% of 7, then 2, then %d"},
        {"%999d and %.123f are copied", "%999d and %.123f are copied"},
        {"a lone %", "a lone %"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(channels::FormatLibraryText(c.format, {7LL, 2.5}), c.expected) << c.format;
}
