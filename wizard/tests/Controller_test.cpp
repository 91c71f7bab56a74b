// The controller and the wizard's capture device over the installed filters, the card API and the simulated
// machine: the backup and restore of the card API's tuner key, channel stepping, the channel list, the search
// start's retries, the progress text and what Finish stores for the main program.
#include "WizardTestSupport.h"

#include "TextProgressCtrl.h"

#include "mfc/CListCtrl.h"

#include <cstdio>
#include <map>

namespace {

using namespace wizardtest;

constexpr const char kCardKey[] = "Software\\Vorkel\\Veltrane\\0\\TVTFreq";
constexpr const char kBackupKey[] = "Software\\Vorkel\\Telvio\\Tuneway\\Backup";

// A tuner that refuses the first search starts with E_FAIL and otherwise is the video input's own.
class RefusingTuner : public ITvTuner {
public:
    // Holds a reference on the real tuner until the destructor, so forwarding stays valid while
    // the device has this object in its place. The wrapper's own count starts at 1, which belongs
    // to the test that made it.
    RefusingTuner(ITvTuner* real, int refusals) : real_(real), refusals_(refusals) { real_->AddRef(); }
    virtual ~RefusingTuner() { real_->Release(); }
    // Interfaces are asked of the real tuner, so a pointer got this way bypasses the wrapper:
    // searches started through it are neither recorded nor refused.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return real_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because refs_ is gone after the delete.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    STDMETHODIMP GetChannel(LONG* c) override { return real_->GetChannel(c); }
    STDMETHODIMP SetChannel(LONG c) override { return real_->SetChannel(c); }
    STDMETHODIMP SetFrequency(LONG f, LONG* s, LONG* l) override { return real_->SetFrequency(f, s, l); }
    STDMETHODIMP GetBand(LONG* b) override { return real_->GetBand(b); }
    STDMETHODIMP SetBand(LONG b) override { return real_->SetBand(b); }
    STDMETHODIMP AutoTune(LONG c) override { return real_->AutoTune(c); }
    STDMETHODIMP GetCountry(char* c) override { return real_->GetCountry(c); }
    STDMETHODIMP Reserved10(DWORD v) override { return real_->Reserved10(v); }
    STDMETHODIMP SetCountry(const char* c) override { return real_->SetCountry(c); }
    STDMETHODIMP TestSetCountry(const char* c, LONG* e) override { return real_->TestSetCountry(c, e); }
    STDMETHODIMP Reserved13(LONG* v) override { return real_->Reserved13(v); }
    STDMETHODIMP Reserved14(LONG* v) override { return real_->Reserved14(v); }
    STDMETHODIMP Reserved15(DWORD v) override { return real_->Reserved15(v); }
    STDMETHODIMP GetMinChannel(LONG b, LONG* c) override { return real_->GetMinChannel(b, c); }
    STDMETHODIMP GetMaxChannel(LONG b, LONG* c) override { return real_->GetMaxChannel(b, c); }
    STDMETHODIMP IsEuropeanMode(LONG* e) override { return real_->IsEuropeanMode(e); }
    STDMETHODIMP AddChannel(LONG b, LONG c, LONG f) override { return real_->AddChannel(b, c, f); }
    STDMETHODIMP SearchNextChannel(LONG band, LONG start, LONG granularity, TvChannelSearchCallback callback,
                                   DWORD context) override {
        // Recorded before the refusal, so starts lists refused and forwarded attempts alike, in
        // call order. A refused attempt never reaches the real tuner.
        starts.push_back(start);
        if (refusals_ > 0) {
            --refusals_;
            return E_FAIL;
        }
        return real_->SearchNextChannel(band, start, granularity, callback, context);
    }
    STDMETHODIMP GetFrequencyRange(LONG b, LONG* lo, LONG* hi) override { return real_->GetFrequencyRange(b, lo, hi); }
    STDMETHODIMP GetChannelInfo(LONG b, LONG m, char* n, LONG* f, LONG* c) override {
        return real_->GetChannelInfo(b, m, n, f, c);
    }

    std::vector<LONG> starts;

private:
    ITvTuner* real_;
    int refusals_;
    ULONG refs_ = 1;
};

// A search callback that answers 0, which ends the search at its first step; the tests need a
// search to start, not to run.
int StopAtOnce(DWORD, DWORD, const char*, DWORD, LONG) {
    return 0;
}

class Controller : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        // A fatal failure in the base SetUp leaves just that function, so it has to be checked
        // here before a controller is built on a half-made machine.
        if (HasFatalFailure())
            return;
        controller_ = std::make_unique<CTunewayController>();
        // The state the wizard starts from: the card API has opened the tuner with the stored country.
        before_ = Export(HKEY_LOCAL_MACHINE, kCardKey);
        ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0), "List host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300,
                                   nullptr, nullptr));
        ASSERT_TRUE(list_.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, CRect(0, 0, 400, 200), &host_, 1160));
        list_.InsertColumn(0, "Channel");
        list_.InsertColumn(1, "Frequency");
        ASSERT_TRUE(progress_.Create(WS_CHILD | WS_VISIBLE, CRect(0, 210, 400, 230), &host_, 1545));
    }
    // The child windows go before their host, and the controller goes before the base takes down
    // the machine. Time is stopped while the controller and its graph are destroyed, and started
    // again for the base's own teardown.
    void TearDown() override {
        progress_.DestroyWindow();
        list_.DestroyWindow();
        host_.DestroyWindow();
        time_.Stop(); // the graph's clock goes with the graph
        controller_.reset();
        time_.Start();
        CardTest::TearDown();
    }
    // A channel of the current band: its frequency and name in the card API's table.
    DWORD FrequencyOf(DWORD channel, std::string* name = nullptr) {
        // The number goes in as the key of the lookup and may be written by it. Frequencies count
        // in units of 100 Hz, so 10000 is 1 MHz. A failed lookup is reported with the channel
        // number but does not end the test.
        char text[64] = {};
        DWORD frequency = 0, number = channel;
        EXPECT_TRUE(controller_->GetDevice()->GetChannelInfo(
            controller_->GetBand(), tuneway::CAMCaptureDevice::kInfoByChannel, text, &frequency, &number))
            << channel;
        if (name)
            *name = text;
        return frequency;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int i = 0; i < list_.GetItemCount(); ++i)
            rows.push_back(std::string(list_.GetItemText(i, 0)) + " | " + std::string(list_.GetItemText(i, 1)));
        return rows;
    }

    // The card key as it stood right after the controller was made; the cancel test compares
    // against this export.
    std::string before_;
    std::unique_ptr<CTunewayController> controller_;
    CWnd host_;
    CListCtrl list_;
    CTextProgressCtrl progress_;
};

TEST_F(Controller, TheBackupIsTheTunerKeyAndCancelPutsTheKeyBackByteForByte) {
    ASSERT_NE(before_, "(missing)");
    // The backup holds the same country and table as the card API's key.
    const std::string backup = Export(HKEY_LOCAL_MACHINE, kBackupKey);
    std::string expected = before_;
    for (std::string::size_type at; (at = expected.find(kCardKey)) != std::string::npos;)
        expected.replace(at, std::strlen(kCardKey), kBackupKey);
    // The card key has more subkeys (the country plans) than the backup takes: compare what the backup took.
    EXPECT_NE(backup.find("[Software\\Vorkel\\Telvio\\Tuneway\\Backup\\CurrentFreq]"), std::string::npos);
    // Position 1 skips the bracket that opens the export's first header, so the card path in that
    // header is swapped for the backup path. Later headers would keep the card path, so the
    // comparison relies on CurrentFreq having no subkeys.
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, std::string(kBackupKey) + "\\CurrentFreq"), [&] {
        std::string table = Export(HKEY_LOCAL_MACHINE, std::string(kCardKey) + "\\CurrentFreq");
        table.replace(1, std::strlen(kCardKey), kBackupKey);
        return table;
    }());
    // The wizard changes the band and the table (a found channel is added), then the user cancels.
    controller_->SetBand(controller_->GetBand() == 1 ? 0 : 1);
    controller_->ClearChannelList(&list_);
    // The shift of 12345 units (1.2345 MHz) makes the entry differ from the card's table. The
    // check that follows proves the key really changed, without which the restore below would pass
    // by doing nothing.
    controller_->AddChannelToList(FrequencyOf(5) + 12345, "5", 5, &list_);
    EXPECT_NE(Export(HKEY_LOCAL_MACHINE, kCardKey), before_);
    // The restore has to come before the delete, since it reads the backup. Deleting removes the
    // Backup key and leaves its parent, where the AlreadyRun value is kept as well.
    EXPECT_TRUE(controller_->RestorePreviousConfiguration());
    EXPECT_TRUE(controller_->DeleteBackupConfiguration());
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, kCardKey), before_);
    EXPECT_FALSE(KeyExists(kBackupKey));
    EXPECT_TRUE(KeyExists("Software\\Vorkel\\Telvio\\Tuneway"));
    // Without a backup a restore changes nothing.
    controller_->SetBand(controller_->GetBand() == 1 ? 0 : 1);
    // Taken after the band change, so the comparison shows that the failed restore leaves the new
    // state alone and does not go back to before_.
    const std::string changed = Export(HKEY_LOCAL_MACHINE, kCardKey);
    EXPECT_FALSE(controller_->RestorePreviousConfiguration());
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, kCardKey), changed);
}

TEST_F(Controller, ChannelsStepThroughTheSetWithWrapAroundAndTuneTheCard) {
    controller_->ClearChannelList(&list_);
    // Added out of order on purpose: the set sorts them to 2, 5, 9, while the current channel is
    // 5, the first one added.
    for (DWORD channel : {5u, 2u, 9u}) {
        std::string name;
        const DWORD frequency = FrequencyOf(channel, &name);
        controller_->AddChannelToList(frequency, name.c_str(), channel, &list_);
    }
    EXPECT_EQ(controller_->GetChannels(), (std::set<DWORD>{2, 5, 9}));
    EXPECT_EQ(controller_->GetCurrentChannelNumber(), 5u) << "the first found after the clear";
    // Asks the tuner itself, so a step that changed the controller's number without tuning the
    // card would fail.
    auto tuned = [&] {
        LONG channel = 0;
        controller_->GetDevice()->GetTuner()->GetChannel(&channel);
        return channel;
    };
    // Starting from 5 in the set 2, 5, 9: up gives 9, up again wraps to 2, down wraps back to 9,
    // then 5, 2, and a last wrap to 9.
    struct Step {
        bool up;
        DWORD expected;
    } steps[] = {{true, 9}, {true, 2}, {false, 9}, {false, 5}, {false, 2}, {false, 9}};
    for (const Step& s : steps) {
        s.up ? controller_->ChannelUp() : controller_->ChannelDown();
        EXPECT_EQ(controller_->GetCurrentChannelNumber(), s.expected);
        EXPECT_EQ(tuned(), static_cast<LONG>(s.expected));
    }
    std::string name;
    FrequencyOf(9, &name);
    EXPECT_EQ(std::string(controller_->GetCurrentChannel()), name);
    // The rows follow the set's order whatever the order of the finds.
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    char expected[64];
    // Row 0 must hold channel 2 although 5 was added first. The text is the frequency divided by
    // 10000 with four decimals: 552500 would read 55.2500 MHz.
    std::snprintf(expected, sizeof expected, "%.4f MHz", FrequencyOf(2) / 10000.0);
    EXPECT_NE(rows[0].find(expected), std::string::npos) << rows[0];
    // A channel outside the set does not move.
    controller_->ClearChannelList(&list_);
    // The clear empties the set but leaves 9 as the current number, so neither step has a channel
    // to go to.
    controller_->ChannelUp();
    controller_->ChannelDown();
    EXPECT_EQ(controller_->GetCurrentChannelNumber(), 9u);
}

TEST_F(Controller, AFindWithoutNumberIsListedUnderTheCardsChannelAndAFoundNameIsListedOnce) {
    controller_->ClearChannelList(&list_);
    std::string name;
    const DWORD frequency = FrequencyOf(7, &name);
    // Read before the find is added, because adding it moves the search on by 60000 units, which
    // is 6 MHz.
    const DWORD start = controller_->GetStartingFrequency();
    // With an empty name and number 0 the frequency is all the caller gives; the controller has to
    // come up with channel 7 and its name.
    controller_->AddChannelToList(frequency, "", 0, &list_);
    EXPECT_EQ(controller_->GetChannels(), (std::set<DWORD>{7}));
    ASSERT_EQ(list_.GetItemCount(), 1);
    EXPECT_EQ(std::string(list_.GetItemText(0, 0)), name);
    EXPECT_EQ(controller_->GetStartingFrequency(), start + 60000);
    // Found again a little higher: the row's frequency changes, no second row.
    controller_->AddChannelToList(frequency + 250, name.c_str(), 7, &list_);
    ASSERT_EQ(list_.GetItemCount(), 1);
    char text[64];
    std::snprintf(text, sizeof text, "%.4f MHz", (frequency + 250) / 10000.0);
    EXPECT_EQ(std::string(list_.GetItemText(0, 1)), text);
}

TEST_F(Controller, ARefusedSearchStartIsRetriedAMegahertzHigherAtMostSixTimes) {
    tuneway::CAMCaptureDevice* device = controller_->GetDevice();
    CComInterfacePointer<ITvTuner> real;
    real.Attach(device->GetTuner());
    // Gives the smart pointer a reference of its own, as the device's tuner is replaced and put
    // back in each case.
    real->AddRef();
    DWORD low = 0, high = 0;
    ASSERT_TRUE(controller_->GetFrequencyRange(&low, &high));
    // Each refusal followed by another try moves the start up by 10000 units. Five refusals need
    // six calls and end 50000 higher; with six the last call fails too, and as no seventh follows
    // the frequency stays at 50000, not 60000. Nine refusals leave three unused.
    struct Case {
        int refusals;
        bool started;
        size_t calls;
        DWORD moved; // how far the controller's search frequency went up
    } cases[] = {{0, true, 1, 0}, {5, true, 6, 50000}, {6, false, 6, 50000}, {9, false, 6, 50000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        auto* tuner = new RefusingTuner(real, c.refusals);
        device->ReplaceTunerForTesting(tuner);
        // Put back to the bottom for each case, since the case before may have left it 50000
        // higher.
        controller_->SetStartingFrequency(low);
        EXPECT_EQ(controller_->StartChannelSearch(&StopAtOnce, 0), c.started);
        ASSERT_EQ(tuner->starts.size(), c.calls);
        for (size_t i = 0; i < tuner->starts.size(); ++i)
            EXPECT_EQ(tuner->starts[i], static_cast<LONG>(low + 10000 * i));
        EXPECT_EQ(controller_->GetStartingFrequency(), low + c.moved);
        device->ReplaceTunerForTesting(real);
        // Drops the reference from the construction. It comes last because starts is read from
        // this object, and the real tuner is already back in the device.
        tuner->Release();
        Sleep(200); // a started search stops at its first step
    }
}

TEST_F(Controller, TheProgressTextFollowsTheSearchAndShowsAHundredPercentAtTheTop) {
    DWORD low = 0, high = 0;
    ASSERT_TRUE(controller_->GetFrequencyRange(&low, &high));
    auto text = [&] {
        char buffer[128] = {};
        progress_.GetWindowText(buffer, sizeof buffer);
        return std::string(buffer);
    };
    auto expected = [&](int percent, DWORD frequency) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%d%%  -  %.4f MHz", percent, frequency / 10000.0);
        return std::string(buffer);
    };
    controller_->SetStartingFrequency(low);
    controller_->InitializeProgressBar(&progress_);
    EXPECT_EQ(text(), expected(0, low));
    EXPECT_EQ(progress_.GetPos(), static_cast<int>(low));
    // Seven units past the middle still show 50%, as the division drops the fraction: with a span
    // of 1000000, 50000700 / 1000000 gives 50.
    const DWORD middle = low + (high - low) / 2 + 7;
    controller_->SetStartingFrequency(middle);
    controller_->UpdateProgressBar(&progress_);
    EXPECT_EQ(text(), expected(static_cast<int>((middle - low) * 100LL / (high - low)), middle));
    // A frequency below the last one shown, as after a search set back; the bar has to stay at
    // middle.
    controller_->SetStartingFrequency(low + 10000);
    controller_->UpdateProgressBar(&progress_);
    EXPECT_EQ(progress_.GetPos(), static_cast<int>(middle)) << "the bar never moves back";
    // At this setting both the text and the bar must show high, the upper limit from
    // GetFrequencyRange, at 100 percent.
    controller_->SetStartingFrequency(CTunewaySettings::kTopOfBand);
    controller_->UpdateProgressBar(&progress_);
    EXPECT_EQ(text(), expected(100, high));
    EXPECT_EQ(progress_.GetPos(), static_cast<int>(high));
}

TEST_F(Controller, FinishStoresTheEuropeanModeAsTheMainProgramReadsItAndMarksTheRun) {
    EXPECT_FALSE(controller_->GetAlreadyRun());
    controller_->SetEuropeanMode();
    controller_->SetAlreadyRun(true);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\TV", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The value starts at 7, which is neither of the two valid results, so a read that wrote
    // nothing cannot pass for a stored 0 or 1.
    DWORD type = 0, value = 7, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "European Mode", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, 4u);
    bool european = true;
    ASSERT_TRUE(controller_->GetDevice()->IsEuropeanMode(&european));
    EXPECT_EQ(value, european ? 1u : 0u);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Tuneway", 0, KEY_READ, &key), ERROR_SUCCESS);
    // One byte is all the room given: a stored value of four bytes would fail the read with
    // ERROR_MORE_DATA.
    BYTE run = 0;
    size = sizeof run;
    EXPECT_EQ(RegQueryValueExA(key, "AlreadyRun", nullptr, nullptr, &run, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(run, 1) << "stored when set, before the controller goes";
    // The TV output follows the detected standard (NTSC on this machine: 1).
    EXPECT_TRUE(controller_->SetTVOutStandard());
    auto& display = telvio::sim::Machine::Get()->Display();
    // The encoder's lock is held while its output word is read, since the display belongs to the
    // simulated machine and not to this test.
    std::lock_guard<std::mutex> guard(display.EncoderLock());
    EXPECT_EQ(display.Encoder().outputWord, 1u);
}

// After a scan the main program's channel records say which channels were found, and it starts on the channel
// the wizard showed last; on the default list nothing of the program's is touched.
TEST_F(Controller, AfterAScanTheProgramKeepsTheFoundChannelsAndStartsOnTheOneShown) {
    const CString listKey = "Software\\Vorkel\\Telvio\\TV\\Channels";
    // The default of -1 tells a channel with no record from one recorded as not found, which is 0.
    auto inMemory = [&](int channel) {
        CString key;
        key.Format("%s\\Channel %d", static_cast<const char*>(listKey), channel);
        return static_cast<int>(CRegistryPersistence<int>(HKEY_LOCAL_MACHINE, key, "In Memory", -1));
    };
    auto last = [&](HKEY hive) {
        return static_cast<unsigned int>(CRegistryPersistence<unsigned int>(hive, listKey, "Last channel", 0));
    };
    controller_->SetProgramChannels();
    EXPECT_EQ(inMemory(2), -1) << "the default list leaves the program's channels alone";
    EXPECT_EQ(last(HKEY_CURRENT_USER), 0u);

    // Starting a search and then clearing the list stands in for a scan; the two channels added
    // next are its finds.
    controller_->StartChannelSearch(&StopAtOnce, 0);
    controller_->ClearChannelList(&list_);
    for (DWORD channel : {5u, 9u}) {
        std::string name;
        const DWORD frequency = FrequencyOf(channel, &name);
        controller_->AddChannelToList(frequency, name.c_str(), channel, &list_);
    }
    controller_->ChannelUp();
    ASSERT_EQ(controller_->GetCurrentChannelNumber(), 9u);
    controller_->SetProgramChannels();
    int lowest = 0, highest = 0;
    controller_->GetDevice()->GetMinMaxChannels(&lowest, &highest);
    // The range must reach beyond 5 and 9 on both sides, so that the loop also meets channels that
    // were not found. Those must hold 0, where -1 would mean that no record was written.
    ASSERT_LT(lowest, 5);
    ASSERT_GT(highest, 9);
    for (int channel = lowest; channel <= highest; ++channel)
        EXPECT_EQ(inMemory(channel), channel == 5 || channel == 9 ? 1 : 0) << channel;
    // The last channel is expected in the user's hive and in the machine's, each with the 9 that
    // ChannelUp reached from 5.
    EXPECT_EQ(last(HKEY_CURRENT_USER), 9u);
    EXPECT_EQ(last(HKEY_LOCAL_MACHINE), 9u);
}

TEST_F(Controller, AnOperationOfTheTunerBeforeTheTunerSourceThrows) {
    // A device of its own, its graph built, the input not chosen yet.
    CDirectShowManager graph;
    tuneway::CAMCaptureDevice fresh(&graph, nullptr);
    fresh.CreateGraph();
    // Caught by hand because the HRESULT is checked too; EXPECT_THROW, used for the other calls,
    // looks at the type alone.
    try {
        fresh.GetBand();
        ADD_FAILURE() << "no exception";
    } catch (const CCaptureDeviceException& e) {
        EXPECT_EQ(e.GetHResult(), E_FAIL);
    }
    EXPECT_THROW(fresh.SetChannel(3), CCaptureDeviceException);
    int low = 0, high = 0;
    EXPECT_THROW(fresh.GetMinMaxChannels(&low, &high), CCaptureDeviceException);
    // Time stands still while the graph is destroyed, as in the fixture's TearDown, and has to run
    // again before that teardown begins.
    time_.Stop();
    fresh.DestroyGraph();
    time_.Start();
}

} // namespace
