// The disk benchmark's and the scheduler's dialogs through their classes, as those programs make them: the
// benchmark's main dialog, its drive choice and its results, and the scheduler's list of timer programs read from the
// prefix.
#include "GalleryShots.h"

#include "DiskResultsDlg.h"
#include "DiskSelectDlg.h"
#include "DiskTstDlg.h"
#include "ProgramList.h"
#include "SchedulerDialog.h"

namespace gallery {

void ShootOtherPrograms(Album& album) {
    // The main dialog as the program opens it without a drive named: it lists the drives and waits for Start.
    ModalShot<CDiskTstDlg>::While(album, "Diskrate", [] {
        CDiskTstDlg dialog(0, CString());
        dialog.DoModal();
    });
    ModalShot<CDiskSelectDlg>::While(album, "Diskrate drives", [] {
        CDiskSelectDlg dialog;
        dialog.DoModal();
    });
    ModalShot<CDiskResultsDlg>::While(album, "Diskrate results", [] {
        CDiskResultsDlg dialog;
        dialog.DoModal();
    });
    // The scheduler's own list of the timer programs, as its frame makes it.
    CProgramList programs(CString("Software\\Vorkel\\Telvio\\TIMER"), 8, 0, 125);
    ModalShot<CSchedulerDialog>::While(album, "Scheduler programs", [&] {
        CSchedulerDialog dialog(nullptr, &programs);
        dialog.DoModal();
    });
}

} // namespace gallery
