/*
 * Exercises wildcard and exact-name searches against a small folder tree built afresh for each
 * test. The fixture creates two .avi files, a text file and a subfolder, and a helper turns a
 * whole search into a set, so the order of matches doesn't matter. The searches share one
 * protocol: FindFile starts, each FindNextFile loads a match and tells whether another follows,
 * and the getters describe the loaded match.
 */
#include "mfc/CFileFind.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

class CFileFindTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr));
        ASSERT_TRUE(CreateDirectoryA("C:\\Rec\\Sub.dir", nullptr));
        for (const char* name : {"C:\\Rec\\Telvio.avi", "C:\\Rec\\Telvio001.avi", "C:\\Rec\\notes.txt"}) {
            // CREATE_NEW fails if the file is already there, so the assertion also catches a
            // prefix that was not empty.
            HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
            CloseHandle(file);
        }
    }

    // Every match of a pattern as "path|title|d" (d for a folder), dots left out.
    std::set<std::string> All(const char* pattern) {
        std::set<std::string> found;
        CFileFind finder;
        BOOL more = finder.FindFile(pattern);
        while (more) {
            // The result is about the next match, not the one just loaded. The last match arrives
            // with FALSE, so the body must still handle it before the loop ends.
            more = finder.FindNextFile();
            if (finder.IsDots())
                continue;
            found.insert(std::string(finder.GetFilePath()) + "|" + std::string(finder.GetFileTitle()) +
                         (finder.IsDirectory() ? "|d" : ""));
        }
        return found;
    }
};

} // namespace

TEST_F(CFileFindTest, WildcardsListEveryMatchOnce) {
    EXPECT_EQ(All("C:\\Rec\\*.avi"),
              (std::set<std::string>{"C:\\Rec\\Telvio.avi|Telvio", "C:\\Rec\\Telvio001.avi|Telvio001"}));
    EXPECT_EQ(All("C:\\Rec\\*"),
              (std::set<std::string>{"C:\\Rec\\Telvio.avi|Telvio", "C:\\Rec\\Telvio001.avi|Telvio001",
                                     "C:\\Rec\\notes.txt|notes", "C:\\Rec\\Sub.dir|Sub|d"}));
    // The question mark stands for the middle 0 of 001, so the name without digits stays out.
    EXPECT_EQ(All("C:\\Rec\\Telvio0?1.avi"), (std::set<std::string>{"C:\\Rec\\Telvio001.avi|Telvio001"}));
}

TEST_F(CFileFindTest, AnExactNameFindsThatFileOnly) {
    CFileFind finder;
    ASSERT_TRUE(finder.FindFile("c:\\rec\\TELVIO.AVI"));
    EXPECT_FALSE(finder.FindNextFile()); // the only match, and valid
    // The name comes back in the case it was created with, not the case that was searched for.
    EXPECT_EQ(std::string(finder.GetFileName()), "Telvio.avi");
    EXPECT_FALSE(finder.IsDirectory());
    EXPECT_FALSE(finder.FindNextFile()); // stays on it
    EXPECT_EQ(std::string(finder.GetFileName()), "Telvio.avi");
    finder.Close();
    EXPECT_EQ(std::string(finder.GetFileName()), "");
}

TEST_F(CFileFindTest, NothingFound) {
    CFileFind finder;
    EXPECT_FALSE(finder.FindFile("C:\\Rec\\absent.avi"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_FALSE(finder.FindFile("C:\\NoSuchFolder\\*.avi"));
    EXPECT_EQ(std::string(finder.GetFilePath()), "");
}

TEST_F(CFileFindTest, DotsAreFolders) {
    CFileFind finder;
    BOOL more = finder.FindFile("C:\\Rec\\Sub.dir\\*.*");
    int dots = 0;
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDots()) {
            ++dots;
            EXPECT_TRUE(finder.IsDirectory());
        }
    }
    EXPECT_EQ(dots, 2); // every folder but a drive's root lists itself and its parent
}
