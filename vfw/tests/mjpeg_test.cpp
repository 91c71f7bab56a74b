// Hardware MJPEG capture: "dmb1" buffers compressed by the board's codec through the MJPEG driver, reported by
// the packets collector; and the device context at load when another program holds the codec.
#include "StreamFixture.h"

#include "testing/CodecHolder.h"
#include "testing/Probe.h"
#include "win32/prefix.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vcaptest;

class Mjpeg : public StreamTest {};

TEST_F(Mjpeg, FiftyBuffersComeBackAsJpegFieldsOfTheTestPicture) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(352, 240, 24, mmioFOURCC('d', 'm', 'b', '1'));
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    BITMAPINFOHEADER format{};
    ASSERT_EQ(GetFormat(capture_, &format), 0);
    ASSERT_EQ(format.biSizeImage, 0x40000u);
    ASSERT_EQ(Init(33367), 0);
    VIDEOHDR small{};
    std::vector<BYTE> smallData(200000);
    small.lpData = smallData.data();
    small.dwBufferLength = 200000;
    small.dwFlags = VHDR_PREPARED;
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&small)), 1) << "below 256 KB";
    small.dwBufferLength = 0x40000;
    small.dwFlags = 0;
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&small)), DV_ERR_UNPREPARED);
    AddBuffers(8, 0x40000);
    ASSERT_EQ(Send(capture_, DVM_STREAM_START), 0);
    std::vector<std::vector<BYTE>> fields;
    std::vector<DWORD> times;
    while (fields.size() < 50) {
        LPVIDEOHDR h = Next(1);
        if (!h)
            break;
        EXPECT_TRUE(h->dwFlags & VHDR_DONE);
        EXPECT_TRUE(h->dwFlags & VHDR_KEYFRAME);
        ASSERT_GT(h->dwBytesUsed, 0u);
        ASSERT_LE(h->dwBytesUsed, h->dwBufferLength);
        fields.emplace_back(h->lpData, h->lpData + h->dwBytesUsed);
        times.push_back(h->dwTimeCaptured);
        h->dwFlags = VHDR_PREPARED;
        ASSERT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h), 0);
    }
    ASSERT_EQ(fields.size(), 50u);
    ASSERT_EQ(Send(capture_, DVM_STREAM_STOP), 0);
    // NTSC: a field is 1000 / 59.94 ms, a frame of two fields about 33 ms.
    for (std::size_t i = 1; i < times.size(); ++i) {
        const DWORD step = times[i] - times[i - 1];
        EXPECT_TRUE(step == 16 || step == 17 || step == 33 || step == 34) << "step " << i << ": " << step;
    }
    for (std::size_t i = 0; i < fields.size(); i += 7) {
        const std::string file = HostPath("field" + std::to_string(i) + ".jpg");
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(fields[i].data(), 1, fields[i].size(), f);
        std::fclose(f);
        const std::string ppm = file + ".ppm";
        ASSERT_EQ(telvio::testing::RunCommand("djpeg -outfile '" + ppm + "' '" + file + "' 2>&1 && echo decoded"),
                  "decoded\n")
            << "field " << i;
        const std::string size = telvio::testing::RunCommand("identify -format '%wx%h' '" + ppm + "' 2>&1");
        EXPECT_EQ(size, "352x240") << "field " << i;
    }
}

TEST_F(Mjpeg, ASingleMjpegFrameArrivesWithinItsWait) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(352, 240, 24, mmioFOURCC('d', 'm', 'b', '1'));
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    VIDEOHDR h{};
    h.lpData = static_cast<LPBYTE>(VirtualAlloc(nullptr, 0x40000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    h.dwBufferLength = 0x40000;
    EXPECT_EQ(Send(capture_, DVM_FRAME, reinterpret_cast<LPARAM>(&h)), 0);
    EXPECT_TRUE(h.dwFlags & VHDR_DONE);
    EXPECT_GT(h.dwBytesUsed, 0u);
    EXPECT_EQ(h.lpData[0], 0xFF) << "a JPEG field";
    EXPECT_EQ(h.lpData[1], 0xD8);
    Send(capture_, DVM_STREAM_STOP);
    Send(capture_, DVM_STREAM_FINI);
    VirtualFree(h.lpData, 0, MEM_RELEASE);
}

// A stream's callback hears nothing once its stream ended, or when its start was refused: its caller may have
// freed the instance. A single frame taken afterwards is delivered only to its caller.
TEST_F(Mjpeg, AStreamsCallbackHearsNothingAfterItsEndOrARefusedStart) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(352, 240, 24, mmioFOURCC('d', 'm', 'b', '1'));
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    std::vector<BYTE> data(0x40000);
    auto frame = [&] {
        VIDEOHDR h{};
        h.lpData = data.data();
        h.dwBufferLength = static_cast<DWORD>(data.size());
        EXPECT_EQ(Send(capture_, DVM_FRAME, reinterpret_cast<LPARAM>(&h)), 0);
        EXPECT_GT(h.dwBytesUsed, 0u);
        EXPECT_EQ(data[0], 0xFF) << "a JPEG field";
    };

    ASSERT_EQ(Init(33367), 0);
    ASSERT_EQ(Send(capture_, DVM_STREAM_FINI), 0);
    frame();
    EXPECT_EQ(Messages(), (std::vector<UINT>{MM_DRVM_OPEN, MM_DRVM_CLOSE}));

    Delivered refused;
    VIDEO_STREAM_INIT_PARMS parms{};
    parms.dwMicroSecPerFrame = 0; // no rate
    parms.dwCallback = reinterpret_cast<DWORD_PTR>(&CollectCallback);
    parms.dwCallbackInst = reinterpret_cast<DWORD_PTR>(&refused);
    parms.dwFlags = CALLBACK_FUNCTION;
    parms.hVideo = reinterpret_cast<DWORD_PTR>(capture_);
    EXPECT_EQ(Send(capture_, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&parms), sizeof parms), DV_ERR_PARAM1);
    frame();
    std::lock_guard<std::mutex> guard(refused.mutex);
    EXPECT_TRUE(refused.messages.empty()) << refused.messages.size() << " messages";
}

// The holder, started by this test and ended by it.
class Holder : public telvio::testing::CodecHolder {
public:
    explicit Holder(const std::vector<std::string>& args) : CodecHolder(MJPGHOLDER_PATH, args) {}
};

// The holder runs on its own clock, so these tests keep real time.
class HandOver : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::SetWindows95ForTesting(false);
        ASSERT_TRUE(telvio::testing::InstallPrefix());
        telvio::desktop::Start();
    }
    void TearDown() override {
        if (driver_)
            CloseDriver(driver_, 0, 0);
        PrefixTest::TearDown();
    }
    // Opens the capture input; how long it took in milliseconds.
    DWORD Open() {
        VIDEO_OPEN_PARMS parms{};
        parms.dwSize = sizeof parms;
        parms.fccType = kVcap;
        parms.dwFlags = VIDEO_IN;
        const DWORD start = GetTickCount();
        driver_ = OpenDriverA("msvideo", "Drivers32", reinterpret_cast<LPARAM>(&parms));
        return GetTickCount() - start;
    }
    // The format a "dmb1" request becomes: kept with the codec, YUY2 without it.
    DWORD CompressionOfDmb1() {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = 352;
        h.biHeight = 240;
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biCompression = mmioFOURCC('d', 'm', 'b', '1');
        VIDEOCONFIGPARMS set{nullptr, &h, sizeof h, nullptr, 0};
        SendDriverMessage(driver_, DVM_FORMAT, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&set));
        BITMAPINFOHEADER got{};
        VIDEOCONFIGPARMS get{nullptr, &got, sizeof got, nullptr, 0};
        SendDriverMessage(driver_, DVM_FORMAT, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&get));
        return got.biCompression;
    }
    HDRVR driver_ = nullptr;
};

TEST_F(HandOver, AHolderThatAnswersWithinFiveSecondsGivesTheCodecToTheDriver) {
    Holder holder({"--answer-after", "1000", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    const DWORD took = Open();
    ASSERT_NE(driver_, nullptr);
    EXPECT_GE(took, 1000u);
    EXPECT_EQ(holder.Line(), "asked");
    EXPECT_EQ(holder.Line(), "answered");
    EXPECT_EQ(CompressionOfDmb1(), static_cast<DWORD>(mmioFOURCC('d', 'm', 'b', '1')));
}

TEST_F(HandOver, AHolderThatAnswersTooLateFailsTheLoad) {
    Holder holder({"--answer-after", "6000", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    const DWORD took = Open();
    EXPECT_EQ(driver_, nullptr);
    EXPECT_GE(took, 5000u);
    // Asked once: the load gave up after one request's five seconds, however long the machine took besides.
    const std::vector<std::string> printed = holder.EndAndRest();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), "asked"), 1) << ::testing::PrintToString(printed);
}

TEST_F(HandOver, WithoutAWatcherTheDriverHoldingNoCodecFailsToLoad) {
    // The card's contexts are the holder's alone while it holds the codec: no plain context either.
    Holder holder({"--no-watcher", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    Open();
    EXPECT_EQ(driver_, nullptr);
}

// A load refused beside the holder recorded the board in this process's kernel as a later process does; once
// the holder ended, the next loads are the first process again and record and initialise the board afresh.
TEST_F(HandOver, AfterTheHolderEndedEveryLoadFindsTheCardAgain) {
    {
        Holder holder({"--no-watcher", "--seconds", "30"});
        ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
        Open();
        ASSERT_EQ(driver_, nullptr);
    }
    for (int load = 1; load <= 2; ++load) {
        Open();
        ASSERT_NE(driver_, nullptr) << "load " << load;
        EXPECT_EQ(CompressionOfDmb1(), static_cast<DWORD>(mmioFOURCC('d', 'm', 'b', '1'))) << "load " << load;
        EXPECT_NE(CloseDriver(driver_, 0, 0), 0);
        driver_ = nullptr;
    }
}

// The card API's shared data is the prefix's: a load in a new prefix after one in another counts in the new
// one, where the other programs of that prefix look.
TEST_F(HandOver, ALoadInANewPrefixCountsInThatPrefixsSharedData) {
    auto processCount = [] {
        HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, "VTAPI_SHARED_DATA");
        if (!section)
            return LONG{-1};
        LONG count = -2;
        if (const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0)) {
            std::memcpy(&count, static_cast<const BYTE*>(view) + 12764, sizeof count);
            UnmapViewOfFile(view);
        }
        CloseHandle(section);
        return count;
    };
    Open();
    ASSERT_NE(driver_, nullptr);
    EXPECT_EQ(processCount(), 1);
    EXPECT_NE(CloseDriver(driver_, 0, 0), 0);
    driver_ = nullptr;

    const std::string first = prefix_;
    const std::string second = telvio::testing::MakeTemporaryPrefix();
    telvio::win32::SetWindows95ForTesting(false);
    ASSERT_TRUE(telvio::testing::InstallPrefix());
    telvio::desktop::Start();
    Open();
    EXPECT_NE(driver_, nullptr);
    EXPECT_EQ(processCount(), 1);
    if (driver_) {
        EXPECT_NE(CloseDriver(driver_, 0, 0), 0);
    }
    driver_ = nullptr;
    EXPECT_EQ(processCount(), 0);
    telvio::win32::SetPrefixRootForTesting(first);
    telvio::testing::RemoveTemporaryPrefix(second);
}

TEST_F(HandOver, ABoardWithoutTheCodecLoadsWithAPlainContext) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Veltrane", &key), ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExA(key, "UseSwCODEC", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    Open();
    ASSERT_NE(driver_, nullptr);
    // A "dmb1" format is taken, but every MJPEG operation answers that no codec is there.
    EXPECT_EQ(CompressionOfDmb1(), static_cast<DWORD>(mmioFOURCC('d', 'm', 'b', '1')));
    DWORD error = 0, count = 0;
    EXPECT_EQ(SendDriverMessage(driver_, DVM_STREAM_GETERROR, reinterpret_cast<LPARAM>(&error),
                                reinterpret_cast<LPARAM>(&count)),
              DV_ERR_NOTDETECTED);
    VIDEOHDR h{};
    EXPECT_EQ(SendDriverMessage(driver_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h),
              DV_ERR_NOTDETECTED);
    EXPECT_EQ(SendDriverMessage(driver_, DVM_FRAME, reinterpret_cast<LPARAM>(&h), 0), DV_ERR_NOTDETECTED);
}

} // namespace
