/*
 * Checks the profile-string calls against INI files in a test prefix on the host. A test seeds a
 * file under drive_c/WINDOWS, or lets a write create it, then asks for values through the Windows
 * calls or compares the file's exact bytes on the host. The read helpers fill their buffers with a
 * non-zero byte first, so a zero found there was put there by the call. Steps inside a test build
 * on each other: a later expected text includes the results of the earlier writes.
 */
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using telvio::testing::PrefixTest;

namespace {

class ProfileTest : public PrefixTest {
protected:
    // Binary mode keeps the line endings as given, which the expected texts depend on. The parent
    // folder is made first because ofstream does not create folders, and the temporary stream
    // closes at the end of its statement, so the text can be read by the next call.
    void WriteHost(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(HostPath(relative)).parent_path());
        std::ofstream(HostPath(relative), std::ios::binary) << text;
    }
    // Gives the bytes unchanged, carriage returns included. A file that cannot be opened gives an
    // empty string.
    std::string ReadHost(const std::string& relative) {
        std::ifstream in(HostPath(relative), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Cuts the buffer at the returned count, so comparing the text also checks the count. The size is
// both the nSize passed and the real length of the buffer.
std::string Get(const char* section, const char* key, const char* def, const char* file, DWORD size = 256,
                DWORD* result = nullptr) {
    std::string buf(size, '\x7f');
    DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, file);
    if (result)
        *result = n;
    return buf.substr(0, n);
}

// A name list as the caller sees it: everything up to the double zero.
std::string List(const char* section, const char* file, DWORD size, DWORD* result) {
    std::string buf(size, '\x7f');
    *result = GetPrivateProfileStringA(section, nullptr, "", buf.data(), size, file);
    // The search takes the first pair of zeros, and both are kept in the result, so an empty list
    // is two zero bytes and not an empty string.
    std::size_t end = buf.find(std::string("\0\0", 2));
    return end == std::string::npos ? "<no double zero>" : buf.substr(0, end + 2);
}

} // namespace

TEST_F(ProfileTest, ReadsValuesDefaultsAndNameListsWithWindowsTruncation) {
    WriteHost("drive_c/WINDOWS/Corvane.ini", "; settings\r\n"
                                             "[Project File Setting]\r\n"
                                             "ProjectWidth=704\r\n"
                                             "  PreviewWidth =  352  \r\n"
                                             "Quoted=\"  spaced  \"\r\n"
                                             "\r\n"
                                             "[Wizard Capture]\r\n"
                                             "VideoFrameRate=2500\r\n");
    // The result is the number of characters without the terminator: quotes around a value are
    // dropped but the blanks inside them stay, so "  spaced  " counts 2 + 6 + 2 = 10.
    struct Case {
        const char *section, *key, *def;
        DWORD size;
        std::string expected;
        DWORD result;
    } cases[] = {
        {"Project File Setting", "ProjectWidth", "x", 256, "704", 3},
        {"project file setting", "PREVIEWWIDTH", "x", 256, "352", 3},
        {"Project File Setting", "Quoted", "", 256, "  spaced  ", 10},
        {"Project File Setting", "ProjectWidth", "", 3, "70", 2},            // cut to nSize - 1
        {"Project File Setting", "Missing", "default  ", 256, "default", 7}, // trailing blanks of the default go
        {"Project File Setting", "Missing", "default", 4, "def", 3},
        {"Project File Setting", "Missing", nullptr, 256, "", 0},
        {"No Section", "ProjectWidth", "d", 256, "d", 1},
        {"Wizard Capture", "VideoFrameRate", "", 256, "2500", 4},
    };
    for (const auto& c : cases) {
        DWORD n = 0;
        EXPECT_EQ(Get(c.section, c.key, c.def, "Corvane.ini", c.size, &n), c.expected) << c.key << "/" << c.size;
        EXPECT_EQ(n, c.result) << c.key << "/" << c.size;
    }

    DWORD n = 0;
    // The count takes in the zero after each name but not the last one: 21 + 15 = 36, with the
    // closing zero at byte 37.
    EXPECT_EQ(List(nullptr, "corvane.INI", 256, &n), std::string("Project File Setting\0Wizard Capture\0\0", 37));
    EXPECT_EQ(n, 36u);
    EXPECT_EQ(List("Project File Setting", "Corvane.ini", 256, &n),
              std::string("ProjectWidth\0PreviewWidth\0Quoted\0\0", 34));
    EXPECT_EQ(n, 33u);
    // A list that does not fit is cut to nSize - 2 to leave room for both zeros: 13 bytes of
    // "ProjectWidth" with its zero, then "P", make 14.
    EXPECT_EQ(List("Project File Setting", "Corvane.ini", 16, &n), std::string("ProjectWidth\0P\0\0", 16));
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(List("Nothing", "Corvane.ini", 16, &n), std::string("\0\0", 2));
    EXPECT_EQ(n, 0u);

    // The full-path form reaches the same file; a missing file gives the default.
    EXPECT_EQ(Get("Wizard Capture", "VideoFrameRate", "", "C:\\Windows\\CORVANE.ini"), "2500");
    EXPECT_EQ(Get("Wizard Capture", "VideoFrameRate", "none", "C:\\Other\\Corvane.ini"), "none");

    // The default stands in for a missing key only. Text that does not start with a number gives 0
    // even though the default is 5, and a negative number comes back as its unsigned bit pattern.
    struct IntCase {
        const char* value;
        INT def;
        UINT expected;
    } ints[] = {{"42", 0, 42}, {"  -7", 0, static_cast<UINT>(-7)}, {"12abc", 0, 12}, {"abc", 5, 0}, {"", 5, 0}};
    for (const auto& c : ints) {
        ASSERT_TRUE(WritePrivateProfileStringA("Ints", "V", c.value, "Corvane.ini"));
        EXPECT_EQ(GetPrivateProfileIntA("Ints", "v", c.def, "Corvane.ini"), c.expected) << c.value;
    }
    EXPECT_EQ(GetPrivateProfileIntA("Ints", "Missing", 99, "Corvane.ini"), 99u);
}

TEST_F(ProfileTest, WritesKeepTheRestOfTheFileAndDeleteKeysAndSections) {
    // The file uses bare line feeds, and the expected texts below show that added lines follow
    // that style.
    WriteHost("drive_c/WINDOWS/Corvane.ini", "; keep me\n[A]\nOne=1\n; inside A\nTwo=2\n\n[B]\nThree=3\n");
    // The section keeps its spelling [A] when matched as "a", but the key line takes the caller's
    // spelling and becomes ONE=uno.
    ASSERT_TRUE(WritePrivateProfileStringA("a", "ONE", "uno", "Corvane.ini")); // replaced in place
    ASSERT_TRUE(WritePrivateProfileStringA("A", "Four", "4", "Corvane.ini"));  // after A's last entry
    ASSERT_TRUE(WritePrivateProfileStringA("C", "Five", "5", "Corvane.ini"));  // a new section at the end
    // Four goes before the blank line that ends section A, and the new section follows the last
    // line with no blank line put in between.
    EXPECT_EQ(ReadHost("drive_c/WINDOWS/Corvane.ini"),
              "; keep me\n[A]\nONE=uno\n; inside A\nTwo=2\nFour=4\n\n[B]\nThree=3\n[C]\nFive=5\n");

    ASSERT_TRUE(WritePrivateProfileStringA("A", "two", nullptr, "Corvane.ini"));   // deletes the key
    ASSERT_TRUE(WritePrivateProfileStringA("b", nullptr, nullptr, "Corvane.ini")); // deletes the section
    // Deleting a key that is not there counts as success and leaves the file's text alone.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "Absent", nullptr, "Corvane.ini"));
    EXPECT_EQ(ReadHost("drive_c/WINDOWS/Corvane.ini"), "; keep me\n[A]\nONE=uno\n; inside A\nFour=4\n\n[C]\nFive=5\n");

    // A line break inside a value would split the entry in two, so the write is refused.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "Bad", "two\nlines", "Corvane.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WritePrivateProfileStringA("A", "K", "v", "C:\\No\\Such\\Folder\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(ProfileTest, NamesWithBlanksAroundThemAreTheNamesWithout) {
    WriteHost("drive_c/WINDOWS/Blanks.ini", "[ Padded ]\n  Key  = old\n");
    EXPECT_EQ(Get("Padded", "Key", "none", "Blanks.ini"), "old");
    EXPECT_EQ(Get(" Padded\t", " Key ", "none", "Blanks.ini"), "old");
    // Written twice with blanks: one section, one key, found with or without them.
    ASSERT_TRUE(WritePrivateProfileStringA("New ", " Name ", "1", "Blanks.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA("New ", " Name ", "2", "Blanks.ini"));
    ASSERT_TRUE(WritePrivateProfileStringA(" Padded", "Key ", "new", "Blanks.ini"));
    // The old header keeps its inner blanks because only its key line was rewritten. Names that
    // are new to the file are stored trimmed.
    EXPECT_EQ(ReadHost("drive_c/WINDOWS/Blanks.ini"), "[ Padded ]\nKey=new\n[New]\nName=2\n");
    EXPECT_EQ(Get("New ", " Name ", "none", "Blanks.ini"), "2");
    EXPECT_EQ(Get("new", "name", "none", "Blanks.ini"), "2");
}

TEST_F(ProfileTest, NewFilesGoToTheWindowsFolderAndWinIni) {
    ASSERT_TRUE(WritePrivateProfileStringA("Project File Setting", "ProjectHeight", "480", "Corvane.ini"));
    // A file made from nothing gets CRLF line endings, unlike the line-feed file above that kept
    // its own.
    EXPECT_EQ(ReadHost("drive_c/WINDOWS/Corvane.ini"), "[Project File Setting]\r\nProjectHeight=480\r\n");
    ASSERT_TRUE(WriteProfileStringA("Desktop", "Wallpaper", "(None)"));
    char buf[32];
    EXPECT_EQ(GetProfileStringA("desktop", "wallpaper", "", buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "(None)");
    EXPECT_EQ(GetProfileIntA("Desktop", "Missing", 3), 3u);
    EXPECT_TRUE(std::filesystem::exists(HostPath("drive_c/WINDOWS/win.ini")));

    // The ".." is resolved before the file is made, so it lands in the root of drive C and not in
    // the Windows folder.
    ASSERT_TRUE(WritePrivateProfileStringA("S", "K", "v", "C:\\Data\\..\\my.ini"));
    EXPECT_EQ(ReadHost("drive_c/my.ini"), "[S]\r\nK=v\r\n");
}
