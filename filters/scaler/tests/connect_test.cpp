// The scaler's two connections: what its input takes of the private link and its token, what its output
// offers and takes of the renderer's overlay type, and one scaler per source at a time.
#include "ScalerFixture.h"

#include "dshow/evcode.h"

#include <vector>

namespace {

using namespace scalertest;

class ScalerConnect : public ScalerTest {
protected:
    // The type pin "Out" offers, its block carrying the source's own token.
    CMediaType OutType() {
        Ptr<IPin> out(Pin(source_, u"Out"));
        Ptr<IEnumMediaTypes> types;
        EXPECT_EQ(out->EnumMediaTypes(types.out()), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        EXPECT_EQ(types->Next(1, &mt, &fetched), S_OK);
        CMediaType type(*mt);
        // CMediaType has made its own copy of the format block, so the enumerator's structure is
        // freed here and the copy returned.
        DeleteMediaType(mt);
        return type;
    }
    // Calls the scaler's input pin directly, so the result is that pin's own answer, without the
    // graph or the source pin's Connect taking part. Only the input side is connected afterwards.
    HRESULT Offer(IBaseFilter* scaler, const CMediaType& type) {
        Ptr<IPin> out(Pin(source_, u"Out")), in(Pin(scaler, u"In"));
        return in->ReceiveConnection(out, &type);
    }
};

TEST_F(ScalerConnect, TheInputTakesOnlyALiveUnclaimedLinkToken) {
    const CMediaType good = OutType();
    ASSERT_EQ(good.FormatLength(), sizeof(VeltraneVideoFormat));
    const VeltraneVideoFormat block = *reinterpret_cast<const VeltraneVideoFormat*>(good.Format());
    EXPECT_EQ(block.width, 688);
    EXPECT_EQ(block.height, 470);

    struct Case {
        const char* what;
        // A value of -1 matches none of the branches below and offers the type unchanged. In the
        // expected results, E_INVALIDARG stands for a type refused for its form, E_FAIL for one
        // whose token cannot be claimed.
        int change; // 0 major type, 1 format type, 2 block bytes, 3 token value
        LONG value;
        HRESULT expected;
    } cases[] = {
        {"another major type", 0, 0, E_INVALIDARG},
        {"another format type", 1, 0, E_INVALIDARG},
        {"a block of 15 bytes", 2, 15, E_INVALIDARG},
        {"a block of 1 byte", 2, 1, E_INVALIDARG},
        {"an empty block: no token to claim", 2, 0, E_FAIL},
        {"a value that never was a token", 3, 0x5A5A5A5A, E_FAIL},
        {"no token", 3, 0, E_FAIL},
        {"the source's own token", -1, 0, S_OK},
    };
    for (const Case& c : cases) {
        CMediaType type(good);
        if (c.change == 0)
            type.SetType(&MEDIATYPE_Video);
        if (c.change == 1)
            type.SetFormatType(&FORMAT_VideoInfo);
        if (c.change == 2)
            type.SetFormat(reinterpret_cast<BYTE*>(const_cast<VeltraneVideoFormat*>(&block)), c.value);
        if (c.change == 3) {
            // Works on a copy, so the real token in `block` stays intact for the other cases.
            VeltraneVideoFormat forged = block;
            forged.linkToken = static_cast<DWORD>(c.value);
            type.SetFormat(reinterpret_cast<BYTE*>(&forged), sizeof forged);
        }
        EXPECT_EQ(Offer(scaler_, type), c.expected) << c.what;
        Ptr<IPin> in(Pin(scaler_, u"In"));
        // Lets go of the claim after an accepted offer. Without this the offer after the loop,
        // which carries the same token, would find it claimed. After a refused offer there is
        // nothing to undo, so the result is not checked.
        in->Disconnect();
    }
    // A subtype of the private type other than the live one is taken too.
    CMediaType other(good);
    other.SetSubtype(&MEDIASUBTYPE_VeltraneMJPEG);
    EXPECT_EQ(Offer(scaler_, other), S_OK);
}

TEST_F(ScalerConnect, OneScalerPerSourceUntilTheFirstLetsGo) {
    ASSERT_EQ(ConnectSource(scaler_), S_OK);
    Ptr<IBaseFilter> second;
    ASSERT_EQ(CreateScaler(second.out()), S_OK);
    ASSERT_EQ(graph_->AddFilter(second, u"Second scaler"), S_OK);
    // Offered straight to the input pin to see the scaler's own refusal while the first scaler
    // holds the source's token.
    EXPECT_EQ(Offer(second, OutType()), E_FAIL) << "the token is claimed";
    Ptr<IStillImage> still;
    ASSERT_EQ(Query(second, IID_IStillImage, still.out()), S_OK);
    LONG l, t, r, b;
    EXPECT_EQ(still->GetSourceCropping(&l, &t, &r, &b), E_FAIL) << "not connected";

    // A later type check on the first scaler leaves another token in its record; letting go still frees
    // the one it claimed.
    Ptr<IPin> in(Pin(scaler_, u"In")), out(Pin(source_, u"Out"));
    CMediaType forged = OutType();
    reinterpret_cast<VeltraneVideoFormat*>(forged.Format())->linkToken = 0x5A5A5A5A;
    // The type check passes although no source has this token: it does not look the token up,
    // while a connection with the same value fails with E_FAIL in the test above.
    EXPECT_EQ(in->QueryAccept(&forged), S_OK);
    // The graph's Disconnect breaks one end only, so both pins need a call; the source pin could
    // not connect to the second scaler while it still counted as connected.
    ASSERT_EQ(graph_->Disconnect(in), S_OK);
    ASSERT_EQ(graph_->Disconnect(out), S_OK);
    Ptr<IPin> in2(Pin(second, u"In"));
    EXPECT_EQ(graph_->ConnectDirect(out, in2, nullptr), S_OK);
    // The same interface pointer answered E_FAIL before, so the answer follows the connection as
    // it is now.
    EXPECT_EQ(still->GetSourceCropping(&l, &t, &r, &b), S_OK);
    graph_->Disconnect(in2);
    graph_->Disconnect(out);
    graph_->RemoveFilter(second);
}

TEST_F(ScalerConnect, TheOutputOffersOneOverlayTypeOfTheSourceSize) {
    ASSERT_EQ(ConnectSource(scaler_), S_OK);
    Ptr<IPin> out(Pin(scaler_, u"Out"));
    Ptr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(1, &mt, &fetched), S_OK);
    CMediaType offered(*mt);
    DeleteMediaType(mt);
    EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE) << "the second position has no more items";
    EXPECT_TRUE(IsEqualGUID(*offered.Subtype(), MEDIASUBTYPE_Overlay));
    ASSERT_EQ(offered.FormatLength(), sizeof(VIDEOINFO));
    // 48 bytes of rectangles, rates and frame time, 40 of bitmap header and 1036 of colour masks
    // and palette make 1124, rounded up to 1128 for the 8-byte alignment of the frame time.
    ASSERT_EQ(sizeof(VIDEOINFO), 1128u);
    const auto* vi = reinterpret_cast<const VIDEOINFO*>(offered.Format());
    EXPECT_EQ(vi->bmiHeader.biSize, 40u);
    EXPECT_EQ(vi->bmiHeader.biWidth, 688);
    EXPECT_EQ(vi->bmiHeader.biHeight, 470);
    EXPECT_EQ(vi->bmiHeader.biBitCount, 0);
    EXPECT_EQ(vi->bmiHeader.biPlanes, 1);

    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer_.vout()),
              S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer_, u"Video Renderer"), S_OK);
    Ptr<IPin> rin(Pin(renderer_, u"In"));
    // The accepted case has to stay last: once the pins are connected, a further Connect would
    // fail for that reason alone, and the overlay query after the loop uses the connected pin.
    struct Case {
        const char* what;
        ULONG bytes;
        LONG width;
        HRESULT expected;
    } cases[] = {
        {"a block of 1127 bytes", 1127, 688, E_INVALIDARG},
        {"another width", 1128, 100, E_FAIL},
        {"the offered type", 1128, 688, S_OK},
    };
    for (const Case& c : cases) {
        // A fresh copy each round, so a changed width does not reach the next case. The 1127-byte
        // case keeps the width of 688 and so differs in its length only.
        std::vector<BYTE> block(offered.Format(), offered.Format() + offered.FormatLength());
        reinterpret_cast<VIDEOINFO*>(block.data())->bmiHeader.biWidth = c.width;
        CMediaType type(offered);
        type.SetFormat(block.data(), c.bytes);
        EXPECT_EQ(out->Connect(rin, &type), c.expected) << c.what;
    }
    Ptr<IOverlay> overlay;
    EXPECT_EQ(Query(rin, IID_IOverlay, overlay.out()), S_OK);
}

} // namespace

namespace {

using namespace scalertest;

class ScalerStream : public ScalerTest {};

TEST_F(ScalerStream, AnEndOfStreamCompletesTheGraphThoughNoSampleCame) {
    // 688 x 235 is the source width and half of its 470 lines, one field shown 1:1.
    BuildDisplay(RECT{100, 100, 788, 335});
    // Pause may answer S_FALSE while the change of state is still under way, which counts as
    // success here.
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    ASSERT_TRUE(SUCCEEDED(control_->Pause())) << "a second pause changes nothing";
    ASSERT_EQ(control_->Run(), S_OK);
    Ptr<IMediaEvent> events;
    ASSERT_EQ(Query(graph_, IID_IMediaEvent, events.out()), S_OK);
    LONG code = 0;
    // A timeout of 0 only polls; E_ABORT shows the graph had not completed by itself, so the
    // completion below comes from the EndOfStream call.
    EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
    Ptr<IPin> in(Pin(scaler_, u"In"));
    // The test plays the upstream filter here. The scaler has to pass the end of stream on, since
    // the graph reports EC_COMPLETE only after its renderer has signalled it.
    EXPECT_EQ(in->EndOfStream(), S_OK);
    EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);

    // Samples are never taken on the link.
    Ptr<IMemInputPin> memory;
    ASSERT_EQ(Query(in, IID_IMemInputPin, memory.out()), S_OK);
    Ptr<IMemAllocator> allocator;
    ASSERT_EQ(memory->GetAllocator(allocator.out()), S_OK);
    Ptr<IMediaSample> sample;
    // GetBuffer can fail, for instance on an allocator that is not committed; there is then no
    // sample to offer and the check is left out.
    if (SUCCEEDED(allocator->GetBuffer(sample.out(), nullptr, nullptr, 0))) {
        EXPECT_EQ(memory->Receive(sample), E_UNEXPECTED);
    }
}

} // namespace
