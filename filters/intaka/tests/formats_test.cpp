// The types of the two pins: the block pin "Out" describes and whose token it accepts, the capture pin's default
// and the formats it takes or refuses through IAMStreamConfig.
#include "IntakaFixture.h"

#include "dshow/amvideo.h"
#include "dshow/axextend.h"
#include "win32/virtualmem.h"

namespace {

using namespace intakatest;
using telvio::sim::MachineConfig;

// Checks which media types the two pins describe, accept and refuse. The capture pin's tests set a
// type through config_ and read it back with Get(), which copies the fields out and frees the
// returned type. OutBlock does the same for pin "Out", whose block carries a link token instead of
// a picture header. WithoutMjpeg repeats the setup on a machine with feature bits cleared.
// TearDown lets go of the interface and the pin before the filter, and of all three before the
// base fixture ends.
class Formats : public CapturePinTest {
protected:
    void SetUp() override {
        CapturePinTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the query below would run on an unset pin.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Query(capture_, IID_IAMStreamConfig, config_.out()), S_OK);
    }
    void TearDown() override {
        config_.reset();
        capture_.reset();
        filter_.reset();
        IntakaTest::TearDown();
    }
    // The pin's current format: subtype's first 32 bits, width, height, frame time, image size.
    struct Current {
        DWORD fourcc;
        LONG width, height;
        LONGLONG frameTime;
        DWORD size;
        ULONG blockLength;
        DWORD biSize;
    };
    Current Get() {
        AM_MEDIA_TYPE* mt = nullptr;
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. A missing type
        // therefore gives an all-zero Current.
        EXPECT_EQ(config_->GetFormat(&mt), S_OK);
        if (mt == nullptr)
            return {};
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        // The values are copied because DeleteMediaType frees the block that vih points into.
        Current c{mt->subtype.Data1,          vih->bmiHeader.biWidth, vih->bmiHeader.biHeight, vih->AvgTimePerFrame,
                  vih->bmiHeader.biSizeImage, mt->cbFormat,           vih->bmiHeader.biSize};
        DeleteMediaType(mt);
        return c;
    }
    Ptr<IAMStreamConfig> config_;
};

// The block of pin "Out" as the card API reports the largest source of one field.
VeltraneVideoFormat OutBlock(IPin* out, AM_MEDIA_TYPE** kept = nullptr) {
    VeltraneVideoFormat block{};
    Ptr<IEnumMediaTypes> types;
    EXPECT_EQ(out->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(1, &mt, &fetched), S_OK);
    if (mt == nullptr)
        return block;
    EXPECT_TRUE(IsEqualGUID(mt->majortype, MEDIATYPE_VeltraneVideo));
    EXPECT_TRUE(IsEqualGUID(mt->subtype, MEDIASUBTYPE_VeltraneLive));
    EXPECT_TRUE(IsEqualGUID(mt->formattype, FORMAT_VeltraneVideo));
    EXPECT_FALSE(mt->bTemporalCompression);
    EXPECT_EQ(mt->lSampleSize, 0u);
    EXPECT_EQ(mt->cbFormat, sizeof(VeltraneVideoFormat));
    // Checked before the cast, so a block that is too short is never read past its end.
    if (mt->cbFormat >= sizeof block)
        block = *reinterpret_cast<VeltraneVideoFormat*>(mt->pbFormat);
    AM_MEDIA_TYPE* more = nullptr;
    EXPECT_EQ(types->Next(1, &more, &fetched), S_FALSE) << "one type only";
    // With kept, the type passes to the caller, who must delete it. On the early return above,
    // kept is left untouched.
    if (kept != nullptr)
        *kept = mt;
    else
        DeleteMediaType(mt);
    return block;
}

TEST_F(Formats, OutDescribesTheTwoFieldSourceOfEachStandard) {
    Ptr<IPin> out(Pin(filter_, u"Out"));
    ASSERT_NE(out.p, nullptr);
    Ptr<IProcAmp> amp;
    ASSERT_EQ(Query(filter_, IID_IProcAmp, amp.out()), S_OK);
    // Standard 1 comes again at the end to show that the description follows the standard back as
    // well.
    const struct {
        LONG standard;
        LONG width, height;
    } cases[] = {{1, 688, 470}, {2, 688, 554}, {1, 688, 470}};
    for (const auto& c : cases) {
        ASSERT_EQ(amp->SetStandard(c.standard), S_OK);
        // Enumerated anew after each change, so the block read is the one for the standard just
        // set.
        const VeltraneVideoFormat block = OutBlock(out);
        EXPECT_EQ(block.width, c.width) << c.standard;
        EXPECT_EQ(block.height, c.height) << c.standard;
        EXPECT_NE(block.deviceContext, 0u);
    }
}

TEST_F(Formats, OutTakesOnlyItsOwnToken) {
    Ptr<IPin> out(Pin(filter_, u"Out"));
    ASSERT_NE(out.p, nullptr);
    AM_MEDIA_TYPE* mt = nullptr;
    const VeltraneVideoFormat block = OutBlock(out, &mt);
    ASSERT_NE(mt, nullptr);
    VeltraneLinkToken* own = vtfilters::ResolveLinkToken(block.linkToken);
    ASSERT_NE(own, nullptr) << "the token resolves in this process";
    // The count reads 1 even with a type carrying the token still held and after the token was
    // resolved.
    EXPECT_EQ(own->refCount, 1);

    EXPECT_EQ(out->QueryAccept(mt), S_OK);
    // A live token made in this same process, so its refusal below shows that Out wants its own
    // token and not just one that exists.
    VeltraneLinkToken* foreign = vtfilters::CreateLinkToken();
    ASSERT_NE(foreign, nullptr);
    // A refusal is S_FALSE, which is a success code: a caller using SUCCEEDED() would take it for
    // a yes. The short block is one byte below the accepted 16.
    const struct {
        const char* what;
        ULONG length;
        DWORD token;
        const GUID* subtype;
        HRESULT accepted;
    } cases[] = {
        {"its own token", 16, block.linkToken, &MEDIASUBTYPE_VeltraneLive, S_OK},
        {"an empty block", 0, 0, &MEDIASUBTYPE_VeltraneLive, S_OK},
        {"a foreign token", 16, foreign->token, &MEDIASUBTYPE_VeltraneLive, S_FALSE},
        {"a short block", 15, block.linkToken, &MEDIASUBTYPE_VeltraneLive, S_FALSE},
        {"the decoder's subtype", 16, block.linkToken, &MEDIASUBTYPE_VeltraneMJPEG, S_FALSE},
    };
    for (const auto& c : cases) {
        VeltraneVideoFormat proposed = block;
        proposed.linkToken = c.token;
        // A shallow copy whose block is then pointed at the local proposed, so p must not be
        // passed to DeleteMediaType; only mt owns heap memory.
        AM_MEDIA_TYPE p = *mt;
        p.subtype = *c.subtype;
        p.cbFormat = c.length;
        p.pbFormat = c.length != 0 ? reinterpret_cast<BYTE*>(&proposed) : nullptr;
        EXPECT_EQ(out->QueryAccept(&p), c.accepted) << c.what;
    }
    vtfilters::ReleaseLinkToken(foreign);
    DeleteMediaType(mt);
}

TEST_F(Formats, TheDefaultIsHalfWidthMotionJpegAtNtscRate) {
    const Current c = Get();
    EXPECT_EQ(c.fourcc, FOURCC_dmb1);
    EXPECT_EQ(c.width, 352);
    EXPECT_EQ(c.height, 480);
    EXPECT_EQ(c.frameTime, 333667);
    // Motion JPEG is given three bytes per pixel: 352 * 480 * 3 = 506880.
    EXPECT_EQ(c.size, 506880u);
    EXPECT_EQ(c.blockLength, 88u);
}

TEST_F(Formats, BadFormatsAreRefusedAndTheCurrentOneStays) {
    // Most rows sit on either side of a limit: width 31 fails and 32 passes, 704 passes and 705
    // fails, height 23 fails and 24 passes. Frame times are in 100 ns units, so 333333 to 10000000
    // means 30 down to 1 frame per second.
    const struct {
        const char* what;
        DWORD fourcc;
        LONG width, height;
        LONGLONG frameTime;
        ULONG blockLength;
        HRESULT result;
    } cases[] = {
        {"width 31", FOURCC_YUY2, 31, 480, 333667, 88, E_INVALIDARG},
        {"width 705", FOURCC_YUY2, 705, 480, 333667, 88, E_INVALIDARG},
        {"width 720", FOURCC_YUY2, 720, 480, 333667, 88, E_INVALIDARG},
        {"height 23", FOURCC_YUY2, 352, 23, 333667, 88, E_INVALIDARG},
        {"height 705", FOURCC_YUY2, 352, 705, 333667, 88, E_INVALIDARG},
        {"frame time 333332", FOURCC_YUY2, 352, 480, 333332, 88, E_INVALIDARG},
        {"frame time 10000001", FOURCC_YUY2, 352, 480, 10000001, 88, E_INVALIDARG},
        {"a short block", FOURCC_YUY2, 352, 480, 333667, 87, E_INVALIDARG},
        {"another FourCC", 0x34363248, 352, 480, 333667, 88, E_INVALIDARG},
        {"frame time 333333", FOURCC_YUY2, 704, 480, 333333, 88, S_OK},
        {"frame time 10000000", FOURCC_YUY2, 32, 24, 10000000, 88, S_OK},
        {"RGB 5:6:5", SUBTYPE_RGB565_DATA1, 320, 240, 333667, 88, S_OK},
    };
    for (const auto& c : cases) {
        Format f(c.fourcc, c.width, c.height, c.frameTime);
        // Only the stated length changes; the block behind it keeps its full size.
        f.mt.cbFormat = c.blockLength;
        if (c.fourcc == SUBTYPE_RGB565_DATA1) {
            f.mt.subtype.Data4[7] ^= 0x5A; // only the first 32 bits count
            // Zero is BI_RGB, so here the subtype has to tell the format.
            f.vih.bmiHeader.biCompression = 0;
        }
        // Read anew for each row, because an accepted row changes what a later refusal must leave
        // in place.
        const Current before = Get();
        EXPECT_EQ(config_->SetFormat(&f.mt), c.result) << c.what;
        const Current after = Get();
        if (c.result == S_OK) {
            EXPECT_EQ(after.width, c.width) << c.what;
            // The accepted rows are all two bytes per pixel: 704 * 480 * 2 = 675840.
            EXPECT_EQ(after.size, static_cast<DWORD>(c.width * c.height * 2)) << c.what;
        } else {
            EXPECT_EQ(after.width, before.width) << c.what;
            EXPECT_EQ(after.fourcc, before.fourcc) << c.what;
        }
    }
    EXPECT_EQ(config_->SetFormat(nullptr), E_POINTER);
    int count = 0, size = 0;
    EXPECT_EQ(config_->GetNumberOfCapabilities(&count, &size), E_NOTIMPL);
}

TEST_F(Formats, TheExtendedFormCarriesTheCounterAddressAndIsKeptAs88Bytes) {
    struct Extended {
        VIDEOINFOHEADER vih;
        DWORD reserved;
        DWORD counter;
        BYTE tail[48];
    };
    // The counter follows the 88-byte header and one DWORD, so it ends at byte 96. That is why 95
    // is the longest length that must fail.
    static_assert(offsetof(Extended, counter) == 92);
    auto* counter = static_cast<DWORD*>(VirtualAlloc(nullptr, 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(counter, nullptr);
    Format f(FOURCC_YUY2, 352, 240, 0);
    Extended e{};
    e.vih = f.vih;
    e.vih.AvgTimePerFrame = 1508978;
    // biSize here holds the length of the whole block, 88 + 4 + 4 + 48 = 144. The pin must give
    // back the plain header's 40.
    e.vih.bmiHeader.biSize = 144;
    // The field has 32 bits, so the address has to lie below 4 GB to survive the cast.
    e.counter = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(counter));
    f.mt.pbFormat = reinterpret_cast<BYTE*>(&e);
    f.mt.cbFormat = 95;
    EXPECT_EQ(config_->SetFormat(&f.mt), E_INVALIDARG) << "too short to hold the counter address";
    f.mt.cbFormat = sizeof e;
    EXPECT_EQ(config_->SetFormat(&f.mt), S_OK);
    const Current c = Get();
    EXPECT_EQ(c.blockLength, 88u);
    EXPECT_EQ(c.biSize, 40u);
    EXPECT_EQ(c.width, 352);
    VirtualFree(counter, 0, MEM_RELEASE);
}

TEST_F(Formats, APictureHeightTheCardCannotCaptureFailsTheStart) {
    Format f(FOURCC_dmb1, 352, 300, 333667, 24);
    ASSERT_EQ(config_->SetFormat(&f.mt), S_OK) << "heights 24 to 704 pass the type check";
    CaptureGraph g;
    ASSERT_EQ(BuildCapture(filter_, u"C:\\capture300.avi", g), S_OK);
    // SetFormat checks only the range, so height 300 gets through it and the failure first appears
    // when the graph is started.
    EXPECT_EQ(g.control->Pause(), E_FAIL);
    // A failed Pause can leave some of the graph's filters already paused, so it is stopped before
    // its release.
    g.control->Stop();
    ReleaseGraph(g);
}

class WithoutMjpeg : public Formats {
protected:
    MachineConfig Machine() override {
        MachineConfig m = MachineConfig::MainRoad();
        // The bit is cleared in both feature words, and the rest of the machine stays the same as
        // the full board.
        m.display.featureWord0 &= ~0x10u;
        m.display.featureWord1 &= ~0x10u;
        return m;
    }
};

TEST_F(WithoutMjpeg, TheDefaultIsYuy2AndMotionJpegIsRefused) {
    const Current c = Get();
    EXPECT_EQ(c.fourcc, FOURCC_YUY2);
    // Two bytes per pixel at the same picture size: 352 * 480 * 2 = 337920.
    EXPECT_EQ(c.size, 337920u);
    Format f(FOURCC_dmb1, 352, 480, 333667, 24);
    // E_FAIL rather than E_INVALIDARG: the format is well formed, but this card cannot deliver it.
    EXPECT_EQ(config_->SetFormat(&f.mt), E_FAIL);
    EXPECT_EQ(Get().fourcc, FOURCC_YUY2);
}

} // namespace
