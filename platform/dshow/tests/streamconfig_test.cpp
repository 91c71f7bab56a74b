// The stream configuration of the system's capture pins (the video capture fixture and the audio capture
// filter): pointer checks, the range of capability indexes, the copies handed out and what a refused format
// leaves.
#include "DshowTest.h"

#include <cstring>
#include <functional>

using namespace dshowtest;

namespace {

class StreamConfig : public DshowTest {
protected:
    // The test's smart pointers are locals of its body and are gone by now, so an object still
    // counted here is a reference that leaked.
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        DshowTest::TearDown();
    }
};

// The lengths are compared before the bytes, so memcmp does not read past the shorter block.
// Sample size and the fixed-size and compression flags are left out of the comparison.
bool SameType(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
    return IsEqualGUID(a->majortype, b->majortype) && IsEqualGUID(a->subtype, b->subtype) &&
           IsEqualGUID(a->formattype, b->formattype) && a->cbFormat == b->cbFormat &&
           std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}

struct Case {
    const char* what;
    const CLSID* clsid;
    int capsSize;
    const GUID* capsGuid; // the first member of the capability structure
    // Both functions edit a format block in place. The first turns the current format into another
    // one the pin takes, the second spoils a single field of that accepted format.
    std::function<void(BYTE*)> accepted;
    std::function<void(BYTE*)> refused;
    HRESULT refusal;
};

TEST_F(StreamConfig, CapturePinsCheckPointersAndIndexesAndHandOutCopies) {
    const Case cases[] = {
        {"video capture", &CLSID_VideoCaptureFixture, sizeof(VIDEO_STREAM_CONFIG_CAPS), &FORMAT_VideoInfo,
         [](BYTE* f) {
             auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(f);
             vih->bmiHeader.biWidth = 320;
             vih->bmiHeader.biHeight = 240;
             // Two bytes a pixel make 153600 bytes, kept in step with the new width and height.
             vih->bmiHeader.biSizeImage = 320 * 240 * 2;
         },
         [](BYTE* f) { reinterpret_cast<VIDEOINFOHEADER*>(f)->bmiHeader.biWidth = 321; }, VFW_E_INVALIDMEDIATYPE},
        {"audio capture", &CLSID_AudioRecord, sizeof(AUDIO_STREAM_CONFIG_CAPS), &MEDIATYPE_Audio,
         [](BYTE* f) {
             auto* w = reinterpret_cast<WAVEFORMATEX*>(f);
             w->nChannels = 1;
             w->nBlockAlign = 2;
             // One channel with a 2-byte block at 44100 samples a second gives 88200. The sample
             // rate itself is not set here, so the numbers agree only if the pin's current format
             // already has that rate.
             w->nAvgBytesPerSec = 88200;
         },
         [](BYTE* f) { reinterpret_cast<WAVEFORMATEX*>(f)->wBitsPerSample = 12; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<IBaseFilter> filter;
        ASSERT_EQ(Create(*c.clsid, IID_IBaseFilter, filter.out()), S_OK);
        Ptr<IPin> pin(PinOf(filter, PINDIR_OUTPUT));
        ASSERT_NE(pin.p, nullptr);
        Ptr<IAMStreamConfig> config;
        ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.vout()), S_OK);

        // Starting at -1 means a call that succeeds without writing its results fails the checks
        // below.
        int count = -1, size = -1;
        EXPECT_EQ(config->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
        EXPECT_EQ(config->GetNumberOfCapabilities(&count, nullptr), E_POINTER);
        ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(size, c.capsSize);

        AM_MEDIA_TYPE* current = nullptr;
        EXPECT_EQ(config->GetFormat(nullptr), E_POINTER);
        ASSERT_EQ(config->GetFormat(&current), S_OK);

        // The buffer has to hold the larger of the two capability structures, the video one, which
        // takes all 128 bytes.
        BYTE caps[128];
        AM_MEDIA_TYPE* listed = nullptr;
        EXPECT_EQ(config->GetStreamCaps(0, nullptr, caps), E_POINTER);
        EXPECT_EQ(config->GetStreamCaps(0, &listed, nullptr), E_POINTER);
        // With one capability the only valid index is 0, and -1 and 1 are its neighbours on either
        // side. S_FALSE is a success code, so a caller testing with FAILED would go on, and the
        // null type is what tells it that nothing came back.
        for (int outside : {-1, count}) {
            std::memset(caps, 0xAB, sizeof caps);
            EXPECT_EQ(config->GetStreamCaps(outside, &listed, caps), S_FALSE) << outside;
            EXPECT_EQ(listed, nullptr);
            EXPECT_EQ(caps[0], 0xAB) << "nothing written for an index outside the list";
        }
        std::memset(caps, 0, sizeof caps);
        ASSERT_EQ(config->GetStreamCaps(0, &listed, caps), S_OK);
        // Both capability structures begin with a GUID, so one cast serves either pin.
        EXPECT_TRUE(IsEqualGUID(*reinterpret_cast<const GUID*>(caps), *c.capsGuid));
        ASSERT_NE(listed, nullptr);
        // The two pointers must differ because each is freed on its own; a shared block would be
        // deleted twice.
        EXPECT_NE(listed, current);
        EXPECT_TRUE(SameType(listed, current)) << "the capabilities come with the current format";
        DeleteMediaType(listed);

        // Every copy is the caller's: changing one changes nothing until it is set.
        c.accepted(current->pbFormat);
        // The local copy has been edited but not set, so the pin must still report its old format,
        // which now differs from the copy.
        AM_MEDIA_TYPE* again = nullptr;
        ASSERT_EQ(config->GetFormat(&again), S_OK);
        EXPECT_FALSE(SameType(again, current));
        DeleteMediaType(again);
        EXPECT_EQ(config->SetFormat(nullptr), E_POINTER);
        ASSERT_EQ(config->SetFormat(current), S_OK);
        ASSERT_EQ(config->GetFormat(&again), S_OK);
        EXPECT_TRUE(SameType(again, current));
        DeleteMediaType(again);

        // A refused format leaves the one set before.
        AM_MEDIA_TYPE* bad = CreateMediaType(current);
        // The copy starts from the format just accepted, so the one spoiled field is the only
        // reason for the refusal.
        c.refused(bad->pbFormat);
        EXPECT_EQ(config->SetFormat(bad), c.refusal);
        ASSERT_EQ(config->GetFormat(&again), S_OK);
        EXPECT_TRUE(SameType(again, current));
        DeleteMediaType(again);
        DeleteMediaType(bad);
        DeleteMediaType(current);
    }
}

} // namespace
