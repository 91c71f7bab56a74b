// The write test of CDiskTstDlg: each selected drive gets up to 25 MiB of unbuffered writes, timed with the
// performance counter; 65 % of the speed is stored per drive for the main program.
#include "DiskTstDlg.h"

#include "DiskrateText.h"

#include "KestoStrIds.h"

#include "core/LogError.h"

#include <cstdlib>
#include <cstring>

namespace {

// Holds one text value per tested drive, named by its root, such as "C:\".
constexpr const char kResultKey[] = "Software\\Vorkel\\Telvio\\DiskrateResults";
constexpr const char kTestFile[] = "fgkf6ak4.txt";

using FreeSpaceExFn = BOOL (*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// The extended free-space query, bound on the systems whose basic query cannot count past 2 GiB.
HMODULE s_kernel = nullptr;
// Null means that GetAvailableDiskSpace uses the basic query.
FreeSpaceExFn s_getDiskFreeSpaceEx = nullptr;

} // namespace

// Doubles the text in m_buffer until it covers one write, then copies exactly kWriteSize bytes
// into page-aligned memory. The text must not be empty on entry, as doubling nothing would never
// end the loop. The aligned block is allocated once and reused by later runs.
void CDiskTstDlg::FillBuf() {
    while (m_buffer.GetLength() < static_cast<int>(diskrate::kWriteSize))
        m_buffer += m_buffer;
    // Unbuffered writes take memory aligned to the drive's sector; a page satisfies every sector size.
    if (!m_alignedBuffer) {
        void* memory = nullptr;
        // On failure m_alignedBuffer stays null, and Testing checks for that before it writes.
        if (::posix_memalign(&memory, 4096, diskrate::kWriteSize) != 0)
            return;
        m_alignedBuffer = memory;
    }
    std::memcpy(m_alignedBuffer, static_cast<LPCSTR>(m_buffer), diskrate::kWriteSize);
}

// Runs the test drive after drive on the calling thread, with the buttons disabled until the end.
// Every entry whose state is not -1 leaves with state 0 (missing or too full) or its free bytes,
// which the results dialog then reads. The current drive and each drive's current folder are put
// back afterwards.
void CDiskTstDlg::TestHD() {
    ::PostMessageA(HWND_BROADCAST, KESTOWM_HDTST_START, 0, 0);
    const int currentDrive = _getdrive();
    FillBuf();
    EnableButtons(false);
    m_status.SetCaption(diskrate::LibraryString(IDS_DISKRATE_TESTING));
    m_driveLabel.SetCaption(diskrate::LibraryString(IDS_DISKRATE_TESTING_DRIVE));
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);

    for (DriveEntry& entry : DriveList) {
        if (entry.state == -1)
            continue;
        // The C runtime counts drives from 1, so 'C' becomes 3.
        const int number = entry.letter - 'A' + 1;
        char saved[MAX_PATH] = {};
        const bool remembered = _getdcwd(number, saved, sizeof saved) != nullptr;
        const CString root = CString(entry.letter) + ":\\";
        _chdir(root);
        const CString name = CString(entry.letter) + ":";
        m_driveName.SetCaption(name);
        m_progress.SetPos(0);
        RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);

        // An error from an earlier run must not show up in the new results.
        entry.writeError = 0;
        // A letter without a drive has no free space either, but the user is told what is wrong.
        const DWORD rootAttributes = GetFileAttributesA(root);
        entry.missing = GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR || rootAttributes == INVALID_FILE_ATTRIBUTES ||
                        !(rootAttributes & FILE_ATTRIBUTE_DIRECTORY);
        ULONGLONG freeKiB = 0;
        if (!entry.missing)
            GetAvailableDiskSpace(root, freeKiB);
        const LONGLONG freeSpace = static_cast<LONGLONG>(freeKiB * 1024);
        if (entry.missing) {
            entry.state = 0;
            // The receiver gets a pointer to a heap string that is not deleted here. The last
            // argument tells the cases apart: 1 for a missing drive, 0 for lack of space.
            SendMessage(kNotEnoughSpace, reinterpret_cast<WPARAM>(new CString(name)), 1);
        } else if (freeSpace <= diskrate::kMinimumFreeSpace) {
            entry.state = 0;
            SendMessage(kNotEnoughSpace, reinterpret_cast<WPARAM>(new CString(name)), 0);
        } else {
            // Stored before the test, because Testing may still set it back to 0 when the disk
            // fills up.
            entry.state = freeSpace;
            Testing(freeSpace < diskrate::kTestSize ? freeSpace : diskrate::kTestSize, root, entry);
        }
        if (remembered)
            _chdir(saved);
    }

    _chdrive(currentDrive);
    ::PostMessageA(HWND_BROADCAST, KESTOWM_HDTST_END, 0, 0);
    EnableButtons(true);
    ShowResults();
}

// Writes blocks of kWriteSize to a temporary file until less than kStopMargin is left of limit,
// then divides the bytes written by the elapsed time. The result goes into entry.speed in KiB per
// second and, through WriteRegistry, into the registry.
void CDiskTstDlg::Testing(LONGLONG limit, const CString& root, DriveEntry& entry) {
    DWORD n = diskrate::kWriteSize;
    m_progress.SetRange(0, 100);
    LARGE_INTEGER frequency{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) {
        diskrate::StopBox(m_hWnd, "can not run this test");
        return;
    }
    // By its full name: the root may not have become the current folder, and the file must not land elsewhere.
    const CString path = root + kTestFile;
    double speed = 0.0;
    // CREATE_NEW refuses to touch an existing file, and delete-on-close removes the new one when
    // its handle closes, whichever branch is taken. Without buffering, both the memory address and
    // the write length must fit the sector size.
    HANDLE file = CreateFileA(
        path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE && m_alignedBuffer) {
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        LARGE_INTEGER start{}, end{};
        QueryPerformanceCounter(&start);
        DWORD failure = 0;
        bool failed = false;
        while (limit - size.QuadPart >= diskrate::kStopMargin) {
            DWORD written = 0;
            const BOOL ok = WriteFile(file, m_alignedBuffer, n, &written, nullptr);
            // A short write that reports success leaves failure at 0, so it is not taken for a
            // full disk below.
            if (!ok || written < n) {
                // A failed or short write ends the drive's test: the file goes, nothing is measured.
                failure = ok ? 0 : GetLastError();
                failed = true;
                break;
            }
            n = written;
            GetFileSizeEx(file, &size);
            m_progress.OffsetPos(static_cast<int>(static_cast<LONGLONG>(n) * 100 / (limit - diskrate::kProgressBase)));
            m_progress.UpdateWindow();
        }
        QueryPerformanceCounter(&end);
        CloseHandle(file);
        DeleteFileA(path);
        // The space can run out despite the earlier check, for instance when another program uses
        // it up. The drive is then reported as full, and the early return leaves its registry
        // value untouched.
        if (failed && failure == ERROR_DISK_FULL) {
            entry.state = 0;
            SendMessage(kNotEnoughSpace, reinterpret_cast<WPARAM>(new CString(root.Left(2))), 0);
            return;
        }
        const double seconds = static_cast<double>(end.QuadPart) / static_cast<double>(frequency.QuadPart) -
                               static_cast<double>(start.QuadPart) / static_cast<double>(frequency.QuadPart);
        // 25 MiB in half a second is 52428800 bytes per second, stored as 51200. The checks keep
        // an empty file or a zero time out of the division.
        if (!failed && size.QuadPart > 0 && seconds > 0.0) {
            speed = static_cast<double>(size.QuadPart) / seconds;
            entry.speed = static_cast<LONGLONG>(speed / 1024.0);
        }
    } else if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    } else {
        // A file of the test's name that is there already is the user's, not a fault of the drive.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            // A non-zero writeError is what marks the failure for the results dialog, so an error
            // code of 0 is replaced.
            entry.writeError = error ? error : ERROR_ACCESS_DENIED;
            TRACE_ERROR("CDiskTstDlg::Testing -> The drive %s cannot be written (error %lu)\n",
                        static_cast<LPCSTR>(root.Left(2)), static_cast<unsigned long>(entry.writeError));
        }
    }
    // Without a measurement speed is still 0.0, and that replaces the drive's earlier value.
    WriteRegistry(root, speed);
}

// Returns 1 once the value is stored and 0 otherwise. Only a failure to set the value brings up a
// message; a key that cannot be opened is passed over silently.
int CDiskTstDlg::WriteRegistry(const CString& name, double speed) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kResultKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 0;
    const CString text = diskrate::StoredText(speed);
    // The size of a REG_SZ value includes the terminating null, hence the extra byte.
    if (RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(text)),
                       static_cast<DWORD>(text.GetLength() + 1)) != ERROR_SUCCESS) {
        diskrate::StopBox(m_hWnd, diskrate::LibraryString(IDS_DISKRATE_REGISTRY_FAILED));
        RegCloseKey(key);
        return 0;
    }
    RegCloseKey(key);
    return 1;
}

// Gives the free space in KiB. If the query fails it stays 0, which TestHD treats as too little
// space; the return value is 1 either way.
int CDiskTstDlg::GetAvailableDiskSpace(const CString& root, ULONGLONG& freeSpace) {
    freeSpace = 0;
    if (FreeSpaceExFn query = s_getDiskFreeSpaceEx) {
        ULARGE_INTEGER available{}, total{}, free{};
        // The first figure is what the calling user may use, which quotas can make smaller than
        // the total free space.
        if (query(root, &available, &total, &free))
            freeSpace = available.QuadPart / 1024;
        return 1;
    }
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    // The cast makes the product 64 bits wide: 8 sectors of 512 bytes times 2000000 clusters is
    // 8192000000 bytes, too much for a DWORD, and yields 8000000 KiB.
    if (GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
        freeSpace = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector * freeClusters / 1024;
    return 1;
}

// A non-zero flag binds the extended query, and repeated calls do nothing once it is bound; zero
// releases the library and returns to the basic query.
void CDiskTstDlg::LoadKernelFunctions(int flag) {
    if (flag) {
        if (s_kernel)
            return;
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = sizeof info;
        // On Windows 9x the low word of dwBuildNumber is the build itself, hence the mask. Build
        // 950, the first Windows 95, is turned away, while 1111 passes.
        if (!GetVersionExA(&info) || info.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS ||
            (info.dwBuildNumber & 0xFFFF) <= 1000)
            return;
        s_kernel = LoadLibraryA("KERNEL32.DLL");
        if (s_kernel)
            s_getDiskFreeSpaceEx = reinterpret_cast<FreeSpaceExFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(s_kernel, "GetDiskFreeSpaceExA")));
        return;
    }
    if (s_kernel)
        FreeLibrary(s_kernel);
    s_kernel = nullptr;
    // The pointer must not outlive the library reference it was taken from.
    s_getDiskFreeSpaceEx = nullptr;
}
