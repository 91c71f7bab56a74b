/*
 * Checks the path functions that split and join Windows names, in their plain and size-checked
 * forms, and then _fsopen on the drives of a prefix. The path tests compare tables of inputs with
 * expected parts and push over-long names against the buffers: the plain forms cut to fit, the
 * checked ones return an error and empty the output. The stream test goes through Windows names on
 * one side and host paths on the other, so both views of a file must agree.
 */
#include "win32/crt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

// The directory runs through the last slash of either kind, and the extension starts at the last
// dot after it. So "archive.tar.gz" gives "archive.tar" and ".gz", while the dot in "\My.Videos\"
// starts no extension. A name that begins with two backslashes has no drive, and a lone final dot
// is an extension by itself.
TEST(Crt, SplitPathParts) {
    struct Case {
        const char* path;
        const char *drive, *dir, *fname, *ext;
    } cases[] = {
        {"C:\\Video\\clip.avi", "C:", "\\Video\\", "clip", ".avi"},
        {"C:\\clip.avi", "C:", "\\", "clip", ".avi"},
        {"clip", "", "", "clip", ""},
        {"C:\\My.Videos\\clip", "C:", "\\My.Videos\\", "clip", ""},
        {"d:/a/b/archive.tar.gz", "d:", "/a/b/", "archive.tar", ".gz"},
        {"\\\\server\\share\\x.", "", "\\\\server\\share\\", "x", "."},
        {"C:", "C:", "", "", ""},
        {"C:.avi", "C:", "", "", ".avi"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        ASSERT_EQ(_splitpath_s(c.path, drive, sizeof drive, dir, sizeof dir, fname, sizeof fname, ext, sizeof ext), 0);
        EXPECT_STREQ(fname, c.fname) << c.path;
    }
}

TEST(Crt, OverLongPartsNeverPassTheBuffers) {
    // Guard bytes after each buffer show any write past its end.
    struct Guarded {
        // Both members are char arrays, so the guard starts at the very next byte after the part.
        // Using one type for dir and ext too relies on _MAX_DIR and _MAX_EXT being equal to
        // _MAX_FNAME.
        char part[_MAX_FNAME];
        char guard[16];
    };
    const std::string longName(400, 'n');
    const std::string path = "C:\\" + std::string(300, 'd') + "\\" + longName + "." + std::string(300, 'e');

    Guarded dir{}, fname{}, ext{};
    std::memset(dir.guard, 'G', sizeof dir.guard);
    std::memset(fname.guard, 'G', sizeof fname.guard);
    std::memset(ext.guard, 'G', sizeof ext.guard);
    char drive[_MAX_DRIVE];
    _splitpath(path.c_str(), drive, dir.part, fname.part, ext.part);
    EXPECT_STREQ(drive, "C:");
    EXPECT_EQ(std::strlen(dir.part), _MAX_DIR - 1u); // cut to fit
    EXPECT_EQ(std::strlen(fname.part), _MAX_FNAME - 1u);
    EXPECT_EQ(std::strlen(ext.part), _MAX_EXT - 1u);
    for (const Guarded* g : {&dir, &fname, &ext})
        EXPECT_EQ(std::string(g->guard, sizeof g->guard), std::string(16, 'G'));

    // The safe form refuses and leaves every part empty.
    char sDrive[_MAX_DRIVE] = "x", sDir[_MAX_DIR] = "x", sName[_MAX_FNAME] = "x", sExt[_MAX_EXT] = "x";
    // The buffers start as "x", so finding them empty shows that the call cleared them, even the
    // drive, which would have fitted.
    EXPECT_EQ(
        _splitpath_s(path.c_str(), sDrive, sizeof sDrive, sDir, sizeof sDir, sName, sizeof sName, sExt, sizeof sExt),
        ERANGE);
    EXPECT_STREQ(sDrive, "");
    EXPECT_STREQ(sDir, "");
    EXPECT_STREQ(sName, "");
    EXPECT_STREQ(sExt, "");
    // A part the caller does not want is not checked.
    EXPECT_EQ(_splitpath_s("C:\\d\\n.avi", nullptr, 0, nullptr, 0, sName, 2, nullptr, 0), 0);
    // Size 2 is the least that works: one character and the terminating null.
    EXPECT_STREQ(sName, "n");
    // A null buffer means "not wanted" just together with size 0; null with size 5 contradicts
    // itself and is refused.
    EXPECT_EQ(_splitpath_s("C:\\d\\n.avi", nullptr, 0, nullptr, 5, sName, 2, nullptr, 0), EINVAL);
    EXPECT_EQ(_splitpath_s(nullptr, nullptr, 0, nullptr, 0, sName, 2, nullptr, 0), EINVAL);
}

// Joining adds the separators that are missing: "C", "\Video", "clip", "avi" gains a colon, a
// backslash and a dot and equals the first row. Null and empty parts add nothing, and a directory
// that ends in "/" gets no second slash.
TEST(Crt, MakePathJoinsAndChecksItsSize) {
    struct Case {
        const char *drive, *dir, *fname, *ext, *expected;
    } cases[] = {
        {"C:", "\\Video\\", "clip", ".avi", "C:\\Video\\clip.avi"},
        {"C", "\\Video", "clip", "avi", "C:\\Video\\clip.avi"},
        {nullptr, nullptr, "clip", nullptr, "clip"},
        {"", "dir/", "x", "", "dir/x"},
        {"D:", "", "", "", "D:"},
    };
    for (const Case& c : cases) {
        char path[_MAX_PATH];
        _makepath(path, c.drive, c.dir, c.fname, c.ext);
        EXPECT_STREQ(path, c.expected);
        ASSERT_EQ(_makepath_s(path, sizeof path, c.drive, c.dir, c.fname, c.ext), 0);
        EXPECT_STREQ(path, c.expected);
    }
    char small[10] = "unchanged";
    // The joined path has 2 + 7 + 4 + 4 = 17 characters and needs 18 bytes, but the buffer has 10.
    EXPECT_EQ(_makepath_s(small, sizeof small, "C:", "\\Video\\", "clip", ".avi"), ERANGE);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(_makepath_s(nullptr, 10, "C:", nullptr, "x", nullptr), EINVAL);

    const std::string longDir(300, 'd');
    // The 8 extra bytes lie past the _MAX_PATH that _makepath may fill, so the first of them must
    // keep its 'G'.
    char path[_MAX_PATH + 8];
    std::memset(path, 'G', sizeof path);
    _makepath(path, "C:", longDir.c_str(), "x", ".avi");
    EXPECT_EQ(std::strlen(path), _MAX_PATH - 1u);
    EXPECT_EQ(path[_MAX_PATH], 'G');
}

#include "testing/Prefix.h"
#include "win32/prefix.h"
#include "win32/testhooks_files.h"

#include <filesystem>
#include <fstream>

using CrtStreams = telvio::testing::PrefixTest;

// The folder is made as "Shots" and opened as "shots", so the lookup has to ignore case, while a
// newly created file keeps the spelling it was given.
TEST_F(CrtStreams, OpenWindowsNamesAsTheFileLayerDoes) {
    const std::string driveC = telvio::win32::DriveRoot('C');
    std::filesystem::create_directories(driveC + "/Shots");
    std::FILE* out = _fsopen("C:\\shots\\Picture.JPG", "wb", _SH_DENYNO);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite("jpeg", 1, 4, out), 4u);
    std::fclose(out);
    std::ifstream written(driveC + "/Shots/Picture.JPG", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "jpeg");

    std::FILE* in = _fsopen("c:\\SHOTS\\picture.jpg", "rb", _SH_DENYNO);
    ASSERT_NE(in, nullptr);
    char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, in), 4u);
    std::fclose(in);

    struct Case {
        const char* name;
        const char* mode;
        int error;
    } refused[] = {
        {"C:\\shots\\missing.jpg", "rb", ENOENT},
        {"C:\\no folder\\x.jpg", "wb", ENOENT},
        {"C:\\shots\\x.jpg", "xb", EINVAL},
        {"Q:\\x.jpg", "wb", ENOENT},
    };
    for (const Case& c : refused) {
        errno = 0;
        EXPECT_EQ(_fsopen(c.name, c.mode, _SH_DENYNO), nullptr) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
    }

    // A read-only drive gives its files for reading only.
    const std::string folder = telvio::win32::PrefixRoot() + "/readonly";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/a.jpg") << "x";
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('R', folder, 3, "", true));
    std::FILE* readOnly = _fsopen("R:\\a.jpg", "rb", _SH_DENYNO);
    EXPECT_NE(readOnly, nullptr);
    if (readOnly)
        std::fclose(readOnly);
    // Writing is refused both for a file that exists, which "wb" would empty, and for a new name.
    EXPECT_EQ(_fsopen("R:\\a.jpg", "wb", _SH_DENYNO), nullptr);
    EXPECT_EQ(_fsopen("R:\\b.jpg", "wb", _SH_DENYNO), nullptr);
    telvio::win32::MapDriveForTesting('R', "");
}
