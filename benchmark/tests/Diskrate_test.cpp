/*
 * Checks the disk benchmark at three levels: the command-line and figure rules as plain functions,
 * single methods of the main dialog, and whole runs of that dialog. Method tests open the dialog
 * modeless through OpenMain and call it directly. Whole runs go through RunMainDialog with a User,
 * whose onMain, onSelect and onResults callbacks act on the dialogs and whose seen member collects
 * message boxes and result lines for the checks afterwards. Drive faults, free space and registry
 * refusals are set through test hooks before the run they affect. Outcomes are read back from the
 * registry with ReadResult, from the shared DriveList and from the host folders behind the drives.
 */
#include "DiskrateTestSupport.h"

#include "CommandLine.h"
#include "DiskResultsDlg.h"
#include "DiskSelectDlg.h"
#include "KestoStrIds.h"
#include "mfc/CWinApp.h"

#include "win32/testhooks_registry.h"

#include <cmath>
#include <fstream>

using namespace diskratetest;
namespace tt = telvio::testing;

namespace {

// A lower-case letter comes back in upper case, and an empty drive with automatic set to 1 stands
// for a run over the fixed drives. /M overrides a letter given with it, so "/M -D:F" yields no
// drive. A refused line must also leave automatic at 0 and the drive empty, so a caller reading
// those fields finds nothing to start.
TEST(DiskrateRules, CommandLines) {
    struct Case {
        const char* line;
        bool valid;
        BYTE automatic;
        const char* drive;
    } cases[] = {
        {"Diskrate.exe -d:f", true, 1, "F"},
        {"Diskrate.exe /M -D:F", true, 1, ""},
        {"Diskrate.exe -D:", true, 1, ""},
        {"Diskrate.exe", true, 0, ""},
        {"\"C:\\x\\Diskrate.exe\" -D:c", true, 1, "C"},
        {"Diskrate.exe -D:1", false, 0, ""},
        {"Diskrate.exe -D:\\", false, 0, ""},
        {"Diskrate.exe -D:..", false, 0, ""},
        {"Diskrate.exe -D:\xe9", false, 0, ""},
        {"Diskrate.exe -D:", true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DiskrateCommandLine parsed = ParseDiskrateCommandLine(c.line);
        EXPECT_EQ(parsed.valid, c.valid);
        EXPECT_EQ(parsed.automatic, c.automatic);
        EXPECT_STREQ(parsed.drive, c.drive);
    }
}

// The text is 65 % of the rate in KiB/s with the fraction cut off: 2000000 / 1024 is 1953, and 65
// % of that gives 1269. The rate is cut to whole KiB first: 2047 counts as 1 KiB, whose 65 % is
// below 1 and gives empty text, whereas the exact rate would give 1.29 and so "1". NAN gives empty
// text as well.
TEST(DiskrateRules, StoredFigures) {
    struct Case {
        double bytesPerSecond;
        const char* text;
    } cases[] = {{2000000.0, "1269"}, {2047.0, ""},         {1023.0, ""}, {0.0, ""},
                 {NAN, ""},           {10240000.0, "6500"}, {3072.0, "1"}};
    for (const Case& c : cases)
        EXPECT_STREQ(diskrate::StoredText(c.bytesPerSecond), c.text) << c.bytesPerSecond;
}

// The dialog made modeless, for its methods.
struct OpenMain {
    // The first resource manager exists only while the dialog object is constructed, and the
    // second only from Create to the end of this constructor. Pumping before returning lets
    // messages posted during creation be handled, so tests start from a settled window.
    explicit OpenMain(BYTE automatic = 0, const char* drive = "") {
        {
            CResourceManager program(0);
            dialog = std::make_unique<CDiskTstDlg>(automatic, CString(drive));
        }
        CResourceManager strings(1);
        created = dialog->Create(IDD_DISKRATE);
        tt::PumpMessages();
    }
    // The window has to go before the unique_ptr deletes the object behind it. The handle is
    // checked because Create may have failed or the window may already be closed.
    ~OpenMain() {
        if (dialog->m_hWnd)
            dialog->DestroyWindow();
    }
    std::unique_ptr<CDiskTstDlg> dialog;
    BOOL created = FALSE;
};

// Requiring left and top to lie strictly inside the work area also rules out a dialog as large as
// the area itself. The midpoints may differ by 1 because integer halving drops the odd pixel.
TEST_F(DiskrateTest, TheMainDialogOpensCentredOnTheWorkArea) {
    OpenMain main;
    ASSERT_TRUE(main.created);
    RECT work{}, r{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    GetWindowRect(main.dialog->m_hWnd, &r);
    EXPECT_GT(r.left, work.left);
    EXPECT_GT(r.top, work.top);
    EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

// Builds one text from DriveList, a letter followed by + for state 0 (ticked) or - for another
// state. A single comparison then covers the drives found, their order and their ticks.
TEST_F(DiskrateTest, FindsFixedDrivesTickedRemovableAndRemoteUnticked) {
    OpenMain main;
    ASSERT_TRUE(main.created);
    main.dialog->FindHD();
    std::string listed;
    for (const DriveEntry& e : DriveList)
        listed += std::string(1, e.letter) + (e.state == 0 ? "+" : "-");
    EXPECT_EQ(listed, "C+E+F-G-R-Z-");
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_STREQ(cwd, kProgramFolder); // the current drive and folder are given back
}

// A rate too low for a figure still writes a value: an empty string, which is different from no
// value at all. Sizes include the terminating null, so "1269" takes 5 bytes and the empty text 1.
TEST_F(DiskrateTest, StoresSixtyFivePercentAsTextAndRefusesNothingSilently) {
    OpenMain main;
    EXPECT_EQ(main.dialog->WriteRegistry("C:\\", 2000000.0), 1);
    Stored c = ReadResult("C:\\");
    EXPECT_EQ(c.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(c.text, "1269");
    EXPECT_EQ(c.size, 5u);
    EXPECT_EQ(main.dialog->WriteRegistry("E:\\", 2047.0), 1);
    Stored e = ReadResult("E:\\");
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.size, 1u);
}

// Records the steps the progress bar is advanced by.
std::vector<int>* g_steps = nullptr;
// Both recording pointers are null outside the one test that sets them, and RecordSteps then only
// forwards messages.
std::vector<LONGLONG>* g_stepTimes = nullptr; // the performance counter at each step
WNDPROC g_progressProc = nullptr;
// Stands in for the progress bar's window procedure. It notes the step size and the time of each
// PBM_DELTAPOS and then hands every message to the procedure saved in g_progressProc, so the bar
// still moves and paints as usual. That pointer must hold the old procedure while the bar is
// subclassed.
LRESULT CALLBACK RecordSteps(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == PBM_DELTAPOS && g_steps)
        g_steps->push_back(static_cast<int>(wParam));
    if (msg == PBM_DELTAPOS && g_stepTimes) {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        g_stepTimes->push_back(now.QuadPart);
    }
    return CallWindowProcA(g_progressProc, hwnd, msg, wParam, lParam);
}

// Reads the byte count kept by the write-fault hook from its file of three numbers: budget, error
// and bytes written. The file name ends in the lower-case letter, which setting bit 0x20 produces:
// 'E' is 0x45 and becomes 0x65, 'e'. A file that cannot be read gives 0, so a check for zero
// writes also passes when no hook was set for the drive.
std::uint64_t WrittenOn(const std::string& prefix, char drive) {
    std::ifstream in(prefix + "/testhooks/writefault_" + static_cast<char>(drive | 0x20));
    unsigned long long budget = 0, written = 0;
    unsigned long error = 0;
    in >> budget >> error >> written;
    return written;
}

// Runs Testing directly on E: with two amounts of free space and checks the bytes written, the
// bar's steps and the stored speed. With 15 MiB free, 14 writes are expected, so one MiB stays
// unused. The steps add up to more than the bar shows, 24 * 5 = 120 and 14 * 10 = 140, yet the
// position must end at 100.
TEST_F(DiskrateTest, WritesAMebibyteAtATimeUpToTheLimitWithProgressSteps) {
    struct Case {
        LONGLONG freeSpace;
        std::uint64_t writes;
        int step;
    } cases[] = {{200ll << 20, 24, 5}, {15ll << 20, 14, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeSpace);
        OpenMain main;
        ASSERT_TRUE(main.created);
        telvio::win32::SetDiskFreeSpaceForTesting('E', static_cast<std::uint64_t>(c.freeSpace));
        // The budget of 1 << 40 bytes, 1 TiB, is far above what the test writes, so the error
        // never comes up and only the count is used.
        ASSERT_TRUE(telvio::win32::SetWriteFaultForTesting('E', 1ull << 40, ERROR_WRITE_FAULT)); // counts only
        std::vector<int> steps;
        std::vector<LONGLONG> times;
        g_steps = &steps;
        g_stepTimes = &times;
        HWND bar = main.dialog->GetProgress().m_hWnd;
        g_progressProc =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordSteps)));
        // The buffer is filled before Testing is called. Its 1 << 20 bytes are the size of one
        // write, which is why the byte count below is the number of writes shifted left by 20.
        main.dialog->FillBuf();
        EXPECT_EQ(main.dialog->GetWriteBuffer().GetLength(), 1 << 20);
        DriveEntry entry{'E', c.freeSpace, 0};
        LARGE_INTEGER frequency{}, before{}, after{};
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&before);
        main.dialog->Testing(std::min<LONGLONG>(c.freeSpace, diskrate::kTestSize), "E:\\", entry);
        QueryPerformanceCounter(&after);
        // The old procedure and the null pointers are put back before the vectors go out of scope.
        // The vectors are declared after main and so are destroyed before the dialog's window,
        // which could otherwise still record into them.
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_progressProc));
        g_steps = nullptr;
        g_stepTimes = nullptr;
        EXPECT_EQ(WrittenOn(prefix_, 'E'), c.writes << 20);
        EXPECT_EQ(steps, std::vector<int>(c.writes, c.step));
        EXPECT_EQ(main.dialog->GetProgress().GetPos(), 100);
        EXPECT_GT(entry.speed, 0);
        EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/e/fgkf6ak4.txt")));
        // The figure is 65 % of the bytes written over the time they took, in KiB/s: that time lies between
        // the first and last steps (each after a write) and the whole call around them.
        ASSERT_EQ(times.size(), c.writes);
        // The whole call takes longer than the writes alone, so dividing by it gives the lower
        // bound. The span from the first step to the last leaves out the first write, 23 of 24 in
        // the larger case, while bytes counts them all, so it gives the upper bound. Both bounds
        // are cut to whole numbers in the same way as the figure.
        const double bytes = static_cast<double>(c.writes << 20), hz = static_cast<double>(frequency.QuadPart);
        const double slowest = bytes / (static_cast<double>(after.QuadPart - before.QuadPart) / hz);
        const double fastest = bytes / (static_cast<double>(times.back() - times.front()) / hz);
        const Stored stored = ReadResult("E:\\");
        ASSERT_FALSE(stored.text.empty());
        const long figure = std::stol(stored.text);
        EXPECT_GE(figure, static_cast<long>(slowest * 0.65 / 1024.0));
        EXPECT_LE(figure, static_cast<long>(fastest * 0.65 / 1024.0));
        EXPECT_GE(entry.speed, static_cast<LONGLONG>(slowest / 1024.0));
        EXPECT_LE(entry.speed, static_cast<LONGLONG>(fastest / 1024.0));
        // The entry keeps the full speed while the registry gets 65 % of it. The margin of 1
        // allows for the fractions cut off on the way.
        EXPECT_NEAR(static_cast<double>(figure), static_cast<double>(entry.speed) * 0.65, 1.0);
    }
}

TEST_F(DiskrateTest, ResultsShowFreeSpaceAndUsableSpeedOrTooFull) {
    struct Case {
        LONGLONG speed;
        const char* line;
    } cases[] = {{10000, "Performance = 6.35 MB/sec"},
                 {2000, "Performance = 1300.00 KB/sec"},
                 {2309, "Performance = 1500.85 KB/sec"},
                 {2310, "Performance = 1.47 MB/sec"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DriveList = {{'C', 20ll << 20, c.speed}, {'E', 0, 0}, {'F', -1, 0}, {'G', 30ll << 20, 0}};
        User user;
        const bool first = c.speed == 10000;
        user.onResults = [&](HWND w) {
            if (first)
                Shot(w, "results");
        };
        // The user is started first because DoModal does not return until the dialog is closed,
        // and the results have to be read and dismissed during that time.
        user.Start();
        CDiskResultsDlg results;
        EXPECT_EQ(results.DoModal(), IDOK);
        user.Stop();
        EXPECT_EQ(user.seen.results,
                  (std::vector<std::string>{"C:", "  Free disk space = 20.00 MB", std::string("  ") + c.line, "E:",
                                            "  Not enough free disk space.", "G:", "  Free disk space = 30.00 MB"}));
    }
}

// F: is a drive that FindHD leaves unticked, so being named is enough to get it tested. The three
// lines are its heading, its free space and its speed.
TEST_F(DiskrateTest, OneDriveFromTheCommandLineIsListedAloneAndTestedAtOnce) {
    User user;
    EXPECT_EQ(RunMainDialog(1, "F", user), IDOK);
    ASSERT_EQ(DriveList.size(), 1u);
    EXPECT_EQ(DriveList[0].letter, 'F');
    EXPECT_TRUE(user.seen.resultsShown);
    ASSERT_EQ(user.seen.results.size(), 3u);
    EXPECT_EQ(user.seen.results[0], "F:");
    EXPECT_TRUE(ReadResult("F:\\").present);
    EXPECT_FALSE(ReadResult("C:\\").present);
    EXPECT_TRUE(user.seen.boxes.empty());
}

// Both command lines must lead to the same run, with the letter after /M ignored. Six result lines
// are three each for C: and E:; the removable, remote and other drives must get no value.
TEST_F(DiskrateTest, AllFixedDrivesAreTestedWithSlashMAndWithABareDriveSwitch) {
    for (const char* line : {"Diskrate.exe /M -D:F", "Diskrate.exe -D:"}) {
        SCOPED_TRACE(line);
        HKEY key;
        RegCreateKeyExA(HKEY_CURRENT_USER, kResultKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        // The figures of the first pass are deleted, since otherwise they would satisfy the second
        // pass even if it stored nothing. On the first pass there may be nothing to delete, so the
        // result is not looked at.
        RegDeleteValueA(key, "C:\\");
        RegDeleteValueA(key, "E:\\");
        RegCloseKey(key);
        DiskrateCommandLine command = ParseDiskrateCommandLine(line);
        User user;
        EXPECT_EQ(RunMainDialog(command.automatic, command.drive, user), IDOK);
        EXPECT_EQ(user.seen.results.size(), 6u);
        for (const char* root : {"C:\\", "E:\\"})
            EXPECT_FALSE(ReadResult(root).text.empty()) << root;
        for (const char* root : {"F:\\", "G:\\", "R:\\", "Z:\\", "H:\\"})
            EXPECT_FALSE(ReadResult(root).present) << root;
    }
}

// 10485760 is exactly 10 * 1048576, so the limit itself still counts as too full. The drive gets
// one message box and no registry value, and its entry keeps state 0.
TEST_F(DiskrateTest, ADriveWithTenMebibytesFreeIsNotWritten) {
    telvio::win32::SetDiskFreeSpaceForTesting('E', 10485760);
    User user;
    EXPECT_EQ(RunMainDialog(1, "E", user), IDOK);
    ASSERT_EQ(user.seen.boxes.size(), 1u);
    EXPECT_NE(user.seen.boxes[0].find("drive \"E:\""), std::string::npos) << user.seen.boxes[0];
    EXPECT_EQ(user.seen.results, (std::vector<std::string>{"E:", "  Not enough free disk space."}));
    EXPECT_FALSE(ReadResult("E:\\").present);
    EXPECT_EQ(DriveList[0].state, 0);
}

// A letter with no drive, and a drive entry whose folder is gone: each is named as missing, not as too full.
TEST_F(DiskrateTest, AMissingDriveIsToldAsMissing) {
    // The letter K is mapped to a host folder that does not exist, so the drive has a type but no
    // reachable root. Q has no mapping at all; both must end in the same words.
    ASSERT_TRUE(telvio::testing::MapDriveForTesting('K', HostPath("hosts/gone"), DRIVE_FIXED));
    for (const char* letter : {"Q", "K"}) {
        SCOPED_TRACE(letter);
        User user;
        EXPECT_EQ(RunMainDialog(1, letter, user), IDOK);
        ASSERT_EQ(user.seen.boxes.size(), 1u);
        EXPECT_EQ(user.seen.boxes[0], std::string("The drive \"") + letter +
                                          ":\" does not exist or cannot be reached, so it cannot be tested.");
        EXPECT_EQ(user.seen.results, (std::vector<std::string>{std::string(letter) + ":",
                                                               "  This drive does not exist or cannot be reached."}));
        EXPECT_FALSE(ReadResult((std::string(letter) + ":\\").c_str()).present);
    }
}

// The registry tells the failures apart. A disk that fills up leaves no value, just like a drive
// too full to start on, while stalled writes, a read-only drive and a file already in the way each
// store an empty string. No case may leave the benchmark's own file behind or replace an existing
// one.
TEST_F(DiskrateTest, FailingDrivesEndTheirTestWithoutAFigure) {
    // The disk fills after 5 MiB: too full, as if it had been at the start.
    ASSERT_TRUE(telvio::win32::SetWriteFaultForTesting('E', 5u << 20, ERROR_DISK_FULL));
    {
        User user;
        EXPECT_EQ(RunMainDialog(1, "E", user), IDOK);
        ASSERT_EQ(user.seen.boxes.size(), 1u);
        EXPECT_NE(user.seen.boxes[0].find("\"E:\""), std::string::npos);
        EXPECT_EQ(user.seen.results, (std::vector<std::string>{"E:", "  Not enough free disk space."}));
        EXPECT_FALSE(ReadResult("E:\\").present);
        EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/e/fgkf6ak4.txt")));
    }
    // Writes that write nothing: the test ends, no figure.
    ASSERT_TRUE(telvio::win32::SetWriteFaultForTesting('E', 3u << 20, 0));
    {
        User user;
        EXPECT_EQ(RunMainDialog(1, "E", user), IDOK);
        EXPECT_TRUE(user.seen.boxes.empty());
        Stored e = ReadResult("E:\\");
        EXPECT_TRUE(e.present);
        EXPECT_EQ(e.text, "");
        EXPECT_EQ(user.seen.results.size(), 2u); // the free space only
    }
    // A read-only drive: nothing created, "" stored, and the results say it cannot be written.
    {
        User user;
        EXPECT_EQ(RunMainDialog(1, "R", user), IDOK);
        EXPECT_EQ(ReadResult("R:\\").text, "");
        EXPECT_TRUE(ReadResult("R:\\").present);
        ASSERT_EQ(user.seen.results.size(), 3u);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the line and leaves the amount of free space open.
        EXPECT_EQ(user.seen.results[1].rfind("  Free disk space = ", 0), 0u);
        EXPECT_EQ(user.seen.results[2], "  This drive is read-only: it cannot be written.");
        EXPECT_TRUE(std::filesystem::is_empty(HostPath("hosts/r")));
    }
    // A file of that name already in the root stays, "" stored.
    {
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the benchmark meets it.
        std::ofstream(HostPath("drive_c/fgkf6ak4.txt")) << "mine";
        User user;
        EXPECT_EQ(RunMainDialog(1, "C", user), IDOK);
        EXPECT_EQ(ReadResult("C:\\").text, "");
        std::ifstream kept(HostPath("drive_c/fgkf6ak4.txt"));
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "mine");
    }
}

// The same box twice shows that the failure on C: does not stop the run before E:. Neither drive
// gets a value, not even an empty one.
TEST_F(DiskrateTest, WithoutACounterNothingIsStoredAndTheNextDriveIsTested) {
    telvio::win32::SetPerformanceCounterMissingForTesting(true);
    User user;
    EXPECT_EQ(RunMainDialog(1, "", user), IDOK);
    EXPECT_EQ(user.seen.boxes, (std::vector<std::string>{"can not run this test", "can not run this test"}));
    EXPECT_FALSE(ReadResult("C:\\").present);
    EXPECT_FALSE(ReadResult("E:\\").present);
    EXPECT_EQ(user.seen.results.size(), 4u); // C and E, each with its free space
}

// The refusal must reach the user as exactly one message box, and the run must still end normally
// with OK on the results.
TEST_F(DiskrateTest, ARefusedRegistryWriteIsShown) {
    telvio::win32::SetValueWritesRefusedForTesting(true);
    User user;
    EXPECT_EQ(RunMainDialog(1, "C", user), IDOK);
    telvio::win32::SetValueWritesRefusedForTesting(false);
    EXPECT_EQ(user.seen.boxes, (std::vector<std::string>{"An error occurred while writing to the Windows registry."}));
    EXPECT_FALSE(ReadResult("C:\\").present);
}

// The size comes back in KiB through the reference: 15 MiB is 15 * 1024 = 15360. A drive that does
// not exist also returns 1, with a size of 0, so the return value alone does not show that the
// drive is there.
TEST_F(DiskrateTest, TheNinetyFiveFamilyAsksTheExtendedQuery) {
    telvio::win32::SetWindows95ForTesting(true);
    CDiskTstDlg::LoadKernelFunctions(1);
    telvio::win32::SetDiskFreeSpaceForTesting('E', 15u << 20);
    OpenMain main;
    ULONGLONG kib = 0;
    EXPECT_EQ(main.dialog->GetAvailableDiskSpace("E:\\", kib), 1);
    EXPECT_EQ(kib, 15u * 1024);
    EXPECT_EQ(main.dialog->GetAvailableDiskSpace("Q:\\", kib), 1);
    EXPECT_EQ(kib, 0u);
    // The functions are chosen on the class and not on one dialog, so the choice would outlast
    // this test if it were not changed again here.
    CDiskTstDlg::LoadKernelFunctions(0);
}

// Clicks the middle of a dialog's control.
void ClickControl(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    tt::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Clicks an item of the drive list: on its box, or on its text.
void ClickItem(HWND dialog, int item, bool onBox) {
    HWND list = GetDlgItem(dialog, 1025);
    RECT r;
    SendMessageA(list, LB_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r));
    POINT p{onBox ? r.left + 6 : r.left + 60, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    tt::Click(p.x, p.y);
    Sleep(60);
}

// Gives one character for each item in list order, + for ticked and - for unticked. If no dialog
// object belongs to the handle the text is empty, which fails the comparison instead of crashing.
std::string Ticks(HWND dialog) {
    auto* select = static_cast<CDiskSelectDlg*>(CWnd::FromHandlePermanent(dialog));
    std::string out;
    for (int i = 0; select && i < select->GetDriveList().GetCount(); ++i)
        out += select->GetDriveList().GetCheck(i) ? '+' : '-';
    return out;
}

// Opens the drive selection three times from the main dialog. The first opening unticks C and E
// and confirms, which must disable Start; the second ticks C again, which must enable it; the
// third spreads one tick over three selected items and then uses Select All. Ticks confirmed with
// OK must carry over, so the order of the openings matters.
TEST_F(DiskrateTest, SelectionTicksEnableStartAndSpreadOverTheSelectedItems) {
    User user;
    HWND mainWindow = nullptr;
    CDiskTstDlg* mainDialog = nullptr;
    int opening = 0;
    std::vector<std::string> items, ticks;
    std::vector<bool> startEnabled;
    user.onMain = [&](HWND w) {
        mainWindow = w;
        mainDialog = static_cast<CDiskTstDlg*>(CWnd::FromHandlePermanent(w));
        Shot(w, "main");
        ClickControl(w, 1029);
    };
    user.onSelect = [&](HWND w) {
        ++opening;
        Sleep(150);
        // The button is read while the selection is open, so each entry shows the effect of the
        // opening before it. The first is true because C and E start out ticked.
        if (mainDialog && mainDialog->GetStartButton())
            startEnabled.push_back(mainDialog->GetStartButton()->IsEnabled());
        HWND list = GetDlgItem(w, 1025);
        if (opening == 1) {
            for (int i = 0; i < static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0)); ++i) {
                char text[128] = {};
                SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
                items.push_back(text);
            }
            ticks.push_back(Ticks(w));
            Shot(w, "select");
            ClickItem(w, 0, true); // untick C and E
            ClickItem(w, 1, true);
            ticks.push_back(Ticks(w));
        } else if (opening == 2) {
            ClickItem(w, 0, true); // tick C again
            ticks.push_back(Ticks(w));
        } else {
            // Select C, E and F by their texts, then tick F's box: all three get the tick.
            ClickItem(w, 0, true); // C off again, so that the spread shows
            ClickItem(w, 0, false);
            ClickItem(w, 1, false);
            ClickItem(w, 2, false);
            ticks.push_back(Ticks(w));
            ClickItem(w, 2, true);
            ticks.push_back(Ticks(w));
            ClickControl(w, 1035); // Select All
            Sleep(100);
            ticks.push_back(Ticks(w));
            // The selection is cancelled before the main dialog that opened it, and cancelling the
            // main dialog ends the run with IDCANCEL.
            PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
            PostMessageA(mainWindow, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        // OK closes this opening and keeps its ticks. After a pause for the dialog to go away, the
        // click on the main window brings up the next one, which calls this function again.
        PostMessageA(w, WM_COMMAND, IDOK, 0);
        Sleep(200);
        ClickControl(mainWindow, 1029);
    };
    EXPECT_EQ(RunMainDialog(0, "", user), IDCANCEL);
    EXPECT_EQ(items, (std::vector<std::string>{"C:", "E:   \"Data\"", "F:   \"Stick\"", "G:   \"Share\"",
                                               "R:   \"Locked\"", "Z:"}));
    EXPECT_EQ(ticks, (std::vector<std::string>{"++----", "------", "+-----", "------", "+++---", "++++++"}));
    EXPECT_EQ(startEnabled, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(user.seen.resultsShown); // cancelled: nothing tested
    EXPECT_FALSE(ReadResult("C:\\").present);
}

TEST_F(DiskrateTest, TheBarAndTheCloseButtonShareTheirIdAndCloseCancels) {
    User user;
    bool barKept = false, barId = false;
    user.onMain = [&](HWND w) {
        auto* main = static_cast<CDiskTstDlg*>(CWnd::FromHandlePermanent(w));
        HWND bar = main ? main->GetProgress().m_hWnd : nullptr;
        barKept = bar && IsWindow(bar) && IsWindowVisible(bar) && ClassOf(bar) == "msctls_progress32";
        barId = bar && GetDlgCtrlID(bar) == 1005;
        // The button is reached through the dialog's own member and not by its id, because an id
        // held by two controls does not tell them apart.
        CQuorvelCtrlEx* close = main ? main->GetCloseButton() : nullptr;
        if (!close)
            return;
        RECT r;
        GetWindowRect(close->m_hWnd, &r);
        telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    EXPECT_EQ(RunMainDialog(0, "", user), IDCANCEL);
    EXPECT_TRUE(barKept);
    EXPECT_TRUE(barId);
    EXPECT_FALSE(user.seen.resultsShown);
}

TEST_F(DiskrateTest, ADriveWhoseRootCannotBeMadeCurrentSendsNothingElsewhere) {
    // Q: does not exist: its root never becomes current, it is told as missing, and the current drive C: gets
    // none of its writes or its figure.
    ASSERT_TRUE(telvio::win32::SetWriteFaultForTesting('C', 1ull << 40, ERROR_WRITE_FAULT)); // counts only
    User user;
    EXPECT_EQ(RunMainDialog(1, "Q", user), IDOK);
    EXPECT_EQ(WrittenOn(prefix_, 'C'), 0u);
    EXPECT_EQ(user.seen.results, (std::vector<std::string>{"Q:", "  This drive does not exist or cannot be reached."}));
    EXPECT_FALSE(ReadResult("Q:\\").present);
    EXPECT_FALSE(ReadResult("C:\\").present);
}

// The first opening selects items 2, 3 and 4 by their texts and is cancelled. The second ticks
// item 3 without selecting anything, so the expected text is "++-+--". A selection left over from
// before would have ticked all three and given "+++++-".
TEST_F(DiskrateTest, TicksOfAnEarlierOpeningDoNotSpreadInALaterOne) {
    User user;
    HWND mainWindow = nullptr;
    int opening = 0;
    std::string after;
    user.onMain = [&](HWND w) {
        mainWindow = w;
        ClickControl(w, 1029);
    };
    user.onSelect = [&](HWND w) {
        ++opening;
        Sleep(150);
        if (opening == 1) {
            // Three selected, then cancelled.
            ClickItem(w, 2, false);
            ClickItem(w, 3, false);
            ClickItem(w, 4, false);
            PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
            Sleep(200);
            ClickControl(mainWindow, 1029);
            return;
        }
        // Nothing is selected in this opening: a tick is the item's alone.
        ClickItem(w, 3, true);
        after = Ticks(w);
        PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        PostMessageA(mainWindow, WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_EQ(RunMainDialog(0, "", user), IDCANCEL);
    EXPECT_EQ(after, "++-+--");
}

// Runs in a child process, so the message really comes from outside. It is posted, not sent: exit
// code 0 means that it was queued, not that a window has handled it.
TELVIO_CHILD_MAIN(broadcast_new_look) {
    UINT message = RegisterWindowMessageA("KESTOWM_NEWLOOK");
    return PostMessageA(HWND_BROADCAST, message, 0, 0) ? 0 : 1;
}

// Stores the name of another bitmap library, has a child process broadcast the change, and
// compares pictures from before and after. The difference starts at -1 and keeps that value if a
// picture cannot be loaded, which fails the check just as an unchanged dialog does.
TEST_F(DiskrateTest, ANewLookFromAnotherProcessReskinsTheOpenDialog) {
    User user;
    long changed = -1;
    bool stillOpen = false;
    user.onMain = [&](HWND w) {
        std::string before = Shot(w, "main-before-look");
        HKEY key;
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr);
        const char noctis[] = "KestoBmpNoctis.dll";
        // The name is stored before the broadcast goes out, so it is already in place when the
        // dialog hears the message. The size counts the terminating null.
        RegSetValueExA(key, "Bitmaps DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(noctis), sizeof noctis);
        RegCloseKey(key);
        std::string line = tt::ChildCommandLine("broadcast_new_look");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, 20000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        // The child's end does not mean that the dialog has handled the posted message, so the
        // test waits for the new look to be applied and painted.
        Sleep(500);
        std::string after = Shot(w, "main-second-look");
        auto a = tt::LoadPng(before), b = tt::LoadPng(after);
        if (a && b)
            changed = tt::CountDifferingPixels(*a, *b, 8);
        stillOpen = IsWindowVisible(w);
        PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_EQ(RunMainDialog(0, "", user), IDCANCEL);
    EXPECT_TRUE(stillOpen);
    EXPECT_GT(changed, 1000);
}

// A look library that does not load leaves the look in use: the dialog keeps its skin and the
// next dialog opens on it.
TEST_F(DiskrateTest, ANewLookThatDoesNotLoadKeepsTheOldOne) {
    User user;
    long changed = -1;
    int selections = 0;
    HWND mainWindow = nullptr;
    user.onMain = [&](HWND w) {
        mainWindow = w;
        // Painted whole, children and all, by the dialog's own thread before each shot: a dialog shown a moment
        // ago may not be yet. Once no window waits for paint, a message sent to the dialog returns only after the
        // paint that its thread may have begun meanwhile.
        const auto paintedShot = [w, this](const std::string& name) {
            RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
            // True while the dialog or a window inside it still has an area to paint. The callback
            // cannot capture, so the flag travels through the LPARAM; returning TRUE keeps the
            // enumeration going through every child.
            const auto pending = [w] {
                bool any = GetUpdateRect(w, nullptr, FALSE) != FALSE;
                EnumChildWindows(
                    w,
                    [](HWND c, LPARAM p) {
                        *reinterpret_cast<bool*>(p) |= GetUpdateRect(c, nullptr, FALSE) != FALSE;
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&any));
                return any;
            };
            // The wait is limited to 10000 rounds of at least a millisecond, so a window that
            // never finishes painting cannot hang the test.
            for (int i = 0; i < 10000 && pending(); ++i)
                Sleep(1);
            SendMessageA(w, WM_NULL, 0, 0);
            return Shot(w, name);
        };
        const std::string before = paintedShot("main-before-missing-look");
        HKEY key;
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr);
        const char missing[] = "KestoBmpMissing.dll";
        RegSetValueExA(key, "Bitmaps DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(missing), sizeof missing);
        RegCloseKey(key);
        // Sent, so the dialog has handled it when the call returns (the refusal's text is the program's own,
        // which this test's module does not carry, so no box stops it).
        SendMessageA(w, RegisterWindowMessageA("KESTOWM_NEWLOOK"), 0, 0);
        const std::string after = paintedShot("main-after-missing-look");
        auto a = tt::LoadPng(before), b = tt::LoadPng(after);
        if (a && b)
            changed = tt::CountDifferingPixels(*a, *b, 8);
        // Opens the selection after the failed change, to show that a new dialog can still be
        // created on the look that was kept.
        ClickControl(w, 1029);
    };
    user.onSelect = [&](HWND w) {
        ++selections;
        // Both dialogs belong to one thread: its queue hands the selection's cancel over first.
        PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
        PostMessageA(mainWindow, WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_EQ(RunMainDialog(0, "", user), IDCANCEL);
    // Not a single pixel may differ, which is why both pictures are taken only after painting is
    // finished. A picture that could not be loaded leaves -1 and fails here too.
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(selections, 1);
}

} // namespace
