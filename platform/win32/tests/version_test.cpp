/*
 * Stores version records for files in a test prefix and reads them back through the Win32 version
 * calls. The tests create the files on the host first, because a record is refused for a file that
 * does not exist. Block makes the usual pair of calls, size and then data, and ProductVersion and
 * the tests query the bytes it returns. The first test follows good records through file lookup
 * and queries; the second covers missing files, refused records and unusable buffers.
 */
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using telvio::testing::PrefixTest;
using telvio::win32::SetFileVersionRecord;
using telvio::win32::VersionRecord;

namespace {

class VersionTest : public PrefixTest {
protected:
    // The folders are made first because opening an output stream creates no directories. The
    // content is plain text, so version data found later can only come from a record.
    void WriteHost(const std::string& relative) {
        std::filesystem::create_directories(std::filesystem::path(HostPath(relative)).parent_path());
        std::ofstream(HostPath(relative), std::ios::binary) << "module";
    }
};

// Only the type and the strings are filled in. The tests expect the numeric versions of the fixed
// block to follow from the two version strings.
VersionRecord Record(const char* fileVersion, const char* productVersion, DWORD type) {
    VersionRecord r;
    r.fileType = type;
    r.strings = {{"CompanyName", "Vorkel"},
                 {"FileVersion", fileVersion},
                 {"ProductVersion", productVersion},
                 {"ProductName", "Telvio"}};
    return r;
}

std::vector<BYTE> Block(const char* file) {
    // Starts at a nonzero value so that the check for 0 proves the call wrote to it.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(file, &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    // A failed read empties the block, so callers see the same result as for a file without
    // version data.
    if (size && !GetFileVersionInfoA(file, 0, size, block.data()))
        block.clear();
    return block;
}

// The lookup a program's About box does: the first of several tables that answers.
std::string ProductVersion(const std::vector<BYTE>& block) {
    for (const char* table : {"040904e4", "000004e4", "040904b0"}) {
        char query[64];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%s\\%s", table, "ProductVersion");
        LPVOID value = nullptr;
        UINT length = 0;
        // The value points into the block, so it is copied into the returned string; that makes a
        // temporary block a valid argument.
        if (VerQueryValueA(block.data(), query, &value, &length) && length)
            return static_cast<const char*>(value);
    }
    return {};
}

} // namespace

TEST_F(VersionTest, RecordsAnswerTheVersionQueries) {
    WriteHost("drive_c/Program Files/Vorkel/Telvio/Telvio.exe");
    WriteHost("drive_c/WINDOWS/SYSTEM32/VTAPI.dll");
    bool changed = false;
    ASSERT_TRUE(SetFileVersionRecord("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe",
                                     Record("2.1.0.5", "2, 1, 0, 6", VFT_APP), &changed));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(SetFileVersionRecord("c:\\windows\\system32\\vtapi.dll", Record("1.0.0.0", "3.4", VFT_DLL), &changed));
    // Same file and same record, with only the case of the path different.
    ASSERT_TRUE(SetFileVersionRecord("C:\\WINDOWS\\SYSTEM32\\VTAPI.dll", Record("1.0.0.0", "3.4", VFT_DLL), &changed));
    EXPECT_FALSE(changed); // the same record again changes nothing

    std::vector<BYTE> exe = Block("C:\\PROGRAM FILES\\Vorkel\\Telvio\\telvio.exe");
    ASSERT_FALSE(exe.empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(exe.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000005u);
    // The product version is written with commas and spaces, yet its last two parts, 0 and 6, are
    // packed the same way.
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000006u);
    EXPECT_EQ(fixed->dwFileType, VFT_APP);
    DWORD* translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(exe.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
    EXPECT_EQ(length, 4u);
    // The low word is language 0x0409 and the high word code page 0x04B0, the two halves of the
    // table name 040904B0.
    EXPECT_EQ(*translation, 0x04B00409u);
    EXPECT_EQ(ProductVersion(exe), "2, 1, 0, 6");
    char* company = nullptr;
    ASSERT_TRUE(VerQueryValueA(exe.data(), "\\StringFileInfo\\040904B0\\companyname",
                               reinterpret_cast<LPVOID*>(&company), &length));
    EXPECT_STREQ(company, "Vorkel");
    // Six letters and the terminating null. The key was asked for in lower case, so names match
    // without regard to case.
    EXPECT_EQ(length, 7u);
    EXPECT_FALSE(VerQueryValueA(exe.data(), "\\StringFileInfo\\040904B0\\Comments", reinterpret_cast<LPVOID*>(&company),
                                &length));
    // The string exists, but under another table, so the query must not fall back to that one.
    // ProductVersion therefore has to go past its first table.
    EXPECT_FALSE(VerQueryValueA(exe.data(), "\\StringFileInfo\\040904E4\\ProductName",
                                reinterpret_cast<LPVOID*>(&company), &length));

    // A bare name is searched as modules are: the card API in the system folder.
    std::vector<BYTE> api = Block("vtapi.dll");
    EXPECT_EQ(ProductVersion(api), "3.4");
    ASSERT_TRUE(VerQueryValueA(api.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    // A version of only two parts fills the high DWORD: 3 and 4 give 0x00030004.
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00030004u);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);
    ASSERT_TRUE(SetFileVersionRecord("C:\\WINDOWS\\SYSTEM32\\VTAPI.dll", Record("1.0.0.0", "3.5", VFT_DLL), &changed));
    EXPECT_TRUE(changed);
    // The name has no extension here, and the answer is the replaced record, not the earlier 3.4.
    EXPECT_EQ(ProductVersion(Block("vtapi")), "3.5");
}

TEST_F(VersionTest, FilesWithoutRecordsAndBadCalls) {
    WriteHost("drive_c/Plain.dll");
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Plain.dll", &handle), 0u);
    // A file that exists without a record and a file that is absent both give size 0; only the
    // error code tells them apart.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Absent.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetFileVersionRecord("C:\\Absent.dll", Record("1", "1", VFT_DLL)));
    // The file exists, so it is the line break inside the value that gets the record refused.
    EXPECT_FALSE(SetFileVersionRecord("C:\\Plain.dll", Record("1\n2", "1", VFT_DLL)));

    ASSERT_TRUE(SetFileVersionRecord("C:\\Plain.dll", Record("1.2", "1.2", VFT_DLL)));
    DWORD size = GetFileVersionInfoSizeA("C:\\Plain.dll", &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    // One byte too few fails outright instead of returning a shortened block.
    EXPECT_FALSE(GetFileVersionInfoA("C:\\Plain.dll", 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(GetFileVersionInfoA("C:\\Plain.dll", 0, size, block.data()));
    // Large enough but all zeros, so there is no version data to find and the query must fail.
    std::vector<BYTE> garbage(size, 0);
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(garbage.data(), "\\", &value, &length));
}
