// The decoder between a source the test drives and the scaler, counted at the simulated codec: the parameter
// record it writes, how it paces late and early frames, what it never sends, how far it fills the driver's
// queue, and its answers to bad input.
#include "DecoderFixture.h"
#include "PushSource.h"

#include <future>
#include <thread>

namespace {

using namespace vtmjpgtest;

constexpr REFERENCE_TIME kFrame = 333333;

class Decoder : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        if (HasFatalFailure())
            return;
        // Before the decoder holds the codec: the clip may have to be recorded first.
        frames_ = ReadFrames(StationClip("station.avi"), 4);
    }
    void TearDown() override {
        ReleaseGraph();
        scaler_.reset();
        decoder_.reset();
        source_.reset();
        DecoderTest::TearDown();
    }
    // Source -> decoder (-> scaler when `withScaler`), the source offering `width` x `height` at `frameTime`.
    void Build(LONG width, LONG height, REFERENCE_TIME frameTime, bool withScaler, LONG buffers = 8,
               bool heap = false) {
        ASSERT_EQ(NewGraph(), S_OK);
        push_ = new CPushSource();
        source_.p = push_;
        source_->AddRef();
        push_->Out().SetType(width, height, frameTime, buffers, 256 * 1024);
        if (heap)
            push_->Out().UseHeapMemory();
        ASSERT_EQ(
            CoCreateInstance(CLSID_MJPEGDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder_.vout()),
            S_OK);
        ASSERT_EQ(graph_->AddFilter(source_, u"Push source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(decoder_, u"Veltrane MJPEG Video Decoder"), S_OK);
        Ptr<IPin> out(Pin(source_, u"Out")), in(Pin(decoder_, u"In"));
        ASSERT_EQ(graph_->ConnectDirect(out, in, nullptr), S_OK);
        context_ = DecoderContext(decoder_);
        ASSERT_NE(context_, 0u);
        if (!withScaler)
            return;
        ASSERT_EQ(CoCreateInstance(CLSID_ScalerFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, scaler_.vout()),
                  S_OK);
        ASSERT_EQ(graph_->AddFilter(scaler_, u"Veltrane Scaler"), S_OK);
        Ptr<IPin> dout(Pin(decoder_, u"Out")), sin(Pin(scaler_, u"In"));
        ASSERT_EQ(graph_->ConnectDirect(dout, sin, nullptr), S_OK);
    }
    // Frames of the station in the card's field format.
    const std::vector<BYTE>& Frame() {
        EXPECT_FALSE(frames_.empty());
        static const std::vector<BYTE> none;
        return frames_.empty() ? none : frames_[0];
    }
    ULONG Queued() { return Statistics(context_).QueueRequests; }
    // Running, with one frame given while paused (Run needs one within its wait).
    void RunWithOneFrame() {
        const std::vector<BYTE>& frame = Frame();
        ASSERT_EQ(control_->Pause(), S_OK);
        ASSERT_EQ(push_->Out().Push(frame, 0, 0), S_OK);
        ASSERT_EQ(control_->Run(), S_OK);
    }

    CPushSource* push_ = nullptr;
    Ptr<IBaseFilter> source_, decoder_, scaler_;
    DWORD context_ = 0;
    std::vector<std::vector<BYTE>> frames_;
};

struct ParamsCase {
    const char* name;
    LONG width, height;
    REFERENCE_TIME frameTime;
    ULONG fiftyHertz, rate, fieldsPerFrame, fieldLines;
    LONG outputHeight;
};

class DecoderParams : public Decoder, public ::testing::WithParamInterface<ParamsCase> {};

TEST_P(DecoderParams, TheCodecGetsThePlaybackRecordOfTheInput) {
    const ParamsCase& c = GetParam();
    Build(c.width, c.height, c.frameTime, false);
    const MJPEG_PARAMS p = Params(context_);
    EXPECT_EQ(p.Mode, 1u);
    EXPECT_EQ(p.Width, static_cast<ULONG>(c.width));
    EXPECT_EQ(p.Height, static_cast<ULONG>(c.height));
    EXPECT_EQ(p.FiftyHertz, c.fiftyHertz);
    EXPECT_EQ(p.FramesPerSecond, c.rate);
    EXPECT_EQ(p.FieldsPerFrame, c.fieldsPerFrame);
    EXPECT_EQ(p.SourceLines, c.fieldLines);
    EXPECT_EQ(p.DestinationWidth, 704u);
    EXPECT_EQ(p.TwoFieldBuffers, c.fieldsPerFrame == 2 ? 1u : 0u);
    // The output offers the card's link at the picture's standard.
    Ptr<IPin> out(Pin(decoder_, u"Out"));
    Ptr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG n = 0;
    ASSERT_EQ(types->Next(1, &mt, &n), S_OK);
    ASSERT_EQ(mt->cbFormat, sizeof(VeltraneVideoFormat));
    const auto* f = reinterpret_cast<const VeltraneVideoFormat*>(mt->pbFormat);
    EXPECT_EQ(f->width, 704);
    EXPECT_EQ(f->height, c.outputHeight);
    EXPECT_EQ(f->deviceContext, context_);
    EXPECT_TRUE(IsEqualGUID(mt->subtype, MEDIASUBTYPE_VeltraneMJPEG));
    DeleteMediaType(mt);
    EXPECT_EQ(types->Next(1, &mt, &n), S_FALSE) << "one type only";
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecoderParams,
                         ::testing::Values(ParamsCase{"Pal720x576", 720, 576, 0, 1, 25, 2, 288, 576},
                                           ParamsCase{"Ntsc352x240", 352, 240, 0, 0, 30, 1, 240, 480},
                                           ParamsCase{"Ntsc704x480At2997", 704, 480, 333667, 0, 30, 2, 240, 480},
                                           ParamsCase{"Pal352x288At25", 352, 288, 400000, 1, 25, 1, 288, 576}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decoder, FifteenOfSixteenLateFramesAreDroppedAndEachIsReportedUpstream) {
    Build(704, 480, kFrame, true);
    RunWithOneFrame();
    const ULONG before = Queued();
    // Frames without duration add nothing to the queue's latency, so "late" is exactly against stream time.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(push_->Out().Push(Frame(), -100 * kFrame, -100 * kFrame), S_OK);
    EXPECT_EQ(Queued() - before, 1u) << "the sixteenth late frame in a row is shown";
    EXPECT_EQ(push_->Out().famine.load(), 16);
    // The count starts again after the frame that went through.
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(push_->Out().Push(Frame(), -100 * kFrame, -100 * kFrame), S_OK);
    EXPECT_EQ(Queued() - before, 1u);
}

TEST_F(Decoder, AnEarlyFrameIsQueuedAgainForEachFrameTimeBeyondTwo) {
    Build(704, 480, kFrame, true);
    RunWithOneFrame();
    struct Case {
        REFERENCE_TIME early;
        ULONG queued;
    } cases[] = {{1000000, 2}, {2000000, 5}, {500000, 1}, {0, 1}};
    for (const Case& c : cases) {
        const ULONG before = Queued();
        const REFERENCE_TIME now = push_->Now();
        ASSERT_GE(now, 0);
        ASSERT_EQ(push_->Out().Push(Frame(), now + c.early, now + c.early + kFrame), S_OK);
        EXPECT_EQ(Queued() - before, c.queued) << c.early / 10000 << " ms early";
        // The padded frames are in the queue's latency now: let the card take them before the next case.
        ASSERT_EQ(control_->Pause(), S_OK);
        ASSERT_EQ(control_->Stop(), S_OK);
        RunWithOneFrame();
    }
}

TEST_F(Decoder, EmptyAndPrerollSamplesNeverReachTheCodec) {
    Build(704, 480, kFrame, true);
    ASSERT_EQ(control_->Pause(), S_OK);
    const ULONG before = Queued();
    EXPECT_EQ(push_->Out().Push({}, 0, kFrame), S_OK);
    EXPECT_EQ(push_->Out().Push(Frame(), 0, kFrame, true, true), S_OK);
    EXPECT_EQ(Queued(), before);
    EXPECT_EQ(push_->Out().Push(Frame(), 0, kFrame), S_OK);
    EXPECT_EQ(Queued(), before + 1);
}

TEST_F(Decoder, AtMostFiftyFiveFramesAreAtTheCodecAndTheSourceWaitsForRoom) {
    Build(704, 480, kFrame, true, 70);
    const std::vector<BYTE> frame = Frame();
    // The second time the frames go in the requests the first stop finished: they wait for the codec as new ones.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new requests" : "requests used again");
        ASSERT_EQ(control_->Pause(), S_OK);
        const ULONG before = Queued();
        std::atomic<int> delivered{0};
        std::thread pusher([&] {
            for (int i = 0; i < 60; ++i) {
                if (push_->Out().Push(frame, i * kFrame, (i + 1) * kFrame) != S_OK)
                    break;
                ++delivered;
            }
        });
        // Paused, the codec holds every frame: the source blocks at the limit.
        for (int i = 0; i < 1000 && delivered.load() < 55; ++i)
            Sleep(10);
        Sleep(500);
        EXPECT_EQ(delivered.load(), 55);
        EXPECT_EQ(Queued() - before, 55u);
        // Stopping flushes the codec, which lets the source go on (the join returns) until the stop refuses it.
        EXPECT_EQ(control_->Stop(), S_OK);
        pusher.join();
    }
}

TEST_F(Decoder, ASampleTheCardCannotAddressIsRefusedWhole) {
    Build(704, 480, kFrame, true, 4, true);
    ASSERT_EQ(control_->Pause(), S_OK);
    const ULONG before = Queued();
    IMediaSample* probe = nullptr;
    BYTE* where = nullptr;
    ASSERT_EQ(push_->Out().GetDeliveryBuffer(&probe, nullptr, nullptr, 0), S_OK);
    probe->GetPointer(&where);
    probe->Release();
    if (reinterpret_cast<ULONG_PTR>(where) <= 0xFFFFFFFFu)
        GTEST_SKIP() << "the heap lies below 4 GiB here";
    EXPECT_EQ(push_->Out().Push(Frame(), 0, kFrame), E_FAIL);
    EXPECT_EQ(Queued(), before) << "nothing of it reaches the codec";
}

TEST_F(Decoder, RunFailsWhenNoFrameCameWithinASecond) {
    Build(704, 480, kFrame, true);
    ASSERT_EQ(control_->Pause(), S_OK);
    const DWORD start = GetTickCount();
    EXPECT_EQ(control_->Run(), E_FAIL);
    const DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(waited, 1500u);
}

TEST_F(Decoder, FramesNotInTheCardsFieldFormatCompleteAtOnce) {
    Build(704, 480, kFrame, true);
    ASSERT_EQ(control_->Pause(), S_OK);
    const ULONG before = Queued();
    std::vector<BYTE> noise(20000, 0x5A);
    // Cut inside the first field, whose length the frame's header gives: half the frame may hold a whole
    // first field (the fields' sizes follow the recorded picture), and one whole field is a frame to the card.
    const std::vector<BYTE>& whole = Frame();
    ASSERT_GT(whole.size(), 20u);
    const size_t soi = (whole[0] == 0xFF && whole[1] == 0xD8) ? 0 : 2;
    const size_t field = (size_t{whole[soi + 12]} << 24) | (size_t{whole[soi + 13]} << 16) |
                         (size_t{whole[soi + 14]} << 8) | size_t{whole[soi + 15]};
    ASSERT_GT(field, 20u);
    ASSERT_LE(soi + field, whole.size());
    std::vector<BYTE> cut(whole.begin(), whole.begin() + static_cast<long>(soi + field / 2));
    EXPECT_EQ(push_->Out().Push(noise, 0, kFrame), S_OK);
    EXPECT_EQ(push_->Out().Push(cut, kFrame, 2 * kFrame), S_OK);
    EXPECT_EQ(Queued(), before);
    // End of stream waits for the queue to drain: paused, only frames the codec refused drain.
    auto end = std::async(std::launch::async, [&] { return push_->Out().DeliverEndOfStream(); });
    EXPECT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    end.wait();
}

TEST_F(Decoder, UnacceptableTypesAndNullOutPointers) {
    Build(704, 480, kFrame, true);
    Ptr<IPin> in(Pin(decoder_, u"In")), out(Pin(decoder_, u"Out"));
    ASSERT_NE(in.p, nullptr);
    ASSERT_NE(out.p, nullptr);
    EXPECT_EQ(decoder_->GetState(0, nullptr), E_POINTER);
    EXPECT_EQ(decoder_->EnumPins(nullptr), E_POINTER);
    EXPECT_EQ(decoder_->FindPin(u"In", nullptr), E_POINTER);
    EXPECT_EQ(decoder_->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(decoder_->QueryFilterInfo(nullptr), E_POINTER);
    EXPECT_EQ(in->QueryId(nullptr), E_POINTER);
    EXPECT_EQ(in->ConnectionMediaType(nullptr), E_POINTER);
    EXPECT_EQ(out->EnumMediaTypes(nullptr), E_POINTER);
    Ptr<IMemInputPin> memory;
    ASSERT_EQ(Query(in, IID_IMemInputPin, memory.out()), S_OK);
    EXPECT_EQ(memory->ReceiveCanBlock(), S_OK);
    EXPECT_EQ(memory->Receive(nullptr), E_POINTER);
    WCHAR* id = nullptr;
    ASSERT_EQ(in->QueryId(&id), S_OK);
    EXPECT_EQ(Narrow(id), "In");
    CoTaskMemFree(id);

    // Types the input refuses: not "dmb1", no format block, not a video-info block.
    struct TypeCase {
        const char* name;
        DWORD fourcc;
        bool block;
        GUID format;
    } cases[] = {{"MJPG", 0x47504A4D, true, FORMAT_VideoInfo},
                 {"NoBlock", FOURCC_dmb1, false, FORMAT_VideoInfo},
                 {"WaveFormat", FOURCC_dmb1, true, FORMAT_WaveFormatEx}};
    for (const TypeCase& c : cases) {
        Format f(c.fourcc, 704, 480, kFrame, 24);
        f.mt.formattype = c.format;
        if (!c.block) {
            f.mt.cbFormat = 0;
            f.mt.pbFormat = nullptr;
        }
        EXPECT_NE(in->QueryAccept(&f.mt), S_OK) << c.name;
    }
    // The output takes only its own link: another owner's token or another width fails.
    AM_MEDIA_TYPE* offered = nullptr;
    Ptr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.out()), S_OK);
    ULONG n = 0;
    ASSERT_EQ(types->Next(1, &offered, &n), S_OK);
    EXPECT_EQ(out->QueryAccept(offered), S_OK);
    auto* f = reinterpret_cast<VeltraneVideoFormat*>(offered->pbFormat);
    f->linkToken ^= 0x55;
    EXPECT_NE(out->QueryAccept(offered), S_OK);
    f->linkToken ^= 0x55;
    f->width = 720;
    EXPECT_NE(out->QueryAccept(offered), S_OK);
    DeleteMediaType(offered);
}

} // namespace
