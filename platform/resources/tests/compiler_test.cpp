// The resource compiler refuses bad resource texts with the place of the fault and writes nothing.
#include "testing/Prefix.h"
#include "testing/RunTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using telvio::testing::PrefixTest;

// Runs the resource compiler as a separate tool on small texts and checks its exit code, its error
// output and the files it leaves. The first test feeds it faulty texts from a table, the second
// reads the dependency file of a good text, and the third tries macro expansion above and far
// below its bound. The files are written through temporary streams that close at the end of their
// statement, so the tool sees them complete.
TEST_F(PrefixTest, CompilerRefusesBadTextsWithTheirPlace) {
    std::ofstream(HostPath("ids.h")) << "#define IDD_X 100\n";
    std::ofstream(HostPath("notbmp.bmp")) << "GIF89a";
    // A cursor file whose one image lies past its end.
    std::ofstream(HostPath("short.cur"), std::ios::binary)
        << std::string("\0\0\2\0\1\0\x20\x20\0\0\3\0\5\0\x30\1\0\0\x16\0\0\0", 22);
    // Icon files: one whose image is PNG-compressed, one whose image lies past its end.
    std::ofstream(HostPath("png.ico"), std::ios::binary)
        << std::string("\0\0\1\0\1\0\x20\x20\0\0\1\0\x20\0\x08\0\0\0\x16\0\0\0\x89PNG\r\n\x1a\n", 30);
    // The length is passed because the bytes contain zeros, and a plain C string would end at the
    // first.
    std::ofstream(HostPath("short.ico"), std::ios::binary)
        << std::string("\0\0\1\0\1\0\x20\x20\0\0\1\0\x18\0\x30\1\0\0\x16\0\0\0", 22);
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"#include \"ids.h\"\nIDD_X DIALOG 0, 0, 10, 10\nSTYLE WS_BOGUS\nBEGIN\nEND\n",
         "bad.rc:3: unknown identifier WS_BOGUS"},
        {"STRINGTABLE\nBEGIN\n  1 \"one\n END\n", "bad.rc:3: string without its closing quote"},
        {"STRINGTABLE BEGIN 1 \"a\" END\nSTRINGTABLE BEGIN\n1 \"b\" END\n", "bad.rc:3: string 1 defined twice"},
        {"#include \"missing.h\"\n", "bad.rc:1: cannot find missing.h"},
        {"\n5 BITMAP \"notbmp.bmp\"\n", "bad.rc:2: bitmap notbmp.bmp: not a BMP file"},
        {"1 MENU BEGIN POPUP \"x\" BEGIN END END\n", "bad.rc:1: a POPUP needs at least one item"},
        {"1 ICON \"x.ico\"\n", "bad.rc:1: cannot find icon x.ico"},
        {"1 ICON \"png.ico\"\n", "icon png.ico: image 1 is PNG-compressed; only DIB images are supported"},
        {"1 ICON \"short.ico\"\n", "icon short.ico: image 1 lies outside the file"},
        {"1 ICON \"short.cur\"\n", "icon short.cur: not an icon file"},
        {"212 CURSOR \"short.cur\"\n", "cursor short.cur: truncated image"},
        {"212 CURSOR \"notbmp.bmp\"\n", "cursor notbmp.bmp: not a cursor file"},
        {"1 DIALOG 0, 0, 70000, 10 BEGIN END\n", "coordinate out of range"},
        {"1 DIALOG 0, 0, 10, 10 BEGIN CONTROL \"\", 1, \"{00000000-0000-0000-0000-000000000001}\", 0, 0, 0, 5, 5 "
         "BEGIN 1 END END\n",
         "creation data needs DIALOGEX"},
    };
    for (const auto& c : cases) {
        std::ofstream(HostPath("bad.rc"), std::ios::trunc) << c.text;
        // A leftover file would make the check for missing output fail for the wrong reason.
        std::filesystem::remove(HostPath("bad.res"));
        telvio::testing::ToolResult r =
            telvio::testing::RunTool(TELVIO_RC_PATH, {"-o", HostPath("bad.res"), HostPath("bad.rc")});
        EXPECT_EQ(r.exitCode, 1) << c.text;
        // Searched for anywhere in the output, so a path may stand before the file name.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(HostPath("bad.res"))) << c.text;
    }
}

// Checks that inputs are listed whether they came through an #include or as the data of a
// resource. ids.h also holds a C declaration, which the compiler must pass over for the run to
// succeed.
TEST_F(PrefixTest, CompilerListsEveryFileItReadInTheDependencyFile) {
    std::ofstream(HostPath("ids.h"))
        << "#ifndef IDS_H\n#define IDS_H\n#define IDS_ONE 1\nint code_is_ignored;\n#endif\n";
    std::ofstream(HostPath("data.bin"), std::ios::binary) << "abc";
    std::ofstream(HostPath("good.rc")) << "#include \"ids.h\"\nSTRINGTABLE BEGIN IDS_ONE \"one\" END\n"
                                          "2 RCDATA \"data.bin\"\n";
    telvio::testing::ToolResult r = telvio::testing::RunTool(
        TELVIO_RC_PATH, {"-o", HostPath("good.res"), "-d", HostPath("good.d"), HostPath("good.rc")});
    // Ends the test on failure, since the checks below need the dependency file.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream dep(HostPath("good.d"));
    std::string text((std::istreambuf_iterator<char>(dep)), std::istreambuf_iterator<char>());
    // The output and its colon must stand at position 0, as a make rule begins with its target.
    EXPECT_EQ(text.find(HostPath("good.res") + ":"), 0u) << text;
    for (const char* f : {"good.rc", "ids.h", "data.bin"})
        EXPECT_NE(text.find(HostPath(f)), std::string::npos) << f << "\n" << text;
}

// M1 stands for 2 tokens, M2 for 4 and M20 for 1048576, the first above the limit of 1000000, so
// the compiler must give up long before it has expanded M30.
TEST_F(PrefixTest, AMacroBombFailsWithItsLine) {
    std::string text = "#define M0 1\n";
    for (int i = 1; i <= 30; ++i) // each level twice the one before: 2^30 tokens
        text += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    text += "\n1 RCDATA\nBEGIN\n  M30\nEND\n"; // M30 on line 35
    std::ofstream(HostPath("bomb.rc"), std::ios::trunc) << text;
    telvio::testing::ToolResult r =
        telvio::testing::RunTool(TELVIO_RC_PATH, {"-o", HostPath("bomb.res"), HostPath("bomb.rc")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("bomb.rc:35: macros expand to more than 1000000 tokens"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(HostPath("bomb.res")));

    // Far below the bound, a macro used many times is fine.
    std::ofstream(HostPath("many.rc"), std::ios::trunc)
        << "#define M0 1\n#define M1 M0 M0\n#define M2 M1 M1\n1 RCDATA BEGIN M2, M2, M2 END\n";
    // M2 is 4 tokens and is used three times, so this text expands to only 12.
    r = telvio::testing::RunTool(TELVIO_RC_PATH, {"-o", HostPath("many.res"), HostPath("many.rc")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
