// The wizard run through its pages as the user runs it, on the simulated card in virtual time: the frame made as
// the program makes it, a user clicking the pages' buttons with real input, the scan to the band's end, the TV
// test with live video, and what Finish and Cancel leave in the registry.
#include "LayoutCheck.h"
#include "WizardTestSupport.h"

#include "AntennaOrCableDlg.h"
#include "CongratulationsDlg.h"
#include "CountryDlg.h"
#include "TVTestDlg.h"
#include "TroubleshootingDlg.h"
#include "WelcomeDlg.h"

#include "resources/PictureHolderMgr.h"
#include "sim/signal/World.h"
#include "user/screen.h"

#include <cstdio>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace wizardtest;

// The tests export this key before the wizard changes it and compare the text again at the end.
// SetUp trims the cable plan in its _MN_ subkey before that, so the trimmed plan is part of the
// expected state.
constexpr const char kCardKey[] = "Software\\Vorkel\\Veltrane\\0\\TVTFreq";

// Returns whether the value was read. When the key cannot be opened, *value stays as the caller
// set it. When the key is there but the value is missing, the result is false and *value becomes
// 0, because data starts at 0. A caller that must tell a missing value from a stored 0 has to look
// at the result, as AlreadyRun does.
bool ReadBool(const char* path, const char* name, BYTE* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Room for a DWORD, zeroed first, so that a value of a single byte reads the same as a DWORD
    // holding that number.
    DWORD size = 4, data = 0;
    const bool read = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) == 0;
    RegCloseKey(key);
    *value = static_cast<BYTE>(data & 0xFF);
    return read;
}

// Fixture for whole runs of the wizard: SetUp shortens the band to scan, RunFrame pumps the
// frame's messages while a User plays the script from its timer, and the static helpers read the
// scan page and the registry.
class Wizard : public CardTest {
protected:
    // The cable plan of the card API ends at 82 MHz, so a scan of the band (METRO 3 and VALLEY 5 of the default
    // world) takes a fraction of the full band's time.
    void SetUp() override {
        CardTest::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function alone, so it has to be
        // asked for here before the registry is used.
        if (HasFatalFailure())
            return;
        HKEY plan = nullptr;
        ASSERT_EQ(
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kCardKey) + "\\_MN_").c_str(), 0, KEY_ALL_ACCESS, &plan),
            ERROR_SUCCESS);
        // The names are collected first and deleted afterwards: deleting inside the loop would
        // shift the enumeration's indexes and skip values.
        std::vector<std::string> above;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // Set anew on each pass, because RegEnumValueA overwrites the lengths with the sizes
            // it returned and would find too little room at a later, longer name.
            DWORD length = sizeof name, type = 0, base = 0, size = sizeof base;
            if (RegEnumValueA(plan, i, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&base), &size) !=
                ERROR_SUCCESS)
                break;
            // Bandwidth is a number in the same key and is kept whatever its size.
            if (type == REG_DWORD && std::string(name) != "Bandwidth" && base > 800000)
                above.push_back(name);
        }
        for (const std::string& name : above)
            EXPECT_EQ(RegDeleteValueA(plan, name.c_str()), ERROR_SUCCESS) << name;
        RegCloseKey(plan);
        // Guards the shortcut itself: if the plan were laid out differently and little was
        // deleted, the scans would run over the full band. It comes after the key is closed, so a
        // failure leaves no handle open.
        ASSERT_GT(above.size(), 150u);
    }
    // Runs the frame as the program does, until it closed itself (or the time is up); false when it did not.
    bool RunFrame(User& user, int maxTicks = 60000) {
        // Two limits work together. The loop below stops by itself at maxTicks, but while a modal
        // loop runs inside DispatchMessageA its condition is not looked at; there the User gives
        // up past the limit and ends the box or page. At 20 ms a tick, 60000 ticks are 20 minutes
        // of virtual time.
        user.limit = maxTicks;
        tuneway::CMainFrame* frame = tuneway::CMainFrame::Load();
        if (!frame)
            return false;
        // The loop watches the handle and not the frame object, which may be gone once its window
        // is destroyed. The object is used again only if the window still exists.
        const HWND window = frame->m_hWnd;
        while (::IsWindow(window) && user.ticks < maxTicks) {
            MSG message;
            // Zero is WM_QUIT and a negative result an error; both end the loop, and whether the
            // window is still there then decides the result.
            if (::GetMessageA(&message, nullptr, 0, 0) <= 0)
                break;
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        // Taken before the clean-up below, which would otherwise make a wizard that hung look like
        // one that closed.
        const bool closed = !::IsWindow(window);
        if (!closed)
            frame->DestroyWindow();
        return closed;
    }
    // Messages the wizard left behind are dispatched with the time driver stopped and the
    // program's modules still loaded, since the base's TearDown unloads them. The driver is
    // started again because that TearDown begins by stopping it.
    void TearDown() override {
        time_.Stop();
        telvio::testing::PumpMessages();
        time_.Start();
        CardTest::TearDown();
    }

    // The list's rows as "name | frequency".
    static std::vector<std::string> Rows(CAutoscanDlg* page) {
        std::vector<std::string> rows;
        for (int i = 0; i < page->GetList().GetItemCount(); ++i)
            rows.push_back(std::string(page->GetList().GetItemText(i, 0)) + " | " +
                           std::string(page->GetList().GetItemText(i, 1)));
        return rows;
    }
    // True at the band's end with something found: the search is over, the start/stop button is
    // disabled and the list has a row. A scan that found nothing does not satisfy it, so the test
    // without stations checks the first two conditions itself.
    static bool BandDone(CAutoscanDlg* page) {
        return !page->IsSearching() && !page->GetStartStopButton()->IsEnabled() && page->GetList().GetItemCount() > 0;
    }
    // The text starts with the percentage, as in "100%  -  82.0000 ", so atoi on it gives 100.
    static std::string ProgressText(CAutoscanDlg* page) {
        char text[128] = {};
        page->GetProgress().GetWindowText(text, sizeof text);
        return text;
    }
    // What the wizard left for the main program and of its backup.
    static int AlreadyRun() {
        // Gives -1 when the value cannot be read, which keeps a missing value apart from a stored
        // 0.
        BYTE value = 7;
        return ReadBool("Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", &value) ? value : -1;
    }
};

TEST_F(Wizard, ScriptedRunFromWelcomeToFinishScansTheBandTestsTvAndCommits) {
    std::vector<std::string> pages, rows, boxes;
    UINT selected = 0;
    std::string channelBefore, channelAfter;
    long pictureChange = 0, lit = 0;
    int waiting = 0;
    bool clickedStart = false, clickedCable = false, clickedUp = false;
    // The script runs once per tick and does at most one step each time, because a click is
    // handled only when the message loop runs again. The flags and counters it captures are
    // declared before the User, so they outlive its timer.
    User user([&](User& u) {
        if (CMessageOkDlg* box = u.Box()) {
            boxes.push_back(MessageText(box));
            // Confirming lets the run go on when an unexpected box appears; its text is kept and
            // fails the check after the run.
            User::Answer(box, true);
            return;
        }
        CWizardDlg* page = u.Current();
        if (!page)
            return;
        const std::string name = typeid(*page).name();
        // A page is added when it differs from the one before it, so going back to an earlier page
        // would add it a second time and break the expected order.
        if (pages.empty() || pages.back() != name) {
            pages.push_back(name);
            waiting = 0;
            Shot(page->m_hWnd, "page_" + std::to_string(pages.size()));
        }
        // Counts from 1 on a page's first tick here; the other scripts in these tests count from
        // 0.
        ++waiting;
        if (dynamic_cast<CAntennaOrCableDlg*>(page)) {
            auto* signal = static_cast<CAntennaOrCableDlg*>(page);
            if (!clickedCable) {
                clickedCable = true;
                User::Click(signal->GetCableButton());
            } else if (waiting > 5) {
                // From the sixth tick on, five ticks (100 ms) after the click on Cable at the
                // first, so that the choice has been handled before the page is left.
                User::Click(page->GetNextButton());
            }
        } else if (auto* scan = dynamic_cast<CAutoscanDlg*>(page)) {
            if (!clickedStart && waiting > 3) {
                clickedStart = true;
                // The empty rows serve as the "not yet done" flag: BandDone promises at least one
                // row, so this branch runs once and Next is clicked once.
                User::Click(scan->GetStartStopButton());
            } else if (clickedStart && BandDone(scan) && rows.empty()) {
                rows = Rows(scan);
                selected = scan->GetList().GetSelectedCount();
                char text[128] = {};
                scan->GetProgress().GetWindowText(text, sizeof text);
                // The progress text travels as the last row and is taken off again before the
                // stations are counted.
                rows.push_back(std::string("progress ") + text);
                Shot(page->m_hWnd, "scan_done");
                User::Click(page->GetNextButton());
            }
        } else if (auto* tv = dynamic_cast<CTVTestDlg*>(page)) {
            // The steps on this page hang on exact tick numbers: a shot at 15, Channel Up at 16,
            // the second shot and Yes at 35, Next at 38. The new channel thus has 19 ticks, 380
            // ms, to show its picture, and Yes has three ticks to be handled.
            if (waiting == 15) {
                channelBefore = static_cast<LPCSTR>(tv->GetChannelText());
                Shot(page->m_hWnd, "tvtest_first");
            } else if (waiting == 16 && !clickedUp) {
                clickedUp = true;
                User::Click(tv->GetDlgItem(IDC_TW_CHANNEL_UP));
            } else if (waiting == 35) {
                channelAfter = static_cast<LPCSTR>(tv->GetChannelText());
                Shot(page->m_hWnd, "tvtest_second");
                auto first = telvio::testing::LoadPng(prefix_ + "/shots/tvtest_first.png");
                auto second = telvio::testing::LoadPng(prefix_ + "/shots/tvtest_second.png");
                if (first && second)
                    pictureChange = telvio::testing::CountDifferingPixels(*first, *second, 16);
                // Pixels of the page that are not pure black; a high count shows that the page did
                // not stay dark.
                if (second)
                    lit = second->Width() * second->Height() - telvio::testing::CountPixels(*second, RGB(0, 0, 0));
                User::Click(tv->GetYesButton());
            } else if (waiting == 38) {
                User::Click(page->GetNextButton());
            }
        } else if (waiting > 3 && waiting % 20 == 4) {
            // Clicks at ticks 4, 24, 44 and so on: a click that did not take is repeated after 400
            // ms, without a burst of clicks that could reach the next page.
            User::Click(page->GetNextButton());
        }
    });
    ASSERT_TRUE(RunFrame(user)) << "the wizard did not end by itself";
    const std::vector<std::string> order = {typeid(CWelcomeDlg).name(),        typeid(CCountryDlg).name(),
                                            typeid(CAntennaOrCableDlg).name(), typeid(CAutoscanDlg).name(),
                                            typeid(CTVTestDlg).name(),         typeid(CCongratulationsDlg).name()};
    EXPECT_EQ(pages, order);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    // The list: exactly the stations of the world in the cable band, each at its carrier.
    ASSERT_FALSE(rows.empty());
    const std::string progress = rows.back();
    rows.pop_back();
    // rfind with position 0 looks for the text at the very start, so this is a "starts with"
    // check.
    EXPECT_EQ(progress.rfind("progress 100%  -  ", 0), 0u) << progress;
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(selected, 1u) << "one found channel is selected, the last one found";
    for (const std::string& row : rows)
        EXPECT_NE(row.find(" MHz"), std::string::npos) << row;
    // Held as a set, so the same station listed twice leaves one entry, and one of the two
    // carriers below is then missed.
    std::set<std::string> frequencies;
    for (const std::string& row : rows)
        frequencies.insert(row.substr(row.find(" | ") + 3));
    // Channel 3 spans 60 to 66 MHz and channel 5 spans 76 to 82 MHz, with the picture carrier 1.25
    // MHz above the lower edge: 61.25 and 77.25. The listed number may be off by less than 0.07
    // MHz; atof stops at the space before the unit.
    for (double mhz : {61.25, 77.25}) {
        bool near = false;
        for (const std::string& f : frequencies)
            near = near || std::abs(std::atof(f.c_str()) - mhz) < 0.07;
        EXPECT_TRUE(near) << mhz;
    }

    // Live video showed and Channel Up changed the channel and its picture.
    EXPECT_FALSE(channelBefore.empty());
    EXPECT_NE(channelBefore, channelAfter);
    EXPECT_GT(lit, 1000);
    EXPECT_GT(pictureChange, 500);

    // Both start with a number the wizard is not expected to leave. For European Mode the test
    // asks only that something was stored, not which mode.
    BYTE alreadyRun = 0, european = 9;
    EXPECT_TRUE(ReadBool("Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", &alreadyRun));
    EXPECT_EQ(alreadyRun, 1);
    EXPECT_TRUE(ReadBool("Software\\Vorkel\\Telvio\\TV", "European Mode", &european));
    EXPECT_NE(european, 9);
    EXPECT_FALSE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway\\Backup"));
}

// Cancels as soon as the list has its first row, then compares the exported key with the export
// taken on the first page. The export holds names, types, bytes and subkeys in enumeration order,
// so putting the values back in another order would fail as well.
TEST_F(Wizard, CancelOnTheScanPageAfterAScanPutsTheTunerKeyBackAndLeavesTheWizardUnrun) {
    std::string before; // the card API's key as the wizard's first page finds it
    std::vector<std::string> boxes;
    bool clickedCable = false, clickedStart = false, cancelled = false;
    int waiting = 0;
    std::string last;
    User user([&](User& u) {
        if (CMessageOkDlg* box = u.Box()) {
            boxes.push_back(MessageText(box));
            User::Answer(box, true);
            return;
        }
        CWizardDlg* page = u.Current();
        if (!page)
            return;
        const std::string name = typeid(*page).name();
        // Export returns at least a heading or "(missing)", so an empty string reliably means that
        // it has not been taken yet.
        if (before.empty())
            before = Export(HKEY_LOCAL_MACHINE, kCardKey);
        // Zero on a page's first tick. Conditions such as waiting % 10 == 6 then hold at 6, 16 and
        // 26, which repeats a click every 200 ms until the page changes.
        waiting = name == last ? waiting + 1 : 0;
        last = name;
        if (auto* signal = dynamic_cast<CAntennaOrCableDlg*>(page)) {
            if (!clickedCable) {
                clickedCable = true;
                User::Click(signal->GetCableButton());
            } else if (waiting % 10 == 6) {
                User::Click(page->GetNextButton());
            }
        } else if (auto* scan = dynamic_cast<CAutoscanDlg*>(page)) {
            if (!clickedStart && waiting == 3) {
                clickedStart = true;
                User::Click(scan->GetStartStopButton());
            }
            // The flag keeps the click to one, so exactly one question is expected afterwards.
            if (clickedStart && !cancelled && scan->GetList().GetItemCount() >= 1) {
                cancelled = true;
                User::Click(page->GetCancelButton());
            }
        } else if (waiting % 10 == 4) {
            User::Click(page->GetNextButton());
        }
    });
    ASSERT_TRUE(RunFrame(user));
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_TW_CANCEL_FIRST_RUN));
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, kCardKey), before) << "the card API's key as it was before the wizard";
    EXPECT_FALSE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway\\Backup"));
    BYTE alreadyRun = 7;
    ReadBool("Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", &alreadyRun);
    EXPECT_EQ(alreadyRun, 0);
}

// A display adapter without the TV tuner's feature bit.
class WizardWithoutTuner : public Wizard {
protected:
    // Called through the virtual Machine() in CardTest::SetUp, before the prefix is installed and
    // the modules are loaded.
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        // Clears bit 7 in both words and leaves the other bits alone: 0xFF would become 0x7F.
        config.display.featureWord1 &= ~0x80u;
        config.display.featureWord0 &= ~0x80u;
        return config;
    }
};

TEST_F(WizardWithoutTuner, ShowsItsMessageOnceMarksTheRunAndShowsNoPage) {
    std::vector<std::string> boxes, pages;
    User user([&](User& u) {
        if (CMessageOkDlg* box = u.Box()) {
            boxes.push_back(MessageText(box));
            User::Answer(box, true);
        } else if (CWizardDlg* page = u.Current()) {
            pages.push_back(typeid(*page).name());
            // No page should come up; if one does, it is noted for the check below and cancelled,
            // so that the run can still end.
            User::Click(page->GetCancelButton());
        }
    });
    ASSERT_TRUE(RunFrame(user, 3000));
    EXPECT_TRUE(pages.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_TW_NO_TV_TUNER));
    EXPECT_EQ(AlreadyRun(), 1);
    EXPECT_FALSE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway\\Backup"));
}

// The user's way to the scan page on cable (the short plan), the scan started; then `onScan` plays on.
class ScanScript {
public:
    using OnScan = std::function<void(User&, CAutoscanDlg*, int ticksScanning, const ScanScript&)>;
    explicit ScanScript(OnScan onScan) : onScan_(std::move(onScan)) {}

    // Looks at the wizard's boxes first, then at system boxes, then at the page, and handles one
    // of them per tick. While a box is up the page part is not reached, so neither waiting nor
    // scanning advances.
    void operator()(User& u) {
        if (CMessageOkDlg* box = u.Box()) {
            boxes.push_back(MessageText(box));
            // The box has already been added, so its answer is at size - 1. With answers {false,
            // true} the first box is declined, the second confirmed, and a third, past the end,
            // confirmed too.
            User::Answer(box, answers.size() < boxes.size() ? true : answers[boxes.size() - 1]);
            return;
        }
        // Starts only after the first page has been seen, and at most four boxes are taken, so a
        // box that keeps coming back cannot fill the list.
        if (answerSystemBoxes && !before.empty() && systemBoxes.size() < 4) {
            const std::string text = AnswerSystemBoxOfThisThread();
            if (!text.empty()) {
                systemBoxes.push_back(text);
                return;
            }
        }
        CWizardDlg* page = u.Current();
        if (!page)
            return;
        if (before.empty())
            before = Export(HKEY_LOCAL_MACHINE, kCardKey);
        const std::string name = typeid(*page).name();
        waiting = name == last ? waiting + 1 : 0;
        last = name;
        if (auto* signal = dynamic_cast<CAntennaOrCableDlg*>(page)) {
            if (!clickedCable) {
                clickedCable = true;
                User::Click(signal->GetCableButton());
            } else if (waiting % 10 == 6) {
                User::Click(page->GetNextButton());
            }
        } else if (auto* scan = dynamic_cast<CAutoscanDlg*>(page)) {
            if (!started && waiting == 3) {
                started = true;
                User::Click(scan->GetStartStopButton());
            } else if (started) {
                // The first call comes on the tick after the click on Start, with scanning at 1; a
                // count of 5 is therefore 100 ms after that click.
                onScan_(u, scan, ++scanning, *this);
            }
        } else if (!dynamic_cast<CAutoscanDlg*>(page) && !started && waiting % 10 == 4) {
            User::Click(page->GetNextButton());
        } else if (started) {
            // After the start a page that reaches this branch is only noted, once per tick, and
            // not clicked on.
            pagesAfterScan.push_back(name);
        }
    }

    // Returns the text of the system box it answered with OK, or an empty string when there is
    // none, which the caller takes as "nothing to do". The text is read after the command is
    // given, so the box must still exist at that point.
    static std::string AnswerSystemBoxOfThisThread() {
        const telvio::testing::BoxKind system = telvio::testing::SystemMessageBox();
        HWND box = telvio::testing::FrontBox({system});
        if (!box)
            return {};
        telvio::testing::PostCommand(IDOK).give(box);
        return system.text(box);
    }

    std::string before; // the card API's key as the first page finds it
    std::vector<std::string> boxes, systemBoxes, pagesAfterScan;
    std::vector<bool> answers; // per box of the wizard: confirm (true) or decline; confirm past the end
    bool clickedCable = false, started = false, answerSystemBoxes = false;
    int waiting = 0, scanning = 0;
    std::string last;

private:
    OnScan onScan_;
};

// Changes the colour depth while the scan runs. The message comes as a system box, which User::Box
// does not find, so the script has to answer system boxes here.
TEST_F(Wizard, ADisplayGoingTo24BitsMidScanShowsItsMessageAndCancelsWithoutAsking) {
    bool changed = false;
    bool searchingThen = false;
    ScanScript script([&](User&, CAutoscanDlg* scan, int ticks, const ScanScript&) {
        if (!changed && ticks == 5) {
            changed = true;
            // Noted before the change, to prove that the search was really running when the depth
            // changed.
            searchingThen = scan->IsSearching();
            // The mode changes elsewhere (the display settings of the system), not inside the wizard's loop.
            std::thread other([] {
                DEVMODEA mode{};
                mode.dmSize = sizeof mode;
                // Only the depth is named, so the resolution stays as it is.
                mode.dmFields = DM_BITSPERPEL;
                mode.dmBitsPerPel = 24;
                EXPECT_EQ(ChangeDisplaySettingsA(&mode, 0), DISP_CHANGE_SUCCESSFUL);
            });
            // The user-interface thread waits here, so the change has to complete without this
            // thread handling a message. The wizard learns of it once the tick has returned.
            other.join();
        }
    });
    script.answerSystemBoxes = true;
    // The script is wrapped in a lambda because std::function copies what it is given: passed
    // directly, the User would fill a copy and the checks below would read empty lists.
    User user([&](User& u) { script(u); });
    ASSERT_TRUE(RunFrame(user, 20000));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(searchingThen);
    ASSERT_EQ(script.systemBoxes.size(), 1u);
    EXPECT_EQ(script.systemBoxes[0], Text(IDS_TW_UNSUPPORTED_DEPTH));
    EXPECT_TRUE(script.boxes.empty()) << "the abort asks nothing: " << script.boxes.front();
    EXPECT_TRUE(script.pagesAfterScan.empty());
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, kCardKey), script.before) << "the card API's key as it was before the wizard";
    EXPECT_FALSE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway\\Backup"));
    EXPECT_EQ(AlreadyRun(), 0);
    // A null mode goes back to the stored default settings, so the next test does not start at 24
    // bits.
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
}

// Cancels twice: the first question is declined and the scan must go on, the second is confirmed
// and the key must be as before.
TEST_F(Wizard, CancelDuringTheScanDeclinedGoesOnFromWhereItWasAndConfirmedPutsTheKeyBack) {
    int cancels = 0;
    int listedBeforeDecline = -1, percentAtDecline = -1, percentAtEnd = -1;
    bool resumed = false;
    ScanScript script([&](User& u, CAutoscanDlg* scan, int ticks, const ScanScript& self) {
        if (cancels == 0 && ticks >= 10 && scan->IsSearching()) {
            ++cancels;
            listedBeforeDecline = scan->GetList().GetItemCount();
            percentAtDecline = std::atoi(ProgressText(scan).c_str());
            User::Click(scan->GetCancelButton());
        } else if (cancels == 1 && !u.Box() && self.boxes.size() == 1) {
            resumed = resumed || scan->IsSearching();
            // Another channel found, or the band's end: the user cancels after all.
            if (scan->GetList().GetItemCount() > listedBeforeDecline || !scan->GetStartStopButton()->IsEnabled()) {
                ++cancels;
                percentAtEnd = std::atoi(ProgressText(scan).c_str());
                User::Click(scan->GetCancelButton());
            }
        }
    });
    script.answers = {false, true};
    User user([&](User& u) { script(u); });
    ASSERT_TRUE(RunFrame(user, 20000));
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(resumed) << "the scan went on after the declined question";
    // Whole percentages are compared, so a short stretch of further scanning may give the same
    // number.
    EXPECT_GE(percentAtEnd, percentAtDecline) << "on from where it was";
    EXPECT_GT(percentAtEnd, 0);
    EXPECT_EQ(script.boxes, (std::vector<std::string>{Text(IDS_TW_CANCEL_FIRST_RUN), Text(IDS_TW_CANCEL_FIRST_RUN)}));
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, kCardKey), script.before);
    EXPECT_FALSE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway\\Backup"));
    EXPECT_EQ(AlreadyRun(), 0);
}

// A world without a station: the scan finds nothing anywhere in the band.
class WizardWithoutStations : public Wizard {
protected:
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.world = telvio::sim::World();
        return config;
    }
};

TEST_F(WizardWithoutStations, AScanThatNeverFindsRunsToTheBandsEndWithAnEmptyListAndCancelPutsTheKeyBack) {
    std::string progress;
    int listed = -1;
    bool cancelled = false;
    ScanScript script([&](User&, CAutoscanDlg* scan, int, const ScanScript&) {
        // The script calls this only after Start was clicked, so a stopped search with the button
        // disabled means the band's end, not a page still waiting to be started.
        if (!cancelled && !scan->IsSearching() && !scan->GetStartStopButton()->IsEnabled()) {
            cancelled = true;
            listed = scan->GetList().GetItemCount();
            progress = ProgressText(scan);
            Shot(scan->m_hWnd, "scan_nothing_found");
            User::Click(scan->GetCancelButton());
        }
    });
    User user([&](User& u) { script(u); });
    ASSERT_TRUE(RunFrame(user, 60000));
    EXPECT_TRUE(cancelled) << "the band's end was reached";
    EXPECT_EQ(listed, 0);
    // The end of the shortened plan: the last channel left ends at 82 MHz, so a scan that finds
    // nothing stops at that frequency.
    EXPECT_EQ(progress.rfind("100%  -  82.0000 ", 0), 0u) << progress;
    EXPECT_EQ(script.boxes, std::vector<std::string>{Text(IDS_TW_CANCEL_FIRST_RUN)});
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, kCardKey), script.before);
    EXPECT_FALSE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway\\Backup"));
    EXPECT_EQ(AlreadyRun(), 0);
}

TEST_F(Wizard, ASecondCancelWhileTheQuestionIsOpenAsksNothingMore) {
    // Held by address, so one box seen on many ticks counts once while a second question would add
    // an entry.
    std::set<CMessageOkDlg*> boxes;
    CWizardDlg* asked = nullptr;
    bool clickedAgain = false;
    int ticksWithBox = 0;
    User user([&](User& u) {
        if (CMessageOkDlg* box = u.Box()) {
            boxes.insert(box);
            if (!clickedAgain) {
                clickedAgain = true;
                // Current() gives null while a box is up, so the page has to be remembered from
                // the tick of the first click.
                User::Click(asked->GetCancelButton()); // the page is still there under the question
                return;
            }
            // The question stays open until the fifth tick after the second click, 100 ms, which
            // gives a second question time to appear before the first is confirmed.
            if (++ticksWithBox < 5)
                return;
            User::Answer(box, true);
            return;
        }
        CWizardDlg* page = u.Current();
        if (page && !asked) {
            asked = page;
            User::Click(page->GetCancelButton());
        }
    });
    ASSERT_TRUE(RunFrame(user));
    EXPECT_EQ(boxes.size(), 1u) << "one question for two clicks";
    EXPECT_EQ(AlreadyRun(), 0);
}

// Every page, the troubleshooting page too, in each look the program offers, as the look library named by
// "Bitmaps DLL" skins it: a screenshot of each (kept to look at).
TEST_F(Wizard, EveryPageInBothLooks) {
    const char* const looks[] = {"Vorkel", "Noctis"};
    std::map<std::string, std::map<std::string, std::string>> shots; // look -> page -> screenshot
    std::string layout;                                              // what the layout check finds wanting
    for (const char* look : looks) {
        SCOPED_TRACE(look);
        // The frame loads its look itself, into an empty slot, and the pictures of the last one are dropped.
        {
            CResourceManager table;
            table.UnloadDLL(2);
        }
        CPictureHolderMgr::RemoveAll();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::string library = std::string("KestoBmp") + look + ".dll";
        // The size includes the terminating zero, as a REG_SZ value needs.
        RegSetValueExA(key, "Bitmaps DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                       static_cast<DWORD>(library.size() + 1));
        RegCloseKey(key);
        // The position is static and outlives the frame, so it is emptied for each look as the
        // fixture does at its start.
        CWizardDlg::s_position.SetRectEmpty();

        std::string last;
        int waiting = 0;
        bool answeredNo = false, answeredYes = false, troubleshot = false;
        User user([&](User& u) {
            if (CMessageOkDlg* box = u.Box()) {
                ADD_FAILURE() << MessageText(box);
                User::Answer(box, false);
                return;
            }
            CWizardDlg* page = u.Current();
            if (!page)
                return;
            std::string name = typeid(*page).name();
            waiting = name == last ? waiting + 1 : 0;
            last = name;
            // The shot and the layout check come at tick 3, ahead of the first click at tick 5, so
            // they see the page before the script has touched it. The TV test page is visited
            // twice and gets a second key, with "+again", on the way back from troubleshooting.
            if (waiting == 3) {
                const std::string key = name + (troubleshot && dynamic_cast<CTVTestDlg*>(page) ? "+again" : "");
                if (!shots[look].count(key)) {
                    // In C++17 the right side of an assignment is evaluated first, so size() does
                    // not yet count the new entry and the first shot of a look is numbered 1.
                    shots[look][key] =
                        Shot(page->m_hWnd, std::string("look_") + look + "_" + std::to_string(shots[look].size() + 1));
                    layout +=
                        layoutcheck::Describe(std::string(look) + " " + key, layoutcheck::CheckDialog(page->m_hWnd));
                }
            }
            if (waiting < 5 || waiting % 10 != 5)
                return;
            // The route takes two ticks per visit: No at 5 and Next at 15 lead to the
            // troubleshooting page, Back returns here, then Yes at 5 and Next at 15 lead on to the
            // last page.
            if (auto* tv = dynamic_cast<CTVTestDlg*>(page)) {
                // No first, to see the troubleshooting page; Yes when back from it.
                if (!troubleshot && !answeredNo) {
                    answeredNo = true;
                    User::Click(tv->GetNoButton());
                    return;
                }
                if (troubleshot && !answeredYes) {
                    answeredYes = true;
                    User::Click(tv->GetYesButton());
                    return;
                }
                User::Click(page->GetNextButton());
            } else if (dynamic_cast<CTroubleshootingDlg*>(page)) {
                troubleshot = true;
                User::Click(page->GetBackButton());
            } else {
                User::Click(page->GetNextButton());
            }
        });
        ASSERT_TRUE(RunFrame(user, 6000));
        EXPECT_TRUE(troubleshot);
        EXPECT_EQ(AlreadyRun(), 1);
    }
    EXPECT_EQ(layout, "") << "every page readable in both looks";
    // The same pages in each look, each look its own.
    ASSERT_EQ(shots["Vorkel"].size(), 8u);
    for (const auto& [page, vorkel] : shots["Vorkel"]) {
        SCOPED_TRACE(page);
        // Checked before the lookup below, where operator[] would quietly add an empty path for a
        // missing page.
        ASSERT_TRUE(shots["Noctis"].count(page));
        auto a = telvio::testing::LoadPng(vorkel);
        auto b = telvio::testing::LoadPng(shots["Noctis"][page]);
        ASSERT_TRUE(a && b);
        // More than a tenth of the pixels must differ: for a page of 400 by 300 that is over
        // 12000. A look that failed to load and fell back on the other one would stay below that.
        EXPECT_GT(telvio::testing::CountDifferingPixels(*a, *b, 16), a->Width() * a->Height() / 10);
    }
}

} // namespace
