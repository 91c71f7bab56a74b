// Hardware MJPEG playback as the scaler shows it: fields recorded from the camera through the MJPEG driver are
// played back through the card API in board configuration 5, and the overlay in the renderer's window shows
// the played frames, moving on, in place of the live picture; at stop the input's picture comes back.
#include "ScalerFixture.h"

#include "cardapi/vtapi.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "vtfilters/LinkType.h"

#include <memory>
#include <vector>

namespace {

using namespace scalertest;

using CommandFn = decltype(&MJPGCommand);
using ConfigFn = decltype(&VTSetBoardConfig);

// A buffer of the low arena with its descriptor and overlapped record, as a decoder keeps them.
struct Frame {
    explicit Frame(ULONG size) : size(size) {
        memory = static_cast<BYTE*>(VirtualAlloc(nullptr, size + 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        d = static_cast<MJPEG_BUFFER_DESCRIPTOR*>(
            VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        std::memset(d, 0, sizeof *d);
        d->Size = 148;
        d->One = 1;
        d->Inner = 124;
        d->Buffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(memory));
        d->BufferSize = size;
        d->BufferAgain = d->Buffer;
        std::memset(&o, 0, sizeof o);
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Frame() {
        CloseHandle(o.hEvent);
        VirtualFree(d, 0, MEM_RELEASE);
        VirtualFree(memory, 0, MEM_RELEASE);
    }
    bool Done() const { return WaitForSingleObject(o.hEvent, 0) == WAIT_OBJECT_0; }

    ULONG size;
    BYTE* memory = nullptr;
    MJPEG_BUFFER_DESCRIPTOR* d = nullptr;
    OVERLAPPED o;
};

class ScalerPlayback : public ScalerTest {
protected:
    void SetUp() override {
        ScalerTest::SetUp();
        if (HasFatalFailure())
            return;
        api_ = LoadLibraryA("VTAPI.dll");
        ASSERT_NE(api_, nullptr);
        command_ = reinterpret_cast<CommandFn>(reinterpret_cast<void*>(GetProcAddress(api_, "MJPGCommand")));
        config_ = reinterpret_cast<ConfigFn>(reinterpret_cast<void*>(GetProcAddress(api_, "VTSetBoardConfig")));
        ASSERT_NE(command_, nullptr);
        ASSERT_NE(config_, nullptr);
        params_ = static_cast<MJPEG_PARAMS*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        word_ = reinterpret_cast<ULONG*>(reinterpret_cast<BYTE*>(params_) + 2048);
    }
    void TearDown() override {
        if (context_ != 0)
            command_(context_, MJPEG_STOP, nullptr, 0, nullptr, 0, nullptr);
        recorded_.clear();
        played_.clear();
        if (params_)
            VirtualFree(params_, 0, MEM_RELEASE);
        ScalerTest::TearDown();
        if (api_)
            FreeLibrary(api_);
    }
    // The device context the source offers the scaler on the private link.
    DWORD LinkContext() {
        Ptr<IPin> in(Pin(scaler_, u"In"));
        AM_MEDIA_TYPE mt{};
        EXPECT_EQ(in->ConnectionMediaType(&mt), S_OK);
        DWORD context = 0;
        if (mt.pbFormat != nullptr && mt.cbFormat >= sizeof(VeltraneVideoFormat))
            context = reinterpret_cast<VeltraneVideoFormat*>(mt.pbFormat)->deviceContext;
        FreeMediaType(mt);
        return context;
    }
    LONG Command(DWORD code, void* data = nullptr, DWORD length = 0) {
        return command_(context_, code, data, length, nullptr, 0, nullptr);
    }
    LONG Value(DWORD code, ULONG value) {
        *word_ = value;
        return Command(code, word_, 4);
    }
    // The two-field 704x480 stream at 30 frames a second: recorded (mode 0) or played (mode 1).
    void Prepare(ULONG mode) {
        ASSERT_EQ(Command(MJPEG_GET_PARAMS, params_, sizeof *params_), MJPG_OK);
        params_->Width = 704;
        params_->Height = 480;
        params_->Planes = 1;
        params_->BitsPerPixel = 32;
        params_->Mode = mode;
        params_->FiftyHertz = 0;
        params_->FramesPerSecond = 30;
        params_->FieldsPerFrame = 2;
        params_->TwoFieldBuffers = 1;
        params_->SourceWidth = 704;
        params_->SourceLines = 240;
        params_->DestinationWidth = 704;
        params_->DestinationLines = 240;
        params_->SingleFieldHandling = 1;
        ASSERT_EQ(Command(MJPEG_SET_PARAMS, params_, sizeof *params_), MJPG_OK);
        ASSERT_EQ(Command(MJPEG_INIT_CODEC), MJPG_OK);
        ASSERT_EQ(Command(MJPEG_PREPARE), MJPG_OK);
    }
    void Queue(Frame& f) {
        ASSERT_EQ(command_(context_, MJPEG_QUEUE_BUFFER, f.d, sizeof *f.d, f.memory, f.size, &f.o), MJPG_PENDING);
    }
    // The frame counter the renderer's window shows now.
    unsigned long Shown(const char* name) {
        const std::string path = HostPath(name);
        EXPECT_TRUE(screen::SaveScreenshot(path));
        auto shot = screen::LoadPng(path);
        if (!shot)
            return 0;
        const std::string line = FrameLineOn(*shot, field_);
        EXPECT_FALSE(line.empty()) << path;
        return FrameNumber(line);
    }

    HMODULE api_ = nullptr;
    CommandFn command_ = nullptr;
    ConfigFn config_ = nullptr;
    DWORD context_ = 0;
    MJPEG_PARAMS* params_ = nullptr;
    ULONG* word_ = nullptr;
    std::vector<std::unique_ptr<Frame>> recorded_, played_;
    // The whole field sits 16 pixels left of and 4 lines above the part the window shows 1:1.
    RECT field_{100 - 16, 100 - 4, 788, 100 + 239};
};

TEST_F(ScalerPlayback, PlayedFramesShowInTheOverlayInPlaceOfTheLivePicture) {
    BuildDisplay(RECT{100, 100, 788, 335});
    ASSERT_EQ(control_->Run(), S_OK);
    Show(300);
    context_ = LinkContext();
    ASSERT_NE(context_, 0u);
    const unsigned long before = Shown("live-before.png");
    ASSERT_GT(before, 0u);

    // One second of the camera recorded through the MJPEG driver.
    Prepare(0);
    for (int i = 0; i < 30; ++i) {
        recorded_.push_back(std::make_unique<Frame>(256 * 1024));
        Queue(*recorded_.back());
    }
    ASSERT_EQ(Value(MJPEG_START, 0), MJPG_OK);
    for (int t = 0; t < 200 && !recorded_.back()->Done(); ++t)
        Show(20);
    ASSERT_TRUE(recorded_.back()->Done());
    ASSERT_EQ(Command(MJPEG_STOP), MJPG_OK);
    // The live picture goes on meanwhile, a few seconds past the recording.
    Show(3000);
    const unsigned long live = Shown("live-after-recording.png");
    EXPECT_GT(live, before + 100);

    // Played back in configuration 5: the window shows the recorded frames, moving on.
    ASSERT_EQ(config_(context_, 5), 0);
    Prepare(1);
    for (auto& r : recorded_) {
        ASSERT_GT(r->d->DataLength, 0u);
        played_.push_back(std::make_unique<Frame>(256 * 1024));
        std::memcpy(played_.back()->memory, r->memory, r->d->DataLength);
        played_.back()->d->FieldsPerFrame = 2;
        Queue(*played_.back());
    }
    ASSERT_EQ(Value(MJPEG_START, 0), MJPG_OK);
    Show(300);
    const unsigned long first = Shown("played-1.png");
    Show(300);
    const unsigned long second = Shown("played-2.png");
    EXPECT_GE(first, before) << "a recorded frame, not an earlier one";
    EXPECT_LT(second, before + 60) << "a recorded frame, not the live picture (" << live << ")";
    EXPECT_GT(second, first) << "the played frames move on";

    // Played out, the last frame stays; at stop the codec's picture goes and the window shows the input again
    // (configuration 5 routed it away from the camera, so there is no frame counter there now).
    Show(1200);
    const unsigned long held = Shown("played-held.png");
    EXPECT_LT(held, before + 60);
    EXPECT_GE(held, second);
    ASSERT_EQ(Command(MJPEG_STOP), MJPG_OK);
    for (auto& p : played_)
        EXPECT_TRUE(p->Done());
    Show(300);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    const std::string after = FrameLineOn(*shot, field_);
    EXPECT_TRUE(after.empty() || FrameNumber(after) > live) << after;
}

} // namespace
