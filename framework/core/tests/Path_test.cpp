/*
 * Checks CPath, which holds a path as text, splits it into drive, directory, file name and
 * extension, and puts it together again when a part changes. Tables of cases cover the work on
 * text alone. The PathFiles tests need a test drive, because the system directory and the answers
 * of IsValid depend on what exists there.
 */
#include "core/Path.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the getter as a member pointer, so one helper serves all four parts. The string starts as
// "unset", so a getter that leaves it alone for a missing part fails the comparison with an empty
// text.
std::string Get(const CPath& path, void (CPath::*getter)(CString&) const) {
    CString part("unset");
    (path.*getter)(part);
    return std::string(part);
}

} // namespace

TEST(Path, PartsOfAPath) {
    struct Case {
        // Parts come without their separators: no colon on the drive, no dot on the extension, and
        // no closing backslash on the directory unless it is the root. Only the last dot counts,
        // so a.b.mpg has the extension mpg, and a dot at the very end is dropped.
        const char *path, *drive, *directory, *fileName, *extension;
    } cases[] = {
        {"C:\\Video\\clip.avi", "C", "\\Video", "clip.avi", "avi"},
        {"C:\\clip.avi", "C", "\\", "clip.avi", "avi"},
        {"clip", "", "", "clip", ""},
        {"C:\\My.Videos\\clip", "C", "\\My.Videos", "clip", ""},
        {"\\Rec\\Week 1\\a.b.mpg", "", "\\Rec\\Week 1", "a.b.mpg", "mpg"},
        {"D:clip.", "D", "", "clip", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const CPath path(c.path);
        EXPECT_EQ(Get(path, &CPath::GetDrive), c.drive) << c.path;
        EXPECT_EQ(Get(path, &CPath::GetDirectory), c.directory) << c.path;
        EXPECT_EQ(Get(path, &CPath::GetFileName), c.fileName) << c.path;
        EXPECT_EQ(Get(path, &CPath::GetExtension), c.extension) << c.path;
    }
}

TEST(Path, ChangingParts) {
    struct Case {
        const char* path;
        // Lambdas without captures convert to plain function pointers, so a row can carry its own
        // change.
        void (*change)(CPath&);
        const char* expected;
    } cases[] = {
        {"C:\\Video\\clip.avi", [](CPath& p) { p.AppendDirectory("Week 1"); }, "C:\\Video\\Week 1\\clip.avi"},
        {"C:\\Video\\clip.avi", [](CPath& p) { p.AppendDirectory("\\Week 1\\"); }, "C:\\Video\\Week 1\\clip.avi"},
        {"C:\\Video\\clip.avi", [](CPath& p) { p.AppendDirectory(""); }, "C:\\Video\\clip.avi"},
        {"clip.avi", [](CPath& p) { p.AppendDirectory("Rec"); }, "\\Rec\\clip.avi"},
        {"C:\\Video\\clip.avi", [](CPath& p) { p.SetFileName("snap.bmp"); }, "C:\\Video\\snap.bmp"},
        {"C:\\Video\\", [](CPath& p) { p.SetFileName("VTAPI.dll"); }, "C:\\Video\\VTAPI.dll"},
        {"", [](CPath& p) { p.AddBackslash(); }, "\\"},
        {"C:\\", [](CPath& p) { p.AddBackslash(); }, "C:\\"},
        {"C:\\Video", [](CPath& p) { p.AddBackslash(); }, "C:\\Video\\"},
    };
    for (const Case& c : cases) {
        // Built anew for each row, because the change alters the path in place.
        CPath path(c.path);
        c.change(path);
        EXPECT_STREQ(path, c.expected) << c.path;
    }
}

TEST(Path, AssignmentAndSelfAssignment) {
    CPath a("C:\\a.avi");
    CPath b;
    b = a;
    EXPECT_STREQ(b, "C:\\a.avi");
    // Assigning through a reference is still self-assignment, which must not lose the text.
    CPath& alias = b;
    b = alias;
    EXPECT_STREQ(b, "C:\\a.avi");
    b = "D:\\b.avi";
    EXPECT_STREQ(b, "D:\\b.avi");
}

TEST(Path, OverLongPartsAreNotSplit) {
    const std::string longName(300, 'n');
    const std::string text = "C:\\Video\\" + longName + ".avi";
    CPath path(text.c_str());
    telvio::win32::ClearDebugOutputForTesting();
    EXPECT_EQ(Get(path, &CPath::GetFileName), "");
    // One part that is too long fails the whole split, so even the one-letter drive comes back
    // empty.
    EXPECT_EQ(Get(path, &CPath::GetDrive), "");
    path.SetFileName("short.avi");
    EXPECT_EQ(std::string(path), text); // left as it was
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("ERR: CPath::SetFileName -> "), std::string::npos);

    // Parts that fit, but a joined path that would not.
    CPath deep(("C:\\" + std::string(250, 'd') + "\\clip.avi").c_str());
    const std::string before(deep);
    // A backslash and 20 letters would take the path from 262 to 283 characters, so the call has
    // to leave it unchanged.
    deep.AppendDirectory(std::string(20, 'w').c_str());
    EXPECT_EQ(std::string(deep), before);
}

class PathFiles : public telvio::testing::PrefixTest {};

TEST_F(PathFiles, SystemDirectory) {
    CPath path;
    path.SetToSystemDirectory();
    char expected[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(expected, sizeof expected), 0u);
    // The closing backslash matters for the next step: without it SetFileName would take the last
    // folder for the file name and replace it.
    EXPECT_EQ(std::string(path), std::string(expected) + "\\");
    path.SetFileName("VTAPI.dll");
    EXPECT_EQ(std::string(path), std::string(expected) + "\\VTAPI.dll");
}

TEST_F(PathFiles, IsValid) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr));
    HANDLE file = CreateFileA("C:\\Rec\\taken.avi", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle shares nothing, so while it stayed open another attempt to open the file would
    // fail.
    CloseHandle(file);
    struct Case {
        const char* path;
        bool valid;
    } cases[] = {
        {"C:\\Rec\\taken.avi", true},     // exists
        {"C:\\Rec\\new.avi", true},       // can be created
        {"C:\\Rec", true},                // a folder exists too
        {"C:\\NoFolder\\new.avi", false}, // folder missing
        {"C:\\Rec\\*.avi", false},        // a pattern, though a file matches it
        {"C:\\Rec\\taken.av?", false},
        {"C:\\Rec\\a<b.avi", false},
        {"C:\\Rec\\a:b.avi", false},
        {"", false},
    };
    // A path is valid when it exists or could be created, and wildcards are refused before any
    // file can match them.
    for (const Case& c : cases)
        EXPECT_EQ(CPath(c.path).IsValid(), c.valid) << c.path;
    // The probe file is gone again.
    EXPECT_EQ(GetFileAttributesA("C:\\Rec\\new.avi"), INVALID_FILE_ATTRIBUTES);
}
