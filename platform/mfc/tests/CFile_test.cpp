/*
 * Checks file objects against real files in a test prefix, and memory files against growing and
 * fixed buffers. Disk tests write through the class and then read the host file directly, so a
 * fault shared by its reading and writing can't hide. Failures surface as CFileException pointers,
 * which each handler inspects and then releases with Delete. The text tests contrast what callers
 * pass or receive with the bytes actually stored.
 */
#include "mfc/CFile.h"
#include "mfc/CMemFile.h"
#include "mfc/CStdioFile.h"

#include "testing/Prefix.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

class CFileTest : public telvio::testing::PrefixTest {
protected:
    std::string HostContents(const std::string& relative) {
        // Binary mode keeps carriage returns visible, which the line-end test depends on.
        std::ifstream in(HostPath(relative), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The cause of the exception an open throws, or -1 when it opens.
    static int OpenCause(LPCTSTR name, UINT flags) {
        try {
            CFile file(name, flags);
            return -1;
        } catch (CFileException* e) {
            // The cause is copied out first because Delete may free the exception object.
            const int cause = e->m_cause;
            e->Delete();
            return cause;
        }
    }
};

TEST_F(CFileTest, DispositionsReadWriteSeekAndLength) {
    {
        // The inner scope closes the file before the host reads it back.
        CFile file("C:\\Data.bin", CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        file.Write("hello world", 11);
        EXPECT_EQ(file.GetLength(), 11u);
        EXPECT_EQ(file.GetFileName(), "Data.bin");
        EXPECT_EQ(file.GetFileTitle(), "Data");
        EXPECT_EQ(file.GetFilePath(), "C:\\Data.bin");
    }
    EXPECT_EQ(HostContents("drive_c/Data.bin"), "hello world");

    { // modeNoTruncate keeps what is there
        // The name differs in case from the one created above, yet must reach the same file.
        CFile file("C:\\data.BIN", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
        EXPECT_EQ(file.SeekToEnd(), 11u);
        file.Write("!", 1);
        file.SeekToBegin();
        char text[16] = {};
        EXPECT_EQ(file.Read(text, sizeof text), 12u);
        EXPECT_STREQ(text, "hello world!");
        // Six back from the end of 12 bytes is 6. Reading "world" then moves the position to 11.
        EXPECT_EQ(file.Seek(-6, CFile::end), 6u);
        EXPECT_EQ(file.Read(text, 5), 5u);
        EXPECT_EQ(file.GetPosition(), 11u);
        // The position was 11, past the new end, so cutting the file to 5 must pull the position
        // back to 5 as well.
        file.SetLength(5);
        EXPECT_EQ(file.GetLength(), 5u);
        EXPECT_EQ(file.GetPosition(), 5u);
        CFileStatus status;
        EXPECT_TRUE(file.GetStatus(status));
        EXPECT_EQ(status.m_size, 5u);
        EXPECT_GT(status.m_mtime.GetTime(), 0);
    }
    EXPECT_EQ(HostContents("drive_c/Data.bin"), "hello");

    { // modeCreate alone truncates
        CFile file("C:\\Data.bin", CFile::modeCreate | CFile::modeWrite);
        EXPECT_EQ(file.GetLength(), 0u);
    }
    CFileStatus status;
    EXPECT_TRUE(CFile::GetStatus("C:\\Data.bin", status));
    EXPECT_EQ(status.m_size, 0u);
    CFile::Rename("C:\\Data.bin", "C:\\Moved.bin");
    EXPECT_FALSE(CFile::GetStatus("C:\\Data.bin", status));
    CFile::Remove("C:\\Moved.bin");
    EXPECT_EQ(GetFileAttributesA("C:\\Moved.bin"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CFileTest, ErrorsAndSharingMapToCauses) {
    EXPECT_EQ(OpenCause("C:\\Missing.bin", CFile::modeRead), CFileException::fileNotFound);
    EXPECT_EQ(OpenCause("C:\\No\\Such\\Folder\\x.bin", CFile::modeCreate | CFile::modeWrite), CFileException::badPath);

    CFileException error;
    CFile missing;
    EXPECT_FALSE(missing.Open("C:\\Missing.bin", CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));

    // This writer stays open during the next three opens, and their outcomes depend on its access
    // and share mode.
    CFile writer("C:\\Shared.bin", CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite);
    // Sharing is checked both ways: the newcomer allows everything, but the first writer denies
    // further writing.
    EXPECT_EQ(OpenCause("C:\\Shared.bin", CFile::modeWrite | CFile::shareDenyNone), CFileException::sharingViolation);
    // A reader that lets others write may come in; one that denies writing may not (a writer is there).
    EXPECT_EQ(OpenCause("C:\\Shared.bin", CFile::modeRead | CFile::shareDenyNone), -1);
    EXPECT_EQ(OpenCause("C:\\Shared.bin", CFile::modeRead | CFile::shareDenyWrite), CFileException::sharingViolation);
    // The exclusive open below needs every earlier handle gone, or it would fail itself.
    writer.Close();
    {
        CFile exclusive("C:\\Shared.bin", CFile::modeRead | CFile::shareExclusive);
        EXPECT_EQ(OpenCause("C:\\Shared.bin", CFile::modeRead | CFile::shareDenyNone),
                  CFileException::sharingViolation);
    }

    // Without modeWrite the handle can only read, so the failure comes from the write and not from
    // the open.
    CFile reader("C:\\Shared.bin", CFile::modeRead);
    try {
        reader.Write("x", 1);
        ADD_FAILURE() << "a write to a read-only handle went through";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::accessDenied);
        char text[256];
        EXPECT_TRUE(e->GetErrorMessage(text, sizeof text));
        // The message must name the file, so the exception has to carry the path as well as the
        // cause.
        EXPECT_NE(std::string(text).find("C:\\Shared.bin"), std::string::npos) << text;
        e->Delete();
    }
    try {
        reader.Seek(-1, CFile::begin);
        ADD_FAILURE() << "a seek before the start went through";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::badSeek);
        e->Delete();
    }

    struct Case {
        LONG error;
        int cause;
    };
    // Error 12345 stands for codes with no entry of their own, which fall back to
    // genericException.
    for (const Case& c :
         {Case{ERROR_ACCESS_DENIED, CFileException::accessDenied}, Case{ERROR_DISK_FULL, CFileException::diskFull},
          Case{ERROR_HANDLE_EOF, CFileException::endOfFile}, Case{ERROR_LOCK_VIOLATION, CFileException::lockViolation},
          Case{ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
          Case{ERROR_INVALID_HANDLE, CFileException::invalidFile}, Case{ERROR_SUCCESS, CFileException::none},
          Case{12345, CFileException::genericException}})
        EXPECT_EQ(CFileException::OsErrorToException(c.error), c.cause) << c.error;
}

TEST_F(CFileTest, StdioFileWritesCrLfAndReadsEitherLineEnd) {
    {
        CStdioFile file("C:\\Lines.txt", CFile::modeCreate | CFile::modeWrite | CFile::typeText);
        file.WriteString("first\nsecond\n");
        file.WriteString("third");
    }
    EXPECT_EQ(HostContents("drive_c/Lines.txt"), "first\r\nsecond\r\nthird");
    {
        CFile raw("C:\\Mixed.txt", CFile::modeCreate | CFile::modeWrite);
        // The ten bytes mix a CR LF pair, two bare LFs in a row and a lone CR.
        raw.Write("a\r\nb\n\nc\rd\n", 10);
    }
    CStdioFile file("C:\\Mixed.txt", CFile::modeRead | CFile::typeText);
    CString line;
    std::string lines;
    while (file.ReadString(line))
        lines += std::string(line) + "|";
    // A lone CR does not end a line, so "c\rd" stays whole, while the two LFs in a row yield one
    // empty line.
    EXPECT_EQ(lines, "a|b||c\rd|");
    EXPECT_FALSE(file.ReadString(line));
    EXPECT_TRUE(line.IsEmpty());

    file.SeekToBegin();
    char buffer[8];
    // Unlike the CString overload, the buffer overload keeps the line end, reduced to a single LF.
    EXPECT_STREQ(file.ReadString(buffer, sizeof buffer), "a\n");
    // The position counts stored bytes: "a", CR and LF make 3, although the caller received two
    // characters.
    EXPECT_EQ(file.GetPosition(), 3u);
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "b");
}

TEST(CMemFileTest, GrowsOrStaysInsideTheCallersBuffer) {
    CMemFile grow;
    grow.Write("abc", 3);
    // Seeking past the end leaves a gap at offsets 3 and 4. The write at 5 fills it with zeros and
    // makes the length 6.
    grow.Seek(5, CFile::begin);
    grow.Write("z", 1);
    EXPECT_EQ(grow.GetLength(), 6u);
    grow.SeekToBegin();
    char text[6];
    EXPECT_EQ(grow.Read(text, 6), 6u);
    // Both strings are given a length because the zeros in the gap would otherwise end them after
    // "abc".
    EXPECT_EQ(std::string(text, 6), std::string("abc\0\0z", 6));

    BYTE fixed[4] = {1, 2, 3, 4};
    // The object works directly on the caller's array, as the changed first byte shows, and starts
    // with all four bytes as its length.
    CMemFile over(fixed, sizeof fixed);
    EXPECT_EQ(over.GetLength(), 4u);
    over.Write("\x09\x08", 2);
    EXPECT_EQ(fixed[0], 9);
    try {
        // Two bytes are already written, so three more would reach offset 5 in a buffer of 4. A
        // memory file reports that as diskFull.
        over.Write("xyz", 3);
        ADD_FAILURE() << "wrote past the caller's buffer";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::diskFull);
        e->Delete();
    }
}

} // namespace
