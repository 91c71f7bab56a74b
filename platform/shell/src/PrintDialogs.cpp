// The page-setup and print dialogs over the prefix's one printer, answered from the test scripts.
#include "shell/commdlg.h"
#include "shell/testhooks_print.h"

#include "commdlg_error.h"

#include "gdi/surface.h"
#include "win32/errors.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

// One instance serves the whole process, and every access to its fields happens under lock. The
// two deques are first in, first out: a test pushes answers ahead of time and each dialog that
// counts as shown takes the front one.
struct State {
    std::mutex lock;
    std::deque<telvio::shell::PageSetupAnswer> pageSetups;
    std::deque<telvio::shell::PrintAnswer> prints;
    int shown = 0;
    RECT lastMargins{};
    DWORD lastFlags = 0;
    bool noPrinter = false;
};

// A function-local static is built on first use, so a script queued during static initialization
// still finds a constructed mutex.
State& Shared() {
    static State s;
    return s;
}

// A DEVNAMES block naming the printer, in a movable block the caller frees.
HGLOBAL MakeDevNames() {
    const std::string driver = "winspool", device = telvio::gdi::DefaultPrinterName(), output = "TELVIO:";
    // The 3 covers the terminating NULs. With an 8-byte DEVNAMES and a five-letter printer name
    // this is 8 + 8 + 5 + 7 + 3 = 31, and the strings start at 8, 17 and 23.
    const std::size_t size = sizeof(DEVNAMES) + driver.size() + device.size() + output.size() + 3;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block)
        return nullptr;
    auto* names = static_cast<DEVNAMES*>(GlobalLock(block));
    char* base = reinterpret_cast<char*>(names);
    WORD at = sizeof(DEVNAMES);
    // Copies one string with its NUL and returns where it began. DEVNAMES holds offsets from the
    // block's start, not pointers, so they stay right when the movable block moves.
    const auto put = [&](const std::string& s) {
        const WORD here = at;
        std::memcpy(base + at, s.c_str(), s.size() + 1);
        at = static_cast<WORD>(at + s.size() + 1);
        return here;
    };
    names->wDriverOffset = put(driver);
    names->wDeviceOffset = put(device);
    names->wOutputOffset = put(output);
    names->wDefault = DN_DEFAULTPRN;
    GlobalUnlock(block);
    return block;
}

// Takes the lock itself. The mutex is not recursive, so the dialogs call this before they lock the
// state, never inside.
bool NoPrinter() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().noPrinter;
}

} // namespace

BOOL PageSetupDlgA(LPPAGESETUPDLGA lppsd) {
    // Cleared first, so a cancel later reads as error 0 and not as the error of an earlier call.
    telvio::shell::CommDlgErrorOfThread() = 0;
    if (!lppsd || lppsd->lStructSize != sizeof(PAGESETUPDLGA)) {
        telvio::shell::CommDlgErrorOfThread() = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (NoPrinter()) {
        telvio::shell::CommDlgErrorOfThread() = PDERR_NODEFAULTPRN;
        return FALSE;
    }
    telvio::shell::PageSetupAnswer answer;
    {
        State& s = Shared();
        std::lock_guard<std::mutex> guard(s.lock);
        // PSD_RETURNDEFAULT shows nothing: it neither counts nor consumes a script, and goes on
        // with a default-constructed answer.
        if (!(lppsd->Flags & PSD_RETURNDEFAULT)) {
            ++s.shown;
            // Recorded before the code below rewrites them, and also when the dialog ends in a
            // cancel.
            s.lastMargins = lppsd->rtMargin;
            s.lastFlags = lppsd->Flags;
            // With no answer queued the dialog counts as cancelled: FALSE with the error left at
            // 0.
            if (s.pageSetups.empty())
                return FALSE;
            answer = s.pageSetups.front();
            s.pageSetups.pop_front();
        }
    }
    if (!answer.ok)
        return FALSE;
    if (!lppsd->hDevNames)
        lppsd->hDevNames = MakeDevNames();
    // Letter paper in the units of the answer; margins the user left alone are shown in them too.
    const bool metric = answer.metric;
    const bool metricBefore = (lppsd->Flags & PSD_INHUNDREDTHSOFMILLIMETERS) != 0;
    if (answer.keepMargins && metric != metricBefore) {
        RECT& m = lppsd->rtMargin;
        // An inch is 1000 thousandths or 2540 hundredths of a millimetre, so 1000 becomes 1000 *
        // 254 / 100 = 2540. Division truncates: 333 becomes 845.
        const auto convert = [metric](LONG v) { return metric ? v * 254 / 100 : v * 100 / 254; };
        m = RECT{convert(m.left), convert(m.top), convert(m.right), convert(m.bottom)};
    }
    // Both unit bits go before one is set, so the caller gets exactly one.
    lppsd->Flags &= ~(PSD_INTHOUSANDTHSOFINCHES | PSD_INHUNDREDTHSOFMILLIMETERS);
    lppsd->Flags |= metric ? PSD_INHUNDREDTHSOFMILLIMETERS : PSD_INTHOUSANDTHSOFINCHES;
    lppsd->ptPaperSize = metric ? POINT{21590, 27940} : POINT{8500, 11000};
    // Scripted margins are taken as they stand, already in the answer's unit.
    if (!answer.keepMargins)
        lppsd->rtMargin = answer.margins;
    return TRUE;
}

BOOL PrintDlgA(LPPRINTDLGA lppd) {
    telvio::shell::CommDlgErrorOfThread() = 0;
    if (!lppd || lppd->lStructSize != sizeof(PRINTDLGA)) {
        telvio::shell::CommDlgErrorOfThread() = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (NoPrinter()) {
        telvio::shell::CommDlgErrorOfThread() = PDERR_NODEFAULTPRN;
        return FALSE;
    }
    // PD_RETURNDEFAULT skips the script as in the page setup. The lock ends with this block,
    // before the allocation and the device context below.
    if (!(lppd->Flags & PD_RETURNDEFAULT)) {
        State& s = Shared();
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.shown;
        if (s.prints.empty())
            return FALSE;
        const telvio::shell::PrintAnswer answer = s.prints.front();
        s.prints.pop_front();
        if (!answer.ok)
            return FALSE;
    }
    if (!lppd->hDevNames)
        lppd->hDevNames = MakeDevNames();
    if (lppd->Flags & PD_RETURNDC)
        lppd->hDC = CreateDCA("WINSPOOL", telvio::gdi::DefaultPrinterName(), nullptr, nullptr);
    return TRUE;
}

namespace telvio::shell {

void ScriptPageSetupForTesting(const PageSetupAnswer& answer) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().pageSetups.push_back(answer);
}

void ScriptPrintDialogForTesting(const PrintAnswer& answer) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().prints.push_back(answer);
}

// Returns how many dialogs were shown since the last reset. The last margins, last flags and the
// no-printer switch are kept, so a test that sets the switch must turn it off itself.
int ResetDialogScriptsForTesting() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().pageSetups.clear();
    Shared().prints.clear();
    const int shown = Shared().shown;
    Shared().shown = 0;
    return shown;
}

RECT LastPageSetupMarginsForTesting() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().lastMargins;
}

DWORD LastPageSetupFlagsForTesting() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    return Shared().lastFlags;
}

void SetNoPrinterForTesting(bool none) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().noPrinter = none;
}

} // namespace telvio::shell
