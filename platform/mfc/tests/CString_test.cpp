/*
 * Pins down the string class's behaviour at its edges: clamped extraction, searching, editing,
 * case rules, trimming, formatting, comparison and direct buffer access. The tests stand alone and
 * share just a helper that copies a string by its stored length. Editing calls are chained on one
 * object, so each expected value builds on the previous step. Element access throws when out of
 * range, while extraction and editing clamp instead.
 */
#include "mfc/CString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::string S(const CString& s) {
    // Uses the stored length rather than the terminator, so a wrong length shows up in comparisons
    // instead of being hidden.
    return std::string(static_cast<LPCTSTR>(s), static_cast<size_t>(s.GetLength()));
}

} // namespace

TEST(CString, ConstructionAssignmentAndAccess) {
    CString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ(empty, "");
    // The cast selects the pointer constructor; a null pointer must give an empty string.
    CString fromNull(static_cast<LPCTSTR>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
    CString s("Telvio");
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_EQ(s[0], 'T');
    EXPECT_EQ(s.GetAt(5), 'o');
    s.SetAt(0, 't');
    EXPECT_EQ(S(s), "telvio");
    // The length is 6, so index 6 is already out of range: the terminator can't be read this way.
    EXPECT_THROW(s.GetAt(6), std::out_of_range);
    EXPECT_THROW(s.SetAt(-1, 'x'), std::out_of_range);
    EXPECT_EQ(S(CString('z', 3)), "zzz");
    EXPECT_EQ(S(CString("abcdef", 3)), "abc");
    CString copy = s;
    // Changing the copy must leave the source alone, even if the two shared storage until now.
    copy = 'q';
    EXPECT_EQ(S(copy), "q");
    EXPECT_EQ(S(s), "telvio");
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CString, ExtractionClampsCountsAndPositions) {
    const CString s("Telvio001.avi");
    // Bad counts and positions are clamped, not rejected. For Mid(-2, 3) the position first
    // becomes 0 and the count stays 3, which gives "Tel" and not "T".
    struct Case {
        CString got;
        const char* expected;
    } cases[] = {
        {s.Left(6), "Telvio"},
        {s.Left(-1), ""},
        {s.Left(99), "Telvio001.avi"},
        {s.Right(3), "avi"},
        {s.Right(99), "Telvio001.avi"},
        {s.Right(0), ""},
        {s.Mid(6), "001.avi"},
        {s.Mid(6, 3), "001"},
        {s.Mid(-2, 3), "Tel"},
        {s.Mid(10, 99), "avi"},
        {s.Mid(99), ""},
        {s.Mid(3, -1), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(c.got), c.expected);
}

TEST(CString, Searching) {
    const CString s("C:\\Rec\\Telvio.avi.bak");
    EXPECT_EQ(s.Find('\\'), 2);
    // The start index is included in the search, and the result still counts from the beginning of
    // the string.
    EXPECT_EQ(s.Find('\\', 3), 6);
    EXPECT_EQ(s.Find('#'), -1);
    EXPECT_EQ(s.Find('C', 99), -1);
    EXPECT_EQ(s.Find(".avi"), 13);
    // "Rec" begins at 3, so a search from 4 misses it.
    EXPECT_EQ(s.Find("Rec", 4), -1);
    // An empty text matches right where the search starts.
    EXPECT_EQ(s.Find("", 2), 2);
    EXPECT_EQ(s.ReverseFind('.'), 17);
    EXPECT_EQ(s.ReverseFind('#'), -1);
}

TEST(CString, EditingMembers) {
    CString s("a.b.c");
    EXPECT_EQ(s.Replace('.', '/'), 2);
    EXPECT_EQ(S(s), "a/b/c");
    EXPECT_EQ(s.Replace("/", "::"), 2);
    EXPECT_EQ(S(s), "a::b::c");
    EXPECT_EQ(s.Replace("::", ""), 2);
    EXPECT_EQ(S(s), "abc");
    // An empty search text replaces nothing; it would otherwise match at every position.
    EXPECT_EQ(s.Replace("", "x"), 0);
    CString aaa("aaaa");
    EXPECT_EQ(aaa.Replace("aa", "a"), 2); // left to right, no overlap
    EXPECT_EQ(S(aaa), "aa");

    CString r("banana");
    EXPECT_EQ(r.Remove('a'), 3);
    EXPECT_EQ(S(r), "bnn");
    // Insert and Delete return the new length. Position 99 is clamped to the end and -5 to the
    // front, so the lengths run 4, 7, 8.
    EXPECT_EQ(r.Insert(1, 'X'), 4);
    EXPECT_EQ(r.Insert(99, "end"), 7);
    EXPECT_EQ(r.Insert(-5, "<"), 8);
    EXPECT_EQ(S(r), "<bXnnend");
    EXPECT_EQ(r.Delete(1, 2), 6);
    EXPECT_EQ(S(r), "<nnend");
    // Only two characters remain from index 4, so the count is cut to 2. A start past the end
    // deletes nothing.
    EXPECT_EQ(r.Delete(4, 99), 4);
    EXPECT_EQ(r.Delete(99), 4);
    EXPECT_EQ(S(r), "<nne");
}

// The literals are split because a hex escape swallows following hex digits such as "e" or "C".
// Sharp s has no capital in this code page and stays as it is, and the capital of 0xFF is 0x9F, so
// a fixed offset between cases would not do.
TEST(CString, CaseFollowsCodePage1252) {
    // Gr<u umlaut><sharp s>e, <E acute>COLE, S caron in both cases, y diaeresis in both cases
    CString s("Gr\xFC\xDF"
              "e, \xC9"
              "COLE \x8A\x9A \xFF\x9F");
    CString upper = s;
    upper.MakeUpper();
    EXPECT_EQ(S(upper), "GR\xDC\xDF"
                        "E, \xC9"
                        "COLE \x8A\x8A \x9F\x9F");
    CString lower = s;
    lower.MakeLower();
    EXPECT_EQ(S(lower), "gr\xFC\xDF"
                        "e, \xE9"
                        "cole \x9A\x9A \xFF\xFF");
    EXPECT_EQ(CString("\xC9"
                      "COLE")
                  .CompareNoCase("\xE9"
                                 "cole"),
              0);
    EXPECT_LT(CString("apple").CompareNoCase("BANANA"), 0);
    EXPECT_GT(CString("b").Compare("a"), 0);
    // Compare goes by character code, and 'B' (66) comes before 'a' (97).
    EXPECT_LT(CString("B").Compare("a"), 0);
}

TEST(CString, Trimming) {
    struct Case {
        // Takes its string by value, so each trim works on a fresh copy made from the input.
        CString (*trim)(CString);
        const char* input;
        const char* expected;
    } cases[] = {
        {[](CString s) { return s.TrimLeft(); }, " \t\r\n x y \n", "x y \n"},
        {[](CString s) { return s.TrimRight(); }, " x y \t\r\n", " x y"},
        {[](CString s) { return s.TrimLeft('0'); }, "00120", "120"},
        {[](CString s) { return s.TrimRight('0'); }, "01200", "012"},
        {[](CString s) { return s.TrimLeft("\\/"); }, "\\/\\dir\\", "dir\\"},
        {[](CString s) { return s.TrimRight("\\/"); }, "C:\\dir\\/", "C:\\dir"},
        {[](CString s) { return s.TrimRight(); }, "   ", ""},
        {[](CString s) { return s.TrimLeft('x'); }, "xxx", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(c.trim(c.input)), c.expected) << c.input;
}

TEST(CString, FormatAndConcatenation) {
    CString s;
    s.Format("%s::%s -> HRESULT = %X", "CClass", "Method", 0x80004005u);
    EXPECT_EQ(S(s), "CClass::Method -> HRESULT = 80004005");
    // Long enough to outgrow a modest fixed buffer: 5000 characters plus "|7" make 5002.
    const std::string big(5000, 'b');
    s.Format("%s|%d", big.c_str(), 7);
    EXPECT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(S(s.Right(2)), "|7");

    CString a("C:\\Rec");
    a += '\\';
    a += "Telvio";
    a += CString("001");
    EXPECT_EQ(S(a), "C:\\Rec\\Telvio001");
    EXPECT_EQ(S(a + ".avi"), "C:\\Rec\\Telvio001.avi");
    EXPECT_EQ(S("x" + CString("y")), "xy");
    EXPECT_EQ(S(CString("y") + 'z'), "yz");
    EXPECT_EQ(S('w' + CString("y")), "wy");
    EXPECT_EQ(S(CString("a") + CString("b")), "ab");
}

TEST(CString, Comparisons) {
    const CString a("abc"), b("abd");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > "abc");
    EXPECT_TRUE("abb" < a);
    EXPECT_TRUE(a <= CString("abc"));
    EXPECT_TRUE(a >= "abc");
    EXPECT_FALSE(a == CString("ABC"));
    EXPECT_EQ(a.Compare("abc"), 0);
}

TEST(CString, BufferAccess) {
    CString s("abc");
    // Asks for room for ten characters; strcpy also writes a terminator, which the buffer must
    // hold on top of that.
    char* buffer = s.GetBuffer(10);
    std::strcpy(buffer, "0123456789");
    // Without an argument the length is taken from the terminator, so one must have been written.
    s.ReleaseBuffer();
    EXPECT_EQ(S(s), "0123456789");

    buffer = s.GetBuffer(2); // never shorter than the string
    EXPECT_EQ(std::string(buffer), "0123456789");
    buffer[3] = '\0';
    // The terminator placed at index 3 becomes the new end, giving "012".
    s.ReleaseBuffer();
    EXPECT_EQ(S(s), "012");

    buffer = s.GetBuffer(5);
    std::memcpy(buffer, "xyzzy", 5);
    // memcpy wrote no terminator, so the length is passed. Four of the five characters are kept.
    s.ReleaseBuffer(4);
    EXPECT_EQ(S(s), "xyzz");

    // Sets the length to 2 at once, leaving "xy" to be edited in place.
    buffer = s.GetBufferSetLength(2);
    EXPECT_EQ(s.GetLength(), 2);
    buffer[1] = 'Q';
    s.ReleaseBuffer(99); // never longer than the buffer
    EXPECT_EQ(S(s), "xQ");
}
