/*
 * Checks file searches through FindFirstFileA, FindNextFileA and FindClose against entries the
 * tests create themselves. Each test builds its own folder on drive C:, lists it with one or more
 * patterns and compares names, attributes, sizes, times or error codes. Find runs a whole search
 * and closes it, so a test holds a search handle itself only to look at an entry's data or at the
 * handle's life. The expected name lists are ordered, so they pin the sort order as well as the
 * matching.
 */
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

// Every name FindFirstFile/FindNextFile report for a pattern, in their order; the error when nothing matches.
std::vector<std::string> Find(const char* pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = GetLastError();
        return names;
    }
    // FindFirstFileA has already filled in the first entry, so it is stored before FindNextFileA
    // is asked for another.
    do
        names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    // A false return must mean the end of the list, not a failure halfway. The error is read
    // before FindClose, which could replace it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
}

// CREATE_NEW makes a name that already exists fail the test. A failed ASSERT leaves only this
// helper; the calling test goes on.
void Make(const std::string& name, const std::string& text = "") {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD n;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(h);
}

using Names = std::vector<std::string>;

} // namespace

TEST_F(PrefixTest, WildcardsMatchTheWindowsWay) {
    ASSERT_TRUE(CreateDirectoryA("C:\\f", nullptr));
    for (const char* name : {"readme", "a.txt", "B.TXT", "a.b.txt", "ab.txt", "abc.txt", "x.html", "M\xFCll.dat"})
        Make(std::string("C:\\f\\") + name);
    ASSERT_TRUE(CreateDirectoryA("C:\\f\\sub", nullptr));

    // The lists follow a caseless sort, not the order of creation: B.TXT comes after abc.txt. A ?
    // before a dot may match nothing, so a?.txt finds a.txt and ab.txt but not abc.txt. *.* also
    // takes names without a dot, while *. takes readme and sub but no name with an extension.
    // Bytes FC and DC are the small and capital u-umlaut in Windows-1252, so that row checks case
    // folding beyond ASCII.
    struct Case {
        const char* pattern;
        Names names;
    } cases[] = {
        {"C:\\f\\*",
         {".", "..", "a.b.txt", "a.txt", "ab.txt", "abc.txt", "B.TXT", "M\xFCll.dat", "readme", "sub", "x.html"}},
        {"C:\\f\\*.*",
         {".", "..", "a.b.txt", "a.txt", "ab.txt", "abc.txt", "B.TXT", "M\xFCll.dat", "readme", "sub", "x.html"}},
        {"C:\\f\\*.", {".", "..", "readme", "sub"}},
        {"C:\\f\\*.txt", {"a.b.txt", "a.txt", "ab.txt", "abc.txt", "B.TXT"}},
        {"c:/F/*.TXT", {"a.b.txt", "a.txt", "ab.txt", "abc.txt", "B.TXT"}},
        {"C:\\f\\a?.txt", {"a.txt", "ab.txt"}},
        {"C:\\f\\?.txt", {"a.txt", "B.TXT"}},
        {"C:\\f\\a*", {"a.b.txt", "a.txt", "ab.txt", "abc.txt"}},
        {"C:\\f\\*.htm?", {"x.html"}},
        {"C:\\f\\*b*.t?t", {"a.b.txt", "ab.txt", "abc.txt", "B.TXT"}},
        {"C:\\f\\m\xDCLL.*", {"M\xFCll.dat"}},
        {"C:\\f\\A.TXT", {"a.txt"}}, // a plain name: the entry under its own spelling
        {"C:\\f\\SUB", {"sub"}},
        {"C:\\f\\a.txt.", {"a.txt"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.pattern), c.names) << c.pattern;

    // The error tells which part of the path failed: a missing last name is FILE_NOT_FOUND, a
    // missing folder before it PATH_NOT_FOUND. A wildcard in the folder part or a forbidden
    // character is INVALID_NAME.
    struct Failure {
        const char* pattern;
        DWORD error;
    } failures[] = {
        {"C:\\f\\nothing*", ERROR_FILE_NOT_FOUND}, {"C:\\f\\nothing.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\f\\", ERROR_FILE_NOT_FOUND},         {"C:\\", ERROR_FILE_NOT_FOUND},
        {"C:\\none\\*", ERROR_PATH_NOT_FOUND},     {"C:\\none\\x.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\f*\\a.txt", ERROR_INVALID_NAME},     {"C:\\f\\a|b", ERROR_INVALID_NAME},
    };
    for (const auto& f : failures) {
        DWORD error = 0;
        EXPECT_TRUE(Find(f.pattern, &error).empty()) << f.pattern;
        EXPECT_EQ(error, f.error) << f.pattern;
    }
}

TEST_F(PrefixTest, FindDataDescribesEachEntry) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr));
    Make("C:\\Rec\\Telvio.avi", std::string(1234, 'v'));
    Make("C:\\Rec\\Telvio001.avi", "x");
    ASSERT_TRUE(SetFileAttributesA("C:\\Rec\\Telvio001.avi", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec\\Week 1", nullptr));

    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA("C:\\Rec\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::set<std::string> seen;
    WIN32_FILE_ATTRIBUTE_DATA info;
    do {
        std::string name = data.cFileName;
        seen.insert(name);
        EXPECT_STREQ(data.cAlternateFileName, "");
        if (name == "." || name == ".." || name == "Week 1") {
            EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY)) << name;
            EXPECT_EQ(data.nFileSizeLow, 0u);
            // In a do-while loop, continue goes to the condition, so the search still moves to the
            // next entry.
            continue;
        }
        ASSERT_TRUE(GetFileAttributesExA(("C:\\Rec\\" + name).c_str(), GetFileExInfoStandard, &info));
        EXPECT_EQ(data.dwFileAttributes, info.dwFileAttributes) << name;
        EXPECT_EQ(data.nFileSizeLow, info.nFileSizeLow) << name;
        EXPECT_EQ(data.nFileSizeHigh, 0u);
        EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, info.ftLastWriteTime.dwLowDateTime) << name;
        EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwHighDateTime) << name;
    } while (FindNextFileA(h, &data));
    // Asking again past the end must give the same answer, and after FindClose the handle itself
    // must be refused.
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(seen, (std::set<std::string>{".", "..", "Telvio.avi", "Telvio001.avi", "Week 1"}));

    h = FindFirstFileA("C:\\Rec\\telvio.avi", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    FindClose(h);
    h = FindFirstFileA("C:\\Rec\\Telvio001.avi", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Only READONLY was passed to SetFileAttributesA, yet ARCHIVE is expected to be reported with
    // it.
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY));
    FindClose(h);

    // A drive root lists no "." and "..".
    for (const std::string& name : Find("C:\\*"))
        EXPECT_TRUE(name != "." && name != "..");
    // A find handle is not a file handle, and the other way round.
    HANDLE file = CreateFileA("C:\\Rec\\Telvio.avi", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(FindClose(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(file);
}

TEST_F(PrefixTest, ManyStarsAgainstALongNameReturnAtOnce) {
    ASSERT_TRUE(CreateDirectoryA("C:\\long", nullptr));
    const std::string as(119, 'a');
    // The two names first differ after 110 characters, where a dot sorts before an a, so the
    // second file is listed first.
    Make("C:\\long\\" + as + "b");
    Make("C:\\long\\" + as.substr(0, 110) + ".aaaaaaaab");
    // A matcher that retries every placement of the stars would have over three billion ways to
    // pick six a's out of 119 before giving up on the final c. The last row shows that .* needs a
    // real dot when it is part of a longer pattern.
    struct Case {
        std::string pattern;
        Names names;
    } cases[] = {
        {"*a*a*a*a*a*a*b", {as.substr(0, 110) + ".aaaaaaaab", as + "b"}},
        {"*a*a*a*a*a*a*c", {}},
        {"*a*a*a*a*a*a*.*c", {}},
        {"*a*a*a*a*a*a?*a", {}},
        {"*a*a*a*a*a*a*.*b", {as.substr(0, 110) + ".aaaaaaaab"}},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Find(("C:\\long\\" + c.pattern).c_str()), c.names) << c.pattern;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << c.pattern;
    }
}
