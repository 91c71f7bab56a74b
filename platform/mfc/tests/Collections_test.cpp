/*
 * Checks the array, list and map classes on plain values, with no window or prefix needed. Lists
 * and maps are walked with a POSITION that each step passes by reference: the call hands back the
 * current entry and moves the position on, and null ends the walk. That order is what lets a loop
 * remove the entry it was just given. The last test writes three collections through one archive
 * into memory and reads them back in the same order. Each test builds its own collections, so none
 * depends on another.
 */
#include "mfc/CArray.h"
#include "mfc/CByteArray.h"
#include "mfc/CDWordArray.h"
#include "mfc/CList.h"
#include "mfc/CMap.h"
#include "mfc/CMemFile.h"
#include "mfc/CObList.h"
#include "mfc/CStringArray.h"
#include "mfc/CStringList.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

namespace {

// Puts a comma after each element, the last one included, so "a" and "b" give "a,b," and an empty
// list gives an empty string.
template <class T> std::string Join(const T& list) {
    std::string out;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        out += std::string(list.GetNext(pos)) + ",";
    return out;
}

TEST(CArrayTest, AddInsertRemoveAndGrow) {
    CArray<int, int> a;
    EXPECT_EQ(a.Add(1), 0);
    EXPECT_EQ(a.Add(2), 1);
    a.InsertAt(1, 9, 2); // 1 9 9 2
    a.RemoveAt(0);       // 9 9 2
    // Index 5 lies past the three elements, so the array grows to six and the gap at 3 and 4 is
    // filled with zeros.
    a.SetAtGrow(5, 7);   // 9 9 2 0 0 7
    a[1] = 4;
    ASSERT_EQ(a.GetSize(), 6);
    const int expected[] = {9, 4, 2, 0, 0, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(a.GetAt(i), expected[i]) << i;
    EXPECT_EQ(a.GetUpperBound(), 5);
    // Index 6 equals the size and is the first one out of range.
    EXPECT_THROW(a.GetAt(6), std::out_of_range);
    // Three elements from index 4 would reach index 6, one past the end. The request is refused as
    // a whole: the count of 12 after the next append shows that all six elements are still there.
    EXPECT_THROW(a.RemoveAt(4, 3), std::out_of_range);
    // Source and target are the same array, so the number to copy has to be fixed before growing:
    // 6 + 6 = 12.
    a.Append(a);
    EXPECT_EQ(a.GetCount(), 12);
    a.SetSize(2);
    EXPECT_EQ(a.GetSize(), 2);

    CStringArray strings;
    strings.Add("one");
    // Growing from one element to three may move the storage that strings[0] refers to, so the
    // value has to outlive the move.
    strings.SetAtGrow(2, strings[0]); // an element of the array itself
    EXPECT_EQ(strings[2], "one");
    EXPECT_TRUE(strings[1].IsEmpty());
}

TEST(CListTest, PositionsWalkBothWaysAndSurviveRemovalOfTheCurrentElement) {
    CStringList list;
    list.AddTail("b");
    list.AddHead("a");
    // This position is kept and used after later insertions, which must not invalidate it.
    const POSITION c = list.AddTail("c");
    list.InsertAfter(c, "d");
    list.InsertBefore(list.GetHeadPosition(), "0");
    EXPECT_EQ(Join(list), "0,a,b,c,d,");

    std::string backwards;
    for (POSITION pos = list.GetTailPosition(); pos;)
        backwards += std::string(list.GetPrev(pos));
    EXPECT_EQ(backwards, "dcba0");

    EXPECT_EQ(list.Find("c"), c);
    // The search begins after the given position, and "a" stands before "c", so nothing is found.
    EXPECT_EQ(list.Find("a", c), nullptr);
    EXPECT_EQ(list.FindIndex(3), c);
    EXPECT_EQ(list.FindIndex(5), nullptr);

    // Removing what GetNext just returned, the usual way.
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        // GetNext moves pos to the following element, so the position of the one it returns has to
        // be saved first. Removing "d", the tail, works as well, since pos is null by then.
        const POSITION current = pos;
        // The value may refer into the list's own element, so it is not used after the removal.
        const CString& value = list.GetNext(pos);
        if (value == "a" || value == "d")
            list.RemoveAt(current);
    }
    EXPECT_EQ(Join(list), "0,b,c,");
    EXPECT_EQ(list.RemoveHead(), "0");
    EXPECT_EQ(list.RemoveTail(), "c");
    EXPECT_EQ(list.GetHead(), "b");
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_THROW(list.RemoveHead(), std::out_of_range);
}

TEST(CMapTest, LookupSetRemoveAndWalkWithRemoval) {
    CMap<CString, const CString&, int, int> map;
    map.SetAt("one", 1);
    map["two"] = 2;
    map.SetAt("three", 3);
    // Setting an existing key replaces its value, so the count stays 3.
    map.SetAt("one", 11);
    EXPECT_EQ(map.GetCount(), 3);
    int value = 0;
    EXPECT_TRUE(map.Lookup("one", value));
    EXPECT_EQ(value, 11);
    EXPECT_FALSE(map.Lookup("four", value));

    // A map promises no order for its walk, so the pairs are gathered in a sorted map before they
    // are compared.
    std::map<std::string, int> seen;
    for (POSITION pos = map.GetStartPosition(); pos;) {
        CString key;
        map.GetNextAssoc(pos, key, value);
        seen[std::string(key)] = value;
        // The position has already moved past this pair when its key is removed, so the walk goes
        // on and still meets each of the three keys.
        if (key == "two") {
            EXPECT_TRUE(map.RemoveKey(key));
        }
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"one", 11}, {"three", 3}, {"two", 2}}));
    EXPECT_FALSE(map.RemoveKey("two"));
    EXPECT_EQ(map.GetCount(), 2);

    CMap<int, int, CString, LPCTSTR> byNumber;
    // The keys are the multiples of 7919 from 0 to 7911081, which fits an int. Key 1 lies between
    // two of them and must not be found.
    for (int i = 0; i < 1000; ++i)
        byNumber.SetAt(i * 7919, "x");
    CString text;
    EXPECT_TRUE(byNumber.Lookup(999 * 7919, text));
    EXPECT_FALSE(byNumber.Lookup(1, text));
}

TEST(CollectionsTest, SerializeRoundTripsThroughAnArchive) {
    CMemFile file;
    {
        CStringArray strings;
        strings.Add("alpha");
        strings.Add("");
        CDWordArray numbers;
        numbers.Add(0xDEADBEEF);
        CMap<int, int, CString, LPCTSTR> map;
        map.SetAt(5, "five");
        CArchive ar(&file, CArchive::store);
        strings.Serialize(ar);
        numbers.Serialize(ar);
        map.Serialize(ar);
        // Closing writes out what the archive still buffers; the file is read only after that.
        ar.Close();
    }
    // Writing left the file position at the end, so loading needs it back at the start.
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CStringArray strings;
    CDWordArray numbers;
    CMap<int, int, CString, LPCTSTR> map;
    // Loading follows the order of storing, as each collection simply takes the next bytes of the
    // stream.
    strings.Serialize(ar);
    numbers.Serialize(ar);
    map.Serialize(ar);
    ASSERT_EQ(strings.GetSize(), 2);
    EXPECT_EQ(strings[0], "alpha");
    ASSERT_EQ(numbers.GetSize(), 1);
    EXPECT_EQ(numbers[0], 0xDEADBEEFu);
    CString five;
    EXPECT_TRUE(map.Lookup(5, five));
    EXPECT_EQ(five, "five");
    // A count of 2, then "alpha" (5) and "" (0); a count of 1 and the DWORD; a count of 1, the key and "five".
    EXPECT_EQ(file.GetLength(), 2u + 6 + 1 + 2 + 4 + 2 + 4 + 5);
}

} // namespace
