/*
 * Checks how CIncrementalFileNaming finds a free file name, first through its bare counter and
 * letter steps, then against files on a test drive. Number and Letter call the step methods
 * directly on a string, so those tests need no files. The fixture makes C:\Rec the current
 * directory, so relative names resolve there, and Touch creates the files that make a name taken.
 */
#include "core/Exceptions.h"
#include "core/IncrementalFileNaming.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

class IncrementalFileNamingTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // CreateDirectoryA fails on an existing folder, so this also demands a drive without
        // leftovers.
        ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr));
        ASSERT_TRUE(SetCurrentDirectoryA("C:\\Rec"));
    }
    void Touch(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            // CREATE_NEW fails on an existing file, so touching a name twice is reported. The
            // files stay empty, since only their existence matters.
            HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
            CloseHandle(file);
        }
    }
};

std::string Number(const char* text) {
    // The base name only satisfies the constructor, which refuses an empty one; the step changes
    // the string passed to it.
    CIncrementalFileNaming naming("x");
    CString s(text);
    naming.IncrementNumber(s);
    return std::string(s);
}

std::string Letter(const char* text) {
    CIncrementalFileNaming naming("x");
    CString s(text);
    naming.IncrementLetter(s);
    return std::string(s);
}

} // namespace

TEST(IncrementalFileNaming, CounterSteps) {
    // Leading zeros hold the width until the digits run out: 099 becomes 100, but 999 grows to
    // 1000. An empty text counts as 0.
    const char* cases[][2] = {{"001", "002"}, {"009", "010"}, {"099", "100"}, {"999", "1000"},
                              {"", "1"},      {"12x", "12"},  {"0", "1"}};
    for (const auto& c : cases)
        EXPECT_EQ(Number(c[0]), c[1]) << c[0];
}

TEST(IncrementalFileNaming, LetterSteps) {
    // A final z turns into aa and leaves the letters before it alone, so az gives a + aa = aaa.
    // After anything but a lower-case letter an a is appended.
    const char* cases[][2] = {{"a", "b"},        {"y", "z"}, {"z", "aa"},     {"az", "aaa"},     {"bz", "baa"},
                              {"Rec1", "Rec1a"}, {"", "a"},  {"001", "001a"}, {"recZ", "recZa"}, {"rec.", "rec.a"}};
    for (const auto& c : cases)
        EXPECT_EQ(Letter(c[0]), c[1]) << c[0];
}

TEST(IncrementalFileNaming, EmptyOrWildcardBaseNamesAreRefused) {
    for (const char* base : {"", "C:\\Rec\\*.avi", "C:\\Rec\\clip?.avi", "C:\\R*c\\clip.avi"}) {
        // Cleared for each base, so a message from the one before cannot satisfy the check.
        telvio::win32::ClearDebugOutputForTesting();
        EXPECT_THROW(CIncrementalFileNaming{CString(base)}, CIncrementalFileNamingException) << base;
        EXPECT_NE(telvio::win32::DebugOutputForTesting().find("ERR: CIncrementalFileNaming->"), std::string::npos);
    }
    // The output now comes from the last base alone, whose wildcard sits in the folder part.
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("wildcard"), std::string::npos);
}

TEST_F(IncrementalFileNamingTest, NumberedNames) {
    CIncrementalFileNaming naming("C:\\Rec\\Telvio.avi");
    EXPECT_EQ(std::string(naming.GetIncrementedFilename()), "C:\\Rec\\Telvio.avi");
    Touch({"C:\\Rec\\Telvio.avi"});
    EXPECT_EQ(std::string(naming.GetIncrementedFilename()), "C:\\Rec\\Telvio001.avi");
    Touch({"C:\\Rec\\telvio001.AVI"}); // names match without regard to case
    EXPECT_EQ(std::string(naming.GetIncrementedFilename()), "C:\\Rec\\Telvio002.avi");
}

TEST_F(IncrementalFileNamingTest, RelativeBaseAndTheFirstGap) {
    // With 001 and 003 taken the answer is 002, not the number after the highest.
    Touch({"clip.avi", "clip001.avi", "clip003.avi"});
    EXPECT_EQ(std::string(CIncrementalFileNaming("clip.avi").GetIncrementedFilename()), "clip002.avi");
}

TEST_F(IncrementalFileNamingTest, DotInAFolderIsNoExtension) {
    ASSERT_TRUE(CreateDirectoryA("C:\\My.Videos", nullptr));
    Touch({"C:\\My.Videos\\clip"});
    // The number goes at the end of the name; splitting at the folder's dot would give
    // C:\My001.Videos\clip.
    EXPECT_EQ(std::string(CIncrementalFileNaming("C:\\My.Videos\\clip").GetIncrementedFilename()),
              "C:\\My.Videos\\clip001");
}

TEST_F(IncrementalFileNamingTest, LetteredNames) {
    Touch({"rec.avi", "reca.avi"});
    EXPECT_EQ(std::string(CIncrementalFileNaming("rec.avi").GetLetterIncrementedFilename(true)), "recb.avi");
    Touch({"recz.avi"});
    EXPECT_EQ(std::string(CIncrementalFileNaming("recz.avi").GetLetterIncrementedFilename(false)), "recaa.avi");
    Touch({"Telvio001.avi", "Telvio001a.avi"});
    // The base already carries a letter, so the search steps that letter instead of appending
    // another.
    EXPECT_EQ(std::string(CIncrementalFileNaming("Telvio001a.avi").GetLetterIncrementedFilename(false)),
              "Telvio001b.avi");
    EXPECT_EQ(std::string(CIncrementalFileNaming("free.avi").GetLetterIncrementedFilename(true)), "free.avi");
}

TEST_F(IncrementalFileNamingTest, ExistenceIsExactNeverAPatternMatch) {
    // Files that a pattern would match must not make a free name look taken.
    Touch({"Telvio001.avi", "Telvio.avi.bak", "Telvio_avi"});
    CIncrementalFileNaming naming("Telvio.avi");
    // True means that a file of exactly this name exists, so a free name gives false.
    EXPECT_FALSE(naming.IsValidFilename("Telvio.avi"));
    EXPECT_TRUE(naming.IsValidFilename("Telvio001.avi"));
    EXPECT_FALSE(naming.IsValidFilename("Telvio*.avi"));
    EXPECT_FALSE(naming.IsValidFilename("Telvio?01.avi"));
    EXPECT_EQ(std::string(naming.GetIncrementedFilename()), "Telvio.avi");
}
