// tsrun: drives the time-shift graph builder headless as the main program's time-shift device does: the
// builder is created by class identifier, set up in the main program's order with its values (YUY2 352 x 240,
// frame-rate code 4, a 100 MB buffer), records for a span of stream time and decodes behind the recording once
// it can. Each poll logs CanPlayFile, the encoder status, the circular-buffer state and the segment sizes.
//
//   tsrun [--file C:\TS\Motiva.mpg] [--seconds 30] [--max-mb 100] [--source NAME] [--audio]
//
// NAME is the friendly name of a video input device; "Test Video Capture" (the capture fixture of the system
// filter module, listed among the video inputs by tsrun itself) when not given.
#include "com/objbase.h"
#include "dshow/sysfilters.h"
#include "lagline/ZedevTSBuilder.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void ListFixture() {
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return;
    REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
    REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, types, 0, nullptr, &PIN_CATEGORY_CAPTURE}};
    REGFILTER2 rf2{};
    rf2.dwVersion = 2;
    rf2.dwMerit = MERIT_DO_NOT_USE;
    rf2.cPins2 = 1;
    rf2.rgPins2 = pins;
    IMoniker* moniker = nullptr;
    mapper->RegisterFilter(CLSID_VideoCaptureFixture, reinterpret_cast<LPCWSTR>(u"Test Video Capture"), &moniker,
                           &CLSID_VideoInputDeviceCategory, reinterpret_cast<LPCWSTR>(u"Test Video Capture"), &rf2);
    if (moniker)
        moniker->Release();
    mapper->Release();
}

long long SegmentSize(const std::string& name) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    CloseHandle(h);
    return size.QuadPart;
}

std::string Segments(const std::string& file) {
    std::string out;
    for (int k = 0; k < 32; ++k) {
        long long size = SegmentSize(k == 0 ? file : file + "." + std::to_string(k));
        if (size < 0)
            break;
        out += (k ? " " : "") + std::to_string(size);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::string file = "C:\\TS\\Motiva.mpg", source = "Test Video Capture";
    double seconds = 30;
    long long maxMb = 100;
    bool audio = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--file" && i + 1 < argc)
            file = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--max-mb" && i + 1 < argc)
            maxMb = std::atoll(argv[++i]);
        else if (a == "--source" && i + 1 < argc)
            source = argv[++i];
        else if (a == "--audio")
            audio = true;
        else {
            std::fprintf(stderr, "usage: tsrun [--file NAME] [--seconds S] [--max-mb MB] [--source NAME] [--audio]\n");
            return 2;
        }
    }
    if (seconds <= 0 || maxMb < 0) {
        std::fprintf(stderr, "tsrun: seconds must be positive and the buffer size not negative\n");
        return 2;
    }
    CoInitialize(nullptr);
    if (source == "Test Video Capture")
        ListFixture();
    IUnknown* unknown = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ZedevTSBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IUnknown, reinterpret_cast<void**>(&unknown));
    IZedevTSBuilder* builder = nullptr;
    if (hr != S_OK || !unknown || unknown->QueryInterface(IID_IZedevTSBuilder, reinterpret_cast<void**>(&builder)) != S_OK) {
        std::fprintf(stderr, "tsrun: the time-shift graph builder is not installed (%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    unknown->Release();
    LONG videoCount = 0, audioCount = 0;
    builder->GetVideoInputCount(&videoCount);
    builder->GetAudioInputCount(&audioCount);
    std::printf("video inputs %d, audio inputs %d\n", int(videoCount), int(audioCount));
    LONG video = -1;
    for (LONG i = 0; i < videoCount; ++i) {
        LPCSTR name = nullptr;
        builder->GetVideoInputName(i, &name);
        if (name && source == name)
            video = i;
    }
    int result = 1;
    IBaseFilter* capture = nullptr;
    IBaseFilter* audioFilter = nullptr;
    IGraphBuilder* graph = nullptr;
    do {
        if (video < 0) {
            std::fprintf(stderr, "tsrun: no video input named \"%s\"\n", source.c_str());
            break;
        }
        builder->SetDecodeFile(file.c_str());
        if (builder->InitGraph(1, &graph) != 0) {
            std::fprintf(stderr, "tsrun: InitGraph failed\n");
            break;
        }
        ENCODER_PARAMS block{};
        builder->GetEncoderParameters(&block);
        block.framesInGroup = 12;
        block.framesInSubgroup = 3;
        block.mpeg1 = 0;
        block.frameRateCode = 4;
        block.bitRate = 4000000;
        block.mePerformance = 10;
        block.videoFormat = 2;
        block.audioMode = 1;
        block.audioBitRateIndex = 9;
        block.audioFrequency = 44100;
        builder->SetEncoderParameters(&block);
        if (builder->CreateVideoInputFilter(video, &capture) != 0)
            break;
        IAMVideoCompression* compression = nullptr;
        IAMStreamConfig* config = nullptr;
        builder->FindPinInterface(PIN_CATEGORY_CAPTURE, capture, IID_IAMVideoCompression,
                                  reinterpret_cast<void**>(&compression));
        builder->FindPinInterface(PIN_CATEGORY_CAPTURE, capture, IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
        if (compression)
            compression->Release();
        if (config)
            config->Release();
        if (audio)
            builder->CreateAudioInputFilter(0, &audioFilter);
        if (builder->AddSourceCapFilters(capture, audioFilter) != 0)
            break;
        builder->SetMaxFileSize(maxMb * 1048576);
        const DWORD yuy2 = 0x32595559;
        builder->SetVideoFormat(yuy2, 352, 240, 4);
        IPin* out = nullptr;
        builder->FindPin(capture, "Out", &out);
        std::printf("FindPin Out: %s\n", out ? "found" : "none");
        if (out)
            out->Release();
        builder->StopPreview();
        builder->SetVideoFormat(yuy2, 352, 240, 4);
        if (builder->StartTimeShiftRecord(&block, file.c_str()) != 1) {
            std::fprintf(stderr, "tsrun: StartTimeShiftRecord failed\n");
            break;
        }
        bool playing = false;
        double playStart = -1;
        for (int poll = 0; poll < 100000; ++poll) {
            Sleep(250);
            LONG can = builder->CanPlayFile();
            LONGLONG frames = 0, inserted = 0, ms = 0, frames2 = 0, zero = 0;
            builder->GetEncoderStatus(&frames, &inserted, &ms, &frames2, &zero);
            double buffered = 0, total = 0, position = 0;
            LONG behind = 0;
            builder->GetCircularBufferState(&buffered, &total, &position, &behind);
            double played = 0;
            if (playing) {
                IMediaPosition* graphPosition = nullptr;
                if (builder->GetDecodeMediaPosition(&graphPosition) == 0) {
                    graphPosition->get_CurrentPosition(&played);
                    graphPosition->Release();
                }
            }
            std::printf("CanPlayFile %d  frames %lld inserted %lld stream %lld ms  buffer %.2f s total %.2f s "
                        "position %.2f s behind %d  played %.2f s  segments %s\n",
                        int(can), static_cast<long long>(frames), static_cast<long long>(inserted),
                        static_cast<long long>(ms), buffered, total, position, int(behind), played,
                        Segments(file).c_str());
            std::fflush(stdout);
            if (can == 1 && !playing) {
                builder->PlayDecodeFile(nullptr);
                IMediaControl* control = nullptr;
                IMediaPosition* mediaPosition = nullptr;
                builder->GetDecodeMediaControl(&control);
                builder->GetDecodeMediaPosition(&mediaPosition);
                builder->NotifySeek();
                if (mediaPosition)
                    mediaPosition->put_CurrentPosition(0);
                if (control) {
                    HRESULT run = control->Run();
                    OAFilterState state = 0;
                    control->GetState(500, &state);
                    std::printf("decode graph run %08X, state %d\n", static_cast<unsigned>(run), int(state));
                    control->Release();
                } else {
                    std::printf("no decode graph to run\n");
                }
                if (mediaPosition)
                    mediaPosition->Release();
                playing = true;
                playStart = double(ms) / 1000;
                std::printf("decoding from stream time %.2f s\n", playStart);
            }
            if (double(ms) / 1000 >= seconds)
                break;
        }
        builder->StopDecode(0);
        builder->StopTimeShiftRecord();
        LONGLONG frames = 0;
        builder->GetEncoderStatus(&frames, nullptr, nullptr, nullptr, nullptr);
        std::printf("encoded frames %lld\n", static_cast<long long>(frames));
        result = 0;
    } while (false);
    if (graph)
        graph->Release();
    builder->ReleaseGraph();
    if (capture)
        capture->Release();
    if (audioFilter)
        audioFilter->Release();
    builder->Release();
    CoUninitialize();
    return result;
}
