// The control interfaces of the filter over the card API: the status rule, the value translations, what each
// board variant offers, and the capture pin's property set, statistics and quality.
#include "IntakaFixture.h"

#include "com/olectl.h"
#include "dshow/axextend.h"
#include "vtfilters/CardStatus.h"

#include <cmath>

namespace {

using namespace intakatest;
using telvio::sim::MachineConfig;

// Drives the filter's control interfaces against a simulated machine and checks both the HRESULT
// and the value read back. Controls creates a filter for each test and drops it before the base
// fixture ends; the tests query their interfaces from filter_ or from its capture pin.
// BoardVariant and NoTuner change the hardware by overriding Machine(), while the status rule is
// tested without a filter. The search test shares state with the card's thread through the atomics
// in g_first and g_second.
TEST(CardStatus, OneRuleTurnsEveryCardStatusIntoAnHresult) {
    // Statuses 13, 14 and 36 are added to 0x80040200: 36 is 0x24, which gives 0x80040224. The
    // others are special cases: 28 counts as success beside 0, 1 becomes E_FAIL, and 29 becomes
    // S_FALSE, which still passes SUCCEEDED().
    const struct {
        LONG status;
        HRESULT hr;
    } cases[] = {{0, S_OK},
                 {28, S_OK},
                 {1, E_FAIL},
                 {29, S_FALSE},
                 {13, static_cast<HRESULT>(0x8004020Du)},
                 {14, static_cast<HRESULT>(0x8004020Eu)},
                 {36, static_cast<HRESULT>(0x80040224u)}};
    for (const auto& c : cases)
        EXPECT_EQ(vtfilters::CardStatusToHResult(c.status), c.hr) << c.status;
}

class Controls : public IntakaTest {
protected:
    void SetUp() override {
        // The base goes first. If the creation below fails, googletest skips the test body, so the
        // tests can use filter_ without checking it.
        IntakaTest::SetUp();
        ASSERT_EQ(CreateFilter(filter_.out()), S_OK);
    }
    void TearDown() override {
        // Released by hand because the member would otherwise keep its reference until the
        // fixture's destructor, after IntakaTest::TearDown has run.
        filter_.reset();
        IntakaTest::TearDown();
    }
    Ptr<IBaseFilter> filter_;
};

// Board variants: what the card's capabilities make the filter offer.
struct Variant {
    const char* name;
    // A function rather than a finished config, so that the machine is built when the fixture asks
    // for it.
    MachineConfig (*machine)();
    // How many entries of the fixed page order the board shows, counted from the front.
    ULONG pages;
    ULONG inputs;
};

// The oldest chip generation, without tuner or audio processor; its card needs a 16-bit desktop.
MachineConfig WithoutTuner() {
    MachineConfig m = MachineConfig::Generation4();
    m.display.bitsPerPixel = 16;
    return m;
}

// Starts from the full board and takes away both audio parts. One page goes with them, but the
// tuner input stays: 5 pages and 3 inputs.
MachineConfig TunerWithoutAudio() {
    MachineConfig m = MachineConfig::MainRoad();
    m.board.audioProcessorFitted = false;
    m.board.audioSwitchFitted = false;
    return m;
}

MachineConfig TunerAndAudio() {
    return MachineConfig::MainRoad();
}

// googletest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

class BoardVariant : public Controls, public ::testing::WithParamInterface<Variant> {
protected:
    MachineConfig Machine() override { return GetParam().machine(); }
};

// Pages and inputs each come in one fixed order, and a part the board lacks shortens the list from
// its end. A count is therefore enough to say what each variant must offer.
TEST_P(BoardVariant, PagesAndInputsFollowTheBoard) {
    Ptr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(Query(filter_, IID_ISpecifyPropertyPages, pages.out()), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    // Fatal on a mismatch, because this count bounds the index into order below.
    ASSERT_EQ(ids.cElems, GetParam().pages);
    const GUID order[] = {CLSID_VideoSourcePage,       CLSID_VideoAttributesPage, CLSID_VideoOutputPage,
                          CLSID_CaptureAttributesPage, CLSID_TvTunerPage,         CLSID_AudioAttributesPage};
    for (ULONG i = 0; i < ids.cElems; ++i)
        EXPECT_TRUE(IsEqualGUID(ids.pElems[i], order[i])) << i;
    // The page array is allocated for the caller, who must free it.
    CoTaskMemFree(ids.pElems);

    Ptr<IInputChannel> inputs;
    ASSERT_EQ(Query(filter_, IID_IInputChannel, inputs.out()), S_OK);
    Ptr<IEnumInputChannels> e;
    ASSERT_EQ(inputs->EnumInputs(e.out()), S_OK);
    InputChannelInfo* records[10] = {};
    // A value no board reports, so a match below proves that Next wrote the count.
    ULONG fetched = 99;
    // Next answers S_OK even when it delivers fewer than the 10 asked for, where COM enumerators
    // usually answer S_FALSE. Callers have to look at fetched to know what they got.
    ASSERT_EQ(e->Next(10, records, &fetched), S_OK);
    ASSERT_EQ(fetched, GetParam().inputs);
    const char* names[] = {"Composite", "SVHS", "TV Tuner"};
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(records[i]->input, static_cast<LONG>(i));
        EXPECT_STREQ(records[i]->name, names[i]);
        // Each record is an allocation of its own and is freed one by one.
        CoTaskMemFree(records[i]);
    }
    // The end of the list is also S_OK, told only by a count of 0.
    EXPECT_EQ(e->Next(10, records, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);
    // After the rewind, single steps must start again at Composite and move on by one record per
    // call.
    EXPECT_EQ(e->Reset(), S_OK);
    for (const char* name : {"Composite", "SVHS"}) {
        InputChannelInfo* one = nullptr;
        ASSERT_EQ(e->Next(1, &one, &fetched), S_OK);
        ASSERT_EQ(fetched, 1u);
        EXPECT_STREQ(one->name, name);
        CoTaskMemFree(one);
    }
}

// The last argument makes the variant's name part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Boards, BoardVariant,
                         ::testing::Values(Variant{"WithoutTuner", WithoutTuner, 4, 2},
                                           Variant{"TunerWithoutAudio", TunerWithoutAudio, 5, 3},
                                           Variant{"TunerAndAudio", TunerAndAudio, 6, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

class NoTuner : public Controls {
protected:
    MachineConfig Machine() override { return WithoutTuner(); }
};

TEST_F(NoTuner, TheTunerInputIsRefusedWithoutACardCall) {
    Ptr<IInputChannel> inputs;
    ASSERT_EQ(Query(filter_, IID_IInputChannel, inputs.out()), S_OK);
    ASSERT_EQ(inputs->SetInput(1), S_OK);
    // Index 2 is the TV Tuner in the full list; this board's list ends at index 1. Input 1 was
    // chosen first so that a change would show in the read below.
    EXPECT_EQ(inputs->SetInput(2), E_FAIL);
    LONG input = -1;
    EXPECT_EQ(inputs->GetInput(&input), S_OK);
    EXPECT_EQ(input, 1) << "the input is left as it was";
}

TEST_F(Controls, StandardsTranslateBothWaysAndUnknownOnesReachNoCard) {
    Ptr<IProcAmp> amp;
    ASSERT_EQ(Query(filter_, IID_IProcAmp, amp.out()), S_OK);
    // Ends on 1, the value expected after the refusals below, and each step differs from the one
    // before it, so a stale read cannot pass.
    for (LONG standard : {2, 3, 1}) {
        EXPECT_EQ(amp->SetStandard(standard), S_OK) << standard;
        LONG read = 0;
        EXPECT_EQ(amp->GetStandard(&read), S_OK);
        EXPECT_EQ(read, standard);
    }
    // 0 and 4 lie just outside the accepted range of 1 to 3.
    EXPECT_EQ(amp->SetStandard(0), E_FAIL);
    EXPECT_EQ(amp->SetStandard(4), E_FAIL);
    LONG read = 0;
    EXPECT_EQ(amp->GetStandard(&read), S_OK);
    EXPECT_EQ(read, 1) << "a refused standard changes nothing";

    // The picture controls reach the card's attribute table; the field controls are not the filter's.
    EXPECT_EQ(amp->SetBrightness(40000), S_OK);
    EXPECT_EQ(amp->GetBrightness(&read), S_OK);
    // 40000 is above 32767, so a passage through a signed 16-bit value would show here.
    EXPECT_EQ(read, 40000);
    EXPECT_EQ(amp->GetFields(&read), E_NOTIMPL);
    EXPECT_EQ(amp->GetFieldsDefault(&read), E_NOTIMPL);
    EXPECT_EQ(amp->SetFields(1), E_NOTIMPL);
    EXPECT_EQ(amp->EnableDualFields(1), E_NOTIMPL);
}

TEST_F(Controls, AudioModesReadBackTranslatedAndValuesOutsideTheirRangeReachNoCard) {
    Ptr<IMSPAudio> msp;
    ASSERT_EQ(Query(filter_, IID_IMSPAudio, msp.out()), S_OK);
    EXPECT_EQ(msp->SetMode(5), E_INVALIDARG);
    EXPECT_EQ(msp->SetMode(-1), E_INVALIDARG);
    EXPECT_EQ(msp->SetAudioType(3), E_INVALIDARG);
    // Both results are kept before either is judged, because what is right depends on whether the
    // card answers with status 36.
    const HRESULT set = msp->SetMode(2);
    LONG mode = -1;
    const HRESULT get = msp->GetMode(&mode);
    if (set == vtfilters::CardStatusToHResult(36)) {
        // The card API has no audio processor part yet: its answer reaches the caller by the status rule.
        EXPECT_EQ(get, set);
    } else {
        EXPECT_EQ(set, S_OK);
        EXPECT_EQ(get, S_OK);
        EXPECT_EQ(mode, 4) << "a stored mode 2 reads back as 4";
    }
}

TEST_F(Controls, BandsAndAudioTypesTranslateBothWays) {
    Ptr<ITvTuner> tuner;
    ASSERT_EQ(Query(filter_, IID_ITvTuner, tuner.out()), S_OK);
    // The 1 before the 7 matters: it moves the band away from 2, so reading 2 after writing 7
    // shows a translation and not a leftover.
    const struct { LONG written, read; } bands[] = {{2, 2}, {1, 1}, {7, 2}, {1, 1}};
    for (const auto& b : bands) {
        EXPECT_EQ(tuner->SetBand(b.written), S_OK) << b.written;
        LONG band = 0;
        EXPECT_EQ(tuner->GetBand(&band), S_OK);
        EXPECT_EQ(band, b.read) << "band " << b.written << " is " << (b.read == 1 ? "antenna" : "cable");
    }
    // GetCountry is given no buffer length, so the caller has to provide enough room.
    char country[64] = {};
    EXPECT_EQ(tuner->GetCountry(country), S_OK);
    EXPECT_NE(country[0], 0);
    LONG exists = -1;
    // An unknown country is not an error: the call succeeds and the answer is the 0 in exists.
    EXPECT_EQ(tuner->TestSetCountry("No Such Country", &exists), S_OK);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(tuner->Reserved10(0), E_NOTIMPL);

    // Audio types 0 AM, 1 FM, 2 NICAM are the card's 1, 2, 4: what the sound standard allows reads back.
    Ptr<IMSPAudio> msp;
    ASSERT_EQ(Query(filter_, IID_IMSPAudio, msp.out()), S_OK);
    LONG mask = 0;
    ASSERT_EQ(msp->GetStandardTypes(&mask), S_OK);
    for (LONG type = 0; type <= 2; ++type) {
        // The mask has one bit per filter type, not per card value. A mask of 5 allows types 0 and
        // 2, and type 1 must then be refused with status 13, which is 0x8004020D.
        const bool allowed = (mask & (1 << type)) != 0;
        const HRESULT hr = msp->SetAudioType(type);
        EXPECT_EQ(hr, allowed ? S_OK : static_cast<HRESULT>(0x8004020Du)) << type << " mask " << mask;
        if (allowed) {
            LONG read = -1;
            EXPECT_EQ(msp->GetAudioType(&read), S_OK);
            EXPECT_EQ(read, type);
        }
    }
}

TEST_F(Controls, TheEncoderSwitchedOffWhenAlreadyOffSucceeds) {
    Ptr<IVideoOutput> out;
    ASSERT_EQ(Query(filter_, IID_IVideoOutput, out.out()), S_OK);
    LONG state = -1;
    EXPECT_EQ(out->GetEncoderState(&state), S_OK);
    EXPECT_EQ(state, 0);
    // The state was just read as 0, so this call changes nothing and must still succeed. The call
    // with 1 then shows that the switch does work.
    EXPECT_EQ(out->EnableEncoder(0), S_OK);
    EXPECT_EQ(out->EnableEncoder(1), S_OK);
    EXPECT_EQ(out->GetEncoderState(&state), S_OK);
    EXPECT_EQ(state, 1);
}

TEST_F(Controls, TheCapturePinNamesItsCategoryAndCountsNothingBeforeAFrame) {
    Ptr<IPin> capture(Pin(filter_, u"Capture"));
    ASSERT_NE(capture.p, nullptr);
    Ptr<IKsPropertySet> ks;
    ASSERT_EQ(Query(capture, IID_IKsPropertySet, ks.out()), S_OK);
    GUID category{};
    DWORD returned = 0;
    // One byte too few for a GUID: the call fails but still reports the 16 bytes needed, so a
    // caller can size its buffer from the answer.
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 15, &returned), E_UNEXPECTED);
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16, &returned), S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, nullptr, 0, &category, 16, &returned),
              E_PROP_ID_UNSUPPORTED);
    // A GUID that is no property set gives the set error, while an unknown property of a known set
    // gives the id error above.
    EXPECT_EQ(ks->Get(PIN_CATEGORY_CAPTURE, 0, nullptr, 0, &category, 16, &returned), E_PROP_SET_UNSUPPORTED);
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 16, nullptr), E_POINTER);
    DWORD support = 0;
    EXPECT_EQ(ks->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
    EXPECT_EQ(ks->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, 16), E_NOTIMPL);

    Ptr<IAMDroppedFrames> dropped;
    ASSERT_EQ(Query(capture, IID_IAMDroppedFrames, dropped.out()), S_OK);
    LONG n = -1;
    EXPECT_EQ(dropped->GetNumDropped(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dropped->GetNumNotDropped(&n), S_OK);
    EXPECT_EQ(n, 0);
    // With no frames there is nothing to divide by, and the average is reported as 0.
    EXPECT_EQ(dropped->GetAverageFrameSize(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dropped->GetNumDropped(nullptr), E_POINTER);

    // The quality stays in 0..1; a value outside leaves the last good one.
    Ptr<IAMVideoCompression> compression;
    ASSERT_EQ(Query(capture, IID_IAMVideoCompression, compression.out()), S_OK);
    double q = 0;
    EXPECT_EQ(compression->get_Quality(&q), S_OK);
    EXPECT_EQ(q, 0.5);
    EXPECT_EQ(compression->put_Quality(0.75), S_OK);
    // NaN compares false with everything, so a test for below 0 or above 1 would let it through;
    // it needs a check that covers it.
    for (double bad : {-0.1, 1.5, std::nan("")})
        EXPECT_EQ(compression->put_Quality(bad), E_INVALIDARG) << bad;
    EXPECT_EQ(compression->get_Quality(&q), S_OK);
    EXPECT_EQ(q, 0.75);
}

// Each search step reaches the callback the caller gave, on the card's search thread, with the caller's own
// 32-bit context whatever its value; a second caller's pair is kept apart from the first's.
struct SearchSteps {
    // Atomic because the callback writes on the card's thread while the test polls.
    std::atomic<int> calls{0};
    std::atomic<DWORD> context{0};
};
// Global because the callbacks are plain functions and the context, itself under test, is only 32
// bits wide and no place for a pointer.
SearchSteps g_first, g_second;

int StopFirst(DWORD context, DWORD, const char*, DWORD, LONG) {
    // Stored before the count goes up, so a waiter that sees the new count also sees its context.
    g_first.context.store(context);
    g_first.calls.fetch_add(1);
    return 0;
}

int StopSecond(DWORD context, DWORD, const char*, DWORD, LONG) {
    g_second.context.store(context);
    g_second.calls.fetch_add(1);
    return 0;
}

TEST_F(Controls, EachSearchStepReachesItsCallerWithTheCallersOwnContext) {
    g_first.calls = 0; // counted from this test on (a binary may run it twice)
    g_second.calls = 0;
    Ptr<ITvTuner> tuner;
    ASSERT_EQ(Query(filter_, IID_ITvTuner, tuner.out()), S_OK);
    LONG low = 0, high = 0;
    ASSERT_EQ(tuner->GetFrequencyRange(2, &low, &high), S_OK);
    ASSERT_LT(low, high);

    // Polls every 10 ms, 3000 times at most, which gives up after about 30 seconds.
    auto waitFor = [](const std::atomic<int>& calls, int count) {
        for (int i = 0; i < 3000 && calls.load() < count; ++i)
            Sleep(10);
        return calls.load() >= count;
    };
    // 0xFFFFFFF0 would show a sign extension and 0 a context mistaken for none. The second pair in
    // between shows whether callbacks get mixed up.
    const struct {
        TvChannelSearchCallback callback;
        SearchSteps* steps;
        DWORD context;
    } searches[] = {{&StopFirst, &g_first, 0xFFFFFFF0u}, {&StopSecond, &g_second, 7u}, {&StopFirst, &g_first, 0u}};
    for (const auto& s : searches) {
        // g_first serves two searches, so each wait counts from the value before its own search.
        const int before = s.steps->calls.load();
        ASSERT_EQ(tuner->SearchNextChannel(2, low, 6, s.callback, s.context), S_OK) << s.context;
        ASSERT_TRUE(waitFor(s.steps->calls, before + 1)) << s.context;
        EXPECT_EQ(s.steps->context.load(), s.context);
    }
    // Answering 0 ended each search after its first step.
    Sleep(1000);
    // Rows one and three make two calls. A search that ran on after its answer would have raised a
    // count during the pause.
    EXPECT_EQ(g_first.calls.load(), 2);
    EXPECT_EQ(g_second.calls.load(), 1);

    // The card refuses a search without a callback, and one from outside the band's range.
    EXPECT_EQ(tuner->SearchNextChannel(2, low, 6, nullptr, 1), static_cast<HRESULT>(0x8004020Du));
    EXPECT_EQ(tuner->SearchNextChannel(2, high + 1000000, 6, &StopFirst, 1), static_cast<HRESULT>(0x8004020Du));
}

TEST_F(Controls, PausedTheLiveSourceSaysItCannotCue) {
    // Starts with a wrong value, so that GetState has to write the real one.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(filter_->Pause(), S_OK);
    // A success code: it tells the graph not to wait for a first sample, which a live source does
    // not deliver while paused.
    EXPECT_EQ(filter_->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(filter_->Stop(), S_OK);
    Ptr<IEnumPins> pins;
    ASSERT_EQ(filter_->EnumPins(pins.out()), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist, so here the short answer is S_FALSE.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u) << "two pins, though only Out is registered";
    // Next hands out each pin with a reference that the caller must release.
    for (ULONG i = 0; i < fetched; ++i)
        got[i]->Release();
}

} // namespace
