// The MJPEG driver through "\\.\DOZEREZ2" on the simulated card, by DeviceIoControl only: a capture fills queued
// buffers with JPEG fields that djpeg decodes to the station's picture at the requested size, the compressed
// size follows the rate-control target, playback decodes them again, and queued buffers are cancelled at close
// and by stop or flush racing the DPC, each exactly once.
#include "vt2mjpeg/vt2mjpeg.h"

#include "ntkernel/kernel.h"
#include "sim/board/MjpegCoder.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "sim/signal/TestPicture.h"
#include "testing/Probe.h"
#include "vt2ctrl/vt2ctrl.h"
#include "vtfilters/LowArenaRequest.h"
#include "win32/clock.h"
#include "win32/token32.h"
#include "win32/win32.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <vector>

namespace {

using namespace telvio::ntkernel;
using telvio::sim::Machine;

// Drives capture, playback, cancellation and board lifetime through user-mode requests while the
// test moves a virtual clock. The fixture loads the drivers, records and initialises a board and
// opens the device; its helpers wrap the requests. A streaming test runs Initialize, Configure,
// Queue and MJPEG_START in that order, then advances time so that interrupts and DPCs fill or play
// the buffers. Results come back through each buffer's event, its descriptor and its data. Times
// are in nanoseconds: one 60 Hz field is 1001/60000 s, or 16,683,333.
constexpr std::int64_t kField = 1'000'000'000LL * 1001 / 60000;
constexpr ULONG kCodeBufferOffset = 8u << 20; // where the test's MJPEG surface lies in the frame buffer

// Owns one zero-filled mapping whose address fits in 32 bits. The driver's records carry caller
// addresses as ULONGs, so whatever a record points to has to come from pages like these. The
// destructor unmaps them, so an object is built in place and not copied.
struct LowPages {
    explicit LowPages(size_t size) : size(size) {
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    }
    ~LowPages() { munmap(base, size); }
    // The cast to ULONG loses nothing because MAP_32BIT keeps the mapping in the low 2 GiB.
    ULONG Address(size_t offset = 0) const { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(base) + offset); }
    template <class T> T* At(size_t offset = 0) const {
        return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
    }
    void* base;
    size_t size;
};

// One capture or playback buffer with its descriptor and its own OVERLAPPED.
struct Buffer {
    // Prepares a descriptor that the driver accepts: Size 148 matches the length that Queue puts
    // in the header. The mapping is one page longer than the size given to the driver. Tests
    // change single descriptor fields afterwards to get a refusal or to mark a playback frame.
    explicit Buffer(ULONG size) : memory(size + 4096), size(size) {
        std::memset(&overlapped, 0, sizeof overlapped);
        // Manual reset, so Done can poll the event as often as it likes without consuming the
        // signal.
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        auto* d = descriptor.At<MJPEG_BUFFER_DESCRIPTOR>();
        std::memset(d, 0, sizeof *d);
        d->Size = 148;
        d->One = 1;
        d->Inner = 124;
        d->Buffer = memory.Address();
        d->BufferSize = size;
        // Both address fields start out equal; the capture test expects the driver to have zeroed
        // this one by the time the buffer completes.
        d->BufferAgain = memory.Address();
    }
    // A pending request still refers to the event, the OVERLAPPED and both mappings. The tests
    // therefore stop, cancel, uninitialise or close the device before their buffers go out of
    // scope.
    ~Buffer() { CloseHandle(overlapped.hEvent); }
    MJPEG_BUFFER_DESCRIPTOR* D() { return descriptor.At<MJPEG_BUFFER_DESCRIPTOR>(); }
    const UCHAR* Data() { return memory.At<UCHAR>(); }
    bool Done() { return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }
    // Internal holds the completion status. Besides NTSTATUS values it carries the driver's small
    // result codes, such as 9 for a full ring or 87 for a bad descriptor.
    NTSTATUS Status() const { return static_cast<NTSTATUS>(overlapped.Internal); }

    LowPages memory;
    LowPages descriptor{4096};
    ULONG size;
    OVERLAPPED overlapped;
};

// Reads the size fields of a JPEG field header: bytes 00 00 74 00 give 0x7400, which is 29,696 or
// 29 KiB. The first byte is widened to ULONG before the shift by 24, because a value of 0x80 or
// more would not fit a signed int there.
ULONG BigEndian(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

std::string TemporaryFolder() {
    // mkdtemp replaces the X characters in place and needs a terminated, writable array, hence the
    // copy into a vector. If it fails, the shared test directory is used instead.
    std::string pattern = ::testing::TempDir() + "vt2mjpeg_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    return mkdtemp(name.data()) != nullptr ? std::string(name.data()) : ::testing::TempDir();
}

std::string Shell(const std::string& command) {
    return telvio::testing::RunCommand(command);
}

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // R G B
};

// A binary PPM as djpeg writes it.
bool ReadPpm(const std::string& path, Rgb* out) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int max = 0;
    f >> magic >> out->width >> out->height >> max;
    // Exactly one whitespace byte separates the maximum value from the pixels. Left unread, it
    // would shift the whole picture by one byte.
    f.get();
    if (magic != "P6" || out->width <= 0 || out->height <= 0 || max != 255)
        return false;
    out->pixels.resize(static_cast<size_t>(out->width) * out->height * 3);
    f.read(reinterpret_cast<char*>(out->pixels.data()), static_cast<std::streamsize>(out->pixels.size()));
    // A file that ends early sets the stream's fail state, so a truncated picture is reported as
    // false. Reading exactly to the end does not.
    return f.good();
}

bool WritePng(const std::string& path, const Rgb& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point. The file and both structures are set
    // before setjmp and not reassigned afterwards, so the clean-up can rely on their values.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, rgb.width, rgb.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < rgb.height; ++y)
        png_write_row(png, rgb.pixels.data() + static_cast<size_t>(y) * rgb.width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

bool ReadPng(const std::string& path, Rgb* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // The format must be chosen before PNG_IMAGE_SIZE is evaluated, since the size follows from
    // it: three bytes per pixel here.
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, which is the layout that Rgb uses. No
    // background colour is passed.
    const bool ok = png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::string ReadLine(const Rgb& rgb, int parity, int line) {
    std::vector<unsigned char> bgr0(static_cast<size_t>(rgb.width) * rgb.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(rgb.width) * rgb.height; ++i) {
        // The reader is given 32-bit pixels in blue, green, red, zero order, so the RGB pixel 10,
        // 20, 30 becomes 30, 20, 10, 0. The fourth byte keeps the zero from the vector's
        // construction.
        bgr0[4 * i] = rgb.pixels[3 * i + 2];
        bgr0[4 * i + 1] = rgb.pixels[3 * i + 1];
        bgr0[4 * i + 2] = rgb.pixels[3 * i];
    }
    telvio::sim::PictureBuffer b{bgr0.data(), rgb.width, rgb.height, rgb.width * 4, telvio::sim::PixelFormat::Rgb32};
    return telvio::sim::TestPicture::ReadText(b, telvio::sim::PictureForm::Field, parity, line);
}

// Holds one control handle, one device handle and the current board handle that Command, Queue and
// Initialize put into their records. A test can aim those helpers at another board by changing
// board_.
class Vt2mjpeg : public ::testing::Test {
protected:
    // Hook for a derived fixture to choose the machine. SetUp calls it before any driver is loaded
    // and before the machine is fetched. An override hides the overload of the same name that
    // takes a width and a height, so derived fixtures bring that one back with a using declaration
    // or a qualified call.
    virtual void Configure() {}
    void SetUp() override {
        // The clock must be virtual before the machine and the drivers start, so that time
        // advances with the test's calls.
        telvio::win32::clock::EnableVirtualTimeForTesting();
        Configure();
        ASSERT_EQ(LoadDriverForTesting("pellix", PELLIX_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vtvideo", VIDEO_DRIVER_PATH), STATUS_SUCCESS);
        // Comes before vt2ctrl, which asks this device for its area size when it lays out board
        // records.
        ASSERT_EQ(LoadDriverForTesting("vt2vbi", VBI_STAND_IN_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2ctrl", VT2CTRL_DRIVER_PATH), STATUS_SUCCESS);
        ASSERT_EQ(LoadDriverForTesting("vt2mjpeg", VT2MJPEG_DRIVER_PATH), STATUS_SUCCESS);
        machine_ = Machine::Get();
        ASSERT_NE(machine_, nullptr);
        control_ = CreateFileA(VT2CTRL_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(control_, INVALID_HANDLE_VALUE);
        // The new-board record tells vt2ctrl where the simulated card lies and what its display
        // chip can do. The feature words go in crossed over: word 6 takes featureWord1 and word 7
        // takes featureWord0.
        VT2CTRL_NEW_BOARD r{};
        const auto& display = machine_->Display().Config();
        r.Aperture0 = machine_->ApertureAddress(0);
        r.MemoryWindow = machine_->Display().FrameBufferAddress();
        r.InterruptLine = machine_->InterruptLine();
        r.BoardWords[5] = static_cast<ULONG>(display.generation);
        r.BoardWords[6] = display.featureWord1;
        r.BoardWords[7] = display.featureWord0;
        DWORD n = 0;
        // The request answers with the 4-byte board handle, which the next two control requests
        // and all later driver requests carry.
        ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, sizeof r, &board_, 4, &n, nullptr));
        ULONG handle = board_;
        ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_INITIALIZE, &handle, 4, nullptr, 0, &n, nullptr));
        // The display driver's interrupt interface goes into the board record with the field hook.
        ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_HOOK_ON, &handle, 4, nullptr, 0, &n, nullptr));
        device_ = Open();
        ASSERT_NE(device_, INVALID_HANDLE_VALUE);
        // Describes the code buffer to the driver: a 514 KiB block that starts 8 MiB into the
        // frame buffer. The rest is cleared, so a nonzero token found later must have been written
        // by the driver.
        auto* code = codeBuffer_.At<MJPEG_CODE_BUFFER>();
        std::memset(code, 0, sizeof *code);
        code->SizeKiB = 514;
        code->Offset = kCodeBufferOffset;
    }
    // The codec's device closes first, because the MJPEG driver may still hold a board record that
    // belongs to vt2ctrl. Tests that close device_ themselves set it to INVALID_HANDLE_VALUE so
    // that it is not closed again here.
    void TearDown() override {
        if (device_ != INVALID_HANDLE_VALUE)
            CloseHandle(device_);
        if (control_ != INVALID_HANDLE_VALUE)
            CloseHandle(control_);
        WaitForIdleForTesting();
    }

    // The decoder on the tuner input, tuned to a station's carrier (US tuner, IF 45.75 MHz).
    void TuneStation(std::int64_t carrier) {
        VT2CTRL_VALUES input{board_, 2, 0};
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_SET_INPUT, &input, sizeof input, nullptr, 0, &n, nullptr));
        VT2CTRL_TUNER t{};
        t.Board = board_;
        // Tuner frequencies are passed divided by 100: a carrier of 77,250,000 Hz becomes 772,500,
        // and the intermediate frequency becomes 457,500.
        t.Frequency = static_cast<ULONG>(carrier / 100);
        t.IntermediateFrequency = 45'750'000 / 100;
        t.Band = 0xA0;
        ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_TUNE, &t, sizeof t, nullptr, 0, &n, nullptr));
        // Lets 300 ms of simulated time pass before checking reception. The check matters to
        // callers that go on to read the station's name through this pointer.
        Advance(300'000'000);
        ASSERT_NE(machine_->GetBoard()->SelectedSignalForTesting().station, nullptr);
    }

    // The overlapped flag is what lets a queued buffer stay pending while the test goes on.
    // Answers INVALID_HANDLE_VALUE when the device is already open.
    static HANDLE Open() {
        return CreateFileA(VT2MJPEG_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    }
    // A header code; the event makes the call on the overlapped handle wait for its end. True when the request
    // succeeded with result 0; the completion status (the operation's result code) stays in status_.
    BOOL Command(ULONG code, void* data = nullptr, ULONG length = 0) {
        // The header has room for a 32-bit address only, so data must be null or point into
        // LowPages; an ordinary stack or heap address would be cut short.
        MJPEG_HEADER h{board_, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(data)), length};
        return Send(code, &h, sizeof h, nullptr, 0);
    }
    // Sends one request on its own OVERLAPPED and waits for its end, so input and output need to
    // live only until the return. It leaves the completion status in status_ and the Win32 error
    // in GetLastError.
    BOOL Send(ULONG code, void* in, ULONG inSize, void* out, ULONG outSize) {
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        BOOL ok = DeviceIoControl(device_, code, in, inSize, out, outSize, &n, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(device_, &o, &n, TRUE);
        // Saved before CloseHandle can change it and put back afterwards, because a caller may
        // check the error of a refused request.
        const DWORD error = GetLastError();
        status_ = static_cast<NTSTATUS>(o.Internal);
        CloseHandle(o.hEvent);
        SetLastError(error);
        // A positive result code counts as success for the request itself, so ok alone would hide
        // it. With result 1, ok is TRUE, status_ is 1 and the answer is FALSE.
        return ok && status_ == STATUS_SUCCESS;
    }
    // Sends a single ULONG by address. The word may go away on return because Command has waited
    // for the request to end.
    BOOL Value(ULONG code, ULONG value) {
        LowPages word(4096);
        *word.At<ULONG>() = value;
        return Command(code, word.base, 4);
    }
    // The record serves as both input and output. sizeKiB is the size requested, which is separate
    // from the size of the block that the code-buffer descriptor states.
    BOOL Initialize(ULONG sizeKiB = 514) {
        MJPEG_INIT_RECORD r{board_, codeBuffer_.Address(), 0, sizeKiB, 0};
        return Send(MJPEG_INITIALIZE, &r, sizeof r, &r, sizeof r);
    }
    // The capture caller's parameters for a picture of width x height at 60 Hz.
    void Configure(ULONG width, ULONG height, ULONG mode = 0, ULONG targetKiB = 25, bool fifty = false) {
        LowPages p(4096);
        auto* params = p.At<MJPEG_PARAMS>();
        // Starts from the driver's current parameters, so the fields not set below keep their
        // values.
        ASSERT_TRUE(Command(MJPEG_GET_PARAMS, params, sizeof *params));
        EXPECT_EQ(params->Size, 220u);
        params->Width = width;
        params->Height = height;
        params->BitsPerPixel = 32;
        params->Mode = mode;
        // Heights 480 and 576 mean two fields per buffer; other heights mean one. For 704 x 480
        // capture, FieldsPerFrame is 2 and both source and destination are 704 x 240. For 352 x
        // 240 it is 1, the source stays 704 x 240 and the destination is 352 x 240.
        const bool two = height == 480 || height == 576;
        const ULONG fieldLines = fifty ? 288 : 240;
        params->FiftyHertz = fifty ? 1 : 0;
        params->FramesPerSecond = fifty ? 25 : 30;
        params->FieldsPerFrame = two ? 2 : 1;
        params->TwoFieldBuffers = two ? 1 : 0;
        // Mode 0 captures, from the full video field to the requested size. Mode 1 plays back, so
        // the two sizes swap roles: the requested size is the source and the full field the
        // destination.
        params->SourceWidth = mode == 0 ? 704 : width;
        params->SourceLines = mode == 0 ? fieldLines : (two ? height / 2 : height);
        params->DestinationWidth = mode == 0 ? width : 704;
        params->DestinationLines = mode == 0 ? (two ? height / 2 : height) : fieldLines;
        params->TargetKiB = targetKiB;
        params->SingleFieldHandling = 1;
        // The order matters: codec set-up and preparation work from the parameters stored just
        // before, and MJPEG_START comes after all three. The ASSERT macros return from this helper
        // only, not from the calling test.
        ASSERT_TRUE(Command(MJPEG_SET_PARAMS, params, sizeof *params));
        ASSERT_TRUE(Command(MJPEG_INIT_CODEC));
        ASSERT_TRUE(Command(MJPEG_PREPARE));
    }
    // Queues a buffer; true when it stays pending.
    bool Queue(Buffer& b) {
        MJPEG_HEADER h{board_, b.descriptor.Address(), 148};
        DWORD n = 0;
        BOOL ok = DeviceIoControl(device_, MJPEG_QUEUE_BUFFER, &h, sizeof h, b.memory.base, b.size, &n, &b.overlapped);
        // False covers both a request that failed and one that completed at once with a result
        // code. The buffer's Status tells the two apart.
        return !ok && GetLastError() == ERROR_IO_PENDING;
    }
    // Moves the clock, then waits until the kernel side is idle, so the DPCs that this step caused
    // have run before the test looks at any result.
    static void Advance(std::int64_t ns) {
        telvio::sim::AdvanceSimulatedTimeForTesting(ns);
        ASSERT_TRUE(WaitForIdleForTesting());
    }
    // Steps field by field, so that each field's DPC finishes before the next interrupt arrives.
    // One long Advance waits only at its end.
    static void AdvanceFields(int fields) {
        for (int i = 0; i < fields; ++i)
            Advance(kField);
    }

    Machine* machine_ = nullptr;
    HANDLE control_ = INVALID_HANDLE_VALUE;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    ULONG board_ = 0;
    LowPages codeBuffer_{4096};
    NTSTATUS status_ = STATUS_SUCCESS;
};

TEST_F(Vt2mjpeg, AnswersItsAreaSizeAndRefusesWrongLengthsCodesAndHandles) {
    ULONG in = 0, out = 0;
    DWORD n = 0;
    OVERLAPPED o{};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // An overlapped call may finish at once or go pending; either way the output is valid only
    // after this condition has held.
    ASSERT_TRUE(DeviceIoControl(device_, MJPEG_GET_AREA_SIZE, &in, 4, &out, 4, &n, &o) ||
                GetOverlappedResult(device_, &o, &n, TRUE));
    EXPECT_EQ(out, 2396u);
    ULONG big[2] = {};
    EXPECT_FALSE(DeviceIoControl(device_, MJPEG_GET_AREA_SIZE, &in, 4, big, 8, &n, &o));
    EXPECT_FALSE(DeviceIoControl(device_, VT2MJPEG_CODE(0x9FF, 0), big, 8, nullptr, 0, &n, &o));
    CloseHandle(o.hEvent);
    // Exclusive: a second open fails while this one is open.
    HANDLE second = Open();
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    // A board handle vt2ctrl did not hand out; a caller address that cannot be read.
    ULONG board = board_;
    // An invented handle is swapped in for one request only; the real one must be back before the
    // board is initialised.
    board_ = 0x12345;
    EXPECT_FALSE(Command(MJPEG_PREPARE));
    board_ = board;
    EXPECT_TRUE(Initialize());
    EXPECT_FALSE(Command(MJPEG_GET_PARAMS, reinterpret_cast<void*>(0x1000), 220));
    LowPages p(4096);
    EXPECT_FALSE(Command(MJPEG_SET_PARAMS, p.base, 219)) << "a record of the wrong length is refused";
    EXPECT_EQ(status_, 1) << "result 1";
    // The descriptor got opaque tokens, not kernel addresses.
    auto* code = codeBuffer_.At<MJPEG_CODE_BUFFER>();
    EXPECT_NE(code->EngineToken, 0u);
    // A live token of the process's table (its generation grows as drivers load again), not an address.
    EXPECT_NE(telvio::win32::Token32::Resolve(code->EngineToken), nullptr);
    // Compares the resolved pointer with the token's own value: a token that resolved to itself
    // would be a plain address.
    EXPECT_NE(telvio::win32::Token32::Resolve(code->EngineToken), reinterpret_cast<void*>(code->EngineToken));
}

// An operation's result code is the request's completion status, each its own; the request itself succeeds.
TEST_F(Vt2mjpeg, EachOperationsResultCodeIsTheRequestsCompletionStatus) {
    ASSERT_TRUE(Initialize());
    LowPages p(4096);
    // The register record lies 1024 bytes into the page, clear of the 220 bytes that the first
    // case writes at its start. Index 500 is past the 179 codec indices the driver knows.
    auto* reg = reinterpret_cast<MJPEG_CODEC_REGISTER*>(static_cast<BYTE*>(p.base) + 1024);
    *reg = MJPEG_CODEC_REGISTER{500, 0};
    const struct Case {
        const char* what;
        ULONG code;
        void* data;
        ULONG length;
        NTSTATUS status;
    } cases[] = {
        {"parameters read", MJPEG_GET_PARAMS, p.base, 220, 0},
        {"a record one byte short", MJPEG_SET_PARAMS, p.base, 219, 1},
        {"no record", MJPEG_SET_PARAMS, nullptr, 220, 6},
        {"a flush without its word", MJPEG_FLUSH, nullptr, 4, 87},
        {"a codec register outside the table", MJPEG_READ_CODEC_REG, reg, 8, 87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only result 0 makes Command true. The status is compared as well, since two different
        // failures would look alike in the BOOL.
        EXPECT_EQ(Command(c.code, c.data, c.length), c.status == 0 ? TRUE : FALSE);
        EXPECT_EQ(status_, c.status);
    }
    // A full ring is result 9.
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> buffers;
    // The ring has 60 slots but takes 59 requests, so these fill it. Capture is not started, so
    // none of them completes in the meantime.
    for (int i = 0; i < 59; ++i) {
        buffers.push_back(std::make_unique<Buffer>(4096));
        ASSERT_TRUE(Queue(*buffers.back())) << i;
    }
    Buffer last(4096);
    MJPEG_HEADER h{board_, last.descriptor.Address(), 148};
    DWORD n = 0;
    // TRUE here means that the request ended without going pending. The refusal shows only in the
    // status, because 9 is not an error value to Win32.
    EXPECT_TRUE(
        DeviceIoControl(device_, MJPEG_QUEUE_BUFFER, &h, sizeof h, last.memory.base, last.size, &n, &last.overlapped))
        << "completed at once";
    EXPECT_EQ(last.Status(), 9);
    // The stop completes the 59 pending requests before their buffers are destroyed.
    EXPECT_TRUE(Command(MJPEG_STOP));
}

// A board whose display chip takes no codec path: both flag words carry the codec bit.
class Vt2mjpegNoCodec : public Vt2mjpeg {
    void Configure() override {
        telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
        // The hook runs before SetUp copies both feature words into the board record, so the
        // drivers see the changed bits from the start.
        config.display.featureWord0 |= 0x10;
        config.display.featureWord1 |= 0x10;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    }
};

TEST_F(Vt2mjpegNoCodec, InitialisationAnswersResult20) {
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(status_, 20);
}

TEST_F(Vt2mjpeg, CaptureFillsBuffersWithFieldsThatDecodeToTheStationsPictureAtTheTargetSize) {
    TuneStation(77'250'000);
    ASSERT_TRUE(Initialize());
    LowPages counters(4096);
    // The request takes an array of two caller addresses: first the field counter, then the byte
    // counter. Both counters start at 0xDEAD, so the exact byte total checked at the end holds
    // only if the driver reset its counter.
    ULONG addresses[2] = {counters.Address(0), counters.Address(4)};
    counters.At<ULONG>()[0] = counters.At<ULONG>()[1] = 0xDEAD;
    LowPages words(4096);
    std::memcpy(words.base, addresses, sizeof addresses);
    ASSERT_TRUE(Command(MJPEG_SET_COUNTERS, words.base, 8));
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> buffers;
    // 60 fields are time for 30 two-field frames, more than the 24 buffers queued. The check for
    // at least 16 leaves room for the start of capture.
    for (int i = 0; i < 24; ++i) {
        buffers.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*buffers.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(60);
    std::vector<Buffer*> done;
    for (auto& b : buffers)
        if (b->Done())
            done.push_back(b.get());
    ASSERT_GE(done.size(), 16u) << "about one frame per two fields";
    if (std::getenv("VT2MJPEG_TRACE")) {
        LowPages st(4096);
        Command(MJPEG_GET_STATISTICS, st.base, 136);
        auto* s = st.At<MJPEG_STATISTICS>();
        std::fprintf(
            stderr,
            "frames %u skipped %u (missed %u bad %u rewrites %u) lost %u scale %u target %u volume %u coded %u\n",
            s->FramesCompleted, s->SkippedFields, s->MissedFields, s->BadFields, s->Rewrites, s->LostFields,
            s->ScaleFactor, s->TargetVolume, s->Volume1, s->CodedFields);
    }
    const std::string folder = TemporaryFolder();
    const std::string station = machine_->GetBoard()->SelectedSignalForTesting().station->name;
    long previousFrame = -1;
    // Configure asked for 25 KiB and the driver allows 4 KiB more per field, giving 29,696 bytes.
    // With the 20 percent tolerance below, a first field of 23,757 to 35,635 bytes passes.
    const ULONG target = (25 + 4) * 1024;
    for (size_t i = 0; i < done.size(); ++i) {
        Buffer& b = *done[i];
        EXPECT_EQ(b.Status(), STATUS_SUCCESS);
        const ULONG length = b.D()->DataLength;
        ASSERT_GT(length, 1000u);
        EXPECT_EQ(b.D()->BufferAgain, 0u);
        const UCHAR* first = b.Data();
        // Checks the start-of-image marker, an APP0 segment of length 16 and its AVI1 tag. The
        // literal is split after \x10 because the A that follows is a hexadecimal digit and would
        // otherwise be read as part of the escape.
        ASSERT_EQ(std::memcmp(first,
                              "\xFF\xD8\xFF\xE0\x00\x10"
                              "AVI1",
                              10),
                  0);
        // Byte 10 gives the field's place in the frame: 1 for the first, 2 for the second, and 0
        // when a buffer holds a single field.
        EXPECT_EQ(first[10], 1);
        const ULONG firstSize = BigEndian(first + 12);
        EXPECT_EQ(BigEndian(first + 16), firstSize);
        ASSERT_LT(firstSize, length);
        // Bytes 12 to 15 hold the field's full size, so adding it to the start leads straight to
        // the second field. The two sizes together must account for the whole data length, with no
        // gap or tail.
        const UCHAR* second = first + firstSize;
        EXPECT_EQ(second[10], 2);
        EXPECT_EQ(firstSize + BigEndian(second + 12), length);
        if (std::getenv("VT2MJPEG_TRACE"))
            std::fprintf(stderr, "buffer %zu: %u bytes, first field %u, stamp %u delta %u\n", i, length, firstSize,
                         b.D()->TimeStamp, b.D()->FieldDelta);
        if (i >= 8) { // once the rate control has settled
            EXPECT_NEAR(static_cast<double>(firstSize), target, target * 0.2) << "buffer " << i;
        }
        // Only every sixth completed buffer is decoded: indexes 5, 11, 17 and 23. The frame
        // numbers read from successive ones must therefore differ by exactly 6, and a dropped or
        // repeated frame in between would show.
        if (i % 6 != 5)
            continue;
        // djpeg decodes each field at the requested size, and it shows the station's picture.
        const std::string jpg = folder + "/field" + std::to_string(i) + ".jpg";
        const std::string ppm = folder + "/field" + std::to_string(i) + ".ppm";
        const std::string png = folder + "/field" + std::to_string(i) + ".png";
        {
            std::ofstream f(jpg, std::ios::binary);
            // Writes the first field alone, which is a complete JPEG of 240 lines; the second
            // field is left out.
            f.write(reinterpret_cast<const char*>(first), firstSize);
        }
        ASSERT_EQ(std::system(("djpeg -pnm -outfile " + ppm + " " + jpg).c_str()), 0);
        Rgb rgb;
        ASSERT_TRUE(ReadPpm(ppm, &rgb));
        EXPECT_EQ(rgb.width, 704);
        EXPECT_EQ(rgb.height, 240);
        ASSERT_TRUE(WritePng(png, rgb));
        EXPECT_EQ(Shell("identify -format '%m %w %h' " + png), "PNG 704 240");
        // The station's name and its frame counter, read from the PNG.
        Rgb shown;
        ASSERT_TRUE(ReadPng(png, &shown));
        EXPECT_EQ(ReadLine(shown, 0, 0), station);
        const std::string frame = ReadLine(shown, 0, 2);
        // rfind with position 0 is a starts-with test. The number begins after the six characters
        // of "FRAME ".
        ASSERT_EQ(frame.rfind("FRAME ", 0), 0u) << frame;
        const long number = std::strtol(frame.c_str() + 6, nullptr, 10);
        if (previousFrame >= 0) {
            EXPECT_EQ(number - previousFrame, 6) << "a frame per buffer, every frame";
        }
        previousFrame = number;
    }
    // The caller's counters: a field count since the start, and the bytes of every completed buffer.
    ULONG bytes = 0;
    for (Buffer* b : done)
        bytes += b->D()->DataLength;
    EXPECT_EQ(counters.At<ULONG>()[1], bytes);
    // The counter counts fields, not frames: up to 60 for the 60 fields advanced, less a few at
    // the start.
    EXPECT_GE(counters.At<ULONG>()[0], 50u);
    EXPECT_LE(counters.At<ULONG>()[0], 60u);
    ASSERT_TRUE(Command(MJPEG_STOP));
    for (auto& b : buffers)
        EXPECT_TRUE(b->Done());
}

// The caller's frame counter (the driver counts each field in it) and the buffers, for a capture started on
// the fixture's board handle.
struct Capture {
    LowPages counters{4096};
    std::vector<std::unique_ptr<Buffer>> buffers;
    // An acquire load, because the driver's DPC updates this word from another thread.
    ULONG Fields() const { return __atomic_load_n(counters.At<ULONG>(), __ATOMIC_ACQUIRE); }
};

// Two field interrupts before one DPC (the processor busy elsewhere) are two fields, each of its parity.
TEST_F(Vt2mjpeg, FieldsWhoseInterruptsComeBeforeOneDpcAreEachCounted) {
    TuneStation(77'250'000);
    ASSERT_TRUE(Initialize());
    Capture capture;
    LowPages words(4096);
    *words.At<ULONG>() = capture.counters.Address();
    ASSERT_TRUE(Command(MJPEG_SET_COUNTERS, words.base, 4));
    Configure(704, 480);
    for (int i = 0; i < 24; ++i) {
        capture.buffers.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*capture.buffers.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(9);
    // Each round advances 2 + 3 = 5 fields. As that is odd, the pair held back starts on the other
    // parity in the next round, and both orders of first and second field are covered.
    for (int round = 0; round < 4; ++round) {
        const ULONG before = capture.Fields();
        // While DPCs are held, the fields still raise their interrupts but nothing counts them. On
        // release the counter must rise by two, so the driver cannot merge the two interrupts into
        // one.
        ASSERT_TRUE(HoldDriverDpcsForTesting("vt2mjpeg", true));
        AdvanceFields(2);
        EXPECT_EQ(capture.Fields(), before) << "nothing ran yet";
        ASSERT_TRUE(HoldDriverDpcsForTesting("vt2mjpeg", false));
        ASSERT_TRUE(WaitForIdleForTesting());
        EXPECT_EQ(capture.Fields(), before + 2) << "round " << round;
        AdvanceFields(3);
    }
    // The fields kept their parities: the frames still start with the first field and pair it with the other.
    int frames = 0;
    for (auto& b : capture.buffers) {
        // Buffers still queued have no header to check. An empty one that is complete is passed
        // over as well.
        if (!b->Done() || b->D()->DataLength == 0)
            continue;
        ++frames;
        const ULONG firstSize = BigEndian(b->Data() + 12);
        ASSERT_LT(firstSize, b->D()->DataLength);
        EXPECT_EQ(b->Data()[10], 1);
        EXPECT_EQ(b->Data()[firstSize + 10], 2);
    }
    EXPECT_GE(frames, 8);
    EXPECT_TRUE(Command(MJPEG_STOP));
}

// Two boards, each on a display card of its own, capture at once: each board's interrupts reach its own
// engine, whichever was initialised last.
class Vt2mjpegTwoBoards : public Vt2mjpeg {
protected:
    using Vt2mjpeg::Configure;
    void Configure() override {
        telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
        telvio::sim::SecondCardConfig second;
        second.board.interruptLine = 10;
        second.board.composite = telvio::sim::LocalSource("CAMERA 2", telvio::sim::VideoStandard::PalBG);
        config.secondCard = second;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    }
};

TEST_F(Vt2mjpegTwoBoards, EachBoardsInterruptsServeItsOwnCapture) {
    ASSERT_EQ(machine_->CardCount(), 2);
    VT2CTRL_NEW_BOARD r{};
    const auto& display = machine_->Card(1)->Config();
    r.Aperture0 = machine_->ApertureAddress(1, 0);
    r.MemoryWindow = machine_->Card(1)->FrameBufferAddress();
    r.InterruptLine = 10;
    r.BoardWords[5] = static_cast<ULONG>(display.generation);
    r.BoardWords[6] = display.featureWord1;
    r.BoardWords[7] = display.featureWord0;
    DWORD n = 0;
    ULONG second = 0;
    ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_RECORD_NEW_BOARD, &r, sizeof r, &second, 4, &n, nullptr));
    ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_INITIALIZE, &second, 4, nullptr, 0, &n, nullptr));
    ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_HOOK_ON, &second, 4, nullptr, 0, &n, nullptr));
    const ULONG boards[2] = {board_, second};
    // Each board needs a descriptor of its own because initialisation writes tokens into it. The
    // same 8 MiB offset serves both, since each card has its own frame buffer.
    LowPages codeBuffers[2] = {LowPages(4096), LowPages(4096)};
    Capture captures[2];
    for (int i = 0; i < 2; ++i) {
        // Points Command, Queue and Initialize's siblings at this board. The loop at the end does
        // the same again before it stops each one.
        board_ = boards[i];
        auto* code = codeBuffers[i].At<MJPEG_CODE_BUFFER>();
        *code = *codeBuffer_.At<MJPEG_CODE_BUFFER>();
        MJPEG_INIT_RECORD init{board_, codeBuffers[i].Address(), 0, 514, 0};
        ASSERT_TRUE(Send(MJPEG_INITIALIZE, &init, sizeof init, &init, sizeof init)) << i;
        VT2CTRL_VALUES input{board_, 0, 0}; // the board's camera on composite
        ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_SET_INPUT, &input, sizeof input, nullptr, 0, &n, nullptr));
        LowPages words(4096);
        *words.At<ULONG>() = captures[i].counters.Address();
        ASSERT_TRUE(Command(MJPEG_SET_COUNTERS, words.base, 4)) << i;
        Configure(704, 480);
        for (int j = 0; j < 8; ++j) {
            captures[i].buffers.push_back(std::make_unique<Buffer>(256 * 1024));
            ASSERT_TRUE(Queue(*captures[i].buffers.back())) << i;
        }
        ASSERT_TRUE(Value(MJPEG_START, 0)) << i;
    }
    // Half a second lets both captures get going before the rate is measured. It also suffices for
    // the 8 buffers: 16 fields take 0.32 s at 50 Hz. The counters go on counting when no buffer is
    // left.
    Advance(500'000'000);
    const ULONG before[2] = {captures[0].Fields(), captures[1].Fields()};
    Advance(1'000'000'000);
    // 59.94 fields a second on the first board's NTSC camera, 50 on the second's PAL one.
    EXPECT_NEAR(static_cast<double>(captures[0].Fields() - before[0]), 59.94, 1.5);
    EXPECT_NEAR(static_cast<double>(captures[1].Fields() - before[1]), 50.0, 1.5);
    for (int i = 0; i < 2; ++i) {
        int frames = 0;
        for (auto& b : captures[i].buffers)
            frames += b->Done() && b->Status() == STATUS_SUCCESS && b->D()->DataLength > 1000 ? 1 : 0;
        EXPECT_EQ(frames, 8) << "board " << i << " filled its buffers";
        board_ = boards[i];
        EXPECT_TRUE(Command(MJPEG_STOP)) << i;
    }
}

TEST_F(Vt2mjpeg, HalfWidthFieldsComeOutAtTheRequestedSize) {
    ASSERT_TRUE(Initialize());
    // A height of 240 selects one field per buffer, so one size field covers the whole data length
    // and byte 10 is 0.
    Configure(352, 240);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 6; ++i) {
        buffers.push_back(std::make_unique<Buffer>(128 * 1024));
        ASSERT_TRUE(Queue(*buffers.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(16);
    ASSERT_TRUE(buffers[3]->Done());
    Buffer& b = *buffers[3];
    EXPECT_EQ(b.Data()[10], 0) << "one field per buffer";
    EXPECT_EQ(BigEndian(b.Data() + 12), b.D()->DataLength);
    const std::string folder = TemporaryFolder();
    {
        std::ofstream f(folder + "/half.jpg", std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.Data()), b.D()->DataLength);
    }
    ASSERT_EQ(std::system(("djpeg -pnm -outfile " + folder + "/half.ppm " + folder + "/half.jpg").c_str()), 0);
    Rgb rgb;
    ASSERT_TRUE(ReadPpm(folder + "/half.ppm", &rgb));
    EXPECT_EQ(rgb.width, 352);
    EXPECT_EQ(rgb.height, 240);
    // Raw 704 to JPEG 352: decimation code 1 and a window 704 wide, centred 8 pixels in (start 131 with this
    // decoder).
    telvio::sim::Board* board = machine_->GetBoard();
    EXPECT_EQ(board->CodecRegisterForTesting(0x032), 1);
    // The window edges are split over two 8-bit registers, high byte first. The expected start is
    // 139 and the end 843.
    const int start = board->CodecRegisterForTesting(0x046) << 8 | board->CodecRegisterForTesting(0x047);
    const int end = board->CodecRegisterForTesting(0x048) << 8 | board->CodecRegisterForTesting(0x049);
    EXPECT_EQ(start, 131 + 8);
    EXPECT_EQ(end - start, 704);
    ASSERT_TRUE(Command(MJPEG_STOP));
}

TEST_F(Vt2mjpeg, TheCodeBufferBlockSetsTheRingAndTooSmallABlockIsRefused) {
    // Covers both ring sizes and both kinds of refusal. A request for 257 KiB in a 258 KiB block
    // sets the size bit, while 200 KiB in a 129 KiB block gets the small ring. A 128 KiB request
    // fails even in a 514 KiB block, and 257 KiB fails in a block of 129.
    struct Case {
        ULONG blockKiB, requestKiB;
        bool ok;
        ULONG sizeBit;
    } cases[] = {
        {258, 257, true, 1}, {514, 514, true, 1}, {129, 200, true, 0}, {514, 128, false, 0}, {129, 257, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockKiB * 1000 + c.requestKiB);
        codeBuffer_.At<MJPEG_CODE_BUFFER>()->SizeKiB = c.blockKiB;
        EXPECT_EQ(Initialize(c.requestKiB), c.ok ? TRUE : FALSE);
        if (!c.ok) {
            EXPECT_EQ(status_, 87);
            continue;
        }
        const ULONG base = machine_->GetBoard()->CodecEngineBaseForTesting();
        // The engine's base register combines the block's offset with flags in its two lowest
        // bits; bit 0 is the ring size.
        EXPECT_EQ(base & ~3u, kCodeBufferOffset);
        EXPECT_EQ(base & 1, c.sizeBit);
        // This request takes the bare board handle instead of a header, so Command cannot send it.
        // Uninitialising after each accepted case makes the next one start from a fresh board.
        ULONG handle = board_;
        DWORD n = 0;
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        BOOL ok = DeviceIoControl(device_, MJPEG_UNINITIALIZE, &handle, 4, nullptr, 0, &n, &o);
        EXPECT_TRUE(ok || GetOverlappedResult(device_, &o, &n, TRUE));
        CloseHandle(o.hEvent);
    }
    // An offset past the frame buffer cannot be mapped.
    codeBuffer_.At<MJPEG_CODE_BUFFER>()->SizeKiB = 514;
    // 0xFF0000 is 64 KiB below 16 MiB, so a 514 KiB block placed there runs past that boundary.
    codeBuffer_.At<MJPEG_CODE_BUFFER>()->Offset = 0xFF0000;
    EXPECT_FALSE(Initialize());
}

TEST_F(Vt2mjpeg, TheCodecGetsTheTargetVolumeAndCodecRegistersReadBack) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480, 0, 25);
    // 25 KiB + 4 for a full-width field, less the 615 header bytes with Huffman tables, in bits.
    ULONG target = 0;
    LowPages pair(4096);
    // Indices 9 to 12 hold the target volume, most significant byte first. Here (29,696 - 615) * 8
    // = 232,648 bits, or 0x00038CC8, so the four reads give 00, 03, 8C and C8.
    for (ULONG i = 0; i < 4; ++i) {
        auto* r = pair.At<MJPEG_CODEC_REGISTER>();
        r->Index = 9 + i;
        r->Value = 0;
        ASSERT_TRUE(Command(MJPEG_READ_CODEC_REG, r, 8));
        target = target << 8 | static_cast<ULONG>(r->Value & 0xFF);
    }
    EXPECT_EQ(target, (29u * 1024 - 615) * 8);
    auto* r = pair.At<MJPEG_CODEC_REGISTER>();
    *r = MJPEG_CODEC_REGISTER{40, 0x5A}; // 0x033
    ASSERT_TRUE(Command(MJPEG_WRITE_CODEC_REG, r, 8));
    // Looks at the simulated codec directly, which proves that the write reached the chip and did
    // not stop at the driver's shadow copy.
    EXPECT_EQ(machine_->GetBoard()->CodecRegisterForTesting(0x033), 0x5A);
    *r = MJPEG_CODEC_REGISTER{500, 0};
    EXPECT_FALSE(Command(MJPEG_READ_CODEC_REG, r, 8)) << "no such register";
    // The dump reads all 1024 codec addresses into the caller's buffer.
    LowPages dump(4096);
    LowPages address(4096);
    *address.At<ULONG>() = dump.Address();
    // The parameter is a word that holds the address of the dump buffer, not the buffer itself, so
    // both have to lie in low memory.
    ASSERT_TRUE(Command(MJPEG_DUMP_CODEC, address.base, 4));
    EXPECT_EQ(dump.At<UCHAR>()[0x033], 0x5A);
    EXPECT_EQ(dump.At<UCHAR>()[0x003], 0xA6);
    *address.At<ULONG>() = 0x1000; // not the caller's memory
    EXPECT_FALSE(Command(MJPEG_DUMP_CODEC, address.base, 4));
}

TEST_F(Vt2mjpeg, QueueRequestsWithBadDescriptorsCompleteAtOnceWithAnError) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    Buffer b(8192);
    b.D()->Size = 148;
    b.D()->BufferSize = 16384; // more than the request's output buffer
    // Queue is false for an immediate completion as well as for a failure, so the status check
    // that follows is what shows the refusal. Each bad field is put right before the next is
    // tried, so one fault is tested at a time.
    EXPECT_FALSE(Queue(b));
    EXPECT_EQ(b.Status(), 87);
    b.D()->BufferSize = 8192;
    b.D()->Kind = 1;
    EXPECT_FALSE(Queue(b));
    EXPECT_EQ(b.Status(), 87);
    b.D()->Kind = 0;
    MJPEG_HEADER h{board_, b.descriptor.Address(), 147};
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(device_, MJPEG_QUEUE_BUFFER, &h, sizeof h, b.memory.base, b.size, &n, &b.overlapped))
        << "completed at once with its code";
    EXPECT_EQ(b.Status(), 87);
    h = MJPEG_HEADER{board_, 0x2000, 148}; // a descriptor the caller cannot write
    // Here the request itself fails, unlike the wrong length above, which completes with a result
    // code.
    EXPECT_FALSE(DeviceIoControl(device_, MJPEG_QUEUE_BUFFER, &h, sizeof h, b.memory.base, b.size, &n, &b.overlapped));
    b.D()->BufferSize = 0; // completes at once, with success
    h = MJPEG_HEADER{board_, b.descriptor.Address(), 148};
    BOOL ok = DeviceIoControl(device_, MJPEG_QUEUE_BUFFER, &h, sizeof h, b.memory.base, b.size, &n, &b.overlapped);
    EXPECT_TRUE(ok || (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(device_, &b.overlapped, &n, TRUE)));
    EXPECT_EQ(b.Status(), STATUS_SUCCESS);
}

// The code-buffer descriptor is locked for the driver's access: a null one, one the caller may only read where
// the driver writes, and one in pages the caller gave back are bad data, and leave nothing locked behind.
TEST_F(Vt2mjpeg, ACodeBufferDescriptorTheDriverCannotLockIsBadDataAndLeavesNothingLocked) {
    LowPages readOnly(4096), released(4096);
    std::memcpy(readOnly.base, codeBuffer_.base, sizeof(MJPEG_CODE_BUFFER));
    // The contents are valid and readable, so only the driver's need to write can cause the
    // refusal.
    ASSERT_EQ(mprotect(readOnly.base, 4096, PROT_READ), 0);
    const ULONG gone = released.Address();
    ASSERT_EQ(munmap(released.base, 4096), 0);
    // The object gets a new mapping because its destructor would otherwise unmap an address range
    // it no longer owns. PROT_NONE keeps the page inaccessible even if the kernel places it at the
    // old address.
    released.base =
        mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0); // for its destructor
    const struct Case {
        const char* what;
        ULONG code;
        ULONG descriptor;
    } cases[] = {
        {"initialise, no descriptor", MJPEG_INITIALIZE, 0},
        {"initialise, a read-only descriptor", MJPEG_INITIALIZE, readOnly.Address()},
        {"initialise, released pages", MJPEG_INITIALIZE, gone},
        {"move, no descriptor", MJPEG_MOVE_CODE_BUFFER, 0},
        {"move, released pages", MJPEG_MOVE_CODE_BUFFER, gone},
    };
    // Taken after the pages are set up and before the first request. Equal block and byte counts
    // afterwards show that the five refusals freed whatever they had allocated.
    const telvio::ntkernel::PoolUsage before = telvio::ntkernel::PoolUsageForTesting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MJPEG_INIT_RECORD r{board_, c.descriptor, 0, 514, 0};
        EXPECT_FALSE(Send(c.code, &r, sizeof r, &r, sizeof r));
        EXPECT_EQ(status_, 87);
    }
    const telvio::ntkernel::PoolUsage after = telvio::ntkernel::PoolUsageForTesting();
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.bytes, before.bytes);
    // A good descriptor must still work, so the refusals left the board ready for use.
    EXPECT_TRUE(Initialize());
}

TEST_F(Vt2mjpeg, AClearedDecoderServiceTableIsNotCalled) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    // The compression set-up switched the decoder's bit 6 off through vt2ctrl's decoder table.
    telvio::sim::Board* board = machine_->GetBoard();
    EXPECT_EQ(board->DecoderRegisterForTesting(2) & 0x40, 0);
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(4);
    // vt2ctrl closes the board and clears the table; the stop that would switch it back must not call it.
    ULONG handle = board_;
    DWORD n = 0;
    DeviceIoControl(control_, IOCTL_VT2CTRL_CLOSE_BOARD, &handle, 4, nullptr, 0, &n, nullptr);
    EXPECT_TRUE(Command(MJPEG_STOP));
    // Had the stop gone through the table, it would have set bit 6 again. The bit still being 0
    // shows that no call was made.
    EXPECT_EQ(board->DecoderRegisterForTesting(2) & 0x40, 0);
}

TEST_F(Vt2mjpeg, CaptureGoesOnAfterSuspendAndResume) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> buffers;
    // 12 fields before the suspend and 20 after the resume need 16 frames at most, so 40 buffers
    // keep the queue from running dry.
    for (int i = 0; i < 40; ++i) {
        buffers.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*buffers.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(12);
    auto done = [&] {
        size_t n = 0;
        for (auto& b : buffers)
            n += b->Done();
        return n;
    };
    const size_t before = done();
    EXPECT_GE(before, 3u);
    // The display mode changes: the codec stops and the queue is kept for the resume.
    ULONG handle = board_;
    DWORD n = 0;
    OVERLAPPED o{};
    o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = DeviceIoControl(device_, MJPEG_SUSPEND, &handle, 4, nullptr, 0, &n, &o);
    ASSERT_TRUE(ok || GetOverlappedResult(device_, &o, &n, TRUE));
    // A DPC already under way could still complete a buffer; waiting for idle fixes the count
    // before it is used as the reference.
    ASSERT_TRUE(WaitForIdleForTesting());
    const size_t suspended = done();
    AdvanceFields(6);
    EXPECT_EQ(done(), suspended) << "nothing is captured while suspended";
    // Resume takes the same record as initialisation, including the code-buffer descriptor.
    MJPEG_INIT_RECORD r{board_, codeBuffer_.Address(), 0, 514, 0};
    // The suspend left this event signalled. It is cleared because the resume uses the same
    // OVERLAPPED and waits on it.
    ResetEvent(o.hEvent);
    ok = DeviceIoControl(device_, MJPEG_RESUME, &r, sizeof r, &r, sizeof r, &n, &o);
    ASSERT_TRUE(ok || GetOverlappedResult(device_, &o, &n, TRUE));
    CloseHandle(o.hEvent);
    AdvanceFields(20);
    // 20 fields give time for 10 frames; asking for 6 allows for the restart.
    EXPECT_GE(done(), suspended + 6) << "capture runs again";
    Buffer* last = nullptr;
    for (auto& b : buffers)
        if (b->Done() && b->D()->DataLength > 0)
            last = b.get();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::memcmp(last->Data(), "\xFF\xD8\xFF\xE0", 4), 0);
    ASSERT_TRUE(Command(MJPEG_STOP));
}

TEST_F(Vt2mjpeg, ABoardFreedByTheControlDriverStaysUntilTheCodecLetsItGo) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*buffers.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(4);
    ULONG zero = 0;
    DWORD n = 0;
    // Frees the boards in vt2ctrl while capture is running. The MJPEG driver's own reference has
    // to keep the record in place, as its DPC goes on using it during the fields that follow.
    ASSERT_TRUE(DeviceIoControl(control_, IOCTL_VT2CTRL_FREE_BOARDS, &zero, 4, nullptr, 0, &n, nullptr));
    // The handle is gone for new requests, but the running codec still has its record.
    EXPECT_FALSE(Command(MJPEG_PREPARE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    AdvanceFields(6);
    // Closing lets the record go; the queued buffers complete.
    CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
    for (auto& b : buffers)
        EXPECT_EQ(WaitForSingleObject(b->overlapped.hEvent, 2000), WAIT_OBJECT_0);
    // The record has been let go by now, so these interrupts check that nothing still reaches for
    // it.
    AdvanceFields(4);
}

class Vt2mjpegPal : public Vt2mjpeg {
protected:
    void Configure() override {
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::Pal()));
    }
};

TEST_F(Vt2mjpegPal, CaptureOnTheInvertedPortRouteAt50HzGivesFullPalFields) {
    ASSERT_TRUE(Initialize());
    // Qualified because the override above hides this overload. 576 lines at 50 Hz mean two fields
    // of 288 lines and 25 frames a second.
    Vt2mjpeg::Configure(704, 576, 0, 30, true);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 8; ++i) {
        buffers.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*buffers.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    // A PAL field lasts 20 ms, so 24 steps cover 12 frames, enough for the 8 buffers queued.
    for (int i = 0; i < 24; ++i)
        Advance(20'000'000);
    ASSERT_TRUE(buffers[5]->Done());
    Buffer& b = *buffers[5];
    const ULONG first = BigEndian(b.Data() + 12);
    // 34,816 bytes; with the 20 percent tolerance, 27,853 to 41,779 pass.
    const ULONG target = (30 + 4) * 1024;
    EXPECT_NEAR(static_cast<double>(first), target, target * 0.2);
    const std::string folder = TemporaryFolder();
    {
        std::ofstream f(folder + "/pal.jpg", std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.Data()), first);
    }
    ASSERT_EQ(std::system(("djpeg -pnm -outfile " + folder + "/pal.ppm " + folder + "/pal.jpg").c_str()), 0);
    Rgb rgb;
    ASSERT_TRUE(ReadPpm(folder + "/pal.ppm", &rgb));
    EXPECT_EQ(rgb.width, 704);
    EXPECT_EQ(rgb.height, 288);
    EXPECT_EQ(ReadLine(rgb, 0, 0), "CAMERA 1");
    ASSERT_TRUE(Command(MJPEG_STOP));
}

TEST_F(Vt2mjpeg, PlaybackDecodesTheCapturedFieldsBackToThePicture) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> captured;
    for (int i = 0; i < 6; ++i) {
        captured.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*captured.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(20);
    ASSERT_TRUE(Command(MJPEG_STOP));
    ASSERT_TRUE(captured[5]->Done());

    // The display takes the decoded fields from the video port's field surfaces.
    const ULONG surface = machine_->Display().FrameBufferAddress() + (12u << 20);
    std::array<std::optional<telvio::sim::SurfaceTarget>, 2> surfaces;
    for (ULONG f = 0; f < 2; ++f)
        surfaces[f] =
            telvio::sim::SurfaceTarget{surface + f * (1u << 20), 704, 240, 704 * 2, telvio::sim::PixelFormat::Yuy2};
    machine_->Display().Port().SetFieldSurfaces(surfaces);
    long lastCaptured = 0;
    {
        Buffer& last = *captured.back();
        const std::string folder = TemporaryFolder();
        std::ofstream(folder + "/last.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(last.Data()), BigEndian(last.Data() + 12));
        ASSERT_EQ(std::system(("djpeg -pnm -outfile " + folder + "/last.ppm " + folder + "/last.jpg").c_str()), 0);
        Rgb rgb;
        ASSERT_TRUE(ReadPpm(folder + "/last.ppm", &rgb));
        // The number of the last captured frame is the upper bound for what playback may show. The
        // live picture has moved on since, so a higher number would mean the display shows live
        // video.
        lastCaptured = std::strtol(ReadLine(rgb, 0, 2).c_str() + 6, nullptr, 10);
    }
    Configure(704, 480, 1);
    std::vector<std::unique_ptr<Buffer>> played;
    for (auto& c : captured) {
        // Playback gets fresh buffers filled with copies, so the descriptors carry nothing over
        // from the capture.
        played.push_back(std::make_unique<Buffer>(256 * 1024));
        std::memcpy(played.back()->memory.base, c->Data(), c->D()->DataLength);
        played.back()->D()->FieldsPerFrame = 2;
        ASSERT_TRUE(Queue(*played.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(12);
    telvio::sim::Board* board = machine_->GetBoard();
    if (std::getenv("VT2MJPEG_TRACE"))
        std::fprintf(stderr, "decoded %llu fields in 12\n",
                     static_cast<unsigned long long>(board->DecodedFieldsForTesting()));
    EXPECT_GT(board->DecodedFieldsForTesting(), 4u);
    std::vector<std::uint8_t> yuy2;
    int width = 0, lines = 0, parity = 0;
    ASSERT_TRUE(board->DecodedPictureForTesting(&yuy2, &width, &lines, &parity));
    EXPECT_EQ(width, 704);
    EXPECT_EQ(lines, 240);
    telvio::sim::PictureBuffer picture{yuy2.data(), width, lines, width * 2, telvio::sim::PixelFormat::Yuy2};
    const std::string frame = telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Field, 0, 2);
    EXPECT_EQ(frame.rfind("FRAME ", 0), 0u) << frame;
    // What the display shows is a played frame, not the live picture of now.
    for (ULONG f = 0; f < 2; ++f) {
        telvio::sim::PictureBuffer shown{machine_->Display().FrameBuffer() + (12u << 20) + f * (1u << 20), 704, 240,
                                         704 * 2, telvio::sim::PixelFormat::Yuy2};
        const std::string text = telvio::sim::TestPicture::ReadText(shown, telvio::sim::PictureForm::Field, 0, 2);
        ASSERT_EQ(text.rfind("FRAME ", 0), 0u) << text;
        EXPECT_LE(std::strtol(text.c_str() + 6, nullptr, 10), lastCaptured) << text;
    }
    // Once the queue has been played out the last frame goes on showing.
    AdvanceFields(40);
    size_t completed = 0;
    for (auto& p : played)
        completed += p->Done();
    EXPECT_EQ(completed, played.size()) << "the last one too, once its time is up";
    for (ULONG f = 0; f < 2; ++f) {
        telvio::sim::PictureBuffer shown{machine_->Display().FrameBuffer() + (12u << 20) + f * (1u << 20), 704, 240,
                                         704 * 2, telvio::sim::PixelFormat::Yuy2};
        const std::string text = telvio::sim::TestPicture::ReadText(shown, telvio::sim::PictureForm::Field, 0, 2);
        ASSERT_EQ(text.rfind("FRAME ", 0), 0u) << text;
        EXPECT_LE(std::strtol(text.c_str() + 6, nullptr, 10), lastCaptured) << text;
    }
    // Detaches the field surfaces from the video port before the stop.
    machine_->Display().Port().SetFieldSurfaces({});
    EXPECT_TRUE(Command(MJPEG_STOP));
    for (auto& p : played)
        EXPECT_TRUE(p->Done());
}

// Played frames complete at the frame rate (one two-field frame per two fields, the codec decoding a field at
// every field), whatever was queued ahead, and a frame queued alone after the queue ran dry is completed once
// its time is up.
TEST_F(Vt2mjpeg, PlayedFramesCompleteAtTheFrameRate) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> captured;
    for (int i = 0; i < 40; ++i) {
        captured.push_back(std::make_unique<Buffer>(128 * 1024));
        ASSERT_TRUE(Queue(*captured.back()));
    }
    // 40 two-field frames need 80 fields; 90 leaves some for the start.
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(90);
    ASSERT_TRUE(Command(MJPEG_STOP));
    ASSERT_TRUE(captured.back()->Done());

    Configure(704, 480, 1);
    std::vector<std::unique_ptr<Buffer>> played;
    auto queueCopy = [&](const Buffer& from) {
        played.push_back(std::make_unique<Buffer>(128 * 1024));
        std::memcpy(played.back()->memory.base, from.memory.base, from.size);
        played.back()->D()->FieldsPerFrame = 2;
        return Queue(*played.back());
    };
    for (auto& c : captured)
        ASSERT_TRUE(queueCopy(*c));
    // The board's count of decoded fields goes on from the earlier capture, so only the difference
    // from this point is meaningful.
    const std::uint64_t decodedBefore = machine_->GetBoard()->DecodedFieldsForTesting();
    ASSERT_TRUE(Value(MJPEG_START, 0));
    auto completed = [&] {
        size_t n = 0;
        for (auto& p : played)
            n += p->Done();
        return n;
    };
    AdvanceFields(40);
    const size_t early = completed();
    AdvanceFields(20);
    const size_t later = completed();
    if (std::getenv("VT2MJPEG_TRACE"))
        std::fprintf(stderr, "completed %zu after 40 fields, %zu after 60\n", early, later);
    // 20 frame periods, less the first, plus the few frames the feed wrote ahead into the code ring.
    EXPECT_GE(early, 15u);
    EXPECT_LE(early, 26u);
    EXPECT_GE(machine_->GetBoard()->DecodedFieldsForTesting() - decodedBefore, 56u) << "a field at every field";
    // Taking the difference between two readings removes the start-up delay and the frames written
    // ahead, which leaves the steady rate of one frame per two fields.
    EXPECT_NEAR(static_cast<double>(later - early), 10.0, 2.0) << "ten frames in twenty fields";

    // Played out, then one more frame alone: it completes once it has been shown for its frame period. The
    // statistics count each queued frame begun in the code ring once, and the held last one shown again.
    LowPages st(4096);
    auto statistics = [&] {
        EXPECT_TRUE(Command(MJPEG_GET_STATISTICS, st.base, 136));
        return *st.At<MJPEG_STATISTICS>();
    };
    // 120 fields have now passed and the 40 frames last 80, so the queue has run dry and the last
    // frame is being repeated.
    AdvanceFields(60);
    EXPECT_EQ(completed(), played.size());
    MJPEG_STATISTICS s = statistics();
    EXPECT_EQ(s.FramesFed, played.size());
    EXPECT_GE(s.FramesRepeated, 1u) << "the last frame goes on being shown";
    EXPECT_EQ(s.RequestsQueued, 0u);
    const ULONG repeated = s.FramesRepeated;
    ASSERT_TRUE(queueCopy(*captured[5]));
    // No time has passed since the queueing, so the frame must still be counted as waiting.
    EXPECT_EQ(statistics().RequestsQueued, 1u);
    AdvanceFields(12);
    EXPECT_TRUE(played.back()->Done()) << "a frame queued alone is completed after its frame period";
    s = statistics();
    EXPECT_EQ(s.FramesFed, played.size());
    EXPECT_GE(s.FramesRepeated, repeated);
    EXPECT_TRUE(Command(MJPEG_STOP));
}

// Every picture the codec shows is the decode of a field it took from the ring, byte for byte, in the order
// played, although it decodes the next field ahead while the software serves the current one; and after a stop
// and a start with other frames, what it decoded ahead of the old frames is never shown.
TEST_F(Vt2mjpeg, PlayedPicturesAreTheDecodesOfTheRingsFieldsInOrder) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> captured;
    for (int i = 0; i < 12; ++i) {
        captured.push_back(std::make_unique<Buffer>(256 * 1024));
        ASSERT_TRUE(Queue(*captured.back()));
    }
    ASSERT_TRUE(Value(MJPEG_START, 0));
    AdvanceFields(34);
    ASSERT_TRUE(Command(MJPEG_STOP));
    ASSERT_TRUE(captured.back()->Done());

    // The pictures of each field of a frame, decoded apart.
    telvio::sim::MjpegCoder coder;
    // Splits a buffer into its fields by the size in each header and decodes them one by one with
    // the simulator's coder. The size ends at byte 15 of the header, so at least 16 bytes must
    // remain before it is read.
    auto fieldsOf = [&](Buffer& frame) {
        std::vector<std::vector<std::uint8_t>> pictures;
        const UCHAR* data = frame.Data();
        ULONG at = 0;
        for (int f = 0; f < 2 && at + 16 <= frame.D()->DataLength; ++f) {
            const ULONG length = BigEndian(data + at + 12);
            std::vector<std::uint8_t> picture;
            int width = 0, lines = 0;
            EXPECT_TRUE(coder.Decode(data + at, length, &picture, &width, &lines));
            pictures.push_back(std::move(picture));
            at += length;
        }
        return pictures;
    };
    // Plays `frames` (indexes into captured) for `fields` fields and checks each field's picture against them, in
    // order; a frame may be shown again (the first while the ring fills, the last held).
    auto play = [&](std::vector<int> frames, int fields, bool whole,
                    const std::vector<std::vector<std::uint8_t>>& never) {
        // The fields lie in playing order: frame k of the list gives entries 2k and 2k + 1.
        std::vector<std::vector<std::uint8_t>> expected;
        for (int i : frames)
            for (auto& p : fieldsOf(*captured[static_cast<std::size_t>(i)]))
                expected.push_back(std::move(p));
        Configure(704, 480, 1);
        std::vector<std::unique_ptr<Buffer>> played;
        for (int i : frames) {
            Buffer& from = *captured[static_cast<std::size_t>(i)];
            played.push_back(std::make_unique<Buffer>(256 * 1024));
            std::memcpy(played.back()->memory.base, from.Data(), from.D()->DataLength);
            played.back()->D()->FieldsPerFrame = 2;
            EXPECT_TRUE(Queue(*played.back()));
        }
        telvio::sim::Board* board = machine_->GetBoard();
        std::uint64_t seen = board->DecodedFieldsForTesting();
        ASSERT_TRUE(Value(MJPEG_START, 0));
        std::size_t next = 0; // the expected field the last shown one was, plus one
        int shown = 0;
        for (int field = 0; field < fields; ++field) {
            AdvanceFields(1);
            // No new field was decoded during this step, so there is no new picture to compare.
            if (board->DecodedFieldsForTesting() == seen)
                continue;
            seen = board->DecodedFieldsForTesting();
            std::vector<std::uint8_t> picture;
            int width = 0, lines = 0, parity = 0;
            ASSERT_TRUE(board->DecodedPictureForTesting(&picture, &width, &lines, &parity));
            for (auto& old : never)
                ASSERT_TRUE(picture != old)
                    << "a field decoded ahead of the earlier frames is shown at field " << field;
            std::size_t match = expected.size();
            // Accepts the field due or one of the two before it, which covers a repeated frame.
            // With next at 6, entry 6 is the one due, while 4 and 5 are the fields of the frame
            // last shown. The last match wins, and a picture from further back or further ahead
            // fails.
            for (std::size_t k = next > 2 ? next - 2 : 0; k < expected.size() && k <= next; ++k) {
                if (picture == expected[k])
                    match = k;
            }
            ASSERT_LT(match, expected.size()) << "field " << field << ": not the decode of the field due";
            // A repeat moves next back: after entry 4 is shown again, entry 5 is due, then 6.
            next = match + 1;
            ++shown;
        }
        if (whole) {
            // Holds only if the last picture seen was the final field of the last frame.
            EXPECT_EQ(next, expected.size()) << "every field played";
            EXPECT_GE(shown, static_cast<int>(expected.size()));
        } else {
            EXPECT_GT(shown, 0);
        }
        ASSERT_TRUE(Command(MJPEG_STOP));
        for (auto& p : played)
            EXPECT_TRUE(p->Done());
    };
    play({0, 1, 2, 3, 4, 5, 6, 7}, 40, true, {});
    // Stopped within the first frames, the codec has decoded ahead; the next start plays other frames.
    play({0, 1, 2, 3, 4, 5, 6, 7}, 5, false, {});
    // Decodes all 16 fields of frames 0 to 7. The last run plays frames 8 to 11 and must not show
    // any of these.
    std::vector<std::vector<std::uint8_t>> earlier;
    for (int i = 0; i < 8; ++i)
        for (auto& p : fieldsOf(*captured[static_cast<std::size_t>(i)]))
            earlier.push_back(std::move(p));
    play({8, 9, 10, 11}, 30, true, earlier);
}

TEST_F(Vt2mjpeg, ClosingTheHandleCompletesQueuedBuffersCancelled) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 5; ++i) {
        buffers.push_back(std::make_unique<Buffer>(64 * 1024));
        ASSERT_TRUE(Queue(*buffers.back()));
    }
    // The queue takes 59 requests; a 60th is refused at once.
    ASSERT_TRUE(Value(MJPEG_START, 0));
    CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
    for (auto& b : buffers) {
        ASSERT_EQ(WaitForSingleObject(b->overlapped.hEvent, 2000), WAIT_OBJECT_0);
        EXPECT_EQ(b->Status(), STATUS_CANCELLED);
    }
    AdvanceFields(6);
    // The device can be opened and used again.
    device_ = Open();
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Initialize());
}

// The capture filter's and the MJPEG decoder's kept frame requests (vtfilters::ReuseLowArenaRequest): readied for
// their next sample, nothing the driver wrote at the last use is left in them. A stale data length is where the
// driver would append the next buffer's first field; a completed record, a set event or a lost event handle
// would end the next wait before the card has the frame, or never.
struct KeptRequest {
    // The request record that the vtfilters helpers work on. It must lie in low memory because the
    // address of its descriptor goes into a 32-bit header field.
    int* sample;
    HANDLE event;
    MJPEG_BUFFER_DESCRIPTOR descriptor;
    OVERLAPPED overlapped;
};

TEST_F(Vt2mjpeg, AKeptRequestReadiedForItsNextSampleCarriesNothingOfItsLastFrame) {
    TuneStation(77'250'000);
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    constexpr ULONG kSize = 256 * 1024;
    LowPages memory(kSize);
    int first = 1, second = 2;
    KeptRequest* request = vtfilters::CreateLowArenaRequest<KeptRequest>(&first);
    ASSERT_NE(request, nullptr);
    // Fills in the descriptor from scratch each time, as the reuse leaves it all zero.
    auto queue = [&] {
        MJPEG_BUFFER_DESCRIPTOR& d = request->descriptor;
        d.Size = sizeof d;
        d.One = 1;
        d.Inner = 124;
        d.Buffer = d.BufferAgain = memory.Address();
        d.BufferSize = kSize;
        MJPEG_HEADER h{board_, static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(&d)), sizeof d};
        DWORD n = 0;
        return !DeviceIoControl(device_, MJPEG_QUEUE_BUFFER, &h, sizeof h, memory.base, kSize, &n,
                                &request->overlapped) &&
               GetLastError() == ERROR_IO_PENDING;
    };
    auto framed = [&] {
        // Advances up to 12 fields and stops at the first completed frame, so a frame that does
        // not arrive fails the test and does not hang it.
        for (int i = 0; i < 12 && WaitForSingleObject(request->event, 0) != WAIT_OBJECT_0; ++i)
            AdvanceFields(1);
        return WaitForSingleObject(request->event, 0) == WAIT_OBJECT_0;
    };
    ASSERT_TRUE(queue());
    ASSERT_TRUE(Value(MJPEG_START, 0));
    ASSERT_TRUE(framed());
    ASSERT_EQ(request->overlapped.Internal, static_cast<ULONG_PTR>(STATUS_SUCCESS));
    ASSERT_GT(request->descriptor.DataLength, 1000u) << "the driver wrote its frame into the record";
    const std::uint32_t firstStamp = request->descriptor.TimeStamp;

    const HANDLE event = request->event;
    // Reuse must give back the same record with the new sample and the same event, now
    // unsignalled, and with the descriptor and the completion fields cleared.
    ASSERT_EQ(vtfilters::ReuseLowArenaRequest(request, &second), request) << "kept, not made anew";
    EXPECT_EQ(request->sample, &second);
    EXPECT_EQ(request->event, event);
    EXPECT_EQ(request->overlapped.hEvent, event);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const MJPEG_BUFFER_DESCRIPTOR cleared{};
    EXPECT_EQ(std::memcmp(&request->descriptor, &cleared, sizeof cleared), 0)
        << "DataLength " << request->descriptor.DataLength;
    EXPECT_EQ(request->overlapped.Internal, 0u);
    EXPECT_EQ(request->overlapped.InternalHigh, 0u);

    // Queued again as a new one is, it gives the card's next frame.
    std::memset(memory.base, 0, kSize);
    ASSERT_TRUE(queue());
    ASSERT_TRUE(framed());
    EXPECT_EQ(request->overlapped.Internal, static_cast<ULONG_PTR>(STATUS_SUCCESS));
    // A later time stamp shows that this is a new frame and not the first one left in place.
    EXPECT_GT(request->descriptor.TimeStamp, firstStamp);
    EXPECT_EQ(memory.At<UCHAR>()[0], 0xFF);
    EXPECT_EQ(memory.At<UCHAR>()[1], 0xD8) << "the frame starts the buffer";
    ASSERT_TRUE(Command(MJPEG_STOP));
    // Freed only after the stop and the completed waits, when the driver no longer holds the
    // record.
    vtfilters::DestroyLowArenaRequest(request);
}

TEST_F(Vt2mjpeg, CancelIoAndAFullQueueComplete) {
    ASSERT_TRUE(Initialize());
    Configure(704, 480);
    std::vector<std::unique_ptr<Buffer>> buffers;
    for (int i = 0; i < 60; ++i) {
        buffers.push_back(std::make_unique<Buffer>(4096));
        const bool pending = Queue(*buffers.back());
        // The first 59 stay pending and the sixtieth is refused, so only those 59 are checked for
        // cancellation below.
        EXPECT_EQ(pending, i < 59) << i;
    }
    // CancelIo reaches requests issued by the calling thread on this handle; all the queued ones
    // came from this thread.
    EXPECT_TRUE(CancelIo(device_));
    for (int i = 0; i < 59; ++i) {
        ASSERT_EQ(WaitForSingleObject(buffers[static_cast<size_t>(i)]->overlapped.hEvent, 2000), WAIT_OBJECT_0);
        EXPECT_EQ(buffers[static_cast<size_t>(i)]->Status(), STATUS_CANCELLED);
    }
}

TEST_F(Vt2mjpeg, StopAndFlushRacingTheDpcCompleteEveryBufferOnce) {
    ASSERT_TRUE(Initialize());
    for (int round = 0; round < 3; ++round) {
        Configure(704, 480);
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int i = 0; i < 30; ++i) {
            buffers.push_back(std::make_unique<Buffer>(256 * 1024));
            ASSERT_TRUE(Queue(*buffers.back()));
        }
        ASSERT_TRUE(Value(MJPEG_START, 0));
        std::atomic<bool> stop{false};
        // Advances time without waiting for idle, so interrupts and DPCs run while the main thread
        // flushes and stops.
        std::thread fields([&] {
            while (!stop.load())
                telvio::sim::AdvanceSimulatedTimeForTesting(kField);
        });
        AdvanceFields(0);
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(Value(MJPEG_FLUSH, 0));
        EXPECT_TRUE(Command(MJPEG_STOP));
        // The clock thread has to end before the idle wait, since it would keep raising new work.
        // The join also comes before the flag it refers to goes out of scope.
        stop = true;
        fields.join();
        ASSERT_TRUE(WaitForIdleForTesting());
        for (auto& b : buffers) {
            ASSERT_EQ(WaitForSingleObject(b->overlapped.hEvent, 2000), WAIT_OBJECT_0);
            // Flush and stop complete their buffers with success, unlike the close and CancelIo,
            // which give STATUS_CANCELLED.
            EXPECT_EQ(b->Status(), STATUS_SUCCESS);
        }
    }
}

} // namespace

namespace {

// The request ring belongs to the board's MJPEG area from initialisation to uninitialisation. Queue requests
// from other threads that race the uninitialisation each end exactly once: queued and then cancelled, or
// refused at once; none is lost in the ring that goes, and the board initialises again afterwards.
TEST_F(Vt2mjpeg, QueueRequestsRacingAnUninitialisationEachEndOnce) {
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(Initialize());
        std::atomic<bool> go{false};
        struct Queued {
            std::unique_ptr<Buffer> buffer;
            bool pending;
        };
        // One list per thread, so the threads need no lock between them. The lists are read only
        // after both have been joined.
        std::vector<Queued> queued[2];
        std::vector<std::thread> queuers;
        for (auto& mine : queued)
            queuers.emplace_back([&, list = &mine] {
                // Both threads wait here so that their requests overlap the uninitialisation
                // below.
                while (!go.load())
                    std::this_thread::yield();
                // Two threads make 80 attempts against a ring that takes 59, so refusals can come
                // from a full ring as well as from the board going away.
                for (int i = 0; i < 40; ++i) {
                    auto b = std::make_unique<Buffer>(4096);
                    const bool pending = Queue(*b);
                    list->push_back({std::move(b), pending});
                }
            });
        go = true;
        ULONG handle = board_;
        OVERLAPPED o{};
        o.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        BOOL ok = DeviceIoControl(device_, MJPEG_UNINITIALIZE, &handle, 4, nullptr, 0, &n, &o);
        if (!ok && GetLastError() == ERROR_IO_PENDING)
            ok = GetOverlappedResult(device_, &o, &n, TRUE);
        CloseHandle(o.hEvent);
        EXPECT_TRUE(ok);
        for (auto& t : queuers)
            t.join();
        // No cancellation is asked for: a request left in the ring that goes would never complete.
        int pending = 0;
        for (auto& list : queued)
            for (auto& q : list) {
                // A request that did not go pending was refused at once and has already ended;
                // only the queued ones must still be cancelled by the driver.
                if (!q.pending)
                    continue;
                ++pending;
                ASSERT_EQ(WaitForSingleObject(q.buffer->overlapped.hEvent, 2000), WAIT_OBJECT_0) << round;
                EXPECT_EQ(q.buffer->Status(), STATUS_CANCELLED);
            }
        if (std::getenv("VT2MJPEG_TRACE"))
            std::fprintf(stderr, "round %d: %d of 80 were queued\n", round, pending);
    }
    EXPECT_TRUE(Initialize());
}

} // namespace
