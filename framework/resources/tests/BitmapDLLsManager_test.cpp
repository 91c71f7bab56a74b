// The look libraries of the program folder. The scan looks beside the program file, so these tests run a
// child of the test program started from the program folder of the prefix, which writes what it saw to a
// report.
#include "resources/BitmapDLLsManager.h"

#include "ResourceTestSupport.h"
#include "core/Exceptions.h"
#include "testing/Prefix.h"
#include "win32/debug.h"

#include "mfc/AfxGlobals.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using telvio::testing::PrefixTest;

namespace {

// Every error trace of the process, one report line each.
void ReportTraces() {
    const std::string output = telvio::win32::DebugOutputForTesting();
    const std::string marker = "ERR: ";
    for (std::size_t at = output.find(marker); at != std::string::npos;) {
        const std::size_t next = output.find(marker, at + marker.size());
        // The 5 is the length of the marker. With markers at 0 and 30, the text is the 25
        // characters from position 5; the last error takes the rest of the output.
        std::string text = output.substr(at + marker.size(), next == std::string::npos ? next : next - at - 5);
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        restest::Report("trace " + text);
        at = next;
    }
}

// Returns string 6 of the current resource module with its trailing white space, which ScanForDLLs
// would remove. LoadStringA returns 0 for a missing string, which gives the placeholder text.
std::string CurrentName() {
    char text[64] = "";
    if (!LoadStringA(AfxGetResourceHandle(), 6, text, sizeof text))
        return "<none>";
    return text;
}

std::vector<std::string> ReadNames() {
    std::vector<std::string> names;
    HANDLE file = CreateFileA("C:\\names.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return names;
    char buffer[4096];
    DWORD read = 0;
    std::string text;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    std::size_t start = 0;
    // Only text ended by a line feed counts as a name, and an empty line is a name too, which is
    // how the empty name reaches LoadLookDLL.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(text.substr(start, end - start));
    return names;
}

} // namespace

// Reports in a fixed order: looks, exception, a changed module, messages, traces. The expected
// lists in the tests follow this order, so changing it here breaks them.
TELVIO_CHILD_MAIN(scan) {
    telvio::testing::MessageBoxUser user;
    const HINSTANCE before = AfxGetResourceHandle();
    CBitmapDLLsManager manager;
    try {
        for (const CBitmapDLLInfo& look : manager.ScanForDLLs())
            restest::Report(std::string("look ") + static_cast<LPCTSTR>(look.GetFileName()) + "|" +
                            static_cast<LPCTSTR>(look.GetDisplayName()) + "|");
    } catch (const CResourceManagerException&) {
        restest::Report("exception");
    }
    // This line is in no expected list, so it makes the test fail when the scan leaves another
    // module current.
    if (AfxGetResourceHandle() != before)
        restest::Report("the resource module changed");
    for (const std::string& text : user.Texts())
        restest::Report("message " + text);
    ReportTraces();
    return 0;
}

TELVIO_CHILD_MAIN(look) {
    telvio::testing::MessageBoxUser user;
    CBitmapDLLsManager manager;
    for (const std::string& name : ReadNames()) {
        try {
            manager.LoadLookDLL(2, name.c_str());
            {
                // The inner block ends the selection before UnloadDLL frees the library, so the
                // current module is never one already freed.
                CResourceManager selection(2);
                restest::Report("loaded " + name + " " + CurrentName());
            }
            manager.UnloadDLL(2);
        } catch (const CResourceManagerException&) {
            restest::Report("refused " + name);
        }
    }
    try {
        // With every name unloaded or refused, this selection throws. Its trace becomes the last
        // line of the report, which the test expects.
        CResourceManager selection(2);
        restest::Report("entry 2 is filled");
    } catch (const CResourceManagerException&) {
    }
    restest::Report("messages " + std::to_string(user.Texts().size()));
    ReportTraces();
    return 0;
}

namespace {

class CBitmapDLLsManagerTest : public PrefixTest {
protected:
    std::filesystem::path Folder() const { return HostPath(restest::kProgramFolderHost); }
    void Copy(const char* look, const std::filesystem::path& to) {
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(std::filesystem::path(LOOKS_DIR) / look, to);
    }
    std::vector<std::string> Run(const std::string& child) {
        EXPECT_EQ(restest::RunFromProgramFolder(child), 0);
        return restest::ReadReport(prefix_);
    }
};

TEST_F(CBitmapDLLsManagerTest, TheScanListsTheLooksBesideTheProgram) {
    ASSERT_TRUE(restest::MakeProgramFolder(prefix_, {"KestoBmpBeta.dll", "KestoBmpAlpha.dll", "KestoBmpPlain.dll"}));
    std::ofstream(Folder() / "KestoBmpBroken.dll"); // an empty file is no module
    // A loadable look under another name: only the file name pattern keeps it out of the list.
    Copy("KestoBmpBeta.dll", Folder() / "Other.dll");
    // LoadLibraryA would find this one by its bare name, but the scan searches the program's
    // folder alone.
    Copy("KestoBmpBeta.dll", HostPath("drive_c/WINDOWS/SYSTEM32/KestoBmpElsewhere.dll"));
    // Matches the pattern but is a directory, so it is passed over without message or trace.
    std::filesystem::create_directories(Folder() / "KestoBmpFolder.dll");

    const std::string broken = std::string(restest::kProgramFolder) + "\\KestoBmpBroken.dll";
    // Alpha's string 6 ends in white space, which the scan trims, and Plain is listed under its
    // file name, the fallback when string 6 does not load. The broken file costs one message and
    // two traces, one from LoadDLL and one from the scan, which still returns the other looks.
    EXPECT_EQ(Run("scan"), (std::vector<std::string>{
                               "look KestoBmpAlpha.dll|Alpha Look|",
                               "look KestoBmpBeta.dll|Beta|",
                               "look KestoBmpPlain.dll|KestoBmpPlain.dll|",
                               "message Unable to load a DLL.",
                               "trace CResourceManager::LoadDLL -> Error loading " + broken,
                               "trace CBitmapDLLsManager::ScanForDLLs -> Bitmap DLL KestoBmpBroken.dll is not valid",
                           }));
}

TEST_F(CBitmapDLLsManagerTest, NoLookBesideTheProgramShowsMessage103AndThrows) {
    ASSERT_TRUE(restest::MakeProgramFolder(prefix_, {}));
    Copy("KestoBmpBeta.dll", Folder() / "Other.dll");
    Copy("KestoBmpBeta.dll", HostPath("drive_c/WINDOWS/SYSTEM32/KestoBmpElsewhere.dll"));
    EXPECT_EQ(Run("scan"), (std::vector<std::string>{
                               "exception",
                               "message Unable to find at least one bitmap DLL.",
                               "trace No bitmap DLLs available",
                           }));
}

TEST_F(CBitmapDLLsManagerTest, OnlyAnInstalledLookNamedBySettingIsLoaded) {
    ASSERT_TRUE(restest::MakeProgramFolder(prefix_, {"KestoBmpBeta.dll", "KestoBmpAlpha.dll"}));
    Copy("KestoBmpBeta.dll", Folder() / "Other.dll");
    // Found by a search for a bare name, but not installed as a look.
    Copy("KestoBmpBeta.dll", HostPath("drive_c/WINDOWS/SYSTEM32/KestoBmpElsewhere.dll"));
    Copy("KestoBmpBeta.dll", HostPath("drive_c/Looks/KestoBmpBeta.dll"));
    const std::string folder = restest::kProgramFolder;
    // Each is refused before any load. Other.dll (9 characters) and KestoBmpBeta (12) are too
    // short, since 13 are needed, as is the empty name; the three paths contain a backslash and
    // the pattern an asterisk. KestoBmpElsewhere.dll and KestoBmpMissing.dll pass the name check
    // but are not in the folder.
    const std::vector<std::string> refused = {
        "Other.dll",
        "KestoBmpElsewhere.dll",
        "C:\\Looks\\KestoBmpBeta.dll",
        folder + "\\KestoBmpBeta.dll",
        "..\\Telvio\\KestoBmpBeta.dll",
        "KestoBmp*.dll",
        "KestoBmpBeta",
        "KestoBmpMissing.dll",
        "",
    };
    {
        // The block closes the stream, so the names are in the file before the child starts.
        std::ofstream names(HostPath("drive_c/names.txt"));
        names << "KestoBmpBeta.dll\n"
              << "kestobmpALPHA.DLL\n";
        for (const std::string& name : refused)
            names << name << "\n";
    }
    // The letter case of a name does not matter, and the report repeats it as written. The white
    // space after Alpha Look stays because CurrentName does not trim.
    std::vector<std::string> expected = {"loaded KestoBmpBeta.dll Beta", "loaded kestobmpALPHA.DLL Alpha Look \t  "};
    for (const std::string& name : refused)
        expected.push_back("refused " + name);
    // One message 101 for each of the 9 refused names; the two loaded ones show none.
    expected.push_back("messages " + std::to_string(refused.size()));
    // Only LoadLookDLL traces these names, because no refused name reaches LoadLibraryA.
    for (const std::string& name : refused)
        expected.push_back("trace CBitmapDLLsManager::LoadLookDLL -> " + name + " is not an installed bitmap DLL");
    expected.push_back("trace No DLL has been assigned to this resource ID"); // entry 2 is empty at the end
    EXPECT_EQ(Run("look"), expected);
}

} // namespace
