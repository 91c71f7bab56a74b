// The channel search: from the bottom of a band it finds exactly the stations of the simulated world, one per
// call, and ends; a callback can stop it; bad starts are refused; a context released mid-search leaves no thread.
#include "TunerApi.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace cardapi_test;

constexpr DWORD MHz(double m) {
    return static_cast<DWORD>(m * 10000 + 0.5);
}

struct Step {
    DWORD frequency;
    std::string id;
    DWORD number;
    LONG found;
};

// What the search thread reports; the test thread waits for a find or the end.
struct Log {
    std::mutex lock;
    std::vector<Step> steps;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    int answer = 1; // what the callback answers
    ~Log() { CloseHandle(done); }

    static int Callback(ULONG_PTR context, DWORD frequency, const char* id, DWORD number, LONG found) {
        auto* log = reinterpret_cast<Log*>(context);
        int answer;
        {
            std::lock_guard<std::mutex> guard(log->lock);
            log->steps.push_back({frequency, id, number, found});
            answer = log->answer;
        }
        if (found || frequency == 0xFFFFFFFF || answer == 0)
            SetEvent(log->done);
        return answer;
    }
    Step Last() {
        std::lock_guard<std::mutex> guard(lock);
        return steps.back();
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return steps.size();
    }
};

class Search : public CardApi {
protected:
    void SetUp() override {
        CardApi::SetUp();
        Load();
        ASSERT_EQ(api_.Open(0, 0, &h_), VTAPI_OK);
        // The decoder's lock says whether a carrier has a picture only while it looks at the tuner.
        ASSERT_EQ(api_.SetAttribute(h_, VTATTR_INPUT_CHANNEL, VTINPUT_TUNER), VTAPI_OK);
    }
    void TearDown() override {
        if (h_)
            api_.Release(h_);
        CardApi::TearDown();
    }
    // Runs one search call to its find or its end.
    Step Next(LONG band, DWORD from, DWORD granularity) {
        TimePump pump;
        EXPECT_EQ(tuner_.Search(h_, band, from, &Log::Callback, reinterpret_cast<ULONG_PTR>(&log_), granularity),
                  VTAPI_OK)
            << from;
        EXPECT_EQ(WaitForSingleObject(log_.done, INFINITE), WAIT_OBJECT_0);
        return log_.Last();
    }
    TunerApi tuner_{api_};
    VTHANDLE h_ = 0;
    Log log_;
};

TEST_F(Search, FromTheBottomOfTheCableBandItFindsEachStationAndEnds) {
    ASSERT_EQ(tuner_.SetBand(h_, 1), VTAPI_OK);
    DWORD low = 0, high = 0;
    ASSERT_EQ(tuner_.Range(h_, &low, &high), VTAPI_OK);
    // The default world's stations on US cable channels; the noise-only carrier on channel 10 never locks, and
    // the European carriers lie outside every slot's capture range from its lower edge.
    struct Station {
        DWORD carrier;
        const char* id;
        DWORD number;
    };
    const Station expected[] = {
        {MHz(61.25), "3", 3}, {MHz(77.25), "5", 5}, {MHz(211.25), "13", 13}, {MHz(319.25), "40", 40}};
    DWORD from = low;
    for (const Station& s : expected) {
        const Step found = Next(1, from, 6);
        ASSERT_EQ(found.found, 1) << s.id;
        EXPECT_LE(found.frequency > s.carrier ? found.frequency - s.carrier : s.carrier - found.frequency, 625u)
            << "within one tuner step of " << s.id << "'s carrier: " << found.frequency;
        EXPECT_EQ(found.id, s.id);
        EXPECT_EQ(found.number, s.number);
        from = found.frequency + MHz(6); // into the next slot
    }
    const Step end = Next(1, from, 6);
    EXPECT_EQ(end.frequency, 0xFFFFFFFFu);
    EXPECT_EQ(end.found, 0);
    EXPECT_EQ(end.id, "125") << "the last slot of the band";
    std::size_t finds = 0;
    for (const Step& s : log_.steps)
        finds += s.found ? 1 : 0;
    EXPECT_EQ(finds, std::size(expected)) << "one find per call, nothing else found";
    // Lines end as a text-mode file's; two places end with a newline of their own.
    const std::string trace = ReadHostFile(HostPath("drive_c/Program Files/Vorkel/Drivers/VTAPIDbg.log"));
    for (const char* line :
         {"VTAPI: TRACE=>Start frequency: 540000, Band: 1 in CVTFrequencySearchThread\r\n",
          "VTAPI: TRACE=>Scan granularity: 6 in CVTFrequencySearchThread\r\n",
          "VTAPI: TRACE=>Next channel in CVTFrequencySearchThread\n\r\n",
          "VTAPI: TRACE=>Channel found oscillating but not HLocked in CVTFrequencySearchThread\r\n",
          "VTAPI: TRACE=>Channel found, oscillating between center frequency in CVTFrequencySearchThread\r\n",
          "VTAPI: TRACE=>Calling user callback with 0xFFFFFFFF in CVTFrequencySearchThread\r\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(Search, ContinuousStepsFindTheStationFromBelowAndACallbackCanStopAtOnce) {
    // Granularity 1 walks in 62.5 kHz steps and may not go below its start.
    const Step found = Next(0, MHz(60), 1);
    EXPECT_EQ(found.found, 1);
    EXPECT_LE(found.frequency > MHz(61.25) ? found.frequency - MHz(61.25) : MHz(61.25) - found.frequency, 625u);
    EXPECT_EQ(found.id, "3");

    const std::size_t before = log_.Count();
    log_.answer = 0;
    const Step stopped = Next(0, MHz(54), 6);
    EXPECT_EQ(log_.Count(), before + 1) << "one attempt, then the search ends";
    EXPECT_EQ(stopped.found, 0);
    EXPECT_EQ(stopped.frequency, MHz(54));
    log_.answer = 1;
    EXPECT_EQ(Next(0, MHz(800), 6).frequency, 0xFFFFFFFFu) << "the thread searches again after a stop";
}

// A callback that starts a search itself would wait for its own slot: it is refused at once.
struct Restart {
    const TunerApi* tuner;
    VTHANDLE h;
    LONG result = -1;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Restart() { CloseHandle(done); }
    static int Callback(ULONG_PTR context, DWORD, const char*, DWORD, LONG) {
        auto* r = reinterpret_cast<Restart*>(context);
        if (r->result == -1) {
            r->result = r->tuner->Search(r->h, 0, 600000, &Restart::Callback, context, 6);
            SetEvent(r->done);
        }
        return 0;
    }
};

TEST_F(Search, ACallbackCannotStartASearchOfItsOwn) {
    Restart restart{&tuner_, h_};
    TimePump pump;
    ASSERT_EQ(tuner_.Search(h_, 0, MHz(54), &Restart::Callback, reinterpret_cast<ULONG_PTR>(&restart), 6), VTAPI_OK);
    ASSERT_EQ(WaitForSingleObject(restart.done, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(restart.result, VTAPI_FAILED);
}

TEST_F(Search, BadStartsAreRefused) {
    DWORD low = 0, high = 0;
    ASSERT_EQ(tuner_.Range(h_, &low, &high), VTAPI_OK);
    auto start = [&](VTHANDLE h, LONG band, DWORD from, VTSearchCallback cb) {
        return tuner_.Search(h, band, from, cb, reinterpret_cast<ULONG_PTR>(&log_), 6);
    };
    EXPECT_EQ(start(h_, 0, low - 1, &Log::Callback), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(start(h_, 0, high + 1, &Log::Callback), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(start(h_, 0, 0xFFFFFFFF, &Log::Callback), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(start(h_, 0, low, nullptr), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(start(h_, 2, low, &Log::Callback), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(start(h_, -1, low, &Log::Callback), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(start(h_ + 1000, 0, low, &Log::Callback), VTAPI_FAILED);
    EXPECT_EQ(start(h_, 0, MHz(88.5), &Log::Callback), VTAPI_FAILED) << "between two slots: nothing to search";
    EXPECT_EQ(log_.Count(), 0u);
}

TEST_F(Search, ReleasingTheContextMidSearchEndsTheThread) {
    TimePump pump;
    ASSERT_EQ(tuner_.Search(h_, 0, MHz(54), &Log::Callback, reinterpret_cast<ULONG_PTR>(&log_), 1), VTAPI_OK);
    // Let it make some steps, then take the context away under it.
    while (log_.Count() < 3)
        Sleep(1);
    EXPECT_EQ(api_.Release(h_), VTAPI_OK);
    h_ = 0;
    const std::size_t after = log_.Count();
    Sleep(2000);
    EXPECT_EQ(log_.Count(), after) << "no callback after the release";
}

// In European mode the search walks every slot of the table, cable-only ones too. Steps below 6 do not walk
// below their start, so a search from 3 MHz above a find does not come back to it.
class EuropeanSearch : public Search {
protected:
    void Configure() override {
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::Secam()));
    }
};

TEST_F(EuropeanSearch, FromTheBottomOfTheAirBandItFindsEveryStationInASlot) {
    ASSERT_EQ(tuner_.SetCountry("Germany"), VTAPI_OK);
    DWORD low = 0, high = 0;
    ASSERT_EQ(tuner_.Range(h_, &low, &high), VTAPI_OK);
    EXPECT_EQ(low, MHz(47));
    struct Station {
        DWORD carrier;
        const char* id;
        DWORD number;
    };
    // METRO 3 lies 0.25 MHz above E4's lower edge; RIVER 40 on the hyperband's S23, which has no air name.
    const Station expected[] = {{MHz(48.25), "E2", 1},    {MHz(61.25), "E4", 3},    {MHz(189.25), "E7", 6},
                                {MHz(319.25), "----", 0}, {MHz(471.25), "E21", 12}, {MHz(543.25), "E30", 21},
                                {MHz(591.25), "E36", 27}};
    DWORD from = low;
    for (const Station& s : expected) {
        const Step found = Next(0, from, 5);
        ASSERT_EQ(found.found, 1) << s.id;
        EXPECT_LE(found.frequency > s.carrier ? found.frequency - s.carrier : s.carrier - found.frequency, 625u)
            << s.id << ": " << found.frequency;
        EXPECT_EQ(found.id, s.id);
        EXPECT_EQ(found.number, s.number);
        from = found.frequency + MHz(3); // as the add-channel panel goes on; the slots have gaps
    }
    const Step end = Next(0, from, 5);
    EXPECT_EQ(end.frequency, 0xFFFFFFFFu);
    EXPECT_EQ(end.id, "E69");
}

} // namespace
