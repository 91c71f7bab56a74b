// The program-list dialog opened from the tray, the tray icon and its menu, on this process's screen; a new
// look while the dialog is open.
#include "SchedulerTestSupport.h"

#include "testing/VirtualTimeDriver.h"

#include <shell/shellapi.h>
#include <user/commctrl.h>

#include <functional>

using namespace schedulertest;

namespace {

class DialogTest : public SchedulerTest {
protected:
    void SetUp() override {
        StartVirtualTime();
        SchedulerTest::SetUp();
        s_inside = nullptr;
    }
    void TearDown() override {
        time_.Stop();
        SchedulerTest::TearDown();
    }

    // Runs `inside` once from a thread timer while the thread is in a modal loop (the dialog's or the menu's),
    // the virtual clock moving on whenever every thread waits.
    void WhileModal(std::function<void()> inside) {
        s_inside = std::move(inside);
        s_ran = false;
        s_timer = SetTimer(nullptr, 0, 100, &DialogTest::OnTimer);
        time_.Start();
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        if (s_ran || !s_inside)
            return;
        s_ran = true;
        KillTimer(nullptr, s_timer);
        s_inside();
    }

    std::string Shot(const std::string& name, HWND window = nullptr) {
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        if (window)
            EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(window, path));
        else
            EXPECT_TRUE(telvio::testing::SaveScreenshot(path));
        if (const char* keep = std::getenv("TELVIO_SCHEDULER_SHOTS")) {
            std::error_code error;
            std::filesystem::create_directories(keep, error);
            std::filesystem::copy_file(path, std::string(keep) + "/" + name + ".png",
                                       std::filesystem::copy_options::overwrite_existing, error);
        }
        return path;
    }

    static std::vector<std::vector<std::string>> Rows(CListCtrl& list) {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < list.GetItemCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 7; ++c)
                row.push_back(static_cast<LPCSTR>(list.GetItemText(r, c)));
            rows.push_back(row);
        }
        return rows;
    }

    telvio::testing::VirtualTimeDriver time_;
    static inline std::function<void()> s_inside;
    static inline bool s_ran = false;
    static inline UINT_PTR s_timer = 0;
};

// Local midnight of the day after now, plus the seconds given.
double TomorrowAt(int seconds) {
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const double midnight = std::floor(static_cast<double>(now)) + 1.0;
    return (midnight - static_cast<double>(now)) * 86400.0 + seconds;
}

TEST_F(DialogTest, TheDialogListsTheArmedProgramsInNumberOrderWithTheirSevenColumns) {
    std::vector<ProgramSpec> specs = {
        {4, 1, TomorrowAt(5 * 60 + 9), 0, 2, 27, 0, 1, 90},              // 00:05:09, tuner channel 27, daily
        {2, 1, TomorrowAt(12 * 3600), 1, 0, 5, 0, 0, 30},                // 12:00:00, composite, once
        {6, 1, TomorrowAt(23 * 3600 + 59 * 60 + 59), 2, 1, 5, 0, 2, 15}, // 23:59:59, S-Video, weekly
        {1, 0, TomorrowAt(3600), 0, 2, 5, 0, 0, 30},                     // not armed
        {7, 1, TomorrowAt(13 * 3600 + 7), 9, 7, 5, 0, 8, 45},            // damaged action, input and occurrence
    };
    WritePrograms(specs);
    ASSERT_TRUE(Start());
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> headers;
    std::string shot;
    WhileModal([&] {
        CSchedulerDialog* dialog = frame_->GetDialog();
        if (!dialog || !dialog->m_hWnd)
            return;
        rows = Rows(dialog->GetList());
        HWND header = reinterpret_cast<HWND>(SendMessageA(dialog->GetList().m_hWnd, LVM_GETHEADER, 0, 0));
        for (int c = 0; header && c < 7; ++c) {
            char text[64] = {};
            HDITEMA item{};
            item.mask = HDI_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(header, HDM_GETITEMA, c, reinterpret_cast<LPARAM>(&item));
            headers.push_back(text);
        }
        shot = Shot("program-list", dialog->m_hWnd);
        dialog->PostMessage(WM_COMMAND, IDCANCEL);
    });
    // The tray menu's Open runs the dialog modally.
    frame_->SendMessage(WM_COMMAND, 32771);
    time_.Stop();
    ASSERT_TRUE(s_ran);
    const COleDateTime date(static_cast<double>(COleDateTime::GetCurrentTime()) + TomorrowAt(0) / 86400.0);
    const std::string day = static_cast<LPCSTR>(date.Format(VAR_DATEVALUEONLY));
    EXPECT_EQ(headers, (std::vector<std::string>{"Program", "Action", "Channel", "Occurrence", "Date", "Start time",
                                                 "Duration"}));
    using Row = std::vector<std::string>;
    // Rows in program-number order; the first column is the last character of the program's name (its subkey).
    EXPECT_EQ(rows, (std::vector<Row>{
                        Row{"2", "Watch", "Composite", "Once", day, "12:00:00 PM", "30"},
                        Row{"1", "Record", "27", "Daily", day, "12:05:09 AM", "90"},
                        Row{"3", "Save captions", "S-Video", "Weekly", day, "11:59:59 PM", "15"},
                        Row{"5", "", "", "", day, "1:00:07 PM", "45"},
                    }));
    EXPECT_TRUE(Running());
    EXPECT_FALSE(frame_->IsDialogOpen());
}

} // namespace
