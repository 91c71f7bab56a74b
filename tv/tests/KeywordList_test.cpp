// The keyword list and its file "KeywordList.dat": one keyword a line, CR LF, read back as written.
#include "CCTestSupport.h"
#include "KeywordList.h"

#include "core/Exceptions.h"

#include "mfc/CFile.h"
#include "mfc/CFileException.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace {

using namespace cctest;

// Checks a keyword list from two sides: what it reads from and writes to disk, and how its one
// built-in cursor moves. The file tests put bytes on disk or save a list, then compare the entries
// or the raw bytes. Collecting the entries moves that same cursor, so the cursor test collects
// them only as its last step.
class KeywordListTest : public CaptionTest {
protected:
    // Walks by count, not by the result of GotoNextWord, because GetCurrentWord throws once the
    // cursor is past the last word. The cursor is left past the end afterwards.
    static std::vector<std::string> Words(CKeywordList& list) {
        std::vector<std::string> words;
        list.GotoBeginning();
        for (int i = 0; i < list.GetCount(); ++i, list.GotoNextWord())
            words.push_back(static_cast<LPCSTR>(list.GetCurrentWord()));
        return words;
    }
    // Only CKeywordException counts as a yes. Any other exception passes through and fails the
    // test, so a wrong exception type is not mistaken for the expected one.
    static bool ThrowsKeywordException(const std::function<void()>& f) {
        try {
            f();
        } catch (const CKeywordException&) {
            return true;
        }
        return false;
    }
};

TEST_F(KeywordListTest, AMissingFileIsCreatedEmpty) {
    CKeywordList list("C:\\KeywordList.dat");
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(std::filesystem::exists(Host("KeywordList.dat")));
    EXPECT_EQ(ReadFile("KeywordList.dat"), "");
}

TEST_F(KeywordListTest, AddedWordsAreSavedAsCrLfLines) {
    CKeywordList list;
    EXPECT_TRUE(list.AddWord("FIRE"));
    EXPECT_TRUE(list.AddWord("FLOOD"));
    EXPECT_FALSE(list.AddWord("FIRE"));
    EXPECT_TRUE(list.AddWord("fire")) << "comparisons are case-sensitive";
    EXPECT_TRUE(list.RemoveWord("fire"));
    list.SaveList("C:\\KeywordList.dat");
    EXPECT_EQ(ReadFile("KeywordList.dat"), "FIRE\r\nFLOOD\r\n");
    CKeywordList again("C:\\KeywordList.dat");
    EXPECT_EQ(Words(again), (std::vector<std::string>{"FIRE", "FLOOD"}));
}

TEST_F(KeywordListTest, EveryLineIsAnEntryAnEmptyOneIncluded) {
    // Three line ends give three entries: the blank line counts as one, but the final CR LF does
    // not start a fourth.
    WriteFile("KeywordList.dat", "FIRE\r\n\r\nFLOOD\r\n");
    CKeywordList list("C:\\KeywordList.dat");
    EXPECT_EQ(Words(list), (std::vector<std::string>{"FIRE", "", "FLOOD"}));
    list.SaveList("C:\\copy.dat");
    EXPECT_EQ(ReadFile("copy.dat"), "FIRE\r\n\r\nFLOOD\r\n");
}

TEST_F(KeywordListTest, ACorruptFileLoadsAsLinesAndATooLargeOneAsNothing) {
    // The explicit length of 5 is needed because the bytes begin with a NUL, which would otherwise
    // end the string at once.
    std::string junk("\x00\xFF\r\r\n", 5);
    junk += std::string(5000, 'X') + "\nLAST WITHOUT END";
    WriteFile("KeywordList.dat", junk);
    CKeywordList list;
    EXPECT_TRUE(list.LoadList("C:\\KeywordList.dat"));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(Words(list).back(), "LAST WITHOUT END");

    // One byte over the limit. The list still holds three entries here, so the count of 0 below
    // shows that a refused load also empties it.
    WriteFile("big.dat", std::string(CKeywordList::kMaxFileSize + 1, 'A'));
    EXPECT_FALSE(list.LoadList("C:\\big.dat"));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(Traced("Error opening file C:\\big.dat "));
}

TEST_F(KeywordListTest, AFileInUseIsNotReadAndAnUnwritableOneThrows) {
    WriteFile("KeywordList.dat", "FIRE\r\n");
    {
        // Keeps the file open without sharing until the block ends; the load after the block needs
        // it closed again.
        CFile holder("C:\\KeywordList.dat", CFile::modeRead | CFile::shareExclusive);
        CKeywordList list;
        list.AddWord("OLD");
        EXPECT_FALSE(list.LoadList("C:\\KeywordList.dat"));
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_TRUE(Traced("Error opening file C:\\KeywordList.dat "));
    }
    CKeywordList list("C:\\KeywordList.dat");
    bool thrown = false;
    try {
        list.SaveList("C:\\no such folder\\KeywordList.dat");
    } catch (CFileException* e) {
        thrown = true;
        e->Delete();
    }
    EXPECT_TRUE(thrown);
}

TEST_F(KeywordListTest, TheCursorWalksRenamesAndSurvivesRemovals) {
    CKeywordList list;
    EXPECT_TRUE(ThrowsKeywordException([&] { list.GetCurrentWord(); }));
    for (const char* w : {"A", "B", "C"})
        list.AddWord(w);
    list.GotoBeginning();
    EXPECT_EQ(list.GetCurrentWord(), "A");
    EXPECT_TRUE(list.GotoNextWord());
    EXPECT_TRUE(list.GotoNextWord());
    // The failing step still moves the cursor off "C", which is why both accesses below throw
    // until GotoWord finds a word.
    EXPECT_FALSE(list.GotoNextWord());
    EXPECT_TRUE(ThrowsKeywordException([&] { list.GetCurrentWord(); }));
    EXPECT_TRUE(ThrowsKeywordException([&] { list.SetCurrentWord("X"); }));
    EXPECT_TRUE(list.GotoWord("B"));
    list.SetCurrentWord("BEE");
    // "B" is gone after the rename, and a failed search leaves the cursor where it was.
    EXPECT_FALSE(list.GotoWord("B"));
    EXPECT_EQ(list.GetCurrentWord(), "BEE");
    list.RemoveWord("C");
    EXPECT_EQ(list.GetCurrentWord(), "BEE") << "another word's removal leaves the cursor";
    list.RemoveWord("BEE");
    EXPECT_EQ(list.GetCurrentWord(), "A") << "the cursor's word removed: back to the first";
    EXPECT_TRUE(ThrowsKeywordException([&] { list.RemoveWord("NONE"); }));
    EXPECT_EQ(Words(list), (std::vector<std::string>{"A"}));
}

} // namespace
